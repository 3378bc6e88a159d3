/*
 * Writes words into a memory stream and checks where the skip to an end marker stops reading. The
 * stream's two static callbacks take the stream itself as the handle, append on write and advance
 * a position on read, so a test can compare that position with the bytes it wrote. The skip has to
 * stop right behind two markers in a row, and give up after a set number of words when they never
 * come.
 */
#include "core/ktEndMarker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// A host stream in memory. Reads past the end deliver zeros, as a host callback with nothing
// left to give might.
struct MemoryStream
{
    std::vector<unsigned char> bytes;
    size_t readPosition = 0;
    long long wordsRead = 0;

    static void Write(void* handle, const void* buffer, int size)
    {
        auto* stream = static_cast<MemoryStream*>(handle);
        const size_t end = stream->bytes.size();
        stream->bytes.resize(end + size_t(size));
        std::memcpy(stream->bytes.data() + end, buffer, size_t(size));
    }

    static void Read(void* handle, void* buffer, int size)
    {
        auto* stream = static_cast<MemoryStream*>(handle);
        auto* out = static_cast<unsigned char*>(buffer);
        // The position moves on even past the end, so it counts the bytes asked for, not the bytes
        // that existed.
        for (int i = 0; i < size; i++, stream->readPosition++)
            out[i] = stream->readPosition < stream->bytes.size() ? stream->bytes[stream->readPosition] : 0;
        stream->wordsRead++;
    }

    void WriteWord(const char* text) { Write(this, text, 4); }
};
}

TEST(EndMarker, WritesTheBytesTwiceAndTheSkipConsumesExactlyThem)
{
    MemoryStream stream;
    const char data[12] = {'a', 'b', 'c', 'd', 1, 2, 3, 4, 5, 6, 7, 8};
    MemoryStream::Write(&stream, data, 12);
    ktWriteEndMarker(MemoryStream::Write, &stream);
    const int next = 0x12345678;
    MemoryStream::Write(&stream, &next, 4);

    const unsigned char expected[8] = {0x20, 0x65, 0x6e, 0x64, 0x20, 0x65, 0x6e, 0x64};
    ASSERT_EQ(stream.bytes.size(), 24u);
    EXPECT_EQ(std::memcmp(stream.bytes.data() + 12, expected, 8), 0);

    EXPECT_TRUE(ktSkipToEndMarker(MemoryStream::Read, &stream));
    // Twelve data bytes plus eight marker bytes; one word more would swallow the value that
    // follows.
    EXPECT_EQ(stream.readPosition, 20u);
    int after = 0;
    MemoryStream::Read(&stream, &after, 4);
    EXPECT_EQ(after, next);
}

TEST(EndMarker, OnlyTwoMarkersInARowStopTheSkip)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> words;
        // Bytes consumed at the stop, four per word: M X M M is four words, so 16, and the tail
        // stays unread.
        size_t stopsAfter;
    };
    const Case cases[] = {
        {"M X M M", {" end", "XXXX", " end", " end", "tail"}, 16},
        {"a lone marker inside the data", {"data", " end", "data", "data", " end", " end"}, 24},
        // The word after a lone marker is consumed, not tested as a first marker.
        {"M X M then M M", {" end", "XXXX", " end", "YYYY", " end", " end"}, 24},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MemoryStream stream;
        for (const char* word : c.words)
            stream.WriteWord(word);
        EXPECT_TRUE(ktSkipToEndMarker(MemoryStream::Read, &stream));
        EXPECT_EQ(stream.readPosition, c.stopsAfter);
    }
}

TEST(EndMarker, ACutStreamFailsWithinTheBound)
{
    // Cut after the first marker word: the callback then delivers zeros forever.
    MemoryStream stream;
    const char data[12] = {};
    MemoryStream::Write(&stream, data, 12);
    stream.WriteWord(" end");
    // The limit counts words, including the three data words and the lone marker, so exactly 1000
    // reads happen before the failure.
    EXPECT_FALSE(ktSkipToEndMarker(MemoryStream::Read, &stream, 1000));
    EXPECT_EQ(stream.wordsRead, 1000);

    // The default bound is generous but finite.
    EXPECT_GT(kEndMarkerSkipLimit, int64_t(1) << 20);
}
