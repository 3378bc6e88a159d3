#pragma once

#include "collision/ktCollision.h"
#include "core/ktEndMarker.h"

#include <cstdint>
#include <cstring>

/// Reads a host stream through its callback. A host callback cannot report the end of its data,
/// so readers bound every count they read and check the end-marker pair where a record must end.
class ktStreamReader
{
public:
    ktStreamReader(ktStreamRead inRead, void* inUserData) : mRead(inRead), mUserData(inUserData) {}

    void Read(void* outBuffer, int inSizeInBytes)
    {
        // Whatever the host leaves unwritten reads as zeros, never as stale stack data.
        std::memset(outBuffer, 0, size_t(inSizeInBytes));
        mRead(mUserData, outBuffer, inSizeInBytes);
        mBytesRead += inSizeInBytes;
    }

    template <class T>
    T ReadValue()
    {
        T value;
        Read(&value, int(sizeof(T)));
        return value;
    }

    /// Reads two words: true when both are the end marker.
    bool ReadEndMarkers()
    {
        const uint32_t first = ReadValue<uint32_t>();
        const uint32_t second = ReadValue<uint32_t>();
        return first == kEndMarker && second == kEndMarker;
    }

    int64_t GetBytesRead() const { return mBytesRead; }

    /// Marks the records read while it lives as the children of a compound or scene: such shapes
    /// hold no containers, so a stream cannot nest records deeper than one level.
    class ContainerScope
    {
    public:
        explicit ContainerScope(ktStreamReader& ioReader) : mReader(ioReader) { mReader.mContainerDepth++; }
        ~ContainerScope() { mReader.mContainerDepth--; }
        ContainerScope(const ContainerScope&) = delete;
        ContainerScope& operator=(const ContainerScope&) = delete;

    private:
        ktStreamReader& mReader;
    };
    bool IsInsideContainer() const { return mContainerDepth > 0; }

private:
    ktStreamRead mRead;
    void* mUserData;
    int64_t mBytesRead = 0;
    int mContainerDepth = 0;
};
