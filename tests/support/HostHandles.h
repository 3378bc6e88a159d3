#pragma once

#include "tolvax.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Handles a host test owns for its length, released the way a host releases them.

/// A world for the length of a test.
class World
{
public:
    World() : mWorld(TolvaxCreate()) {}
    ~World()
    {
        if (mWorld)
            TolvaxDestroy(mWorld);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    operator const TolvaxWorld*() const { return mWorld; }

private:
    TolvaxWorld* mWorld;
};

/// Owns one collision handle (which may be null).
class Collision
{
public:
    explicit Collision(TolvaxCollision* collision) : mCollision(collision) {}
    ~Collision() { Reset(); }
    Collision(const Collision&) = delete;
    Collision& operator=(const Collision&) = delete;
    operator const TolvaxCollision*() const { return mCollision; }
    const TolvaxCollision* Get() const { return mCollision; }
    void Reset()
    {
        if (mCollision)
            TolvaxDestroyCollision(mCollision);
        mCollision = nullptr;
    }

private:
    TolvaxCollision* mCollision;
};

/// Owns one mesh.
class Mesh
{
public:
    explicit Mesh(TolvaxMesh* mesh) : mMesh(mesh) {}
    ~Mesh() { TolvaxMeshDestroy(mMesh); }
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    operator TolvaxMesh*() const { return mMesh; }
    TolvaxMesh* Get() const { return mMesh; }

private:
    TolvaxMesh* mMesh;
};

/// A host stream in memory: writes append, reads consume and deliver zeros past the end.
struct ByteStream
{
    std::vector<uint8_t> bytes;
    size_t readAt = 0;

    static void Write(void* handle, const void* buffer, int size)
    {
        auto* stream = static_cast<ByteStream*>(handle);
        stream->bytes.insert(stream->bytes.end(), static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
    }
    static void Read(void* handle, void* buffer, int size)
    {
        auto* stream = static_cast<ByteStream*>(handle);
        auto* out = static_cast<uint8_t*>(buffer);
        for (int i = 0; i < size; i++)
            out[i] = stream->readAt < stream->bytes.size() ? stream->bytes[stream->readAt++] : 0;
    }
};

/// The collision's record as the host's write callback receives it.
inline ByteStream Serialized(const TolvaxWorld* world, const TolvaxCollision* collision)
{
    ByteStream stream;
    TolvaxCollisionSerialize(world, collision, ByteStream::Write, &stream);
    return stream;
}

/// The first length bytes of the record, as a host stream cut short would deliver them.
inline ByteStream Truncated(const ByteStream& record, size_t length)
{
    ByteStream cut;
    cut.bytes.assign(record.bytes.begin(), record.bytes.begin() + long(length));
    return cut;
}

/// A collision read back from the start of the stream (null when refused).
inline TolvaxCollision* ReadBack(const TolvaxWorld* world, ByteStream& stream)
{
    stream.readAt = 0;
    return TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &stream);
}
