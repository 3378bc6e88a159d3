/*
 * Grows a binary tree of boxes over a mesh's faces by single insertions, then rotates nodes to
 * shrink the summed box cost. Building clears the old tree, stamps each face loop so that it
 * enters once, and ends with the rotation passes. Internal nodes are also held in the fitness map,
 * which the passes and the cost sum walk; leaves are not. Insertion and removal therefore have to
 * change the links and the map together.
 */
#include "mesh/ktMeshFaceTree.h"

#include "core/ktBoxTreeRotation.h"
#include "mesh/ktMesh.h"
#include "mesh/ktMeshScratch.h"

#include <algorithm>

void ktMeshFaceTreeNode::SetBox(const ktVector& minimum, const ktVector& maximum)
{
    mMin = ktVector(minimum.x, minimum.y, minimum.z, 0.0f);
    mMax = ktVector(maximum.x, maximum.y, maximum.z, 0.0f);
    mCost = Cost(mMin, mMax);
}

// An eighth of the box's surface area: sides 2, 4 and 6 give halves 1, 2 and 3, so 2 * (1 + 3) + 1
// * 3 = 11, against a surface of 88.
float ktMeshFaceTreeNode::Cost(const ktVector& minimum, const ktVector& maximum)
{
    const float hx = 0.5f * (maximum.x - minimum.x);
    const float hy = 0.5f * (maximum.y - minimum.y);
    const float hz = 0.5f * (maximum.z - minimum.z);
    return hy * (hx + hz) + hx * hz;
}

float ktMeshFaceTreeNode::UnionCost(const ktMeshFaceTreeNode& a, const ktMeshFaceTreeNode& b)
{
    return Cost(a.mMin.Min(b.mMin), a.mMax.Max(b.mMax));
}

ktMeshFaceTree::ktMeshFaceTree(ktMesh* mesh) : mMesh(mesh), mFitness(mesh->GetAllocator())
{
}

ktMeshFaceTree::~ktMeshFaceTree()
{
    ktMeshFaceTree::DeleteNodes();
}

ktMeshFaceTreeNode* ktMeshFaceTree::NewNode()
{
    ktMeshFaceTreeNode* node = new (mMesh->GetAllocator()) ktMeshFaceTreeNode();
    if (node)
        node->mSerial = mNextSerial++;
    return node;
}

void ktMeshFaceTree::DeleteNodes()
{
    // An explicit stack: a tree grown by insertions alone can be as deep as it has faces.
    ktMeshScratch<ktMeshFaceTreeNode*> pending(256);
    if (mRoot)
        pending.Push(mRoot);
    while (pending.GetCount())
    {
        ktMeshFaceTreeNode* node = pending[pending.GetCount() - 1];
        pending.SetCount(pending.GetCount() - 1);
        if (!node->IsLeaf() && (!pending.Push(node->mLeft) || !pending.Push(node->mRight)))
            break;
        delete node;
    }
    mRoot = nullptr;
    // The map's values point at the nodes just deleted. The serial counter runs on, so a rebuilt
    // tree never reuses a key.
    mFitness.RemoveAll();
}

ktMeshFaceTreeNode* ktMeshFaceTree::AddFace(ktEdge* face)
{
    ktMeshFaceTreeNode* leaf = NewNode();
    if (!leaf)
        return nullptr;
    const ktMeshVertex* vertices = mMesh->GetVertices();
    double low[3] = {1e30, 1e30, 1e30}, high[3] = {-1e30, -1e30, -1e30};
    const ktEdge* corner = face;
    do
    {
        const double* p = &vertices[corner->mOrigin].mX;
        for (int k = 0; k < 3; k++)
        {
            low[k] = std::min(low[k], p[k]);
            high[k] = std::max(high[k], p[k]);
        }
        corner = corner->mNext;
    } while (corner != face);
    // Padding gives even a flat face a box with thickness: one lying at z = 5 spans 4.9 to 5.1.
    leaf->SetBox(ktVector(float(low[0] - kLeafPadding), float(low[1] - kLeafPadding), float(low[2] - kLeafPadding), 0.0f),
                 ktVector(float(high[0] + kLeafPadding), float(high[1] + kLeafPadding), float(high[2] + kLeafPadding), 0.0f));
    leaf->mFace = face;
    if (!mRoot)
    {
        mRoot = leaf;
        return leaf;
    }

    ktMeshFaceTreeNode* node = NewNode();
    // The map entry is made before any link changes, so a failure here leaves the tree as it was.
    if (!node || !mFitness.Insert(node, ktTreeKey64::Key(node->mSerial)))
    {
        delete node;
        delete leaf;
        return nullptr;
    }
    // Descend while the leaf lies within the node's box, toward the child it enlarges less.
    ktMeshFaceTreeNode* s = mRoot;
    float cost = ktMeshFaceTreeNode::UnionCost(*leaf, *s);
    while (!s->IsLeaf() && !(s->mCost < cost))
    {
        // A leaf sticking out by a hair can still round to an equal cost, so the box is widened to
        // keep ancestors enclosing it.
        s->SetBox(s->mMin.Min(leaf->mMin), s->mMax.Max(leaf->mMax));
        const float left = ktMeshFaceTreeNode::UnionCost(*leaf, *s->mLeft);
        const float right = ktMeshFaceTreeNode::UnionCost(*leaf, *s->mRight);
        s = right > left ? s->mLeft : s->mRight;
        cost = std::min(left, right);
    }
    // Must precede the change of s->mParent, which still names the old parent.
    ktBoxTreeReplaceChild(s, node, mRoot);
    node->mLeft = s;
    node->mRight = leaf;
    s->mParent = node;
    leaf->mParent = node;
    node->SetBox(s->mMin.Min(leaf->mMin), s->mMax.Max(leaf->mMax));
    return leaf;
}

void ktMeshFaceTree::RemoveLeaf(ktMeshFaceTreeNode* leaf)
{
    ktMeshFaceTreeNode* parent = leaf->mParent;
    if (!parent)
    {
        mRoot = nullptr;
        delete leaf;
        return;
    }
    ktMeshFaceTreeNode* sibling = parent->mLeft == leaf ? parent->mRight : parent->mLeft;
    ktBoxTreeReplaceChild(parent, sibling, mRoot);
    // Unmapped before deletion, because later passes dereference every value in the map.
    if (ktTree<ktMeshFaceTreeNode*, ktTreeKey64>::Node* entry = mFitness.Find(ktTreeKey64::Key(parent->mSerial)))
        mFitness.Remove(entry);
    delete parent;
    delete leaf;
}

void ktMeshFaceTree::Rotate(ktMeshFaceTreeNode* node)
{
    ktBoxTreeRotate(node, mRoot, ktMeshFaceTreeNode::UnionCost);
}

float ktMeshFaceTree::GetTotalCost() const
{
    float total = 0.0f;
    for (const auto& entry : mFitness)
        total += entry.GetValue()->mCost;
    return total;
}

int ktMeshFaceTree::ImproveFitness()
{
    double cost = GetTotalCost();
    for (int passes = 1;; passes++)
    {
        // Rotations relink nodes but leave the map alone, so the iteration stays valid.
        for (const auto& entry : mFitness)
            Rotate(entry.GetValue());
        const double improved = GetTotalCost();
        // From 100, a pass reaching 90 beats 95 and goes on; the next, reaching 88, misses 85.5
        // and returns 2. An empty tree stops after one pass, as 0 > 0 fails.
        if (!(cost * kFitnessGain > improved))
            return passes;
        cost = improved;
    }
}

void ktMeshFaceTree::Build()
{
    DeleteNodes();
    const int64_t mark = mMesh->NewMark();
    for (ktEdge* edge = mMesh->ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId <= 0 || edge->mMark == mark)
            continue;
        ktEdgeGraph::MarkLoop(edge, mark);
        if (!AddFace(edge))
            break;
    }
    ImproveFitness();
}
