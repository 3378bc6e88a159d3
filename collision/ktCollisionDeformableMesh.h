#pragma once

#include "collision/ktCollisionConvex.h"
#include "core/ktArray.h"
#include "core/ktList.h"
#include "core/ktSpinLock.h"

#include <cstdint>

/// The particles of a deformable mesh, one per mesh vertex, in global space.
struct ktDeformableParticles
{
    explicit ktDeformableParticles(ktMemoryAllocator* inAllocator)
        : mMass(inAllocator), mInvMass(inAllocator), mPosition(inAllocator), mDisplacement(inAllocator), mRestPosition(inAllocator),
          mVelocity(inAllocator), mCorrection(inAllocator) {}

    /// The unweighted mean of the positions: the body's position.
    ktVector mCentre{};
    int32_t mCount = 0;
    ktArray<float> mMass;
    ktArray<float> mInvMass;
    ktArray<ktVector> mPosition;
    /// The motion of the last step.
    ktArray<ktVector> mDisplacement;
    /// The mesh's positions at construction.
    ktArray<ktVector> mRestPosition;
    ktArray<ktVector> mVelocity;
    /// The shape-matching velocity change of the current step.
    ktArray<ktVector> mCorrection;
};

/// A set of particles matched to its rest shape as one piece.
struct ktDeformableCluster
{
    ktVector mCentre;
    ktVector mRestCentre;
    /// The rotation the goals apply to the rest shape (row vectors, like every engine matrix).
    ktMatrix mRotation;
    /// The inverse of the rest shape's mass-weighted moment; zero while it is singular (a flat mesh).
    ktMatrix mInverseRestMoment;
    /// The eigenvectors of the last polar decomposition, the next one's start.
    ktMatrix mPrincipalAxes;
    float mTotalMass;
    int32_t mCount;
    int16_t* mIndices;
};

/// A box of the triangle tree: a leaf holds a triangle, an inner node two children.
struct ktDeformableTreeNode
{
    /// The node's place in the pool.
    int32_t mIndex;
    ktVector mMin;
    ktVector mMax;
    /// The offset of the leaf's first corner in the triangle index list; -1 for an inner node.
    int32_t mTriangle;
    /// dz (dx + dy) + dx dy over the full sizes.
    float mCost;
    ktDeformableTreeNode* mLeft;
    ktDeformableTreeNode* mRight;
    ktDeformableTreeNode* mParent;

    bool IsLeaf() const { return mTriangle >= 0; }
    void SetBox(const ktVector& inMin, const ktVector& inMax);
    static float Cost(const ktVector& inMin, const ktVector& inMax);
    static float UnionCost(const ktDeformableTreeNode& inA, const ktDeformableTreeNode& inB);
};

/// A vertex the host draws: tied to a particle, with a normal and two texture-coordinate pairs.
struct ktDeformableRenderVertex
{
    int32_t mParticle;
    float mNormal[3];
    float mUv0[2];
    float mUv1[2];
};

/// The render vertices of one material's triangles, three indices per triangle.
struct ktDeformableSegment
{
    int32_t mMaterial;
    int32_t mIndexCount;
    int16_t* mIndices;
};

/// What a deformable mesh is built from, read out of an editable mesh by the world: the
/// positions that become particles, the triangles with their corners' particles and render
/// vertices and their material, and the render vertices.
struct ktDeformableMeshSource
{
    /// Per triangle: its corners' particle indices, its corners' render vertex indices, its material.
    static constexpr int kTriangleWords = 7;

    int mParticleCount = 0;
    const ktVector* mPositions = nullptr;
    int mTriangleCount = 0;
    const int32_t* mTriangles = nullptr;
    int mRenderVertexCount = 0;
    const ktDeformableRenderVertex* mRenderVertices = nullptr;
};

/// A soft shape made from an editable mesh: its vertices are particles pulled toward the rest
/// shape placed at their current centre of mass, under the force of the body that carries it. It
/// keeps the convex base's box and bookkeeping but has no convex geometry: pairs give it no
/// contacts, rays miss it, and it serves the host as a simulated surface it draws.
class ktCollisionDeformableMesh : public ktCollisionConvex
{
public:
    static constexpr uint32_t kKindMask = kKindDeformableMesh | kKindConvex;
    /// Index lists hold particles and render vertices as 16-bit signed integers.
    static constexpr int kMaxIndex = 32767;
    static constexpr float kMinStiffness = 0.3f;
    static constexpr float kMinPlasticity = 0.3f;
    static constexpr float kMinSkinThickness = 0.05f;
    /// Masses at and above this are a static body's, which no particle takes.
    static constexpr float kStaticMass = 1.0e15f;

    using SegmentNode = ktList<ktDeformableSegment>::Node;

    /// Incomplete (IsComplete false) when the source is refused: no particle or triangle, more than
    /// kMaxIndex particles or render vertices, an index out of range or a coordinate not finite.
    ktCollisionDeformableMesh(ktMemoryAllocator* inAllocator, const ktDeformableMeshSource& inSource);
    ~ktCollisionDeformableMesh() override;

    // The support and plane-cut queries are the convex base's, which answer the origin and no
    // points for a shape without a polyhedron.
    /// The tree's root box: padded by the skin, kept relative to the particle centre.
    void SetBoundingBox(const ktVector& inMin, const ktVector& inMax) override;
    /// The particles are in global space, so the box follows the matrix's position only.
    void CalculateAABB(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const override;
    void CalculateAABBSimd(const ktMatrix& inMatrix, ktVector& outMin, ktVector& outMax) const override
    {
        CalculateAABB(inMatrix, outMin, outMax);
    }
    /// Both from one reading of the box, which the carrier may be rewriting meanwhile.
    void CalculateAABBAndReadBox(const ktMatrix& inMatrix, bool inSimd, ktVector& outMin, ktVector& outMax, ktVector& outCentre,
                                 ktVector& outHalfSize) const override;
    void ForEachPolygonDo(const ktMatrix&, ktPolygonCallback, void*) const override {}
    float RayCast(const ktVector&, const ktVector&, ktRayHit&, const ktBody*, void*) const override { return kRayMiss; }
    float RayCastSimd(const ktVector&, const ktVector&, ktRayHit&, const ktBody*, void*) const override { return kRayMiss; }
    ktVector CalculateSubmergedVolume(const ktMatrix&, ktPlaneCallback, void*) const override
    {
        return ktVector(0.0f, 0.0f, 0.0f, 0.0f);
    }
    /// Deformable meshes are not rebuilt from streams: the record is empty.
    void Serialize(ktStreamWrite, void*) const override {}
    /// Type 13, then particle count, triangle count, vertex stride 16, and the addresses of the
    /// triangle index list (16-bit particle indices, three per triangle) and of the rest positions.
    void GetInfo(ktCollisionInfoRecord& outInfo) const override;
    uint32_t ComputeSignature() const override { return 0; }

    // ---- material parameters ----
    void SetSkinThickness(float inValue);
    void SetStiffness(float inValue);
    void SetPlasticity(float inValue);
    float GetSkinThickness() const { return mSkinThickness; }
    float GetStiffness() const { return mStiffness; }
    float GetPlasticity() const { return mPlasticity; }

    // ---- what the carrying body hands over ----
    /// Shares the mass out over the particles and computes the clusters' rest data again; ignored
    /// unless 0 < mass < kStaticMass.
    void SetTotalMass(float inMass);
    void SetParticleVelocity(const ktVector& inVelocity);
    /// Moves the particle set rigidly: about the old centre by the matrix's rotation, onto its position.
    void SetMatrix(const ktMatrix& inMatrix);
    /// One step under a uniform acceleration, then shape matching; returns the new particle centre.
    /// The tree and box are not refitted here: RefitToParticles follows once the body has moved.
    ktVector IntegrateParticles(const ktVector& inAcceleration, float inTimestep);
    /// The tree refit and the box from its root, after the particles moved.
    void RefitToParticles();
    /// Refits the leaves whose snapped boxes changed, and rotates when an inner box changed.
    void RefitTriangleTree();
    /// The body that drives the particles; a shape has at most one, so no two bodies integrate it.
    const void* GetCarrier() const { return mCarrier; }
    void SetCarrier(const void* inCarrier) { mCarrier = inCarrier; }

    // ---- render data ----
    void UpdateRenderNormals();
    /// Writes each render vertex's position relative to the particle centre, normal, uv0 and uv1
    /// at the strides (rounded down to whole floats); a null destination is skipped.
    void GetVertexStreams(int inPositionStride, float* outPositions, int inNormalStride, float* outNormals, int inUv0Stride,
                          float* outUv0, int inUv1Stride, float* outUv1) const;
    int GetVertexCount() const { return mRenderVertexCount; }
    const SegmentNode* GetFirstSegment() const { return mSegments.GetFirst(); }
    const SegmentNode* GetNextSegment(const SegmentNode* inSegment) const { return inSegment->GetNext(); }
    /// True when the segment is one of this shape's.
    bool OwnsSegment(const void* inSegment) const;
    static int GetSegmentMaterialID(const SegmentNode* inSegment) { return inSegment->GetValue().mMaterial; }
    static int GetSegmentIndexCount(const SegmentNode* inSegment) { return inSegment->GetValue().mIndexCount; }
    static const int16_t* GetSegmentIndexList(const SegmentNode* inSegment) { return inSegment->GetValue().mIndices; }

    // ---- reads ----
    const ktDeformableParticles& GetParticles() const { return mParticles; }
    const ktDeformableCluster& GetCluster(int inIndex) const { return mClusters.GetData()[inIndex]; }
    int GetClusterCount() const { return mClusterCount; }
    int GetTriangleCount() const { return mTriangleCount; }
    const int16_t* GetTriangleIndices() const { return mTriangleIndices.GetData(); }
    const ktVector& GetTriangleNormal(int inTriangle) const { return mTriangleNormals.GetData()[inTriangle]; }
    const ktDeformableRenderVertex& GetRenderVertex(int inIndex) const { return mRenderVertices.GetData()[inIndex]; }
    const ktDeformableTreeNode* GetRoot() const { return mRoot; }
    const ktDeformableTreeNode* GetNode(int inIndex) const { return mNodes.GetData() + inIndex; }
    int GetUsedNodeCount() const { return mUsedNodeCount; }
    /// Rotation passes run since construction, for checks that a refit stayed local.
    int GetRotationPassCount() const { return mRotationPasses; }

    /// The leaf box of a triangle: the quarter-unit grid cells its corners touch.
    static void SnappedBox(const ktVector& inA, const ktVector& inB, const ktVector& inC, ktVector& outMin, ktVector& outMax);

private:
    bool Build(const ktDeformableMeshSource& inSource);
    bool BuildSegments(const ktDeformableMeshSource& inSource);
    bool BuildTree();
    void UpdateClusterRestData(ktDeformableCluster& ioCluster);
    void MatchCluster(ktDeformableCluster& ioCluster, float inTimestep);
    ktDeformableTreeNode* NewInnerNode();
    void SnapLeaf(ktDeformableTreeNode& ioLeaf) const;
    /// Up to 2 floor(log2 I) + 1 passes of rotations over the I inner nodes in pool order, while each
    /// lowers their summed cost below 0.9 of the last.
    void RunRotationPasses();
    void RotateAt(ktDeformableTreeNode* inNode);

    ktDeformableParticles mParticles;
    int32_t mClusterCount = 0;
    ktArray<ktDeformableCluster> mClusters;
    float mStiffness = kMinStiffness;
    float mPlasticity = kMinPlasticity;
    float mSkinThickness = kMinSkinThickness;
    const void* mCarrier = nullptr;
    /// Guards the box: the carrier's step rewrites it on one worker while other bodies holding the
    /// shape place themselves with it on others.
    mutable ktLockWord mBoxLock{0};

    int32_t mTriangleCount = 0;
    ktArray<int16_t> mTriangleIndices;
    /// The render vertices of each triangle's corners, as its segment lists them.
    ktArray<int16_t> mTriangleRenderCorners;
    ktArray<ktVector> mTriangleNormals;
    ktArray<ktDeformableTreeNode> mNodes;
    int32_t mUsedNodeCount = 0;
    ktDeformableTreeNode* mRoot = nullptr;
    int mRotationPasses = 0;
    int32_t mRenderVertexCount = 0;
    ktArray<ktDeformableRenderVertex> mRenderVertices;
    ktList<ktDeformableSegment> mSegments;
};
