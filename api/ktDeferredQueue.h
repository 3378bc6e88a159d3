#pragma once

#include "core/ktTree.h"

#include <mutex>

/// Objects whose destruction the host asked for while a step ran, each queued once and destroyed
/// in address order by the flush after the step.
template <class T>
class ktDeferredQueue
{
public:
    using Tree = ktTree<T*, ktTreeKeyPointer>;
    using Node = typename Tree::Node;

    explicit ktDeferredQueue(ktMemoryAllocator* allocator) : mTree(allocator) {}
    ktDeferredQueue(const ktDeferredQueue&) = delete;
    ktDeferredQueue& operator=(const ktDeferredQueue&) = delete;

    /// Queues the object unless it is queued already. False when it was already there, or when
    /// the allocator is out of memory (the object then stays alive until its world destroys it).
    // Force callbacks run on several workers at once, and the tree's nodes come from an allocator
    // that takes no lock of its own: the insert runs under the queue's lock.
    bool Queue(T* object)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        bool found = false;
        return mTree.Insert(object, object, &found) != nullptr && !found;
    }

    /// Hands every queued object to inDestroy, lowest address first. An object for which inDestroy
    /// answers false stays queued for a later flush and is not met again by this one. The lock is
    /// not held while inDestroy runs, so a destructor callback may queue further objects.
    template <class Destroy>
    void Flush(Destroy&& inDestroy)
    {
        Tree keep(mTree.GetAllocator());
        for (;;)
        {
            Node* node;
            {
                std::lock_guard<std::mutex> lock(mMutex);
                node = mTree.First();
                if (!node)
                    break;
                mTree.Unlink(node);
            }
            T* object = node->GetValue();
            if (inDestroy(object))
                delete node;
            else
                keep.InsertNode(node, node->GetKey());
        }
        std::lock_guard<std::mutex> lock(mMutex);
        while (Node* node = keep.First())
        {
            keep.Unlink(node);
            bool found = false;
            mTree.InsertNode(node, node->GetKey(), &found);
            if (found)
                delete node;
        }
    }

    /// Forgets the object if it is queued; true when it was.
    bool Remove(const T* object)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        Node* node = mTree.Find(object);
        if (!node)
            return false;
        mTree.Unlink(node);
        delete node;
        return true;
    }

    /// Forgets every queued object without destroying it.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mTree.RemoveAll();
    }

    bool Contains(const T* object) const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTree.Find(object) != nullptr;
    }

    int GetCount() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTree.GetCount();
    }

private:
    mutable std::mutex mMutex;
    Tree mTree;
};
