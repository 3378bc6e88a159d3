#include "core/ktEndMarker.h"

#include <cstring>

namespace
{
// Bytes, not a host word, so the stream reads the same on either byte order.
constexpr unsigned char kMarkerBytes[4] = {0x20, 0x65, 0x6e, 0x64};

bool ReadMarker(ktStreamRead read, void* serializeHandle)
{
    unsigned char word[4] = {0, 0, 0, 0};
    read(serializeHandle, word, 4);
    return std::memcmp(word, kMarkerBytes, 4) == 0;
}
}

static_assert((uint32_t(kMarkerBytes[0]) | uint32_t(kMarkerBytes[1]) << 8 | uint32_t(kMarkerBytes[2]) << 16 |
               uint32_t(kMarkerBytes[3]) << 24) == kEndMarker,
              "the marker word is stored little-endian");

void ktWriteEndMarker(ktStreamWrite write, void* serializeHandle)
{
    write(serializeHandle, kMarkerBytes, 4);
    write(serializeHandle, kMarkerBytes, 4);
}

bool ktSkipToEndMarker(ktStreamRead read, void* serializeHandle, int64_t maxWords)
{
    int64_t wordsRead = 0;
    while (wordsRead < maxWords)
    {
        wordsRead++;
        if (!ReadMarker(read, serializeHandle))
            continue;
        if (wordsRead >= maxWords)
            break;
        // The word after a first marker is consumed either way; it is not tested as a first marker.
        wordsRead++;
        if (ReadMarker(read, serializeHandle))
            return true;
    }
    return false;
}
