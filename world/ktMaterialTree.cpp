#include "world/ktMaterialTree.h"

uint32_t ktMaterialTree::MakeKey(int group0, int group1)
{
    const uint32_t low = uint32_t(group0 < group1 ? group0 : group1);
    const uint32_t high = uint32_t(group0 < group1 ? group1 : group0);
    return low + (high << 16);
}

int ktMaterialTree::CreateMaterialGroupID()
{
    if (mGroupCount >= kMaxGroupCount)
        return -1;
    const int id = mGroupCount;
    const ktContactMaterial defaults;
    for (int i = 0; i <= id; i++)
    {
        const uint32_t key = MakeKey(i, id);
        bool found = false;
        Tree::Node* node = mMaterials.Insert(defaults, key, &found);
        if (!node)
        {
            // Out of memory: the records of the half-made group go again, so no pair of it exists.
            for (int j = 0; j < i; j++)
                mMaterials.RemoveKey(MakeKey(j, id));
            return -1;
        }
        if (!found)
            node->GetValue().mPairKey = key;
    }
    mGroupCount = id + 1;
    mGeneration++;
    return id;
}

void ktMaterialTree::DestroyAllMaterialGroups()
{
    mMaterials.RemoveAll();
    mGroupCount = 0;
    mGeneration++;
    CreateDefaultMaterialGroup();
}

ktContactMaterial* ktMaterialTree::GetMaterial(int group0, int group1) const
{
    if (group0 < 0 || group1 < 0 || group0 >= mGroupCount || group1 >= mGroupCount)
        return nullptr;
    Tree::Node* node = mMaterials.Find(MakeKey(group0, group1));
    return node ? &node->GetValue() : nullptr;
}

ktContactMaterial* ktMaterialTree::GetContactMaterial(int group0, int group1) const
{
    if (ktContactMaterial* pair = GetMaterial(group0, group1))
        return pair;
    return GetMaterial(mDefaultGroupId, mDefaultGroupId);
}

ktContactMaterial* ktMaterialTree::GetFirstMaterial() const
{
    Tree::Node* node = mMaterials.First();
    return node ? &node->GetValue() : nullptr;
}

ktContactMaterial* ktMaterialTree::GetNextMaterial(const ktContactMaterial* material) const
{
    if (!material)
        return nullptr;
    // The key only finds a candidate; the address proves the record is that node's own, so a
    // point's copy or a stale record ends the walk.
    Tree::Node* node = mMaterials.Find(material->mPairKey);
    if (!node || &node->GetValue() != material)
        return nullptr;
    Tree::Node* next = node->Successor();
    return next ? &next->GetValue() : nullptr;
}
