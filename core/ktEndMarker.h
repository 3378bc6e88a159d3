#pragma once

#include "core/ktStream.h"

#include <cstdint>

/// The stream end marker word, the bytes " end" (0x20 0x65 0x6e 0x64) in stream order.
inline constexpr uint32_t kEndMarker = 0x646e6520u;
/// Words ktSkipToEndMarker reads at most by default: 256 MB, far beyond any record it skips over.
inline constexpr int64_t kEndMarkerSkipLimit = int64_t(1) << 26;

/// Frames a serialized block: writes the marker word twice, 8 bytes in all.
void ktWriteEndMarker(ktStreamWrite write, void* serializeHandle);

/// Reads 4-byte words up to and including the first two marker words in a row, skipping data the
/// reader does not interpret. The read callback cannot report the end of data, so at most
/// maxWords words are read; false when the pair was not found within them.
bool ktSkipToEndMarker(ktStreamRead read, void* serializeHandle, int64_t maxWords = kEndMarkerSkipLimit);
