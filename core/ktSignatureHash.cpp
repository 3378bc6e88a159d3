/*
 * Hashes bytes through a 256-entry table built at compile time, which the static_assert pins to
 * known values. Both hash functions feed HashByte one byte at a time and carry all state in h, so
 * passing one call's result as the next call's seed equals hashing the joined data at once.
 */
#include "core/ktSignatureHash.h"

#include <array>
#include <cstddef>

namespace
{
constexpr std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> table{};
    table[0] = 0x00000001u;
    table[1] = 0x2c11f801u;
    // T[1] does not follow from T[0], so the recurrence starts at 1; it writes i + 1, hence the
    // stop before 255.
    for (int i = 1; i < 255; i++)
        table[i + 1] = 31415821u * table[i] + 1u;
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();
static_assert(kTable[2] == 0xdfd8f60eu && kTable[3] == 0x6c8fa2b7u && kTable[255] == 0xbb9cbe3bu,
              "the table others' streams were signed with");

inline uint32_t HashByte(uint32_t h, uint8_t byte)
{
    // From h = 0, byte 1 gives T[1] = 0x2c11f801, and byte 0 gives 1, so leading zeros count.
    return (h << 8) ^ kTable[(byte ^ (h >> 24)) & 0xffu];
}
}

uint32_t ktSignatureHash(const void* bytes, int length, uint32_t seed)
{
    const auto* data = static_cast<const uint8_t*>(bytes);
    uint32_t h = seed;
    for (int i = 0; i < length; i++)
        h = HashByte(h, data[i]);
    return h;
}

uint32_t ktSignatureHashWords(const uint32_t* words, int count, uint32_t seed)
{
    uint32_t h = seed;
    // The word 0x04030201 feeds 01, 02, 03, 04.
    for (int i = 0; i < count; i++)
        for (int shift = 0; shift < 32; shift += 8)
            h = HashByte(h, uint8_t(words[i] >> shift));
    return h;
}

uint32_t ktSignatureHashTable(int index)
{
    // The mask wraps the index: 256 reads entry 0, -1 reads 255.
    return kTable[size_t(index) & 0xffu];
}
