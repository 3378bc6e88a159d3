#pragma once

#include "core/ktMatrix.h"

#include <cstdint>

class ktBody;
class ktContact;
class ktCollisionInstance;
struct ktContactPoint;
struct ktPolygonQuery;

/// The record the narrow phase fills for one pair of shapes and hands to the pair routines and
/// the convex algorithms. A convex pair is computed in the second instance's space, with the
/// relative matrix placing the first instance there.
class ktContactPairDescriptor
{
public:
    /// Test-only pairs report overlap in kIntersecting instead of making points.
    static constexpr uint32_t kTestOnly = 0x1;
    static constexpr uint32_t kIntersecting = 0x2;
    /// Points every pair routine may write into one buffer.
    static constexpr int kMaxPoints = 128;

    ktMatrix mRelativeMatrix;
    ktContact* mContact = nullptr;
    ktBody* mFirstBody = nullptr;
    ktBody* mSecondBody = nullptr;
    const ktCollisionInstance* mFirstInstance = nullptr;
    const ktCollisionInstance* mSecondInstance = nullptr;
    ktContactPoint* mPoints = nullptr;
    ktPolygonQuery* mPolygonQuery = nullptr;
    int32_t mContinuous = 0;
    int32_t mThreadIndex = 0;
    /// Points that may still be written at mPoints.
    int32_t mCapacity = 0;
    float mTime = 0.0f;
    /// Shapes closer than this (the material's surface thickness) get points although apart.
    float mDistanceLimit = 0.0f;
    uint32_t mFlags = 0;
    /// The pair's cached separating normal (unit, second shape's space): the contact's own field
    /// in the narrow phase, a local of the caller in pair queries. Searches start from it and
    /// write their final normal back.
    ktVector* mSeparatingNormal = nullptr;
};
