#include "tests/support/HostHandles.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
/// The stream holds a valid record, or the reader refused it: a read-back record writes out again
/// as a record of the same size.
void ExpectNullOrValid(const TolvaxWorld* world, ByteStream& stream)
{
    Collision read(ReadBack(world, stream));
    if (!read.Get())
        return;
    const int type = TolvaxCollisionGetType(read);
    EXPECT_TRUE(type == 6 || type == 9);
    const ByteStream again = Serialized(world, read);
    EXPECT_EQ(again.bytes.size(), type == 6 ? 300u : 284u);
}
}

TEST(CollisionStream, BoxRecordRoundTrip)
{
    World world;
    const float offset[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    Collision box(TolvaxCreateBox(world, 1, 2, 3, 42, offset));
    TolvaxCollisionSetScale(box, 1, 2, 3);
    TolvaxCollisionSetAsTriggerVolume(box, 1);
    ByteStream stream = Serialized(world, box);
    ASSERT_EQ(stream.bytes.size(), 300u);
    EXPECT_EQ(std::memcmp(stream.bytes.data() + 292, " end end", 8), 0);
    float sizes[4];
    std::memcpy(sizes, stream.bytes.data() + 276, 16);
    EXPECT_EQ(sizes[0], 1.0f);
    EXPECT_EQ(sizes[2], 3.0f);
    EXPECT_EQ(sizes[3], 0.0f);

    Collision read(ReadBack(world, stream));
    ASSERT_TRUE(read.Get());
    EXPECT_EQ(stream.readAt, 300u);
    EXPECT_EQ(TolvaxCollisionGetType(read), 6);
    EXPECT_EQ(TolvaxCollisionGetUserID(read), 42);
    EXPECT_EQ(TolvaxCollisionIsTriggerVolume(read), 1);
    float x, y, z, matrix[16];
    TolvaxCollisionGetScale(read, &x, &y, &z);
    EXPECT_EQ(y, 2.0f);
    TolvaxCollisionGetMatrix(read, matrix);
    EXPECT_EQ(std::memcmp(matrix, offset, sizeof(matrix)), 0);
    // The cached box is shared: the record read back writes out byte for byte the same.
    const ByteStream again = Serialized(world, read);
    EXPECT_EQ(again.bytes, stream.bytes);

    // Without the original in the cache, the box is built from the record and cached again.
    box.Reset();
    read.Reset();
    Collision rebuilt(ReadBack(world, stream));
    ASSERT_TRUE(rebuilt.Get());
    Collision created(TolvaxCreateBox(world, 1, 2, 3, 0, nullptr));
    TolvaxCollisionSetScale(created, 1, 2, 3);
    TolvaxCollisionSetUserID(created, 42);
    TolvaxCollisionSetMatrix(created, offset);
    TolvaxCollisionSetAsTriggerVolume(created, 1);
    // Bytes 0-63 are the global matrix, which only a body's placement sets.
    const ByteStream fresh = Serialized(world, created);
    ASSERT_EQ(fresh.bytes.size(), stream.bytes.size());
    EXPECT_EQ(std::memcmp(fresh.bytes.data() + 64, stream.bytes.data() + 64, stream.bytes.size() - 64), 0);
}

TEST(CollisionStream, NullRecordReadsBackAsTheWorldsNull)
{
    World world;
    Collision null(TolvaxCreateNull(world));
    ByteStream stream = Serialized(world, null);
    ASSERT_EQ(stream.bytes.size(), 284u);
    Collision read(ReadBack(world, stream));
    ASSERT_TRUE(read.Get());
    EXPECT_EQ(TolvaxCollisionGetType(read), 9);
    EXPECT_EQ(Serialized(world, read).bytes, stream.bytes);
}

TEST(CollisionStream, RefusedRecordsGiveNull)
{
    World world;
    Collision box(TolvaxCreateBox(world, 1, 2, 3, 0, nullptr));
    const ByteStream good = Serialized(world, box);
    struct Patch
    {
        size_t at;
        uint32_t value;
    };
    const Patch patches[] = {
        {168, 0},                 // no shape data: a child-less instance is refused
        {168, 2},                 // data flag other than 0 or 1
        {172, 9},                 // record type disagrees with the shape's
        {176, 8},                 // unknown scale-kind bit
        {180, 0x12345678u},       // signature disagrees
        {184 + 80, 0x1802},       // extra kind bits (compound) on a box
        {184 + 84, 0x12345678u},  // block signature not the one its sizes give
        {184 + 88, 11},           // block type id
        {276, 0xbf800000u},       // negative size
        {276, 0x7fc00000u},       // NaN size
        {288, 0x3f800000u},       // the word after the sizes is not 0
        {292, 0},                 // missing end marker
        {0, 0x7f800000u},         // infinite matrix element
        {72, 0x5f000000u},        // finite but huge local matrix element: queries went non-finite
        {64, 0x40000000u},        // local matrix that stretches, not a rotation
        {128, 0x7fc00000u},       // NaN scale
    };
    for (const Patch& patch : patches)
    {
        ByteStream bad = good;
        std::memcpy(bad.bytes.data() + patch.at, &patch.value, 4);
        EXPECT_EQ(ReadBack(world, bad), nullptr) << patch.at;
    }
    ByteStream empty;
    EXPECT_EQ(ReadBack(world, empty), nullptr);
    EXPECT_EQ(TolvaxCreateCollisionFromSerialization(world, nullptr, nullptr), nullptr);
}

TEST(CollisionStream, EveryTruncationAndRandomCorruptionFailsCleanly)
{
    const int baseline = TolvaxGetMemoryUsed();
    {
        World world;
        Collision box(TolvaxCreateBox(world, 1, 2, 3, 5, nullptr));
        Collision null(TolvaxCreateNull(world));
        TolvaxCollisionSetScale(box, 1, 0.5f, 2);
        const ByteStream records[2] = {Serialized(world, box), Serialized(world, null)};
        for (const ByteStream& record : records)
        {
            for (size_t cut = 0; cut < record.bytes.size(); cut++)
            {
                ByteStream truncated = Truncated(record, cut);
                EXPECT_EQ(ReadBack(world, truncated), nullptr) << cut;
            }
        }
        std::mt19937 random(1);
        for (int i = 0; i < 10000; i++)
        {
            ByteStream corrupt = records[i & 1];
            const int flips = 1 + int(random() % 4);
            for (int f = 0; f < flips; f++)
            {
                const size_t at = random() % corrupt.bytes.size();
                corrupt.bytes[at] = (random() % 2) ? uint8_t(random()) : uint8_t(corrupt.bytes[at] ^ (1u << (random() % 8)));
            }
            ExpectNullOrValid(world, corrupt);
        }
        // The cache is as it was: the two original shapes are still the ones handed out.
        Collision again(TolvaxCreateBox(world, 1, 2, 3, 0, nullptr));
        TolvaxCollisionSetScale(again, 1, 0.5f, 2);
        TolvaxCollisionSetUserID(again, 5);
        EXPECT_EQ(Serialized(world, again).bytes, records[0].bytes);
    }
    EXPECT_EQ(TolvaxGetMemoryUsed(), baseline);
}
