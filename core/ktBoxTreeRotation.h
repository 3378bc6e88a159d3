#pragma once

/// Link rules shared by the engine's binary box trees (the broad phase and the mesh face tree).
/// A node type has mLeft, mRight and mParent links, a box mMin and mMax with its cost mCost,
/// IsLeaf() and SetBox(minimum, maximum).

/// Puts the replacement where the node hangs: under the node's parent, or as the root.
template <class Node>
void ktBoxTreeReplaceChild(Node* node, Node* replacement, Node*& ioRoot)
{
    Node* parent = node->mParent;
    replacement->mParent = parent;
    if (!parent)
        ioRoot = replacement;
    else if (parent->mLeft == node)
        parent->mLeft = replacement;
    else
        parent->mRight = replacement;
}

/// One local rotation of the internal node p with its parent q when that is cheaper: p takes q's
/// place and box, and q goes down holding p's sibling and the child of p that pairs with it
/// most cheaply, on p's old side. The child facing the sibling is tried first.
template <class Node, class CostFn>
void ktBoxTreeRotate(Node* p, Node*& ioRoot, CostFn&& unionCost)
{
    Node* q = p->mParent;
    if (!q || p->IsLeaf())
        return;
    Node* sibling = q->mLeft == p ? q->mRight : q->mLeft;
    Node* first = q->mLeft == p ? p->mRight : p->mLeft;
    Node* second = q->mLeft == p ? p->mLeft : p->mRight;
    const float t = unionCost(*first, *sibling);
    const float u = unionCost(*second, *sibling);
    Node* paired;
    if (p->mCost >= t && u >= t)
        paired = first;
    else if (p->mCost >= u && u <= t)
        paired = second;
    else
        return;

    ktBoxTreeReplaceChild(q, p, ioRoot);
    p->mMin = q->mMin;
    p->mMax = q->mMax;
    p->mCost = q->mCost;
    if (p->mLeft == paired)
        p->mLeft = q;
    else
        p->mRight = q;
    q->mParent = p;
    if (q->mLeft == p)
        q->mLeft = paired;
    else
        q->mRight = paired;
    paired->mParent = q;
    q->SetBox(paired->mMin.Min(sibling->mMin), paired->mMax.Max(sibling->mMax));
}
