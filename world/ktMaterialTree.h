#pragma once

#include "core/ktTree.h"
#include "world/ktContactMaterial.h"

#include <cstdint>

/// The material pairs of a world: one ktContactMaterial for every unordered pair of material
/// groups, keyed by the two group ids, and the count of groups made so far.
// Records are read by the workers during the collision pass and changed by the host only
// outside a step, so the tree takes no lock.
class ktMaterialTree
{
public:
    /// Group ids stay below this, so the 16-bit halves of a pair key never overlap.
    static constexpr int kMaxGroupCount = 1 << 16;

    explicit ktMaterialTree(ktMemoryAllocator* allocator) : mMaterials(allocator) {}
    ktMaterialTree(const ktMaterialTree&) = delete;
    ktMaterialTree& operator=(const ktMaterialTree&) = delete;

    /// min(group0, group1) + (max(group0, group1) << 16), for ids in [0, kMaxGroupCount).
    static uint32_t MakeKey(int group0, int group1);

    /// A new group n with default records for (0, n) ... (n, n); -1, with nothing changed, when
    /// kMaxGroupCount groups exist or a record cannot be allocated.
    int CreateMaterialGroupID();
    /// Removes every pair and makes the default group again.
    void DestroyAllMaterialGroups();
    /// The record of the two groups, in either order; null when either id names no group.
    ktContactMaterial* GetMaterial(int group0, int group1) const;
    /// The record contacts of the two groups use: their pair, or the default group's pair when
    /// either id names no group (a body may carry any id the host gave it).
    ktContactMaterial* GetContactMaterial(int group0, int group1) const;
    /// The record with the smallest key; null only when even the default group could not be made.
    ktContactMaterial* GetFirstMaterial() const;
    /// The record with the next key; null after the last and for a record that is not in the tree.
    ktContactMaterial* GetNextMaterial(const ktContactMaterial* material) const;

    /// Advances whenever groups are made or all destroyed, so holders of a record know when to look it up again.
    uint32_t GetMaterialGeneration() const { return mGeneration; }
    int GetMaterialGroupCount() const { return mGroupCount; }
    int GetDefaultGroupID() const { return mDefaultGroupId; }
    int GetMaterialCount() const { return mMaterials.GetCount(); }

protected:
    /// The world's first group, made once at construction.
    void CreateDefaultMaterialGroup() { mDefaultGroupId = CreateMaterialGroupID(); }

private:
    using Tree = ktTree<ktContactMaterial, ktTreeKeyUnsigned>;

    Tree mMaterials;
    int mGroupCount = 0;
    int mDefaultGroupId = 0;
    uint32_t mGeneration = 0;
};
