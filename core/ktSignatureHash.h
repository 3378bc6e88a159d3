#pragma once

#include <cstdint>

/// 32-bit hash of a byte record, fixed for all builds so that processes exchanging streams agree
/// on shape signatures: h = (h << 8) xor T[(b xor (h >> 24)) and 0xff] for each byte b, starting
/// from seed. A length of 0 or less returns the seed.
uint32_t ktSignatureHash(const void* bytes, int length, uint32_t seed);

/// ktSignatureHash over 32-bit words taken as their little-endian bytes, whatever the host's order.
uint32_t ktSignatureHashWords(const uint32_t* words, int count, uint32_t seed);

/// Entry i of the hash's table: T[0] = 1, T[1] = 0x2c11f801, T[i + 1] = 31415821 T[i] + 1 mod 2^32.
uint32_t ktSignatureHashTable(int index);
