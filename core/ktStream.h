#pragma once

/// Stream callbacks, in the form hosts pass them: (user data, buffer, byte count). They match the
/// interface's serialize and deserialize callback types, so host pointers pass through unchanged.
using ktStreamWrite = void (*)(void* userData, const void* buffer, int sizeInBytes);
using ktStreamRead = void (*)(void* userData, void* buffer, int sizeInBytes);
