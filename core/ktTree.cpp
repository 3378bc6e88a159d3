#include "core/ktTree.h"

ktTreeNode* ktTreeNode::Leftmost() const
{
    const ktTreeNode* node = this;
    while (node->mLeft)
        node = node->mLeft;
    return const_cast<ktTreeNode*>(node);
}

ktTreeNode* ktTreeNode::Rightmost() const
{
    const ktTreeNode* node = this;
    while (node->mRight)
        node = node->mRight;
    return const_cast<ktTreeNode*>(node);
}

ktTreeNode* ktTreeNode::Successor() const
{
    if (mRight)
        return mRight->Leftmost();
    const ktTreeNode* node = this;
    ktTreeNode* parent = mParent;
    while (parent && node == parent->mRight)
    {
        node = parent;
        parent = parent->mParent;
    }
    return parent;
}

ktTreeNode* ktTreeNode::Predecessor() const
{
    if (mLeft)
        return mLeft->Rightmost();
    const ktTreeNode* node = this;
    ktTreeNode* parent = mParent;
    while (parent && node == parent->mLeft)
    {
        node = parent;
        parent = parent->mParent;
    }
    return parent;
}

void ktTreeNode::ReplaceInParent(ktTreeNode* inReplacement, ktTreeNode** ioRoot)
{
    if (!mParent)
        *ioRoot = inReplacement;
    else if (mParent->mLeft == this)
        mParent->mLeft = inReplacement;
    else
        mParent->mRight = inReplacement;
    if (inReplacement)
        inReplacement->mParent = mParent;
}

void ktTreeNode::RotateLeft(ktTreeNode** ioRoot)
{
    ktTreeNode* pivot = mRight;
    mRight = pivot->mLeft;
    if (mRight)
        mRight->mParent = this;
    ReplaceInParent(pivot, ioRoot);
    pivot->mLeft = this;
    mParent = pivot;
}

void ktTreeNode::RotateRight(ktTreeNode** ioRoot)
{
    ktTreeNode* pivot = mLeft;
    mLeft = pivot->mRight;
    if (mLeft)
        mLeft->mParent = this;
    ReplaceInParent(pivot, ioRoot);
    pivot->mRight = this;
    mParent = pivot;
}

void ktTreeNode::LinkAsLeaf(ktTreeNode* inParent, bool inLeft, ktTreeNode** ioRoot)
{
    mFlags = kRed | kInTree;
    mLeft = nullptr;
    mRight = nullptr;
    mParent = inParent;
    if (!inParent)
        *ioRoot = this;
    else if (inLeft)
        inParent->mLeft = this;
    else
        inParent->mRight = this;
    RebalanceAfterInsert(ioRoot);
}

void ktTreeNode::RebalanceAfterInsert(ktTreeNode** ioRoot)
{
    ktTreeNode* node = this;
    // A red parent is never the root, so the grandparent exists.
    while (node != *ioRoot && node->mParent->IsRed())
    {
        ktTreeNode* parent = node->mParent;
        ktTreeNode* grandparent = parent->mParent;
        if (parent == grandparent->mLeft)
        {
            ktTreeNode* uncle = grandparent->mRight;
            if (!IsBlack(uncle))
            {
                parent->SetBlack();
                uncle->SetBlack();
                grandparent->SetRed();
                node = grandparent;
                continue;
            }
            if (node == parent->mRight)
            {
                node = parent;
                node->RotateLeft(ioRoot);
                parent = node->mParent;
            }
            parent->SetBlack();
            grandparent->SetRed();
            grandparent->RotateRight(ioRoot);
        }
        else
        {
            ktTreeNode* uncle = grandparent->mLeft;
            if (!IsBlack(uncle))
            {
                parent->SetBlack();
                uncle->SetBlack();
                grandparent->SetRed();
                node = grandparent;
                continue;
            }
            if (node == parent->mLeft)
            {
                node = parent;
                node->RotateRight(ioRoot);
                parent = node->mParent;
            }
            parent->SetBlack();
            grandparent->SetRed();
            grandparent->RotateLeft(ioRoot);
        }
    }
    (*ioRoot)->SetBlack();
}

void ktTreeNode::RebalanceAfterRemove(ktTreeNode* inChild, ktTreeNode** ioRoot)
{
    // The child's side lacks one black node; its sibling's side has at least one, so the sibling exists.
    ktTreeNode* node = inChild;
    ktTreeNode* parent = this;
    while (node != *ioRoot && IsBlack(node))
    {
        if (node == parent->mLeft)
        {
            ktTreeNode* sibling = parent->mRight;
            if (sibling->IsRed())
            {
                sibling->SetBlack();
                parent->SetRed();
                parent->RotateLeft(ioRoot);
                sibling = parent->mRight;
            }
            if (IsBlack(sibling->mLeft) && IsBlack(sibling->mRight))
            {
                sibling->SetRed();
                node = parent;
                parent = node->mParent;
                continue;
            }
            if (IsBlack(sibling->mRight))
            {
                sibling->mLeft->SetBlack();
                sibling->SetRed();
                sibling->RotateRight(ioRoot);
                sibling = parent->mRight;
            }
            sibling->mFlags = (sibling->mFlags & ~kRed) | (parent->mFlags & kRed);
            parent->SetBlack();
            sibling->mRight->SetBlack();
            parent->RotateLeft(ioRoot);
        }
        else
        {
            ktTreeNode* sibling = parent->mLeft;
            if (sibling->IsRed())
            {
                sibling->SetBlack();
                parent->SetRed();
                parent->RotateRight(ioRoot);
                sibling = parent->mLeft;
            }
            if (IsBlack(sibling->mLeft) && IsBlack(sibling->mRight))
            {
                sibling->SetRed();
                node = parent;
                parent = node->mParent;
                continue;
            }
            if (IsBlack(sibling->mLeft))
            {
                sibling->mRight->SetBlack();
                sibling->SetRed();
                sibling->RotateLeft(ioRoot);
                sibling = parent->mLeft;
            }
            sibling->mFlags = (sibling->mFlags & ~kRed) | (parent->mFlags & kRed);
            parent->SetBlack();
            sibling->mLeft->SetBlack();
            parent->RotateRight(ioRoot);
        }
        node = *ioRoot;
    }
    if (node)
        node->SetBlack();
}

void ktTreeNode::Detach(ktTreeNode** ioRoot)
{
    ktTreeNode* child;
    ktTreeNode* childParent;
    bool removedBlack;
    if (!mLeft || !mRight)
    {
        child = mLeft ? mLeft : mRight;
        childParent = mParent;
        removedBlack = !IsRed();
        ReplaceInParent(child, ioRoot);
    }
    else
    {
        ktTreeNode* successor = mRight->Leftmost();
        removedBlack = !successor->IsRed();
        child = successor->mRight;
        if (successor->mParent == this)
            childParent = successor;
        else
        {
            childParent = successor->mParent;
            childParent->mLeft = child;
            if (child)
                child->mParent = childParent;
            successor->mRight = mRight;
            mRight->mParent = successor;
        }
        ReplaceInParent(successor, ioRoot);
        successor->mLeft = mLeft;
        mLeft->mParent = successor;
        successor->mFlags = (successor->mFlags & ~kRed) | (mFlags & kRed);
    }

    if (removedBlack)
    {
        if (childParent)
            childParent->RebalanceAfterRemove(child, ioRoot);
        else if (child)
            child->SetBlack();
    }
    mLeft = nullptr;
    mRight = nullptr;
    mParent = nullptr;
    mFlags &= ~kInTree;
}

void ktTreeNode::DetachAndDelete(ktTreeNode** ioRoot)
{
    Detach(ioRoot);
    delete this;
}

void ktTreeNode::DeleteSubtree()
{
    // Recursion depth is bounded by the tree height, at most twice the log of the count.
    if (mLeft)
        mLeft->DeleteSubtree();
    if (mRight)
        mRight->DeleteSubtree();
    mFlags &= ~kInTree;
    delete this;
}

void ktTreeNode::DeleteWholeTree()
{
    ktTreeNode* root = this;
    while (root->mParent)
        root = root->mParent;
    root->DeleteSubtree();
}
