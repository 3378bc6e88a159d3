#include "world/ktWorld.h"

#include "collision/ktCollisionInstance.h"
#include "collision/ktStreamReader.h"
#include "core/ktEndMarker.h"
#include "world/ktBody.h"
#include "world/ktGrowBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// The body-array stream: the end markers, the shape table (count, then index and instance record
// with shape data per shape, in address order), the body count, then per body its kind and its
// record (ktBody::Serialize).

namespace
{
/// Shapes the table holds, and bodies a stream may carry: far beyond any scene, so a count past
/// them is a corrupt stream rather than a table to make room for.
constexpr int32_t kMostShapes = 1 << 20;
constexpr int32_t kMostBodies = 1 << 24;
/// Words a stream may hold before its first end markers, and a body record of host data before
/// its own.
constexpr int64_t kMostHostWords = int64_t(1) << 20;

/// The tag SerializeToFile writes as every body's host data: its length, then its characters
/// padded with zeros to a multiple of four.
constexpr char kFileBodyTag[] = "TolvaxGravityBody";

struct ShapeEntry
{
    const ktCollision* mShape;
    int32_t mFirstBody;
    int32_t mIndex;
};

void WriteInt(TolvaxSerializeCallback write, void* handle, int32_t value)
{
    write(handle, &value, int(sizeof(value)));
}

void WriteFileTag(const TolvaxBody*, TolvaxSerializeCallback write, void* handle)
{
    char tag[20] = {};
    std::memcpy(tag, kFileBodyTag, sizeof(kFileBodyTag) - 1);
    WriteInt(write, handle, int32_t(sizeof(tag)));
    write(handle, tag, int(sizeof(tag)));
}

/// The file SerializeToFile writes, and whether a block of it failed to go out.
struct BodyFile
{
    std::FILE* mFile;
    bool mFailed;
};

void WriteToFile(void* handle, const void* buffer, int size)
{
    BodyFile& out = *static_cast<BodyFile*>(handle);
    if (size > 0 && std::fwrite(buffer, size_t(size), 1, out.mFile) != 1)
        out.mFailed = true;
}

const ktCollision* ShapeOf(const ktBody* body)
{
    return body->GetCollision() ? body->GetCollision()->GetChild() : nullptr;
}
}

void ktWorld::SerializeBodyArray(const ktBody* const* bodies, int count, ktBodySerializeCallback perBody, TolvaxSerializeCallback write,
                                 void* handle)
{
    if (!write)
        return;
    count = bodies ? std::max(count, 0) : 0;
    // Shapes are numbered in the order the bodies first meet them and listed by address.
    ktGrowBuffer entries(256);
    entries.SetAllocator(GetAllocator());
    if (!entries.Resize(size_t(std::max(count, 1)) * sizeof(ShapeEntry)))
        return;
    ShapeEntry* shapes = entries.As<ShapeEntry>();
    int shapeCount = 0;
    for (int i = 0; i < count; i++)
        if (const ktCollision* shape = ShapeOf(bodies[i]))
            shapes[shapeCount++] = {shape, i, 0};
    std::sort(shapes, shapes + shapeCount, [](const ShapeEntry& a, const ShapeEntry& b) {
        return a.mShape != b.mShape ? std::less<const ktCollision*>()(a.mShape, b.mShape) : a.mFirstBody < b.mFirstBody;
    });
    shapeCount = int(std::unique(shapes, shapes + shapeCount, [](const ShapeEntry& a, const ShapeEntry& b) { return a.mShape == b.mShape; }) -
                     shapes);
    std::sort(shapes, shapes + shapeCount, [](const ShapeEntry& a, const ShapeEntry& b) { return a.mFirstBody < b.mFirstBody; });
    for (int i = 0; i < shapeCount; i++)
        shapes[i].mIndex = i;
    const auto byAddress = [](const ShapeEntry& a, const ShapeEntry& b) { return std::less<const ktCollision*>()(a.mShape, b.mShape); };
    std::sort(shapes, shapes + shapeCount, byAddress);

    ktWriteEndMarker(write, handle);
    WriteInt(write, handle, shapeCount);
    for (int i = 0; i < shapeCount; i++)
    {
        ktCollisionInstance* instance = CreateCollisionInstance(const_cast<ktCollision*>(shapes[i].mShape), 0, ktIdentityMatrix());
        if (!instance)
            continue;
        WriteInt(write, handle, shapes[i].mIndex);
        SerializeCollision(*instance, write, handle);
        instance->Release();
    }
    WriteInt(write, handle, count);
    for (int i = 0; i < count; i++)
    {
        const ktCollision* shape = ShapeOf(bodies[i]);
        const ShapeEntry key = {shape, 0, 0};
        const ShapeEntry* found = std::lower_bound(shapes, shapes + shapeCount, key, byAddress);
        const int32_t index = (shape && found != shapes + shapeCount && found->mShape == shape) ? found->mIndex : -1;
        WriteInt(write, handle, bodies[i]->HasFlags(ktBody::kDeformable) ? 1 : 0);
        bodies[i]->Serialize(index, perBody, write, handle);
    }
}

int ktWorld::DeserializeBodyArray(ktBodyDeserializeCallback perBody, TolvaxDeserializeCallback read, void* handle)
{
    if (!read || !ktSkipToEndMarker(read, handle, kMostHostWords))
        return 0;
    ktStreamReader reader(read, handle);
    const int32_t shapeCount = reader.ReadValue<int32_t>();
    if (shapeCount < 0 || shapeCount > kMostShapes)
        return 0;
    ktGrowBuffer table(256);
    table.SetAllocator(GetAllocator());
    if (!table.Resize(size_t(std::max(shapeCount, 1)) * sizeof(ktCollision*)))
        return 0;
    ktCollision** shapes = table.As<ktCollision*>();
    std::fill(shapes, shapes + shapeCount, nullptr);
    const auto releaseTable = [&] {
        for (int i = 0; i < shapeCount; i++)
            if (shapes[i])
                shapes[i]->Release();
    };
    for (int i = 0; i < shapeCount; i++)
    {
        const int32_t index = reader.ReadValue<int32_t>();
        ktCollisionInstance* instance = (index >= 0 && index < shapeCount && !shapes[index]) ? ReadCollisionInstance(reader, false) : nullptr;
        if (!instance || !instance->GetChild())
        {
            if (instance)
                instance->Release();
            releaseTable();
            return 0;
        }
        shapes[index] = instance->GetChild();
        shapes[index]->AddReference();
        instance->Release();
    }

    int added = 0;
    const int32_t bodyCount = reader.ReadValue<int32_t>();
    for (int32_t b = 0; b < std::min(bodyCount, kMostBodies); b++)
    {
        // A deformable body's record has no reader: the stream ends there.
        if (reader.ReadValue<int32_t>() != 0)
            break;
        ktBody record;
        const int32_t index = record.ReadRecord(read, handle);
        ktCollisionInstance* instance = ReadCollisionInstance(reader, true);
        if (index < 0 || index >= shapeCount || !instance)
        {
            if (instance)
                instance->Release();
            break;
        }
        // The instance read carries no shape: a copy of it takes the table's.
        ktCollisionInstance* placed = CopyCollisionInstance(*instance, shapes[index]);
        instance->Release();
        ktBody* body = placed ? CreateBody(placed, record.GetMatrix()) : nullptr;
        if (placed)
            placed->Release();
        if (!body)
            break;
        body->TakeStreamFields(record);
        const ktVector& mass = record.GetMassMatrix();
        body->SetMassMatrix(mass.w, mass.x, mass.y, mass.z);
        added++;
        if (perBody)
            perBody(body->GetHandle(), read, handle);
        if (!ktSkipToEndMarker(read, handle, kMostHostWords))
            break;
    }
    releaseTable();
    return added;
}

bool ktWorld::SerializeToFile(const char* fileName)
{
    BodyFile out = {fileName ? std::fopen(fileName, "wb") : nullptr, false};
    if (!out.mFile)
        return false;
    ktGrowBuffer list(256);
    list.SetAllocator(GetAllocator());
    const int count = GetBodyCount();
    const bool listed = list.Resize(size_t(std::max(count, 1)) * sizeof(ktBody*));
    ktBody** bodies = list.As<ktBody*>();
    int n = 0;
    for (ktBodyGraphRow* row = GetFirstRow() ? GetFirstRow()->GetNext() : nullptr; listed && row && n < count; row = row->GetNext())
        bodies[n++] = row->GetBody();
    SerializeBodyArray(bodies, listed ? n : 0, WriteFileTag, WriteToFile, &out);
    return std::fclose(out.mFile) == 0 && listed && !out.mFailed;
}
