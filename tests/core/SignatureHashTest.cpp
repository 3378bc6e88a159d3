/*
 * Pins the signature hash to fixed values, from single table rows through tiny records to a
 * sixteen-byte record hashed both as words and as bytes.
 */
#include "core/ktSignatureHash.h"

#include <gtest/gtest.h>

#include <set>

TEST(SignatureHash, TableRows)
{
    EXPECT_EQ(ktSignatureHashTable(0), 0x00000001u);
    EXPECT_EQ(ktSignatureHashTable(1), 0x2c11f801u);
    EXPECT_EQ(ktSignatureHashTable(2), 0xdfd8f60eu);
    EXPECT_EQ(ktSignatureHashTable(3), 0x6c8fa2b7u);
    EXPECT_EQ(ktSignatureHashTable(128), 0x479e9580u);
    EXPECT_EQ(ktSignatureHashTable(255), 0xbb9cbe3bu);
    std::set<uint32_t> distinct;
    for (int i = 0; i < 256; i++)
        distinct.insert(ktSignatureHashTable(i));
    EXPECT_EQ(distinct.size(), 256u);
}

TEST(SignatureHash, ShortRecords)
{
    const unsigned char zero[2] = {0, 0}, one = 1;
    EXPECT_EQ(ktSignatureHash(zero, 1, 0), 1u);
    EXPECT_EQ(ktSignatureHash(&one, 1, 0), 0x2c11f801u);
    // The first zero byte gives 1; the second moves that up eight bits and brings in row 0 again:
    // 0x100 and 1 make 0x101.
    EXPECT_EQ(ktSignatureHash(zero, 2, 0), 0x101u);
    // With a zero or negative length the starting value comes back unchanged.
    EXPECT_EQ(ktSignatureHash(zero, 0, 0xabcdu), 0xabcdu);
    EXPECT_EQ(ktSignatureHash(zero, -3, 0xabcdu), 0xabcdu);
}

TEST(SignatureHash, WordsHashAsLittleEndianBytes)
{
    // A box of size (2, 4, 0.5): type 6 and the quantized sides.
    const uint32_t record[4] = {6, 1024, 2048, 256};
    // Sides are scaled by 512, low byte first: 2 becomes 1024, or 0x400, stored as 0, 4, 0, 0.
    const unsigned char bytes[16] = {6, 0, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(ktSignatureHashWords(record, 4, 0), ktSignatureHash(bytes, 16, 0));
    EXPECT_EQ(ktSignatureHashWords(record, 4, 0), 0xfb9872d8u);
}
