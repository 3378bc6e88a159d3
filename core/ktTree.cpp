/*
 * Rewires the links and colours of a red-black tree without comparing any keys. LinkAsLeaf hooks a
 * node in as red at a position the caller chose, and the insert fix-up recolours or rotates upward
 * until no red node has a red parent. Detach splices a node out and, if that cost a black node,
 * starts the removal fix-up at the parent of the gap. Linking, rotating and detaching update the
 * caller's root pointer when the top node changes.
 */
#include "core/ktTree.h"

ktTreeNode* ktTreeNode::Outermost(int side) const
{
    const ktTreeNode* node = this;
    while (node->mChild[side])
        node = node->mChild[side];
    return const_cast<ktTreeNode*>(node);
}

ktTreeNode* ktTreeNode::Neighbour(int side) const
{
    if (mChild[side])
        return mChild[side]->Outermost(1 - side);
    const ktTreeNode* node = this;
    ktTreeNode* parent = mParent;
    // With no subtree on that side, climb until a step comes from the other side; that ancestor is
    // the neighbour. With root 2 and children 1 and 3, the successor of 1 is 2, while the climb
    // from 3 passes the root and gives null.
    while (parent && node == parent->mChild[side])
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
    else
        mParent->mChild[mParent->SideOf(this)] = inReplacement;
    if (inReplacement)
        inReplacement->mParent = mParent;
}

void ktTreeNode::Rotate(int side, ktTreeNode** ioRoot)
{
    ktTreeNode* pivot = mChild[1 - side];
    mChild[1 - side] = pivot->mChild[side];
    if (mChild[1 - side])
        mChild[1 - side]->mParent = this;
    // Must run before mParent is overwritten below, because it finds the slot to fill through the
    // old parent.
    ReplaceInParent(pivot, ioRoot);
    pivot->mChild[side] = this;
    mParent = pivot;
}

void ktTreeNode::LinkAsLeaf(ktTreeNode* inParent, bool inLeft, ktTreeNode** ioRoot)
{
    // Red adds no black node to any path, so only a red parent can need repair.
    mFlags = kRed | kInTree;
    mChild[kLeft] = nullptr;
    mChild[kRight] = nullptr;
    mParent = inParent;
    if (inParent)
        inParent->mChild[inLeft ? kLeft : kRight] = this;
    else
        *ioRoot = this;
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
        const int side = grandparent->SideOf(parent);
        ktTreeNode* uncle = grandparent->mChild[1 - side];
        // With a red uncle, both reds turn black and the grandparent red. Black counts stay equal,
        // and a possible red pair moves two levels up.
        if (!IsBlack(uncle))
        {
            parent->SetBlack();
            uncle->SetBlack();
            grandparent->SetRed();
            node = grandparent;
            continue;
        }
        if (node == parent->mChild[1 - side])
        {
            node = parent;
            node->Rotate(side, ioRoot);
            parent = node->mParent;
        }
        parent->SetBlack();
        grandparent->SetRed();
        grandparent->Rotate(1 - side, ioRoot);
    }
    (*ioRoot)->SetBlack();
}

void ktTreeNode::RebalanceAfterRemove(ktTreeNode* inChild, ktTreeNode** ioRoot)
{
    // The child's side lacks one black node. The sibling's side has at least one, so the sibling
    // exists, and a null child is always on the side whose slot is null.
    ktTreeNode* node = inChild;
    ktTreeNode* parent = this;
    while (node != *ioRoot && IsBlack(node))
    {
        const int side = parent->SideOf(node);
        ktTreeNode* sibling = parent->mChild[1 - side];
        // A red sibling has black children, so rotating it up gives the short side a black sibling
        // to work with.
        if (sibling->IsRed())
        {
            sibling->SetBlack();
            parent->SetRed();
            parent->Rotate(side, ioRoot);
            sibling = parent->mChild[1 - side];
        }
        // Reddening the sibling evens out the two sides, but the whole subtree is now one black
        // short, so the loop moves up to the parent.
        if (IsBlack(sibling->mChild[kLeft]) && IsBlack(sibling->mChild[kRight]))
        {
            sibling->SetRed();
            node = parent;
            parent = node->mParent;
            continue;
        }
        if (IsBlack(sibling->mChild[1 - side]))
        {
            sibling->mChild[side]->SetBlack();
            sibling->SetRed();
            sibling->Rotate(1 - side, ioRoot);
            sibling = parent->mChild[1 - side];
        }
        // The colour is copied before the parent turns black, so the top of this subtree keeps its
        // colour while the short side gains a black node. Setting node to the root then ends the
        // loop.
        sibling->CopyColour(parent);
        parent->SetBlack();
        sibling->mChild[1 - side]->SetBlack();
        parent->Rotate(side, ioRoot);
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
    if (!mChild[kLeft] || !mChild[kRight])
    {
        child = mChild[kLeft] ? mChild[kLeft] : mChild[kRight];
        childParent = mParent;
        removedBlack = !IsRed();
        ReplaceInParent(child, ioRoot);
    }
    else
    {
        // The successor leaves its own place (which has no left child) and takes over this one.
        ktTreeNode* successor = mChild[kRight]->Leftmost();
        // Read before CopyColour below: the colour that goes missing is the one at the successor's
        // old place.
        removedBlack = !successor->IsRed();
        child = successor->mChild[kRight];
        if (successor->mParent == this)
            childParent = successor;
        else
        {
            childParent = successor->mParent;
            childParent->mChild[kLeft] = child;
            if (child)
                child->mParent = childParent;
            successor->mChild[kRight] = mChild[kRight];
            mChild[kRight]->mParent = successor;
        }
        ReplaceInParent(successor, ioRoot);
        successor->mChild[kLeft] = mChild[kLeft];
        mChild[kLeft]->mParent = successor;
        successor->CopyColour(this);
    }

    if (removedBlack)
    {
        if (childParent)
            childParent->RebalanceAfterRemove(child, ioRoot);
        else if (child)
            child->SetBlack();
    }
    mChild[kLeft] = nullptr;
    mChild[kRight] = nullptr;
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
    if (mChild[kLeft])
        mChild[kLeft]->DeleteSubtree();
    if (mChild[kRight])
        mChild[kRight]->DeleteSubtree();
    mFlags &= ~kInTree;
    delete this;
}

void ktTreeNode::DeleteWholeTree()
{
    // Any node of the tree will do as the start. The caller's root pointer is not touched, so
    // ktTree::RemoveAll nulls it itself.
    ktTreeNode* root = this;
    while (root->mParent)
        root = root->mParent;
    root->DeleteSubtree();
}
