/*
 * Builds deformable mesh shapes from small hand-made sources and checks how they accept input,
 * keep their bounding tree, move, match their rest shape and compute normals. A Source collects
 * positions and triangles, its Get method turns them into the description the shape is constructed
 * from, and a Shape wrapper owns the result for the length of a test. Tests then move the shape
 * with SetMatrix, or write particles directly and run IntegrateParticles, and look at the outcome.
 * TreeIsSound serves as the common check after building and moving. One test reads the box on the
 * main thread while a second thread rewrites it.
 */
#include "collision/ktCollisionDeformableMesh.h"
#include "collision/ktCollisionInstance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

// The deformable mesh shape built from plain sources: the rules of its tree, its particles and its
// shape matching that the interface cannot reach.
namespace
{
/// A source the tests fill: positions, triangles (particle corners, render corners, material) and
/// one render vertex per particle.
struct Source
{
    std::vector<ktVector> mPositions;
    std::vector<int32_t> mTriangles;
    std::vector<ktDeformableRenderVertex> mRender;

    void Triangle(int a, int b, int c, int material = 0)
    {
        // Seven words make a triangle: three particle corners, the same three as render corners,
        // since render vertex i stands for particle i, and the material. The number must agree
        // with kTriangleWords, by which Get divides to count triangles.
        for (int v : {a, b, c, a, b, c, material})
            mTriangles.push_back(v);
    }
    // The returned description points into this object's vectors, so the Source must outlive its
    // use and must not grow in the meantime. Render vertices are rebuilt on each call, which keeps
    // them one per particle after a test has resized the positions.
    ktDeformableMeshSource Get()
    {
        mRender.clear();
        for (int i = 0; i < int(mPositions.size()); i++)
            mRender.push_back({i, {0, 0, 0}, {0, 0}, {0, 0}});
        ktDeformableMeshSource source;
        source.mParticleCount = int(mPositions.size());
        source.mPositions = mPositions.data();
        source.mTriangleCount = int(mTriangles.size()) / ktDeformableMeshSource::kTriangleWords;
        source.mTriangles = mTriangles.data();
        source.mRenderVertexCount = int(mRender.size());
        source.mRenderVertices = mRender.data();
        return source;
    }
};

/// A cube of 8 corners and 12 triangles, sides 1 from the origin.
Source Cube()
{
    Source s;
    // The bits of i are the coordinates: bit 0 is x, bit 1 is y and bit 2 is z. Corner 6, binary
    // 110, is (0, 1, 1).
    for (int i = 0; i < 8; i++)
        s.mPositions.push_back(ktVector(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1), 0.0f));
    // Corners run counter-clockwise seen from outside. For the first quad, (0, 1, 0) x (1, 1, 0) =
    // (0, 0, -1) points out of the cube at z = 0.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads)
    {
        s.Triangle(q[0], q[1], q[2]);
        s.Triangle(q[0], q[2], q[3]);
    }
    return s;
}

/// A flat grid of n x n quads in the z = 0 plane, two triangles each, spacing 0.4.
Source Grid(int n)
{
    Source s;
    for (int j = 0; j <= n; j++)
        for (int i = 0; i <= n; i++)
            s.mPositions.push_back(ktVector(0.4f * float(i), 0.4f * float(j), 0.0f, 0.0f));
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
        {
            // Rows hold n + 1 points, so a + n + 1 lies directly above a and a + n + 2 diagonally
            // across. For n = 2 the first quad gives the triangles 0, 1, 4 and 0, 4, 3, both
            // facing +z.
            const int a = j * (n + 1) + i;
            s.Triangle(a, a + 1, a + n + 2);
            s.Triangle(a, a + n + 2, a + n + 1);
        }
    return s;
}

// Owns one reference to a shape together with the allocator it came from, and forwards access to
// the shape.
class Shape
{
public:
    explicit Shape(const ktDeformableMeshSource& source) : mShape(new (&mAllocator) ktCollisionDeformableMesh(&mAllocator, source)) {}
    ~Shape() { mShape->Release(); }
    ktCollisionDeformableMesh* operator->() const { return mShape; }
    ktCollisionDeformableMesh& operator*() const { return *mShape; }
    /// The particles the shape owns, for tests that deform them directly.
    ktVector* Positions() const { return const_cast<ktVector*>(mShape->GetParticles().mPosition.GetData()); }

private:
    // Must stay declared before mShape: members are built in this order, and the initialiser of
    // mShape already allocates from it.
    ktMemoryAllocator mAllocator;
    ktCollisionDeformableMesh* mShape;
};

/// Every inner node's box is its children's union, every parent link answers its child, the root has
/// no parent, and every leaf is reached once; the leaf boxes hold their triangles.
::testing::AssertionResult TreeIsSound(const ktCollisionDeformableMesh& shape)
{
    // The walk is depth first with its own stack. It returns at the first broken rule and names
    // the node or triangle at fault.
    const ktDeformableTreeNode* root = shape.GetRoot();
    if (!root || root->mParent)
        return ::testing::AssertionFailure() << "root";
    std::vector<const ktDeformableTreeNode*> stack{root};
    std::vector<int> seen(shape.GetTriangleCount(), 0);
    while (!stack.empty())
    {
        const ktDeformableTreeNode* node = stack.back();
        stack.pop_back();
        if (node->IsLeaf())
        {
            // mTriangle is the position of the triangle's first index, a multiple of 3. Divided by
            // 3 it gives the triangle's number; with k added it selects a corner.
            seen[node->mTriangle / 3]++;
            const ktVector* p = shape.GetParticles().mPosition.GetData();
            for (int k = 0; k < 3; k++)
            {
                const ktVector& v = p[shape.GetTriangleIndices()[node->mTriangle + k]];
                // The box is half open: a corner may lie on the minimum but must stay below the
                // maximum, because a coordinate on a cell boundary belongs to the cell above.
                for (int a = 0; a < 3; a++)
                    if (v[a] < node->mMin[a] || v[a] >= node->mMax[a])
                        return ::testing::AssertionFailure() << "leaf " << node->mIndex << " misses its triangle";
            }
            continue;
        }
        // Both links are checked before the children's boxes are read below. The parent test also
        // keeps the walk finite: a link back to an ancestor would contradict that ancestor's own
        // parent.
        for (const ktDeformableTreeNode* child : {node->mLeft, node->mRight})
        {
            if (!child || child->mParent != node)
                return ::testing::AssertionFailure() << "links at node " << node->mIndex;
            stack.push_back(child);
        }
        // A union only picks one of the two child values on each axis, so exact comparison is
        // right here; a tolerance would hide a box that was not refitted.
        const ktVector low = node->mLeft->mMin.Min(node->mRight->mMin), high = node->mLeft->mMax.Max(node->mRight->mMax);
        for (int a = 0; a < 3; a++)
            if (node->mMin[a] != low[a] || node->mMax[a] != high[a])
                return ::testing::AssertionFailure() << "box of node " << node->mIndex;
        // The cost is stored in the node, so it has to be renewed whenever the box changes.
        if (node->mCost != ktDeformableTreeNode::Cost(node->mMin, node->mMax))
            return ::testing::AssertionFailure() << "cost of node " << node->mIndex;
    }
    // A count of 0 means a triangle was lost from the tree, and 2 or more that several leaves
    // stand for it.
    for (int t = 0; t < shape.GetTriangleCount(); t++)
        if (seen[t] != 1)
            return ::testing::AssertionFailure() << "triangle " << t << " reached " << seen[t] << " times";
    return ::testing::AssertionSuccess();
}

float Distance(const ktVector& a, const ktVector& b)
{
    return (a - b).Length();
}
}

TEST(DeformableMeshShape, RefusesSourcesItCannotIndex)
{
    // A named way of spoiling a good source. The lambdas capture nothing, so they convert to plain
    // function pointers.
    struct Case
    {
        const char* mName;
        void (*mBreak)(Source&);
    };
    // The cube has particles 0 to 7, which makes 8 the first index out of range.
    const Case cases[] = {
        {"no triangle", [](Source& s) { s.mTriangles.clear(); }},
        {"particle index out of range", [](Source& s) { s.mTriangles[1] = 8; }},
        {"negative index", [](Source& s) { s.mTriangles[0] = -1; }},
        {"coordinate not finite", [](Source& s) { s.mPositions[3].y = std::nanf(""); }},
        {"more particles than 16-bit indices reach",
         [](Source& s) { s.mPositions.resize(ktCollisionDeformableMesh::kMaxIndex + 1, ktVector(0, 0, 0, 0)); }},
    };
    for (const Case& c : cases)
    {
        // Starts from a fresh cube for each case, so a refusal can only come from that one defect.
        // Get has to follow mBreak, since it takes the counts and pointers at the time of the
        // call.
        Source s = Cube();
        c.mBreak(s);
        Shape shape(s.Get());
        EXPECT_FALSE(shape->IsComplete()) << c.mName;
    }
    Source largest = Cube();
    // Exactly kMaxIndex particles are accepted, one more is refused above. The added particles
    // belong to no triangle; only their number matters.
    largest.mPositions.resize(ktCollisionDeformableMesh::kMaxIndex, ktVector(0, 0, 0, 0));
    EXPECT_TRUE(Shape(largest.Get())->IsComplete());
}

TEST(DeformableMeshShape, KindAndCountsAsHostsReadThem)
{
    Source s = Cube();
    Shape shape(s.Get());
    ASSERT_TRUE(shape->IsComplete());
    EXPECT_EQ(shape->GetTypeId(), kTypeDeformableMesh);
    EXPECT_TRUE(shape->HasKind(kKindDeformableMesh) && shape->HasKind(kKindConvex));
    EXPECT_EQ(shape->GetSignature(), 0u);
    EXPECT_EQ(shape->GetHullVertexCount(), 0) << "pair queries must see no convex geometry";
    // A binary tree with one triangle in each leaf has 12 leaves and 11 inner nodes, 23 together.
    EXPECT_EQ(shape->GetUsedNodeCount(), 2 * 12 - 1);
    EXPECT_EQ(shape->GetClusterCount(), 1);
    EXPECT_EQ(shape->GetCluster(0).mCount, 8);
    EXPECT_EQ(shape->GetCluster(0).mTotalMass, 0.0f) << "no mass until the body has one";
    ktCollisionInfoRecord info;
    shape->GetInfo(info);
    EXPECT_EQ(info.mCollisionType, 13);
    EXPECT_EQ(info.mParameters.mInts[0], 8);
    EXPECT_EQ(info.mParameters.mInts[1], 12);
    EXPECT_EQ(info.mParameters.mInts[2], 16);
    const int16_t* indices;
    const ktVector* rest;
    // Each pointer is stored across the integer slots from its start, 3 or 5, which leaves two
    // slots for the first one. memcpy reads it back without treating the integers as a pointer
    // object.
    std::memcpy(&indices, &info.mParameters.mInts[3], sizeof(indices));
    std::memcpy(&rest, &info.mParameters.mInts[5], sizeof(rest));
    EXPECT_EQ(indices, shape->GetTriangleIndices());
    EXPECT_EQ(rest[7].x, 1.0f);
    EXPECT_EQ(rest[7].z, 1.0f);
}

TEST(DeformableMeshShape, SettersClampToTheirFloors)
{
    Source s = Cube();
    Shape shape(s.Get());
    // Each row is an input and the value read back. The sign is dropped first and the floor of 0.3
    // applied after: -0.2 becomes 0.2 and then 0.3, while -4 becomes 4, which no upper limit cuts.
    const float table[][2] = {{-0.2f, 0.3f}, {0.1f, 0.3f}, {1.0f, 1.0f}, {-4.0f, 4.0f}};
    for (const auto& row : table)
    {
        shape->SetStiffness(row[0]);
        EXPECT_FLOAT_EQ(shape->GetStiffness(), row[1]) << row[0];
        shape->SetPlasticity(row[0]);
        EXPECT_FLOAT_EQ(shape->GetPlasticity(), row[1]) << row[0];
    }
    // Taken before the first change. Asking for 0.01 gives the floor of 0.05 and leaves the box as
    // it was, so the later step to 0.5 must widen each half by 0.5 - 0.05 = 0.45.
    const float before = shape->GetBoxHalfSize().x;
    shape->SetSkinThickness(0.01f);
    EXPECT_FLOAT_EQ(shape->GetSkinThickness(), 0.05f);
    EXPECT_FLOAT_EQ(shape->GetBoxHalfSize().x, before);
    shape->SetSkinThickness(-0.5f);
    EXPECT_FLOAT_EQ(shape->GetSkinThickness(), 0.5f);
    EXPECT_FLOAT_EQ(shape->GetBoxHalfSize().x, before + 0.45f) << "the skin pads the box";
}

TEST(DeformableMeshShape, OneTriangleIsItsOwnRootAndSnapsOutward)
{
    Source s;
    s.mPositions = {ktVector(0, 0, 0, 0), ktVector(1, 0, 0, 0), ktVector(0, 0.6f, 0, 0)};
    s.Triangle(0, 1, 2);
    Shape shape(s.Get());
    ASSERT_TRUE(shape->IsComplete());
    const ktDeformableTreeNode* root = shape->GetRoot();
    ASSERT_TRUE(root->IsLeaf());
    // Boxes snap to cells of 0.25. The maximum is the upper end of the cell that holds the corner:
    // 1 lies in the cell from 1 to 1.25, and 0.6 in the one from 0.5 to 0.75.
    EXPECT_EQ(root->mMax.x, 1.25f) << "a corner at exactly 1 fills the cell above it";
    EXPECT_EQ(root->mMax.y, 0.75f);
    EXPECT_EQ(root->mMin.x, 0.0f);
    shape->SetMatrix(ktMatrix(ktVector(1, 0, 0, 0), ktVector(0, 1, 0, 0), ktVector(0, 0, 1, 0), ktVector(3.3f, 0, 0, 1)));
    // The move changes the cells, but a tree of one leaf has no inner node to rotate, so the count
    // stays 0.
    EXPECT_EQ(shape->GetRotationPassCount(), 0);
    EXPECT_TRUE(TreeIsSound(*shape));
}

TEST(DeformableMeshShape, TreeStaysSoundAndRefitsOnlyWhenCellsChange)
{
    Source s = Grid(6);
    Shape shape(s.Get());
    ASSERT_TRUE(shape->IsComplete());
    // A 6 x 6 grid has 36 quads and 72 triangles, hence 143 nodes.
    EXPECT_EQ(shape->GetUsedNodeCount(), 2 * 72 - 1);
    EXPECT_TRUE(TreeIsSound(*shape));

    // No grid coordinate lies within 0.01 below a quarter-unit boundary, so this move keeps every
    // triangle in its cells: no box changes and no rotation runs.
    const ktMatrix identity = ktIdentityMatrix();
    ktMatrix nudge = identity;
    // SetMatrix puts the particle centre on the matrix position, so a small move has to be given
    // as the present centre plus the offset. The grid line at 1.2, for instance, goes to 1.21 and
    // stays in the cell from 1 to 1.25.
    nudge.mPosit = shape->GetParticles().mCentre + ktVector(0.01f, 0.01f, 0.01f, 0.0f);
    nudge.mPosit.w = 1.0f;
    const int passes = shape->GetRotationPassCount();
    shape->SetMatrix(nudge);
    EXPECT_EQ(shape->GetRotationPassCount(), passes);
    EXPECT_TRUE(TreeIsSound(*shape));

    // Turning and moving the grid far away puts its triangles into other cells, so this time boxes
    // change and rotation passes must run.
    ktMatrix far = ktMatrix::FromEulerAngles(ktVector(0.3f, 1.1f, -0.4f, 0.0f));
    far.mPosit = ktVector(-7.3f, 11.0f, 2.2f, 1.0f);
    shape->SetMatrix(far);
    EXPECT_GT(shape->GetRotationPassCount(), passes);
    EXPECT_TRUE(TreeIsSound(*shape));
}

TEST(DeformableMeshShape, SetMatrixMovesTheSetRigidlyOntoThePosition)
{
    Source s = Cube();
    Shape shape(s.Get());
    // Copied before the move, because SetMatrix rewrites the particle positions in place.
    const std::vector<ktVector> before(shape->GetParticles().mPosition.GetData(), shape->GetParticles().mPosition.GetData() + 8);
    const ktVector oldCentre = shape->GetParticles().mCentre;
    ktMatrix move = ktIdentityMatrix();
    move.mPosit = ktVector(4.0f, -2.0f, 9.0f, 1.0f);
    shape->SetMatrix(move);
    // A particle moves by the new position less the old centre. With the centre at (0.5, 0.5,
    // 0.5), corner 7 goes from (1, 1, 1) to (4.5, -1.5, 9.5).
    for (int i = 0; i < 8; i++)
        for (int a = 0; a < 3; a++)
            EXPECT_FLOAT_EQ(shape->GetParticles().mPosition.GetData()[i][a], before[i][a] + move.mPosit[a] - oldCentre[a]);
    EXPECT_FLOAT_EQ(shape->GetParticles().mCentre.z, 9.0f);
    // The box is kept about the particle centre: placed there it holds every particle.
    ktVector low, high;
    shape->CalculateAABB(move, low, high);
    for (int i = 0; i < 8; i++)
        for (int a = 0; a < 3; a++)
        {
            EXPECT_LT(low[a], shape->GetParticles().mPosition.GetData()[i][a]);
            EXPECT_GT(high[a], shape->GetParticles().mPosition.GetData()[i][a]);
        }
}

// Other bodies may hold the shape its carrier moves: they place themselves with its box on one
// worker while the carrier's step rewrites it on another, and must never see half of each box.
TEST(DeformableMeshShape, ABoxReadOnAnotherThreadThanItsRewriteIsOneOfTheBoxesWritten)
{
    // Read straight from the shape and through an instance of uneven scale, which places the
    // shape's own box: either way a reader sees one of the boxes the carrier wrote, never half of each.
    Source s = Cube();
    Shape shape(s.Get());
    // The instance is declared after the shape wrapper and therefore destroyed before it.
    ktCollisionInstance scaled(nullptr, &*shape, 0, ktIdentityMatrix());
    scaled.SetScale(1.0f, 2.0f, 3.0f);
    ASSERT_FALSE(scaled.IsUniformScale());
    // Both readers place the box with the identity matrix, so a difference between two results
    // comes from the shape's own box and not from the placement.
    const auto fromShape = [&](ktVector& low, ktVector& high) { shape->CalculateAABB(ktIdentityMatrix(), low, high); };
    const auto throughInstance = [&](ktVector& low, ktVector& high) { scaled.CalculateAABB(ktIdentityMatrix(), low, high); };
    const std::function<void(ktVector&, ktVector&)> readers[2] = {fromShape, throughInstance};

    // Between the poses the cube shifts by 0.3, -0.3 and -0.35, none a whole number of 0.25 cells.
    // The snapped boxes therefore lie differently about the centre on each axis.
    ktMatrix poses[2] = {ktIdentityMatrix(), ktIdentityMatrix()};
    poses[0].mPosit = ktVector(0.5f, 0.5f, 0.5f, 1.0f);
    poses[1].mPosit = ktVector(0.8f, 0.2f, 0.15f, 1.0f);
    for (int r = 0; r < 2; r++)
    {
        const auto& reader = readers[r];
        ktVector low[2], high[2];
        // Records the two possible boxes through the same reader while no other thread runs; the
        // loop below accepts nothing else.
        for (int k = 0; k < 2; k++)
        {
            shape->SetMatrix(poses[k]);
            reader(low[k], high[k]);
        }
        // If an axis had the same minimum in both poses, a mixture on that axis would go
        // unnoticed. The assertion stands before the thread starts, as returning with an unjoined
        // thread would end the program.
        for (int a = 0; a < 3; a++)
            ASSERT_NE(low[0][a], low[1][a]);

        std::thread carrier([&] {
            for (int i = 0; i < 20000; i++)
                shape->SetMatrix(poses[i & 1]);
        });
        int torn = 0;
        for (int i = 0; i < 20000; i++)
        {
            ktVector a, b;
            reader(a, b);
            bool known = false;
            // The minimum and maximum must match the same pose k. A minimum from one box with a
            // maximum from the other counts as torn, although each is known by itself.
            for (int k = 0; k < 2; k++)
                known = known || (a.x == low[k].x && a.y == low[k].y && a.z == low[k].z && b.x == high[k].x &&
                                  b.y == high[k].y && b.z == high[k].z);
            torn += known ? 0 : 1;
        }
        // Joined before the locals captured by reference go out of scope, and before the next
        // reader rewrites the shape for its own reference boxes.
        carrier.join();
        EXPECT_EQ(torn, 0) << (r ? "through the scaled instance" : "from the shape");
    }
}

TEST(DeformableMeshShape, FullStiffnessPutsADeformedSetBackOnItsRestShape)
{
    Source s = Cube();
    Shape shape(s.Get());
    shape->SetTotalMass(8.0f);
    // The total mass is shared equally: 8 over 8 particles gives 1 each.
    EXPECT_FLOAT_EQ(shape->GetParticles().mMass.GetData()[5], 1.0f);
    shape->SetStiffness(1.0f);
    // Turned a quarter about z first: the goals follow the set's own rotation.
    ktMatrix turn = ktMatrix::FromEulerAngles(ktVector(0.0f, 0.0f, 1.5707964f, 0.0f));
    turn.mPosit = ktVector(2.0f, 0.0f, 0.0f, 1.0f);
    shape->SetMatrix(turn);
    // Disturbs two particles behind the shape's back, after SetMatrix, which would otherwise have
    // moved them along with the set.
    shape.Positions()[0] += ktVector(0.3f, -0.2f, 0.1f, 0.0f);
    shape.Positions()[6] += ktVector(-0.1f, 0.25f, 0.0f, 0.0f);
    shape->IntegrateParticles(ktVector(0.0f, 0.0f, 0.0f, 0.0f), 1.0f / 60.0f);
    const ktVector* rest = shape->GetParticles().mRestPosition.GetData();
    // Distances between pairs do not depend on where the set lies or how it is turned, so they
    // compare the shape alone. The direction of one edge is checked separately below.
    for (int i = 0; i < 8; i++)
        for (int j = i + 1; j < 8; j++)
            EXPECT_NEAR(Distance(shape.Positions()[i], shape.Positions()[j]), Distance(rest[i], rest[j]), 2e-5f) << i << "-" << j;
    // The matched set keeps the quarter turn: particle 1 (rest +x of particle 0) still lies along +y.
    const ktVector edge = shape.Positions()[1] - shape.Positions()[0];
    // The edge has length 1 at rest. The disturbed corners may turn the best fit a little, and
    // 0.98 leaves room for about 11 degrees.
    EXPECT_GT(edge.y, 0.98f);
    // Undisturbed, a matched set stays where it is.
    const std::vector<ktVector> matched(shape.Positions(), shape.Positions() + 8);
    // Clears the velocity left by the first step, so that the second step shows only whether
    // matching itself moves a set already in place.
    shape->SetParticleVelocity(ktVector(0.0f, 0.0f, 0.0f, 0.0f));
    shape->IntegrateParticles(ktVector(0.0f, 0.0f, 0.0f, 0.0f), 1.0f / 60.0f);
    for (int i = 0; i < 8; i++)
        EXPECT_LT(Distance(shape.Positions()[i], matched[i]), 2e-5f) << i;
}

TEST(DeformableMeshShape, FlatSetsMatchWithoutLosingTheirPlane)
{
    // A flat cluster has one singular value 0: the rotation must stay proper, not mirror the set.
    Source s = Grid(2);
    Shape shape(s.Get());
    shape->SetTotalMass(9.0f);
    shape->SetStiffness(1.0f);
    // Particle 4 is the middle of the 3 x 3 grid. Its rest offset from the centre is zero, so
    // lifting it raises the mean by 0.3 / 9 but does not tilt the best fit.
    shape.Positions()[4] += ktVector(0.0f, 0.0f, 0.3f, 0.0f);
    shape->IntegrateParticles(ktVector(0.0f, 0.0f, 0.0f, 0.0f), 1.0f / 60.0f);
    const ktVector* p = shape.Positions();
    // Corners 0, 2 and 6 span the grid along +x and +y, so the normal is +z unless the set was
    // mirrored or turned over.
    const ktVector normal = (p[2] - p[0]).Cross(p[6] - p[0]).Normalize();
    for (int i = 0; i < 9; i++)
    {
        EXPECT_NEAR((p[i] - p[0]).Dot(normal), 0.0f, 1e-5f) << i;
        EXPECT_TRUE(ktIsFiniteXyz(p[i])) << i;
    }
    EXPECT_GT(normal.z, 0.99f) << "a mirrored match would turn the grid over";
}

TEST(DeformableMeshShape, CollapsedTrianglesLeaveNormalsFinite)
{
    Source s;
    s.mPositions = {ktVector(0, 0, 0, 0), ktVector(1, 0, 0, 0), ktVector(0, 1, 0, 0), ktVector(2, 0, 0, 0)};
    s.Triangle(0, 1, 2);
    s.Triangle(0, 1, 3);    // on one line: no area, no normal
    Shape shape(s.Get());
    ASSERT_TRUE(shape->IsComplete());
    shape->UpdateRenderNormals();
    // Particle 3 belongs only to the collapsed triangle, so its normal sum has no length to divide
    // by and still has to come out finite.
    for (int i = 0; i < 4; i++)
        for (float n : shape->GetRenderVertex(i).mNormal)
            EXPECT_TRUE(std::isfinite(n)) << i;
    // Triangle 0, 1, 2 faces +z. Vertex 2 belongs to it alone, while vertex 0 is shared with the
    // collapsed triangle and must get the same normal.
    EXPECT_FLOAT_EQ(shape->GetRenderVertex(2).mNormal[2], 1.0f);
    EXPECT_FLOAT_EQ(shape->GetRenderVertex(0).mNormal[2], 1.0f) << "the collapsed triangle adds nothing";
}
