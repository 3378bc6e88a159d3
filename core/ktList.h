#pragma once

#include "core/ktMemoryAllocator.h"

/// One link of a ktList; the payload is stored by value.
template <class T>
class ktListNode : public ktAllocated
{
public:
    explicit ktListNode(const T& value) : mValue(value) {}
    virtual ~ktListNode() = default;

    T& GetValue() { return mValue; }
    const T& GetValue() const { return mValue; }
    ktListNode* GetNext() const { return mNext; }
    ktListNode* GetPrev() const { return mPrev; }

private:
    template <class> friend class ktList;
    T mValue;
    ktListNode* mNext = nullptr;
    ktListNode* mPrev = nullptr;
};

/// Doubly linked list whose nodes come from one allocator.
template <class T>
class ktList
{
public:
    using Node = ktListNode<T>;

    constexpr explicit ktList(ktMemoryAllocator* allocator) : mAllocator(allocator) {}
    ktList(const ktList&) = delete;
    ktList& operator=(const ktList&) = delete;
    virtual ~ktList() { RemoveAll(); }

    /// Links a new node after the last one; null when the allocator is out of memory.
    Node* Append(const T& value)
    {
        Node* node = new (mAllocator) Node(value);
        if (!node)
            return nullptr;
        node->mPrev = mLast;
        if (mLast)
            mLast->mNext = node;
        else
            mFirst = node;
        mLast = node;
        mCount++;
        return node;
    }

    /// Links a new node before the first one; null when the allocator is out of memory.
    Node* AddAtTop(const T& value)
    {
        Node* node = new (mAllocator) Node(value);
        if (!node)
            return nullptr;
        node->mNext = mFirst;
        if (mFirst)
            mFirst->mPrev = node;
        else
            mLast = node;
        mFirst = node;
        mCount++;
        return node;
    }

    /// Takes the node out of the list without deleting it.
    Node* Unlink(Node* node)
    {
        mCount--;
        if (node == mFirst)
            mFirst = node->mNext;
        if (node == mLast)
            mLast = node->mPrev;
        if (node->mPrev)
            node->mPrev->mNext = node->mNext;
        if (node->mNext)
            node->mNext->mPrev = node->mPrev;
        node->mNext = nullptr;
        node->mPrev = nullptr;
        return node;
    }

    void Remove(Node* node) { delete Unlink(node); }

    void RemoveAll()
    {
        while (mFirst)
            Remove(mFirst);
    }

    /// The first node holding the value, or null.
    Node* Find(const T& value) const
    {
        for (Node* node = mFirst; node; node = node->mNext)
            if (node->mValue == value)
                return node;
        return nullptr;
    }

    int GetCount() const { return mCount; }
    Node* GetFirst() const { return mFirst; }
    Node* GetLast() const { return mLast; }
    ktMemoryAllocator* GetAllocator() const { return mAllocator; }

private:
    int mCount = 0;
    Node* mFirst = nullptr;
    Node* mLast = nullptr;
    ktMemoryAllocator* mAllocator;
};
