#pragma once

#include "core/ktMemoryAllocator.h"

#include <cstdint>

/// Links and colour of one red-black node; the algorithms need no key, so they live here once.
class ktTreeNode : public ktAllocated
{
public:
    virtual ~ktTreeNode() = default;

    ktTreeNode* GetLeft() const { return mChild[kLeft]; }
    ktTreeNode* GetRight() const { return mChild[kRight]; }
    ktTreeNode* GetParent() const { return mParent; }
    bool IsRed() const { return (mFlags & kRed) != 0; }
    bool IsInTree() const { return (mFlags & kInTree) != 0; }

    /// The first node in key order under this one (this node when it has no left child).
    ktTreeNode* Leftmost() const { return Outermost(kLeft); }
    /// The last node in key order under this one.
    ktTreeNode* Rightmost() const { return Outermost(kRight); }
    /// The next node in key order, or null after the last.
    ktTreeNode* Successor() const { return Neighbour(kRight); }
    /// The previous node in key order, or null before the first.
    ktTreeNode* Predecessor() const { return Neighbour(kLeft); }

    /// Red-black fix-up after this red node was linked as a leaf.
    void RebalanceAfterInsert(ktTreeNode** ioRoot);
    /// Red-black fix-up after a black node was taken out below this one; inChild is what took its
    /// place under this node and may be null.
    void RebalanceAfterRemove(ktTreeNode* inChild, ktTreeNode** ioRoot);
    /// Takes this node out of the tree (its successor takes its place and colour when it has two
    /// children); the node is not deleted and the owner's count is not changed.
    void Detach(ktTreeNode** ioRoot);
    void DetachAndDelete(ktTreeNode** ioRoot);
    /// Deletes the left subtree, the right subtree, then this node, without rebalancing anything.
    void DeleteSubtree();
    /// Walks up to the root and deletes every node of the tree.
    void DeleteWholeTree();

protected:
    ktTreeNode() = default;

    /// Links this fresh node as a red leaf under inParent (the root when inParent is null) and rebalances.
    void LinkAsLeaf(ktTreeNode* inParent, bool inLeft, ktTreeNode** ioRoot);

private:
    static constexpr uint32_t kRed = 1;
    static constexpr uint32_t kInTree = 2;
    // Children are indexed by side, so each fix-up is written once for both mirror images.
    static constexpr int kLeft = 0;
    static constexpr int kRight = 1;

    static bool IsBlack(const ktTreeNode* node) { return !node || !node->IsRed(); }
    void SetRed() { mFlags |= kRed; }
    void SetBlack() { mFlags &= ~kRed; }
    void CopyColour(const ktTreeNode* from) { mFlags = (mFlags & ~kRed) | (from->mFlags & kRed); }
    int SideOf(const ktTreeNode* child) const { return child == mChild[kLeft] ? kLeft : kRight; }
    /// The last node reached by following children on one side.
    ktTreeNode* Outermost(int side) const;
    /// The nearest node in key order on one side, or null.
    ktTreeNode* Neighbour(int side) const;
    /// Rotates this node down toward the side; its child on the other side takes its place.
    void Rotate(int side, ktTreeNode** ioRoot);
    /// Makes inReplacement take this node's place under its parent (or as the root).
    void ReplaceInParent(ktTreeNode* inReplacement, ktTreeNode** ioRoot);

    ktTreeNode* mChild[2] = {nullptr, nullptr};
    ktTreeNode* mParent = nullptr;
    uint32_t mFlags = 0;
};

/// Key order of maps keyed by unsigned 32-bit values.
struct ktTreeKeyUnsigned
{
    using Key = uint32_t;
    static bool Less(Key a, Key b) { return a < b; }
};

/// Key order of maps keyed by signed 32-bit values.
struct ktTreeKeySigned
{
    using Key = int32_t;
    static bool Less(Key a, Key b) { return a < b; }
};

/// Key order of maps keyed by addresses; the order follows the allocation addresses.
struct ktTreeKeyPointer
{
    using Key = const void*;
    static bool Less(Key a, Key b) { return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b); }
};

/// Key order of maps keyed by a pair of 32-bit words: the high word compares signed, the low word
/// unsigned, so a key with a negative high word comes before every key with a non-negative one.
struct ktTreeKey64
{
    using Key = uint64_t;
    static Key Make(int32_t high, uint32_t low) { return (uint64_t(uint32_t(high)) << 32) | low; }
    static int32_t High(Key key) { return int32_t(uint32_t(key >> 32)); }
    static uint32_t Low(Key key) { return uint32_t(key); }
    static bool Less(Key a, Key b)
    {
        if (High(a) != High(b))
            return High(a) < High(b);
        return Low(a) < Low(b);
    }
};

/// A map node: the links, then the payload stored by value and its key.
template <class T, class KeyType>
class ktTreeKeyedNode : public ktTreeNode
{
public:
    using Key = KeyType;

    ktTreeKeyedNode(const T& value, Key key) : mValue(value), mKey(key) {}

    T& GetValue() { return mValue; }
    const T& GetValue() const { return mValue; }
    Key GetKey() const { return mKey; }

    ktTreeKeyedNode* GetLeft() const { return Cast(ktTreeNode::GetLeft()); }
    ktTreeKeyedNode* GetRight() const { return Cast(ktTreeNode::GetRight()); }
    ktTreeKeyedNode* GetParent() const { return Cast(ktTreeNode::GetParent()); }
    ktTreeKeyedNode* Leftmost() const { return Cast(ktTreeNode::Leftmost()); }
    ktTreeKeyedNode* Rightmost() const { return Cast(ktTreeNode::Rightmost()); }
    ktTreeKeyedNode* Successor() const { return Cast(ktTreeNode::Successor()); }
    ktTreeKeyedNode* Predecessor() const { return Cast(ktTreeNode::Predecessor()); }

private:
    template <class, class> friend class ktTree;
    static ktTreeKeyedNode* Cast(ktTreeNode* node) { return static_cast<ktTreeKeyedNode*>(node); }

    T mValue;
    Key mKey;
};

/// Red-black ordered map whose nodes come from one allocator; KeyOrder picks the key kind
/// (ktTreeKeyUnsigned, ktTreeKeySigned, ktTreeKeyPointer or ktTreeKey64).
template <class T, class KeyOrder = ktTreeKeyUnsigned>
class ktTree : public ktAllocated
{
public:
    using Key = typename KeyOrder::Key;
    using Node = ktTreeKeyedNode<T, Key>;

    /// Visits the nodes in ascending key order; removing the visited node invalidates the iterator.
    class Iterator
    {
    public:
        explicit Iterator(Node* node) : mNode(node) {}
        Node& operator*() const { return *mNode; }
        Node* operator->() const { return mNode; }
        Iterator& operator++() { mNode = mNode->Successor(); return *this; }
        bool operator==(const Iterator& other) const { return mNode == other.mNode; }
        bool operator!=(const Iterator& other) const { return mNode != other.mNode; }

    private:
        Node* mNode;
    };

    explicit ktTree(ktMemoryAllocator* allocator) : mAllocator(allocator) {}
    ktTree(const ktTree&) = delete;
    ktTree& operator=(const ktTree&) = delete;
    virtual ~ktTree() { RemoveAll(); }

    /// The node holding the key: the existing one with outFound set (its value left as it was),
    /// else a new node holding a copy of the value. Null when the allocator is out of memory;
    /// the tree is then unchanged.
    Node* Insert(const T& value, Key key, bool* outFound = nullptr)
    {
        ktTreeNode* parent;
        bool left;
        if (Node* existing = Descend(key, parent, left))
        {
            if (outFound)
                *outFound = true;
            return existing;
        }
        if (outFound)
            *outFound = false;
        Node* node = new (mAllocator) Node(value, key);
        if (!node)
            return nullptr;
        node->LinkAsLeaf(parent, left, &mRoot);
        mCount++;
        return node;
    }

    /// Links a node that is in no tree (taken out with Unlink, or made with new (allocator) Node)
    /// under a new key. When the key is already held, the node stays out and with the caller,
    /// outFound is set and the holder is returned.
    Node* InsertNode(Node* node, Key key, bool* outFound = nullptr)
    {
        ktTreeNode* parent;
        bool left;
        Node* existing = Descend(key, parent, left);
        if (outFound)
            *outFound = existing != nullptr;
        if (existing)
            return existing;
        node->mKey = key;
        node->LinkAsLeaf(parent, left, &mRoot);
        mCount++;
        return node;
    }

    /// The node with the key, or null.
    Node* Find(Key key) const
    {
        ktTreeNode* parent;
        bool left;
        return Descend(key, parent, left);
    }

    /// Takes the node out of the tree without deleting it.
    Node* Unlink(Node* node)
    {
        node->Detach(&mRoot);
        mCount--;
        return node;
    }

    void Remove(Node* node)
    {
        node->DetachAndDelete(&mRoot);
        mCount--;
    }

    /// Removes the node with the key; false when there is none.
    bool RemoveKey(Key key)
    {
        Node* node = Find(key);
        if (node)
            Remove(node);
        return node != nullptr;
    }

    void RemoveAll()
    {
        if (!mRoot)
            return;
        mCount = 0;
        mRoot->DeleteWholeTree();
        mRoot = nullptr;
    }

    int GetCount() const { return mCount; }
    Node* GetRoot() const { return Node::Cast(mRoot); }
    /// The node with the smallest key, or null when the tree is empty.
    Node* First() const { return mRoot ? Node::Cast(mRoot->Leftmost()) : nullptr; }
    /// The node with the largest key, or null when the tree is empty.
    Node* Last() const { return mRoot ? Node::Cast(mRoot->Rightmost()) : nullptr; }
    Iterator begin() const { return Iterator(First()); }
    Iterator end() const { return Iterator(nullptr); }
    ktMemoryAllocator* GetAllocator() const { return mAllocator; }

private:
    /// The node holding the key, else null with the leaf position a new node would take.
    Node* Descend(Key key, ktTreeNode*& outParent, bool& outLeft) const
    {
        outParent = nullptr;
        outLeft = false;
        for (ktTreeNode* node = mRoot; node;)
        {
            Node* keyed = Node::Cast(node);
            outParent = node;
            if (KeyOrder::Less(key, keyed->mKey))
            {
                outLeft = true;
                node = node->GetLeft();
            }
            else if (KeyOrder::Less(keyed->mKey, key))
            {
                outLeft = false;
                node = node->GetRight();
            }
            else
                return keyed;
        }
        return nullptr;
    }

    int mCount = 0;
    ktTreeNode* mRoot = nullptr;
    ktMemoryAllocator* mAllocator;
};
