/*
 * Answers ray casts, overlap queries, triangle lists and polygon walks for a static polygon mesh
 * by running small callbacks over the faces of its soup tree base. Faces gather in a builder until
 * EndBuild turns them into the soup; a stream read fills the soup directly, and both then set the
 * shape's box from it. Each walk carries its state in a context struct behind a void pointer, and
 * the callback's return value steers the walk. A face record of n vertices is 2n + 3 words: n
 * vertex indices, the attribute at word n, the normal's index at word n + 1, then n + 1 more.
 */
#include "collision/ktCollisionTree.h"

#include "collision/ktCollisionInstance.h"
#include "collision/ktPolygonQuery.h"
#include "collision/ktStreamReader.h"
#include "core/ktFaceSoupBuilder.h"

#include <cmath>
#include <new>

namespace
{
/// Two hits closer than this (relative) are one: the face facing the ray more wins.
constexpr float kTieTolerance = 1.0001f;
// Lies above every parameter the ray callbacks accept (below 1), so the first hit replaces it
// without a tie test against the zero start normal, and a value still at 2 after the walk means no
// hit.
constexpr float kBestStart = 2.0f;
/// GetInfo stops counting once the index count would pass this.
constexpr int64_t kMaxInfoIndices = 1000000000;

// What a ray walk carries from face to face. mBest, mNormal and mAttribute belong to one hit and
// must change together; mBodyCollision and mRotation matter only to the user callback and stay
// null and identity when there is no body.
struct RayContext
{
    const ktCollisionTree* mShape;
    const ktRaySegment* mRay;
    const ktBody* mBody;
    const ktCollisionInstance* mBodyCollision;
    ktMatrix mRotation;
    ktTreeRayCallback mUserCallback;
    void* mUserData;
    float mBest;
    ktVector mNormal;
    int32_t mAttribute;
};

/// The face's hit parameter, or kRayMiss or more for none.
float HitFace(const RayContext& inContext, const float* inVertices, const int32_t* inFace, int inCount, ktVector& outNormal)
{
    // Normals share the vertex array, three floats to an entry, so the normal's index is scaled by
    // 3 like a vertex index.
    outNormal = ktVector(&inVertices[3 * size_t(inFace[inCount + 1])], 0.0f);
    return inContext.mRay->HitPolygon(outNormal, inVertices, 12, inFace, inCount);
}

float RayFace(void* inContext, const float* inVertices, int, const int32_t* inFace, int inCount)
{
    RayContext& context = *static_cast<RayContext*>(inContext);
    ktVector normal;
    const float t = HitFace(context, inVertices, inFace, inCount, normal);
    if (t >= 1.0f)
        return t;
    if (t > context.mBest * kTieTolerance)
        return t;
    if (context.mBest <= t * kTieTolerance)
    {
        // The lower dot product marks the face turned more against the ray: -0.9 beats -0.2. On
        // equal products the face found first stays.
        const ktVector& d = context.mRay->GetDiff();
        if (!(d.Dot(context.mNormal) > d.Dot(normal)))
            return context.mBest;
    }
    // After a tie mBest may rise slightly, because the parameter must go with the normal and
    // attribute that won.
    context.mBest = t;
    context.mNormal = normal;
    context.mAttribute = inFace[inCount];
    return t;
}

// Records the nearest hit before asking the host, so the callback's answer steers the rest of the
// walk but does not withdraw the hit. There is no tie rule here: of two equal parameters the first
// one met is kept.
float UserRayFace(void* inContext, const float* inVertices, int, const int32_t* inFace, int inCount)
{
    RayContext& context = *static_cast<RayContext*>(inContext);
    ktVector normal;
    const float t = HitFace(context, inVertices, inFace, inCount, normal);
    if (t >= 1.0f)
        return t;
    if (t < context.mBest)
    {
        context.mBest = t;
        context.mNormal = normal;
        context.mAttribute = inFace[inCount];
    }
    float global[4];
    // Only the host's copy of the normal is turned to global space; the one kept in the context
    // stays in the shape's space, as RayCast returns it.
    const ktVector turned = context.mRotation.RotateVector(normal);
    turned.Store3(global);
    global[3] = 0.0f;
    return context.mUserCallback(context.mBody, context.mBodyCollision, t, global, inFace[inCount], context.mUserData);
}

// What CollectFace needs besides the query. A null mMotion means the convex is tested without a
// sweep.
struct CollectContext
{
    const ktCollisionTree* mShape;
    ktPolygonQuery* mQuery;
    const ktCollision* mConvex;
    const ktVector* mMotion;
};

// Appends one face to the query if the convex touches it. Returning 1 goes on to the next face,
// whether or not this one was kept; returning 0 ends the walk because the stores are full.
int CollectFace(void* inContext, const float* inVertices, int, const int32_t* inFace, int inCount)
{
    const CollectContext& context = *static_cast<const CollectContext*>(inContext);
    ktPolygonQuery& query = *context.mQuery;
    // The whole record is copied, so a triangle takes 9 words and a quad 11.
    const int words = 2 * inCount + 3;
    if (query.mFaceCount >= ktPolygonQuery::kMaxFaces || query.mFaceRecordWordCount + words > ktPolygonQuery::kMaxFaceRecordWords)
        return 0;
    if (!context.mConvex->OverlapsPolygon(inVertices, 12, inFace, inCount, query.mRelativeMatrix, context.mMotion))
        return 1;
    // The debug callback sees only faces that passed the overlap test, with their points placed in
    // global space and packed 12 bytes apart.
    if (ktMeshDebugCallback debug = context.mShape->GetDebugCallback())
    {
        float placed[3 * ktFaceSoupTree::kMaxFaceVertices];
        const ktMatrix& global = query.mMeshInstance->GetGlobalMatrix();
        for (int i = 0; i < inCount; i++)
            global.TransformVector(ktVector(&inVertices[3 * size_t(inFace[i])], 1.0f)).Store3(&placed[3 * i]);
        debug(query.mOtherBody, query.mBody, inFace[inCount], inCount, placed, 12);
    }
    // Records lie back to back without offsets, so a reader finds the next one by adding 2n + 3
    // from the matching size. Sizes and records must therefore be appended in the same order.
    query.mFaceSizeStorage[query.mFaceCount++] = inCount;
    for (int i = 0; i < words; i++)
        query.mFaceRecordStorage[query.mFaceRecordWordCount + i] = inFace[i];
    query.mFaceRecordWordCount += words;
    return 1;
}
}

ktCollisionTree::ktCollisionTree(ktMemoryAllocator* inAllocator) : ktCollisionMesh(inAllocator, kTypeTree)
{
    mKindMask = kKindMask;
}

ktCollisionTree::~ktCollisionTree()
{
    delete mBuilder;
}

// If the builder cannot be allocated, mBuilder stays null and the AddFace and EndBuild calls that
// follow do nothing.
void ktCollisionTree::BeginBuild()
{
    if (!mBuilder)
        mBuilder = new (mAllocator) ktFaceSoupBuilder(mAllocator);
    if (mBuilder)
        mBuilder->BeginBuild();
}

void ktCollisionTree::AddFace(int inVertexCount, const float* inVertices, int inStrideInBytes, int32_t inAttribute)
{
    if (!mBuilder || !inVertices || inVertexCount < 3 || inVertexCount > kMaxAddFaceVertices || inStrideInBytes < 12)
        return;
    int32_t indices[kMaxAddFaceVertices];
    // The points arrive already in face order, so the index list is simply 0 to n - 1.
    for (int i = 0; i < inVertexCount; i++)
        indices[i] = i;
    mBuilder->AddFaces(inVertices, inVertexCount, inStrideInBytes, 1, &inVertexCount, indices, &inAttribute, ktIdentityMatrix());
}

// The order matters: the soup is built from the finished builder, the box is read from the soup,
// and only then is the builder deleted. Clearing the pointer makes later AddFace calls no-ops
// until the next BeginBuild.
void ktCollisionTree::EndBuild(bool inOptimize)
{
    if (!mBuilder)
        return;
    mBuilder->EndBuild(inOptimize);
    Build(*mBuilder, inOptimize);
    ktVector boxMin, boxMax;
    GetBoundingBox(boxMin, boxMax);
    SetBoundingBox(boxMin, boxMax);
    delete mBuilder;
    mBuilder = nullptr;
}

// The caller has already read the root block; only the soup's data is taken from the stream here.
// The block must carry this type, this kind mask and a zero signature, or nothing more is read.
ktCollision* ktCollisionTree::ReadFromStream(ktMemoryAllocator* inAllocator, ktStreamReader& ioReader, const ktCollisionRootBlock& inBlock)
{
    if (inBlock.mTypeId != kTypeTree || inBlock.mKindMask != kKindMask || inBlock.mSignature != 0)
        return nullptr;
    ktCollisionTree* tree = new (inAllocator) ktCollisionTree(inAllocator);
    if (!tree)
        return nullptr;
    const bool read = tree->Deserialize(
        [](void* inUserData, void* outBuffer, int inSize) { static_cast<ktStreamReader*>(inUserData)->Read(outBuffer, inSize); },
        &ioReader);
    if (!read)
    {
        // A half-read tree is released here, so the caller gets either a complete shape or null.
        tree->Release();
        return nullptr;
    }
    ktVector boxMin, boxMax;
    tree->GetBoundingBox(boxMin, boxMax);
    tree->SetBoundingBox(boxMin, boxMax);
    return tree;
}

// Walks with RayFace, or with UserRayFace when the host has set a callback, and reports the best
// hit left in the context.
float ktCollisionTree::RayCast(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody, void* inUserData) const
{
    const ktRaySegment ray(inP0, inP1);
    RayContext context{this, &ray, inBody, nullptr, ktIdentityMatrix(), mUserRayCallback, inUserData, kBestStart,
                       ktVector(0.0f, 0.0f, 0.0f, 0.0f), 0};
    if (mUserRayCallback)
    {
        if (const ktCollisionInstance* bodyCollision = inBody ? ktGetBodyCollision(inBody) : nullptr)
        {
            context.mBodyCollision = bodyCollision;
            context.mRotation = context.mBodyCollision->GetGlobalMatrix();
        }
        ForEachFaceOnRay(ray, UserRayFace, &context);
    }
    else
        ForEachFaceOnRay(ray, RayFace, &context);
    // Written as a negation so that a NaN parameter also counts as a miss.
    if (!(context.mBest <= 1.0f))
        return kRayMiss;
    const ktVector& n = context.mNormal;
    // The added 1.0e-8 keeps the division finite for a zero normal, which then stays zero.
    const float scale = 1.0f / std::sqrt(n.LengthSquared() + 1.0e-8f);
    outHit.mNormal = ktVector(n.x * scale, n.y * scale, n.z * scale, n.w);
    outHit.mId[0] = context.mAttribute;
    outHit.mId[1] = 0;
    return context.mBest;
}

float ktCollisionTree::RayCastSimd(const ktVector& inP0, const ktVector& inP1, ktRayHit& outHit, const ktBody* inBody,
                                   void* inUserData) const
{
    // One walk and one polygon test for both devices, so hosts see the same hits on either.
    return RayCast(inP0, inP1, outHit, inBody, inUserData);
}

// The counts must be zero before the walk, since CollectFace appends at them. Faces are first
// picked by the box and its sweep, then tested one by one against the convex.
void ktCollisionTree::CollectCollidingFaces(ktPolygonQuery& ioQuery) const
{
    ioQuery.mMeshShape = this;
    ioQuery.mVertices = GetVertices();
    ioQuery.mVertexStride = 12;
    ioQuery.mFaceCount = 0;
    ioQuery.mFaceRecordWordCount = 0;
    ioQuery.mFaceSizes = ioQuery.mFaceSizeStorage;
    ioQuery.mFaceRecords = ioQuery.mFaceRecordStorage;
    CollectContext context{this, &ioQuery, ioQuery.mConvexInstance->GetChild(), ioQuery.mContinuous ? &ioQuery.mLocalSweep : nullptr};
    ForEachFaceInBox(ioQuery.mBoxMin, ioQuery.mBoxMax, ioQuery.mSweep, CollectFace, &context);
}

void ktCollisionTree::CollectCollidingFacesSimd(ktPolygonQuery& ioQuery) const
{
    // The SIMD device collects the same faces: a mesh that gave it none would let bodies fall through.
    CollectCollidingFaces(ioQuery);
}

// Fills the list with the triangles of the faces the box walk finds. Without an index buffer the
// count is 0, but the vertex array is still reported.
int ktCollisionTree::GetVertexListIndexListInAABB(const ktVector& inMin, const ktVector& inMax, ktMeshTriangleList& ioList) const
{
    ioList.mTriangleCount = 0;
    struct Context
    {
        ktMeshTriangleList* mList;
        int32_t mIndexCount;
    } context{&ioList, 0};
    if (ioList.mIndices && ioList.mIndexCapacity > 0)
        ForEachFaceInBox(
            inMin, inMax, ktVector(0.0f, 0.0f, 0.0f, 0.0f),
            [](void* inContext, const float*, int, const int32_t* inFace, int inCount) -> int {
                Context& c = *static_cast<Context*>(inContext);
                ktMeshTriangleList& list = *c.mList;
                // A face goes in whole or ends the walk: with room for 10 indices and 6 used, a
                // quad needs 6 more and is left out, although one of its triangles would fit.
                if (int64_t(c.mIndexCount) + 3 * (inCount - 2) > list.mIndexCapacity)
                    return 0;
                // Splits the polygon into a fan around its first vertex: a quad a, b, c, d gives
                // a, b, c and a, c, d.
                for (int i = 2; i < inCount; i++)
                {
                    int32_t* triangle = &list.mIndices[c.mIndexCount];
                    triangle[0] = inFace[0];
                    triangle[1] = inFace[i - 1];
                    triangle[2] = inFace[i];
                    c.mIndexCount += 3;
                    // Each triangle of the fan repeats its face's attribute, so attributes are
                    // indexed by triangle and not by face.
                    if (list.mAttributes)
                        list.mAttributes[list.mTriangleCount] = inFace[inCount];
                    list.mTriangleCount++;
                }
                return 1;
            },
            &context);
    ioList.mVertices = GetVertices();
    ioList.mVertexCount = GetVertexCount();
    ioList.mVertexStride = 12;
    return ioList.mTriangleCount;
}

void ktCollisionTree::ForEachPolygonDo(const ktMatrix& inMatrix, ktPolygonCallback inCallback, void* inUserData) const
{
    struct Context
    {
        const ktMatrix* mMatrix;
        ktPolygonCallback mCallback;
        void* mUserData;
    } context{&inMatrix, inCallback, inUserData};
    const ktVector far(1.0e20f, 1.0e20f, 1.0e20f, 0.0f);
    ForEachFaceInBox(
        -far, far, ktVector(0.0f, 0.0f, 0.0f, 0.0f),
        [](void* inContext, const float* inVertices, int, const int32_t* inFace, int inCount) -> int {
            const Context& c = *static_cast<const Context*>(inContext);
            // This buffer lives for one call, so a callback that wants to keep the points must
            // copy them.
            float placed[3 * ktFaceSoupTree::kMaxFaceVertices];
            for (int i = 0; i < inCount; i++)
                c.mMatrix->TransformVector(ktVector(&inVertices[3 * size_t(inFace[i])], 1.0f)).Store3(&placed[3 * i]);
            c.mCallback(c.mUserData, inCount, placed, inFace[inCount]);
            return 1;
        },
        &context);
}

void ktCollisionTree::GetInfo(ktCollisionInfoRecord& outInfo) const
{
    ktCollision::GetInfo(outInfo);
    int64_t triangles = 0;
    const ktVector far(1.0e10f, 1.0e10f, 1.0e10f, 0.0f);
    ForEachFaceInBox(
        -far, far, ktVector(0.0f, 0.0f, 0.0f, 0.0f),
        [](void* inContext, const float*, int, const int32_t*, int inCount) -> int {
            int64_t& count = *static_cast<int64_t*>(inContext);
            // Counts n - 2 triangles for a face of n vertices. The limit keeps three times the
            // total within the int32_t written below; a face that would pass it is left out of the
            // count.
            if (3 * (count + inCount - 2) <= kMaxInfoIndices)
                count += inCount - 2;
            return 1;
        },
        &triangles);
    outInfo.mParameters.mInts[0] = GetVertexCount();
    outInfo.mParameters.mInts[1] = int32_t(3 * triangles);
}

void ktCollisionTree::Serialize(ktStreamWrite inWrite, void* inUserData) const
{
    // The root block must come first, as ReadFromStream expects it to be consumed before the
    // soup's data.
    SerializeRootBlock(inWrite, inUserData);
    ktFaceSoupTree::Serialize(inWrite, inUserData);
}

// True when the record's full span lies on word boundaries inside the index array. It does not
// look for the start of a face, so the caller must pass a record's first word and its real vertex
// count.
bool ktCollisionTree::IsFaceRecord(const int32_t* inFace, int inVertexCount) const
{
    const int32_t* indices = GetIndices();
    if (!indices || !inFace || inVertexCount < 1)
        return false;
    // Compared as addresses: a host pointer into some other array must not be read.
    const uintptr_t start = reinterpret_cast<uintptr_t>(indices);
    const uintptr_t face = reinterpret_cast<uintptr_t>(inFace);
    if (face < start || (face - start) % sizeof(int32_t) != 0)
        return false;
    const int64_t offset = int64_t((face - start) / sizeof(int32_t));
    // For a triangle at offset 20 the record ends at 20 + 9 = 29, so the array must hold at least
    // 29 words. The 64-bit sum cannot overflow for large counts.
    return offset + 2 * int64_t(inVertexCount) + 3 <= GetIndexCount();
}

int32_t ktCollisionTree::GetFaceAttribute(const int32_t* inFace, int inVertexCount) const
{
    // Records in a query's storage are copies made by CollectFace and fail the test; only pointers
    // into the tree's own index array read a real attribute.
    return IsFaceRecord(inFace, inVertexCount) ? inFace[inVertexCount] : 0;
}

void ktCollisionTree::SetFaceAttribute(const int32_t* inFace, int inVertexCount, int32_t inAttribute)
{
    // Writes into the tree's own index array, so later casts and queries report the new attribute,
    // while records already copied into a query keep the old one.
    if (IsFaceRecord(inFace, inVertexCount))
        const_cast<int32_t*>(inFace)[inVertexCount] = inAttribute;
}
