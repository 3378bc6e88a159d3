/*
 * Exercises a red-black tree, a binary max-heap and a growable array, each drawing its memory from
 * a ktMemoryAllocator. The random tests apply the same operations to a standard container and
 * compare the two, while structural checkers walk the tree or heap to confirm its internal rules.
 * The other tests pin down exact answers for ties, key orders, capacities, moves and odd
 * arguments. Tests on the FailingAllocator fixture flip one global flag to make system memory run
 * out halfway, then expect the container to be unchanged and to work again once the flag is
 * cleared.
 */
#include "core/ktArray.h"
#include "core/ktMaxHeap.h"
#include "core/ktMemoryAllocator.h"
#include "core/ktTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace
{
// Hooks that can be told to refuse, for allocators created while they are installed.
bool gRefuseMalloc = false;
// The flag is read on every call, so a test can cut off and restore memory for an allocator that
// already exists.
void* RefusingMalloc(int size) { return gRefuseMalloc ? nullptr : std::malloc(size_t(size)); }
void PlainFree(void* block, int) { std::free(block); }

/// An allocator whose system memory can be cut off in the middle of a test.
class FailingAllocator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gRefuseMalloc = false;
        // The hooks are in place only while this one allocator is constructed. Resetting them
        // straight afterwards keeps allocators made by other tests on the default system memory.
        ktMemoryAllocator::SetSystemHooks(RefusingMalloc, PlainFree);
        mAllocator = new ktMemoryAllocator();
        ktMemoryAllocator::SetSystemHooks(nullptr, nullptr);
    }
    void TearDown() override
    {
        gRefuseMalloc = false;
        // Containers are locals of the test body, so they are already destroyed when this runs and
        // the count must be back to zero. EXPECT rather than ASSERT lets the delete below happen
        // even after a mismatch.
        EXPECT_EQ(mAllocator->GetBytesInUse(), 0) << "containers returned all they took";
        delete mAllocator;
    }
    ktMemoryAllocator* mAllocator = nullptr;
};

/// Checks every red-black rule below the node and returns its black height (1 for an empty
/// subtree), or 0 with the broken rule named.
int CheckSubtree(const ktTreeNode* node, const ktTreeNode* parent, const char*& outBroken)
{
    // An empty subtree counts as 1 so that 0 stays free to mean a broken rule.
    if (!node)
        return 1;
    if (node->GetParent() != parent || !node->IsInTree())
    {
        outBroken = "parent link or in-tree flag";
        return 0;
    }
    const bool redChild = (node->GetLeft() && node->GetLeft()->IsRed()) || (node->GetRight() && node->GetRight()->IsRed());
    if (node->IsRed() && redChild)
    {
        outBroken = "a red node with a red child";
        return 0;
    }
    const int left = CheckSubtree(node->GetLeft(), node, outBroken);
    const int right = CheckSubtree(node->GetRight(), node, outBroken);
    // A failure below is passed up before the heights are compared. Otherwise a result of 0
    // against 2 would overwrite the real reason with "unequal black heights".
    if (left == 0 || right == 0)
        return 0;
    if (left != right)
    {
        outBroken = "unequal black heights";
        return 0;
    }
    // Only black nodes add to the height: a black leaf has 1 on both sides and returns 2, a red
    // leaf returns 1.
    return left + (node->IsRed() ? 0 : 1);
}

/// Red-black rules, strictly ascending keys and the count.
template <class T, class KeyOrder>
::testing::AssertionResult CheckTree(const ktTree<T, KeyOrder>& tree)
{
    const ktTreeNode* root = tree.GetRoot();
    // An empty tree is valid: there is no root to be red, the subtree check returns 1, and the
    // walk below visits nothing, so the count must be 0.
    if (root && root->IsRed())
        return ::testing::AssertionFailure() << "red root";
    const char* broken = nullptr;
    if (CheckSubtree(root, nullptr, broken) == 0)
        return ::testing::AssertionFailure() << broken;
    int count = 0;
    // Walks in order through Successor, keeping the node before. The null previous on the first
    // round skips the comparison, and the strict Less also reports two equal neighbours.
    for (auto *node = tree.First(), *previous = decltype(node)(nullptr); node; previous = node, node = node->Successor())
    {
        if (previous && !KeyOrder::Less(previous->GetKey(), node->GetKey()))
            return ::testing::AssertionFailure() << "keys out of order";
        count++;
    }
    if (count != tree.GetCount())
        return ::testing::AssertionFailure() << "count " << tree.GetCount() << ", visited " << count;
    return ::testing::AssertionSuccess();
}

// The ASSERT macros only return from this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE
// to stop the test as well. The counts are compared first, so maps of different size never reach
// the step-by-step walk.
template <class T, class KeyOrder>
void ExpectSameAsMap(const ktTree<T, KeyOrder>& tree, const std::map<typename KeyOrder::Key, T>& reference)
{
    ASSERT_EQ(tree.GetCount(), int(reference.size()));
    auto expected = reference.begin();
    for (const auto& node : tree)
    {
        ASSERT_EQ(node.GetKey(), expected->first);
        ASSERT_EQ(node.GetValue(), expected->second);
        ++expected;
    }
    // The walk back from Last uses Predecessor, which the forward loop doesn't touch. Keys are
    // enough here because the values were compared above.
    auto backwards = reference.rbegin();
    for (auto* node = tree.Last(); node; node = node->Predecessor(), ++backwards)
        ASSERT_EQ(node->GetKey(), backwards->first);
}

/// One random insert or removal applied to both maps, with the answers compared.
void RandomStep(ktTree<int>& tree, std::map<uint32_t, int>& reference, std::mt19937& random, uint32_t keyRange, int insertPercent, int step)
{
    const uint32_t key = uint32_t(random() % keyRange);
    if (int(random() % 100) < insertPercent)
    {
        // Starts as true so that Insert has to write false for a new key; an untouched flag would
        // fail the comparison below.
        bool found = true;
        // The step number is the value, so a repeated key nearly always arrives with a different
        // value and an overwrite would show up against the map, whose emplace also keeps the first
        // one.
        auto* node = tree.Insert(step, key, &found);
        ASSERT_NE(node, nullptr);
        const auto [it, inserted] = reference.emplace(key, step);
        ASSERT_EQ(found, !inserted);
        ASSERT_EQ(node->GetKey(), key);
        ASSERT_EQ(node->GetValue(), it->second) << "an existing key keeps its value";
    }
    else
    {
        // Half the removals aim at a held key, so a tree over a sparse wide range still shrinks.
        uint32_t target = key;
        if (random() % 2 && !reference.empty())
        {
            // Takes the first held key not below the random one and wraps to the smallest when
            // there is none. With 3 and 9 held, 5 picks 9 and 12 picks 3.
            auto held = reference.lower_bound(key);
            target = held == reference.end() ? reference.begin()->first : held->first;
        }
        // The map is changed first, and its answer tells whether the tree must still hold the key.
        const bool present = reference.erase(target) != 0;
        auto* node = tree.Find(target);
        ASSERT_EQ(node != nullptr, present);
        if (node)
            tree.Remove(node);
    }
    ASSERT_EQ(tree.GetCount(), int(reference.size()));
}

TEST(Tree, AgreesWithStdMapUnderRandomInsertsAndRemovals)
{
    ktMemoryAllocator allocator;
    ktTree<int> tree(&allocator);
    std::map<uint32_t, int> reference;
    // The fixed seed makes a failing step number repeatable.
    std::mt19937 random(12345);

    // A narrow key range keeps the tree at a few hundred nodes, so every step can be checked in full.
    for (int step = 0; step < 100000; step++)
    {
        // With a share f of the 512 keys held, an insert adds a node with chance 1 - f and a
        // removal hits with chance 1/2 + f/2. The two balance at f = 1/3, so the tree hovers
        // around 170 nodes.
        ASSERT_NO_FATAL_FAILURE(RandomStep(tree, reference, random, 512, 50, step));
        ASSERT_TRUE(CheckTree(tree)) << "after step " << step;
        if (step % 1000 == 0)
        {
            ASSERT_NO_FATAL_FAILURE(ExpectSameAsMap(tree, reference));
        }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsMap(tree, reference));

    // A wide range, growing a tree of some 30 000 nodes and then shrinking it, checked at intervals.
    for (int step = 0; step < 100000; step++)
    {
        // Continues with the nodes left from the narrow phase. While growing, a step gains about
        // 0.75 - 0.25 * 0.5 = 0.625 nodes, some 31 000 over 50 000 steps. Afterwards inserts drop
        // to 5 percent and the tree shrinks.
        ASSERT_NO_FATAL_FAILURE(RandomStep(tree, reference, random, 1u << 20, step < 50000 ? 75 : 5, step));
        // Step 49999 is the last growing step, so the tree is also checked at about its largest.
        if (step % 5000 == 0 || step == 49999)
        {
            ASSERT_TRUE(CheckTree(tree)) << "after wide step " << step;
            ASSERT_NO_FATAL_FAILURE(ExpectSameAsMap(tree, reference));
        }
    }
    // The last step, 99999, is not a multiple of 5000, so the final state needs its own check.
    ASSERT_TRUE(CheckTree(tree));
    ASSERT_NO_FATAL_FAILURE(ExpectSameAsMap(tree, reference));

    tree.RemoveAll();
    EXPECT_EQ(tree.GetCount(), 0);
    EXPECT_EQ(tree.GetRoot(), nullptr);
    EXPECT_EQ(allocator.GetBytesInUse(), 0) << "every node went back to the allocator";
}

TEST(Tree, ExistingKeyIsFoundAndEmptyAndSingleTreesIterate)
{
    ktMemoryAllocator allocator;
    ktTree<int, ktTreeKeySigned> tree(&allocator);
    EXPECT_EQ(tree.First(), nullptr);
    EXPECT_EQ(tree.begin(), tree.end());
    EXPECT_EQ(tree.Find(3), nullptr);

    bool found = true;
    auto* node = tree.Insert(10, 3, &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(node->Leftmost(), node);
    EXPECT_EQ(node->Successor(), nullptr);
    EXPECT_EQ(node->Predecessor(), nullptr);

    // Inserting a held key returns the node already there and leaves its value at 10; the 20 is
    // dropped.
    EXPECT_EQ(tree.Insert(20, 3, &found), node);
    EXPECT_TRUE(found);
    EXPECT_EQ(node->GetValue(), 10);
    EXPECT_EQ(tree.GetCount(), 1);

    EXPECT_FALSE(tree.RemoveKey(4));
    EXPECT_TRUE(tree.RemoveKey(3));
    EXPECT_EQ(tree.GetCount(), 0);
    EXPECT_EQ(tree.GetRoot(), nullptr);
}

TEST(Tree, UnlinkedNodeMovesToANewKey)
{
    ktMemoryAllocator allocator;
    ktTree<int> tree(&allocator);
    for (uint32_t key = 0; key < 20; key++)
        tree.Insert(int(key), key);

    // Unlink takes the node out but hands it back alive, so the caller can link it again under
    // another key without a new allocation.
    auto* node = tree.Unlink(tree.Find(5));
    EXPECT_FALSE(node->IsInTree());
    EXPECT_EQ(tree.GetCount(), 19);
    bool found = false;
    // On a clash InsertNode returns the node that holds the key, not the one passed in. The passed
    // node stays outside the tree and can be offered again, as happens below with 100.
    EXPECT_EQ(tree.InsertNode(node, 7, &found), tree.Find(7)) << "a held key refuses the node";
    EXPECT_TRUE(found);
    EXPECT_FALSE(node->IsInTree());

    EXPECT_EQ(tree.InsertNode(node, 100, &found), node);
    EXPECT_FALSE(found);
    EXPECT_EQ(node->GetKey(), 100u);
    // Key 100 is above all the others, 0 to 19, so the moved node must now come last.
    EXPECT_EQ(tree.Last(), node);
    EXPECT_EQ(tree.GetCount(), 20);
    EXPECT_TRUE(CheckTree(tree));
}

/// Inserts the keys in a scrambled order and expects iteration to give them back in the order listed.
template <class KeyOrder>
void ExpectIterationOrder(std::vector<typename KeyOrder::Key> ascending)
{
    ktMemoryAllocator allocator;
    ktTree<int, KeyOrder> tree(&allocator);
    // Holds positions in the ascending list. Each key is inserted with its position as value, so a
    // correct order must give the values 0, 1, 2 and so on, whatever the shuffle did.
    std::vector<int> scrambled(ascending.size());
    for (size_t i = 0; i < scrambled.size(); i++)
        scrambled[i] = int(i);
    std::shuffle(scrambled.begin(), scrambled.end(), std::mt19937(7));
    for (int i : scrambled)
        tree.Insert(i, ascending[size_t(i)]);
    // CheckTree compares with KeyOrder::Less itself, so it can't notice a Less that orders
    // wrongly. The loop below does, by comparing against the listed order.
    ASSERT_TRUE(CheckTree(tree));

    int expected = 0;
    for (const auto& node : tree)
    {
        EXPECT_EQ(node.GetValue(), expected);
        EXPECT_EQ(tree.Find(node.GetKey()), &node);
        expected++;
    }
    EXPECT_EQ(expected, int(ascending.size()));
}

TEST(Tree, EachKeyKindHasItsOrder)
{
    // A signed comparison would put 0x80000000 and 0xffffffff before 0.
    ExpectIterationOrder<ktTreeKeyUnsigned>({0u, 1u, 0x7fffffffu, 0x80000000u, 0xffffffffu});
    // The extremes catch a comparison by subtraction, since INT_MIN minus INT_MAX does not fit an
    // int.
    ExpectIterationOrder<ktTreeKeySigned>({INT_MIN, -1, 0, 1, INT_MAX});

    // Elements of one array have ascending addresses, which gives pointer keys a known order.
    int cells[4];
    ExpectIterationOrder<ktTreeKeyPointer>({&cells[0], &cells[1], &cells[2], &cells[3]});

    // The signed high word decides first; the low word breaks ties unsigned.
    using K = ktTreeKey64;
    ExpectIterationOrder<K>({K::Make(INT_MIN, 0xffffffffu), K::Make(-1, 0), K::Make(-1, 0xffffffffu), K::Make(0, 0),
                             K::Make(0, 1), K::Make(0, 0x80000000u), K::Make(0, 0xffffffffu), K::Make(1, 0), K::Make(INT_MAX, 0)});
    EXPECT_EQ(K::High(K::Make(-7, 9)), -7);
    // The low word 0xfffffff9 has the same bits as -7, so it must come back unsigned and unmixed
    // with the high word.
    EXPECT_EQ(K::Low(K::Make(-7, 0xfffffff9u)), 0xfffffff9u);
}

TEST_F(FailingAllocator, TreeStaysIntactWhenANodeCannotBeAllocated)
{
    ktTree<int> tree(mAllocator);
    // One insert succeeds before memory is cut off, so the tree already has a page to fill.
    ASSERT_NE(tree.Insert(0, 0), nullptr);
    gRefuseMalloc = true;
    // Nodes come from the first page until it is full; the next node needs a page the hooks refuse.
    uint32_t key = 1;
    while (tree.Insert(int(key), key))
        key++;
    // The loop stops at the first refused key, so keys 0 to key - 1 are held and key equals the
    // count.
    EXPECT_EQ(tree.GetCount(), int(key));
    EXPECT_EQ(tree.Find(key), nullptr);
    EXPECT_TRUE(CheckTree(tree));
    gRefuseMalloc = false;
    // The key that failed goes in once memory is back, which shows that the refused insert left no
    // trace of it.
    EXPECT_NE(tree.Insert(int(key), key), nullptr);
    EXPECT_EQ(tree.GetCount(), int(key) + 1);
}

TEST(MaxHeap, EqualKeysFollowTheTieRules)
{
    ktMemoryAllocator allocator;
    ktMaxHeap<char> heap(&allocator);
    // A new entry enters at the end and rises past a parent whose key is smaller or equal. The
    // parent of slot i is (i - 1) / 2.
    heap.Push('x', 2.0);
    heap.Push('a', 1.0);
    heap.Push('b', 1.0);
    EXPECT_EQ(heap.GetValue(1), 'a');
    EXPECT_EQ(heap.GetValue(2), 'b') << "b's parent is the larger x, so b stays put";
    heap.Push('c', 1.0);
    EXPECT_EQ(heap.GetValue(1), 'c') << "c rises above a, its equal parent";
    EXPECT_EQ(heap.GetValue(3), 'a');
    // Enters at slot 4, passes c in slot 1 and x in slot 0, leaving the slots as d, x, b, a, c.
    heap.Push('d', 2.0);
    EXPECT_EQ(heap.GetTop().mValue, 'd') << "d rises above c and then above x";

    // Sinking takes the right child only when it is strictly greater than the left.
    ktMaxHeap<char> ties(&allocator);
    for (const auto& [value, key] : {std::pair{'x', 3.0}, {'a', 1.0}, {'b', 1.0}, {'z', 0.0}})
        ties.Push(value, key);
    // z, the last entry, moves to the root and sinks. Its children a and b are equal, so the left
    // one, a, goes up and z ends in slot 1.
    ties.Pop();
    EXPECT_EQ(ties.GetTop().mValue, 'a');
    EXPECT_EQ(ties.GetValue(1), 'z');
}

TEST(MaxHeap, RemoveLetsTheMovedEntryRise)
{
    ktMemoryAllocator allocator;
    ktMaxHeap<int> heap(&allocator);
    // The keys are listed in an order that already satisfies the heap, so no entry moves and slot
    // i holds the i-th key of the list.
    for (int key : {10, 5, 9, 4, 3, 8, 7})
        heap.Push(key, key);
    // The last entry (7) fills the slot of 4, below 5: it must rise above 5.
    ASSERT_EQ(heap.GetKey(3), 4.0);
    ASSERT_TRUE(heap.Remove(3));
    EXPECT_EQ(heap.GetKey(1), 7.0);
    EXPECT_EQ(heap.GetKey(3), 5.0);
    // Six entries remain, so the valid slots are 0 to 5; the count itself is just past the end.
    EXPECT_FALSE(heap.Remove(heap.GetCount()));
    EXPECT_FALSE(heap.Remove(-1));
}

TEST(MaxHeap, PopsNonIncreasingAfterRandomPushesAndRemoves)
{
    ktMemoryAllocator allocator;
    ktMaxHeap<int> heap(&allocator, 4);
    std::multiset<double> expected;
    std::mt19937 random(99);
    for (int step = 0; step < 20000; step++)
    {
        // Two of three steps push, so the heap grows by about a third of an entry per step to
        // several thousand, far beyond its initial capacity of 4.
        if (heap.GetCount() == 0 || random() % 3 != 0)
        {
            // Few distinct keys, so equal keys meet often.
            const double key = double(random() % 50) * 0.5;
            ASSERT_TRUE(heap.Push(step, key));
            expected.insert(key);
        }
        else
        {
            const int index = int(random() % uint32_t(heap.GetCount()));
            // Erasing through find removes a single copy, where erasing by key would drop every
            // equal key. The key is read before Remove, because afterwards the slot may hold
            // another entry.
            expected.erase(expected.find(heap.GetKey(index)));
            ASSERT_TRUE(heap.Remove(index));
        }
        for (int i = 1; i < heap.GetCount(); i++)
            ASSERT_LE(heap.GetKey(i), heap.GetKey((i - 1) / 2)) << "heap order broken at step " << step;
    }
    ASSERT_EQ(heap.GetCount(), int(expected.size()));
    // A multiset ascends, so its reverse order is the order in which the heap must give up its
    // keys.
    for (auto it = expected.rbegin(); it != expected.rend(); ++it)
    {
        ASSERT_EQ(heap.GetTop().mKey, *it);
        heap.Pop();
    }
    EXPECT_EQ(heap.GetCount(), 0);
    EXPECT_FALSE(heap.Pop());
}

TEST(MaxHeap, CallerBufferRefusesPushesBeyondItsCapacity)
{
    ktMaxHeap<int>::Entry buffer[5];
    // The heap is told of four entries only; the fifth is a marker that shows any write beyond
    // them.
    buffer[4] = {-1.0, 1234};
    ktMaxHeap<int> heap(buffer, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(heap.Push(i, double(i)));
    // The refused entry has the largest key, so had it been stored it would have become the top.
    EXPECT_FALSE(heap.Push(99, 99.0));
    EXPECT_EQ(heap.GetCount(), 4);
    EXPECT_EQ(heap.GetTop().mValue, 3);
    EXPECT_EQ(buffer[4].mValue, 1234) << "nothing written past the buffer";
    heap.Pop();
    EXPECT_TRUE(heap.Push(99, 99.0)) << "a freed slot takes a push again";
    EXPECT_EQ(heap.GetTop().mValue, 99);
}

TEST_F(FailingAllocator, OwnedHeapThatCannotGrowRefusesThePush)
{
    // 100 entries take a block of their own from the system, and so does each growth.
    ktMaxHeap<int> heap(mAllocator, 100);
    for (int i = 0; i < 100; i++)
        ASSERT_TRUE(heap.Push(i, double(i)));
    // The heap is exactly full, so the next push has to grow, and the growth is what fails.
    gRefuseMalloc = true;
    EXPECT_FALSE(heap.Push(100, 100.0));
    EXPECT_EQ(heap.GetCount(), 100);
    EXPECT_EQ(heap.GetCapacity(), 100);
    EXPECT_EQ(heap.GetTop().mValue, 99);
    gRefuseMalloc = false;
    EXPECT_TRUE(heap.Push(100, 100.0));
    // Growth doubles the capacity, from 100 to 200.
    EXPECT_EQ(heap.GetCapacity(), 200);
    EXPECT_EQ(heap.GetTop().mValue, 100);
}

TEST(Array, GrowsAndShrinksByWholeGranularities)
{
    ktMemoryAllocator allocator;
    ktArray<int> array(&allocator, 8);
    EXPECT_EQ(array.GetCapacity(), 0);
    EXPECT_EQ(array.GetData(), nullptr);
    for (int i = 0; i < 8; i++)
        array.At(i) = 100 + i;
    EXPECT_EQ(array.GetCapacity(), 8);

    // Index 8 is the first one outside the block, so At adds a whole granularity and must carry
    // over the eight values already written.
    array.At(8) = 108;
    EXPECT_EQ(array.GetCapacity(), 16);
    for (int i = 0; i <= 8; i++)
        EXPECT_EQ(array.At(i), 100 + i);

    ASSERT_TRUE(array.Resize(5));
    EXPECT_EQ(array.GetCapacity(), 8);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(array.At(i), 100 + i) << "shrinking keeps what fits";

    // Resize takes an index that must become valid, so the capacity is (size / 8 + 1) * 8: 8 gives
    // 16, and 100 gives (12 + 1) * 8 = 104. The rows run on the same array, so growth and block
    // copies build on one another.
    const struct { int size, capacity; } table[] = {{0, 8}, {7, 8}, {8, 16}, {15, 16}, {16, 24}, {100, 104}};
    for (const auto& row : table)
    {
        ASSERT_TRUE(array.Resize(row.size));
        EXPECT_EQ(array.GetCapacity(), row.capacity) << "size " << row.size;
    }
    EXPECT_FALSE(array.HasFailed());

    // The block itself changes hands: the source is left with no data and capacity 0, and the
    // values written at the start survive.
    ktArray<int> moved(std::move(array));
    EXPECT_EQ(moved.GetCapacity(), 104);
    EXPECT_EQ(moved.At(3), 103);
    EXPECT_EQ(array.GetCapacity(), 0);
    EXPECT_EQ(array.GetData(), nullptr);
    array = std::move(moved);
    EXPECT_EQ(array.At(7), 107);
    EXPECT_EQ(moved.GetData(), nullptr);
}

TEST(Array, AlignmentAndOddArguments)
{
    ktMemoryAllocator allocator;
    ktArray<double> aligned(&allocator, 4, 100);
    EXPECT_EQ(aligned.GetAlignment(), 64) << "rounded down to a power of two";
    aligned.At(0) = 1.0;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned.GetData()) % 64, 0u);

    ktArray<int> oneByOne(&allocator, 0);
    EXPECT_EQ(oneByOne.GetGranularity(), 1);
    // With a granularity of 1, index 4 needs exactly 4 + 1 = 5 elements.
    oneByOne.At(4) = 7;
    EXPECT_EQ(oneByOne.GetCapacity(), 5);

    // At returns something assignable even for an index it refuses, so the failure shows in
    // HasFailed, and the existing block keeps its size and contents.
    oneByOne.At(-1) = 3;
    EXPECT_TRUE(oneByOne.HasFailed());
    EXPECT_EQ(oneByOne.GetCapacity(), 5);
    EXPECT_FALSE(oneByOne.Resize(-1));
    EXPECT_FALSE(oneByOne.Resize(INT_MAX)) << "a block beyond the allocator's reach is refused";
    EXPECT_EQ(oneByOne.At(4), 7);
}

TEST_F(FailingAllocator, ArrayKeepsItsBlockWhenGrowthFails)
{
    ktArray<int> array(mAllocator, 8);
    for (int i = 0; i < 8; i++)
        array.At(i) = i;
    gRefuseMalloc = true;
    array.At(8) = 8;
    EXPECT_TRUE(array.HasFailed());
    EXPECT_EQ(array.GetCapacity(), 8);
    // Reads through GetData, since At could try to grow the array again.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(array.GetData()[i], i);
    gRefuseMalloc = false;
    array.Release();
}
}
