/*
 * Cuts pairs of meshes through each other and measures what comes out. The fixture gives a test
 * its own working directory, runs the intersection there, and loads the two OFF files it writes
 * back into mCutA and mCutB. Helpers then read those meshes through the host interface to check
 * closedness, volume, area, expected vertices and edges, and whether faces are simple polygons.
 * One test skips the files and drives two face trees directly. Placements are 16 floats for row
 * vectors and move the second mesh into the frame of the first.
 */
#include "MeshHost.h"

#include "mesh/ktMeshBoolean.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Vec3 = std::array<double, 3>;

Vec3 Sub(const Vec3& a, const Vec3& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

Vec3 Cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double Dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

/// The faces of a mesh as the host reads them: corner positions per closed face.
std::vector<std::vector<Vec3>> FacesOf(TolvaxMesh* mesh)
{
    std::vector<std::vector<Vec3>> faces;
    for (const std::vector<ktVector4d>& face : ClosedFaces(mesh))
    {
        std::vector<Vec3>& corners = faces.emplace_back();
        for (const ktVector4d& p : face)
            corners.push_back({p.x, p.y, p.z});
    }
    return faces;
}

double VolumeOf(TolvaxMesh* mesh)
{
    return EnclosedVolume(mesh);
}

double AreaOf(TolvaxMesh* mesh)
{
    double area = 0.0;
    for (const std::vector<Vec3>& face : FacesOf(mesh))
    {
        // The cross products of the fan are summed as vectors before the length is taken, so a
        // concave face works too: triangles that fold back subtract. The sum is twice the area; a
        // square of side 4 gives 16 + 16 = 32, halved to 16.
        Vec3 normal = {0, 0, 0};
        for (size_t i = 1; i + 1 < face.size(); i++)
        {
            const Vec3 n = Cross(Sub(face[i], face[0]), Sub(face[i + 1], face[0]));
            normal = {normal[0] + n[0], normal[1] + n[1], normal[2] + n[2]};
        }
        area += 0.5 * std::sqrt(Dot(normal, normal));
    }
    return area;
}

/// Whether the two closed segments of the plane meet.
bool SegmentsMeet(const double* a, const double* b, const double* c, const double* d)
{
    // Twice the signed area of triangle p, q, r: positive when r lies left of the line from p to
    // q, zero when it lies on it. For (0,0), (2,0), (1,1) it is 2 * 1 - 0 * 1 = 2.
    const auto orient = [](const double* p, const double* q, const double* r)
    { return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]); };
    // A plain box test, which says that r lies between p and q only once orient has found the
    // three on one line.
    const auto within = [](const double* p, const double* q, const double* r)
    { return std::min(p[0], q[0]) <= r[0] && r[0] <= std::max(p[0], q[0]) && std::min(p[1], q[1]) <= r[1] && r[1] <= std::max(p[1], q[1]); };
    const double d1 = orient(c, d, a), d2 = orient(c, d, b), d3 = orient(a, b, c), d4 = orient(a, b, d);
    // A proper crossing: the ends of each segment lie strictly on opposite sides of the other's
    // line.
    if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0)))
        return true;
    // What remains is touching: an end of one segment lies on the other, which also covers
    // overlapping segments of one line. The zeros are compared exactly, so a near miss does not
    // count as meeting.
    return (d1 == 0 && within(c, d, a)) || (d2 == 0 && within(c, d, b)) || (d3 == 0 && within(a, b, c)) || (d4 == 0 && within(a, b, d));
}

/// Every closed face is a simple polygon: no corner repeats, no two edges that do not follow
/// each other meet, and it has an area in the direction of its own normal.
::testing::AssertionResult FacesAreSimplePolygons(TolvaxMesh* mesh)
{
    for (const std::vector<Vec3>& face : FacesOf(mesh))
    {
        const size_t n = face.size();
        if (n < 3)
            return ::testing::AssertionFailure() << "a face of " << n << " corners";
        Vec3 normal = {0, 0, 0};
        for (size_t i = 1; i + 1 < n; i++)
        {
            const Vec3 c = Cross(Sub(face[i], face[0]), Sub(face[i + 1], face[0]));
            normal = {normal[0] + c[0], normal[1] + c[1], normal[2] + c[2]};
        }
        // The face is flattened by dropping the axis where its normal is largest, so a face with
        // an area cannot collapse to a line in the projection.
        int axis = 0;
        for (int k = 1; k < 3; k++)
            if (std::fabs(normal[k]) > std::fabs(normal[axis]))
                axis = k;
        // Taking the two other axes in cyclic order keeps the orientation: a face whose normal
        // points along the positive dropped axis runs counterclockwise in (u, v). For axis 1 that
        // gives u = 2, v = 0.
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        std::vector<std::array<double, 2>> flat;
        for (const Vec3& p : face)
            flat.push_back({p[u], p[v]});
        // The shoelace sum, which is twice the signed area of the projection.
        double area = 0.0;
        for (size_t i = 0; i < n; i++)
            area += flat[i][0] * flat[(i + 1) % n][1] - flat[(i + 1) % n][0] * flat[i][1];
        // The sign of the normal is divided out, so faces of either direction pass. The comparison
        // is negated so that a NaN area fails as well.
        if (!(area * (normal[axis] > 0 ? 1.0 : -1.0) > 1e-12))
            return ::testing::AssertionFailure() << "a face of " << n << " corners has no area of its own";
        for (size_t i = 0; i < n; i++)
        {
            for (size_t j = i + 1; j < n; j++)
            {
                // Tested before neighbours are skipped below, so two equal corners in a row are
                // caught too. Only exactly equal projections count as a repeat.
                if (flat[i] == flat[j])
                    return ::testing::AssertionFailure() << "a face of " << n << " corners repeats a corner";
                // Edges that follow each other share a corner and would always meet; edges 0 and n
                // - 1 are neighbours through the wrap. In a quadrilateral that leaves the pairs
                // (0, 2) and (1, 3).
                if (j == i + 1 || (i == 0 && j == n - 1))
                    continue;
                if (SegmentsMeet(flat[i].data(), flat[(i + 1) % n].data(), flat[j].data(), flat[(j + 1) % n].data()))
                    return ::testing::AssertionFailure() << "edges " << i << " and " << j << " of a face of " << n << " corners meet";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

bool HasVertexNear(TolvaxMesh* mesh, const Vec3& p, double tolerance = 1e-5)
{
    // The array holds four doubles per vertex, of which the first three are the position. The
    // tolerance applies to each axis, not to the distance.
    const double* v = TolvaxMeshGetVertexArray(mesh);
    for (int i = 0; i < TolvaxMeshGetVertexCount(mesh); i++)
        if (std::fabs(v[4 * i] - p[0]) < tolerance && std::fabs(v[4 * i + 1] - p[1]) < tolerance && std::fabs(v[4 * i + 2] - p[2]) < tolerance)
            return true;
    return false;
}

/// Whether some closed face has an edge from near a to near b.
bool HasEdgeNear(TolvaxMesh* mesh, const Vec3& a, const Vec3& b, double tolerance = 1e-5)
{
    const auto near = [tolerance](const Vec3& p, const Vec3& q)
    { return std::fabs(p[0] - q[0]) < tolerance && std::fabs(p[1] - q[1]) < tolerance && std::fabs(p[2] - q[2]) < tolerance; };
    // Both directions count, because two faces sharing an edge walk it in opposite directions.
    for (const std::vector<Vec3>& face : FacesOf(mesh))
        for (size_t i = 0; i < face.size(); i++)
            if ((near(face[i], a) && near(face[(i + 1) % face.size()], b)) || (near(face[i], b) && near(face[(i + 1) % face.size()], a)))
                return true;
    return false;
}

/// A polygon mesh of 4-float positions and faces, built from index lists.
TolvaxMesh* MakeMesh(const std::vector<float>& positions, const std::vector<int>& counts, const std::vector<int>& indices)
{
    TolvaxMesh* mesh = TolvaxMeshCreate(nullptr);
    BuildFromLists(mesh, positions, counts, indices);
    return mesh;
}

/// The unit cube from six quads, or from the soup of their triangles.
TolvaxMesh* MakeCube(bool triangles)
{
    TolvaxMesh* mesh = TolvaxMeshCreate(nullptr);
    if (!triangles)
    {
        BuildCube(mesh, nullptr);
        return mesh;
    }
    // Each quad is passed with corners of its own rather than shared indices.
    // CoplanarFacesAreNotCut relies on the finished cube having 8 vertices all the same.
    TolvaxMeshBeginFace(mesh);
    for (int f = 0; f < 6; f++)
    {
        Corner quad[4];
        for (int k = 0; k < 4; k++)
        {
            const float* p = kCubePositions[kCubeFaces[4 * f + k]];
            quad[k] = At(p[0], p[1], p[2]);
        }
        TolvaxMeshAddFace(mesh, 4, quad[0].mValues, int(sizeof(Corner)), 0);
    }
    TolvaxMeshEndFace(mesh);
    return mesh;
}

/// A rotation about the axis (unit) by the angle, then a translation, as 16 floats.
std::array<float, 16> Placement(const Vec3& axis, double angle, const Vec3& position)
{
    // Rodrigues' rotation formula written out. For the axis (0, 0, 1) the rows are (c, s, 0), (-s,
    // c, 0) and (0, 0, 1), so a positive angle turns x towards y. An axis that is not of unit
    // length would give a matrix that is no rotation.
    const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
    const double x = axis[0], y = axis[1], z = axis[2];
    // Row vectors: row i is the image of axis i.
    return {float(t * x * x + c), float(t * x * y + s * z), float(t * x * z - s * y), 0.0f,
            float(t * x * y - s * z), float(t * y * y + c), float(t * y * z + s * x), 0.0f,
            float(t * x * z + s * y), float(t * y * z - s * x), float(t * z * z + c), 0.0f,
            float(position[0]), float(position[1]), float(position[2]), 1.0f};
}

Vec3 Transform(const std::array<float, 16>& m, const Vec3& p)
{
    // Multiplies the row vector (p, 1) by the matrix. Unlike Untransform this also holds for
    // scaled or sheared rows, as in the bar test.
    Vec3 out;
    for (int k = 0; k < 3; k++)
        out[k] = p[0] * double(m[k]) + p[1] * double(m[4 + k]) + p[2] * double(m[8 + k]) + double(m[12 + k]);
    return out;
}

/// The point in the frame of a rigid placement.
Vec3 Untransform(const std::array<float, 16>& m, const Vec3& p)
{
    // With orthonormal rows the inverse is the transpose, so a dot product with each row gives
    // back the coordinate. A row scaled by 3 would return 9 times the coordinate, so only results
    // of Placement belong here.
    const Vec3 d = {p[0] - m[12], p[1] - m[13], p[2] - m[14]};
    return {Dot(d, {m[0], m[1], m[2]}), Dot(d, {m[4], m[5], m[6]}), Dot(d, {m[8], m[9], m[10]})};
}

/// Every test runs in a directory of its own, since the intersection writes into the current one.
class MeshBoolean : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Has to be read before the directory changes below, since TearDown returns to it.
        mPrevious = std::filesystem::current_path();
        mDirectory = std::filesystem::path(::testing::TempDir()) / (std::string("tolvax_boolean_") + info->name());
        // A directory left by an interrupted run could still hold output files, which would upset
        // the test that expects it to be empty.
        std::filesystem::remove_all(mDirectory);
        std::filesystem::create_directories(mDirectory);
        std::filesystem::current_path(mDirectory);
    }
    void TearDown() override
    {
        // The test directory is left before it is removed, because some platforms refuse to delete
        // the current directory.
        std::filesystem::current_path(mPrevious);
        std::filesystem::remove_all(mDirectory);
    }

    static std::string Read(const char* path)
    {
        // Binary mode keeps line ends as they are, so comparing two results compares the bytes of
        // the files.
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /// Runs the intersection and reads both files back as meshes.
    void Intersect(TolvaxMesh* a, TolvaxMesh* b, const std::array<float, 16>& matrix)
    {
        // The call returns null even when it cuts; its results are the two files, whose names are
        // fixed. A second call in one test therefore writes to the same names.
        EXPECT_EQ(TolvaxMeshIntersection(a, b, matrix.data()), nullptr);
        // This drops the meshes of the previous call, so a pointer taken from mCutA or mCutB must
        // not be used after the next Intersect.
        mCutA.reset(new Mesh(TolvaxMeshLoadOFF(nullptr, "xxxA0.off")));
        mCutB.reset(new Mesh(TolvaxMeshLoadOFF(nullptr, "xxxB0.off")));
        ASSERT_NE(mCutA->Get(), nullptr);
        ASSERT_NE(mCutB->Get(), nullptr);
        EXPECT_TRUE(CornersAreInRange(Engine(*mCutA)));
        EXPECT_TRUE(CornersAreInRange(Engine(*mCutB)));
    }

    std::filesystem::path mPrevious;
    std::filesystem::path mDirectory;
    // Both are null until Intersect has run. The second mesh comes back with the matrix already
    // applied, so the two share one frame.
    std::unique_ptr<Mesh> mCutA;
    std::unique_ptr<Mesh> mCutB;
};

/// The loop's vertices from its smallest one, so loops compare as lists.
std::vector<int> CanonicalFace(const ktEdge* edge)
{
    std::vector<int> origins;
    const ktEdge* corner = edge;
    // Walks the loop by mNext until it is back at the start, so the half-edge must belong to a
    // closed loop.
    do
    {
        origins.push_back(corner->mOrigin);
        corner = corner->mNext;
    } while (corner != edge);
    // Only the start moves and the direction stays: 5, 2, 7 becomes 2, 7, 5, while the reversed
    // loop 7, 2, 5 becomes 2, 5, 7 and remains different.
    std::rotate(origins.begin(), std::min_element(origins.begin(), origins.end()), origins.end());
    return origins;
}

const std::array<float, 16> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

TEST_F(MeshBoolean, EmptyOperationsGiveNothingAndSimplifyCopies)
{
    Mesh cube(MakeCube(true));
    Mesh other(MakeCube(false));
    EXPECT_EQ(TolvaxMeshUnion(cube, other, kIdentity.data()), nullptr);
    EXPECT_EQ(TolvaxMeshDifference(cube, other, kIdentity.data()), nullptr);
    // Both start out non-null, so the checks below show that the clip itself writes null into
    // them.
    TolvaxMesh* top = cube;
    TolvaxMesh* bottom = other;
    TolvaxMeshClip(cube, other, kIdentity.data(), &top, &bottom);
    EXPECT_EQ(top, nullptr);
    EXPECT_EQ(bottom, nullptr);
    // None of the three calls above may leave a file behind, unlike the intersection.
    EXPECT_TRUE(std::filesystem::is_empty(mDirectory));

    Mesh copy(TolvaxMeshSimplify(cube, 4, nullptr));
    ASSERT_NE(copy.Get(), nullptr);
    ASSERT_NE(copy.Get(), cube.Get());
    ASSERT_EQ(TolvaxMeshGetVertexCount(copy), TolvaxMeshGetVertexCount(cube));
    ASSERT_EQ(TolvaxMeshGetPointCount(copy), TolvaxMeshGetPointCount(cube));
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(copy), TolvaxMeshGetTotalFaceCount(cube));
    // Vertices are compared as four doubles each and points as twelve, value for value and in the
    // same order.
    EXPECT_TRUE(std::equal(TolvaxMeshGetVertexArray(copy), TolvaxMeshGetVertexArray(copy) + 4 * TolvaxMeshGetVertexCount(copy),
                           TolvaxMeshGetVertexArray(cube)));
    EXPECT_TRUE(std::equal(TolvaxMeshGetPointArray(copy), TolvaxMeshGetPointArray(copy) + 12 * TolvaxMeshGetPointCount(copy),
                           TolvaxMeshGetPointArray(cube)));
    EXPECT_DOUBLE_EQ(VolumeOf(copy), VolumeOf(cube));
}

TEST_F(MeshBoolean, SeparateMeshesAreWrittenUnchanged)
{
    Mesh a(MakeCube(true));
    Mesh b(MakeCube(false));
    // The turned cube reaches left to x = 3 - sin(0.3), about 2.70, well clear of the first cube,
    // which ends at x = 1.
    const std::array<float, 16> apart = Placement({0, 0, 1}, 0.3, {3, 0.5, 0});
    Intersect(a, b, apart);
    ASSERT_EQ(TolvaxMeshSaveOFF(a, "a.off"), 1);
    EXPECT_EQ(Read("xxxA0.off"), Read("a.off"));

    // The second file is written in the frame of the first mesh, so it has to match a moved copy
    // of b and not b itself.
    Mesh moved(TolvaxMeshCreateFromMesh(b));
    TolvaxMesApplyTransform(moved, apart.data());
    ASSERT_EQ(TolvaxMeshSaveOFF(moved, "b.off"), 1);
    EXPECT_EQ(Read("xxxB0.off"), Read("b.off"));
}

TEST_F(MeshBoolean, AnEmptyMeshCutsNothing)
{
    Mesh empty(TolvaxMeshCreate(nullptr));
    Mesh cube(MakeCube(true));
    Intersect(empty, cube, kIdentity);
    // An OFF file of an empty mesh: the header and counts of zero vertices, faces and edges.
    EXPECT_EQ(Read("xxxA0.off"), "OFF\n0 0 0\n");
    ASSERT_EQ(TolvaxMeshSaveOFF(cube, "cube.off"), 1);
    EXPECT_EQ(Read("xxxB0.off"), Read("cube.off"));
}

TEST_F(MeshBoolean, TheFaceTreeFollowsTheCut)
{
    Mesh a(MakeCube(true));
    Mesh b(MakeCube(false));
    ktMesh& meshA = Engine(a);
    ktMesh& meshB = Engine(b);
    // The trees take no matrix, so the mesh is moved by hand, and before the tree is built over
    // it.
    meshB.TransformForIntersection(ktMatrix(Placement({0, 0, 1}, 0.5, {0.55, 0.35, 0.3}).data()));
    ktMeshBoolean treeA(&meshA);
    ktMeshBoolean treeB(&meshB);
    // CutBy returns whether anything was cut. Further down the cube standing at x = 5 to 6 touches
    // nothing and gives false.
    ASSERT_TRUE(treeA.CutBy(treeB));
    Mesh far(MakeCube(false));
    Engine(far).TransformForIntersection(ktMatrix(Placement({0, 0, 1}, 0.0, {5, 0, 0}).data()));
    ktMeshBoolean treeFar(&Engine(far));
    EXPECT_FALSE(treeA.CutBy(treeFar));

    // One leaf per face, each naming a half-edge of its own loop, and an exact vertex per vertex
    // that the stored coordinates round.
    std::vector<ktMeshFaceTreeNode*> pending = {treeA.GetRoot()};
    std::vector<std::vector<int>> loops;
    // A depth-first walk with an explicit stack. The order of the leaves does not matter, since
    // the loops are sorted afterwards.
    while (!pending.empty())
    {
        ktMeshFaceTreeNode* node = pending.back();
        pending.pop_back();
        if (!node->IsLeaf())
        {
            pending.insert(pending.end(), {node->mLeft, node->mRight});
            continue;
        }
        ASSERT_GT(node->mFace->mFaceId, 0);
        loops.push_back(CanonicalFace(node->mFace));
    }
    // Sorting brings equal loops together, so std::unique finds any face named by two leaves,
    // whichever half-edge each one holds. With no duplicates and as many leaves as faces, leaves
    // and faces match one to one.
    std::sort(loops.begin(), loops.end());
    EXPECT_EQ(std::unique(loops.begin(), loops.end()), loops.end());
    EXPECT_EQ(int(loops.size()), TolvaxMeshGetTotalFaceCount(a));
    // The exact list has to grow with the mesh: vertices added by the cut need an entry at the
    // same index as their rounded copy.
    ASSERT_EQ(treeA.GetExactVertexCount(), meshA.GetVertexCount());
    for (int i = 0; i < meshA.GetVertexCount(); i++)
    {
        const ktExactVector& exact = treeA.GetExactVertex(i);
        EXPECT_NEAR(exact.x.ToDouble(), meshA.GetVertices()[i].mX, 1e-14);
        EXPECT_NEAR(exact.y.ToDouble(), meshA.GetVertices()[i].mY, 1e-14);
        EXPECT_NEAR(exact.z.ToDouble(), meshA.GetVertices()[i].mZ, 1e-14);
    }
}

TEST_F(MeshBoolean, TriangleThroughASquareCutsTheSquareAlongTheCrossing)
{
    // A square of side 4 at z = 0 and an upright triangle whose two slanted edges pierce it.
    Mesh square(MakeMesh({-2, -2, 0, 0, 2, -2, 0, 0, 2, 2, 0, 0, -2, 2, 0, 0}, {4}, {0, 1, 2, 3}));
    Mesh triangle(MakeMesh({-0.5f, 0.1f, -1, 0, 0.5f, 0.1f, -1, 0, 0, 0.4f, 1, 0}, {3}, {0, 1, 2}));
    Intersect(square, triangle, kIdentity);
    // The slanted edges run from (-0.5, 0.1, -1) and (0.5, 0.1, -1) to (0, 0.4, 1). They meet z =
    // 0 halfway, at x = -0.25 and 0.25 with y = 0.25.
    const Vec3 left = {-0.25, 0.25, 0}, right = {0.25, 0.25, 0};

    // More than five means that at least two vertices were added, one for each end of the
    // crossing.
    EXPECT_GT(TolvaxMeshGetVertexCount(*mCutA), 4 + 1);
    EXPECT_TRUE(HasVertexNear(*mCutA, left));
    EXPECT_TRUE(HasVertexNear(*mCutA, right));
    EXPECT_TRUE(HasEdgeNear(*mCutA, left, right));
    EXPECT_GT(TolvaxMeshGetTotalFaceCount(*mCutA), 1);
    EXPECT_TRUE(FacesAreSimplePolygons(*mCutA));
    EXPECT_NEAR(AreaOf(*mCutA), 16.0, 1e-4);

    // The square crosses the triangle's plane from one slanted edge to the other.
    EXPECT_EQ(TolvaxMeshGetVertexCount(*mCutB), 5);
    // The part above the square is a smaller triangle and the part below a quadrilateral.
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(*mCutB), 2);
    EXPECT_TRUE(HasEdgeNear(*mCutB, left, right));
    EXPECT_TRUE(FacesAreSimplePolygons(*mCutB));
    EXPECT_NEAR(AreaOf(*mCutB), AreaOf(triangle), 1e-4);
}

TEST_F(MeshBoolean, CoplanarFacesAreNotCut)
{
    Mesh a(MakeMesh({0, 0, 0, 0, 2, 0, 0, 0, 2, 2, 0, 0, 0, 2, 0, 0}, {4}, {0, 1, 2, 3}));
    Mesh b(MakeMesh({0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0}, {3}, {0, 1, 2}));
    // A turn about z with no shift along z keeps the triangle in the plane of the square, where
    // the two overlap.
    const std::array<float, 16> shifted = Placement({0, 0, 1}, 0.4, {1, 0.5, 0});
    Intersect(a, b, shifted);
    EXPECT_EQ(TolvaxMeshGetVertexCount(*mCutA), 4);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(*mCutA), 1);
    EXPECT_EQ(TolvaxMeshGetVertexCount(*mCutB), 3);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(*mCutB), 1);

    // Cubes that only touch along part of a side: nothing crosses, so nothing is cut.
    for (bool triangles : {false, true})
    {
        Mesh cube(MakeCube(triangles));
        // The second cube's side x = 0 lands on the first one's side x = 1 and covers 0.7 by 0.8
        // of it. One mesh serves as both operands, told apart only by the matrix.
        Intersect(cube, cube, Placement({0, 0, 1}, 0.0, {1, 0.3, 0.2}));
        EXPECT_EQ(TolvaxMeshGetVertexCount(*mCutA), 8);
        EXPECT_EQ(TolvaxMeshGetTotalFaceCount(*mCutA), TolvaxMeshGetTotalFaceCount(cube));
        EXPECT_EQ(TolvaxMeshGetVertexCount(*mCutB), 8);
        EXPECT_EQ(TolvaxMeshGetTotalFaceCount(*mCutB), TolvaxMeshGetTotalFaceCount(cube));
    }
}

TEST_F(MeshBoolean, CubeThroughCubeKeepsBothClosedAlongOneCurve)
{
    struct Case
    {
        bool triangles;
        Vec3 axis;
        double angle;
        Vec3 position;
    };
    // The component of the unit vector along (1, 1, 1), since Placement needs a unit axis.
    const double third = 1.0 / std::sqrt(3.0);
    const Case cases[] = {{true, {0, 0, 1}, 0.5, {0.55, 0.35, 0.3}},
                          {false, {third, third, third}, 0.7, {0.4, 0.45, 0.5}},
                          {true, {0.6, 0.0, 0.8}, 1.1, {0.3, 0.6, 0.45}},
                          // Aligned: the curve runs through the middles of the diagonals.
                          {true, {0, 0, 1}, 0.0, {0.5, 0.5, 0.5}},
                          {false, {0, 0, 1}, 0.0, {0.5, 0.5, 0.5}}};
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.angle);
        Mesh a(MakeCube(test.triangles));
        Mesh b(MakeCube(test.triangles));
        const std::array<float, 16> placement = Placement(test.axis, test.angle, test.position);
        Intersect(a, b, placement);
        for (TolvaxMesh* cut : {mCutA->Get(), mCutB->Get()})
        {
            EXPECT_EQ(TolvaxMeshIsOpenMesh(cut), 0);
            // The placements are rigid, so both cubes keep the volume 1 however they are cut.
            EXPECT_NEAR(VolumeOf(cut), 1.0, 1e-4);
            EXPECT_TRUE(FacesAreSimplePolygons(cut));
            EXPECT_GT(TolvaxMeshGetTotalFaceCount(cut), TolvaxMeshGetTotalFaceCount(a));
        }

        // Every new vertex lies on the other cube's surface: inside its box and on one of its sides.
        const auto onUnitCube = [](const Vec3& p)
        {
            // A point is on the surface when no coordinate leaves [0, 1] and at least one is 0 or
            // 1, within 1e-5.
            bool side = false;
            for (double c : p)
            {
                if (c < -1e-5 || c > 1 + 1e-5)
                    return false;
                side = side || std::fabs(c) < 1e-5 || std::fabs(c - 1) < 1e-5;
            }
            return side;
        };
        const double* va = TolvaxMeshGetVertexArray(*mCutA);
        // Starting at the old vertex count picks out the new vertices, which relies on the cut
        // mesh listing the original ones first. Those of A are carried into B's own frame, where B
        // is the unit cube.
        for (int i = TolvaxMeshGetVertexCount(a); i < TolvaxMeshGetVertexCount(*mCutA); i++)
            EXPECT_TRUE(onUnitCube(Untransform(placement, {va[4 * i], va[4 * i + 1], va[4 * i + 2]}))) << "vertex " << i << " of A";
        const double* vb = TolvaxMeshGetVertexArray(*mCutB);
        // The vertices of B are already in the frame of A, so they are tested as they are.
        for (int i = TolvaxMeshGetVertexCount(b); i < TolvaxMeshGetVertexCount(*mCutB); i++)
            EXPECT_TRUE(onUnitCube({vb[4 * i], vb[4 * i + 1], vb[4 * i + 2]})) << "vertex " << i << " of B";
        EXPECT_GT(TolvaxMeshGetVertexCount(*mCutA), TolvaxMeshGetVertexCount(a));
        EXPECT_GT(TolvaxMeshGetVertexCount(*mCutB), TolvaxMeshGetVertexCount(b));
    }
}

TEST_F(MeshBoolean, BarThroughAFaceCutsALoopInsideIt)
{
    // A thin bar pierces the cube's top and bottom quads without reaching their edges: each quad
    // is cut around a closed loop, which is joined to the quad's border to keep faces simple.
    Mesh cube(MakeCube(false));
    Mesh bar(MakeCube(false));
    // The third row is the bar's long axis: from z = -1 it rises by 3 to z = 2. Over its whole
    // length the bar stays within x 0.32 to 0.6 and y 0.4 to 0.71, clear of the cube's edges.
    const std::array<float, 16> thin = {0.2f, 0.02f, 0, 0, -0.03f, 0.25f, 0, 0, 0.05f, 0.04f, 3, 0, 0.35f, 0.4f, -1, 1};
    Intersect(cube, bar, thin);
    for (TolvaxMesh* cut : {mCutA->Get(), mCutB->Get()})
    {
        EXPECT_EQ(TolvaxMeshIsOpenMesh(cut), 0);
        EXPECT_TRUE(FacesAreSimplePolygons(cut));
    }
    EXPECT_NEAR(VolumeOf(*mCutA), 1.0, 1e-4);
    EXPECT_NEAR(VolumeOf(*mCutB), 3 * (0.2 * 0.25 + 0.02 * 0.03), 1e-4);   // the determinant of the bar's matrix
    // Top and bottom become three faces each: the loop's inside and the two halves around it.
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(*mCutA), 6 + 2 * 2);
    for (double z : {0.0, 1.0})
    {
        // The bar's height is z = 3t - 1 for its own coordinate t, so its edge at x = y = 0
        // pierces the bottom at t = 1/3 and the top at t = 2/3.
        const Vec3 corner = Transform(thin, {0, 0, (z + 1) / 3});
        EXPECT_TRUE(HasVertexNear(*mCutA, corner)) << "z " << z;
    }
}

namespace
{
/// The unit cube with every side cut into n by n quads sharing their corners.
TolvaxMesh* MakeGridCube(int n)
{
    std::vector<float> positions;
    std::vector<int> counts, indices;
    // Returns the index of a grid point, adding it on first use, so that neighbouring quads and
    // sides share vertices and the cube is closed. Exact comparison is enough because equal
    // integers divide to equal floats. The search is linear, which suits only small grids.
    const auto index = [&](int x, int y, int z)
    {
        for (size_t i = 0; i < positions.size() / 4; i++)
            if (positions[4 * i] == float(x) / float(n) && positions[4 * i + 1] == float(y) / float(n) && positions[4 * i + 2] == float(z) / float(n))
                return int(i);
        positions.insert(positions.end(), {float(x) / float(n), float(y) / float(n), float(z) / float(n), 0.0f});
        return int(positions.size() / 4 - 1);
    };
    for (int axis = 0; axis < 3; axis++)
        for (int side = 0; side < 2; side++)
            for (int i = 0; i < n; i++)
                for (int j = 0; j < n; j++)
                {
                    int quad[4];
                    // The offsets go counterclockwise around a cell in the plane of the two other
                    // axes, taken in cyclic order, as seen from the positive end of the axis.
                    const int du[4] = {0, 1, 1, 0}, dv[4] = {0, 0, 1, 1};
                    for (int k = 0; k < 4; k++)
                    {
                        int c[3];
                        c[axis] = side * n;
                        c[(axis + 1) % 3] = i + du[k];
                        c[(axis + 2) % 3] = j + dv[k];
                        quad[k] = index(c[0], c[1], c[2]);
                    }
                    counts.push_back(4);
                    // On the far side the counterclockwise order already faces outwards; on the
                    // near side it is reversed. Mixed directions would spoil the enclosed volume.
                    if (side == 1)
                        indices.insert(indices.end(), {quad[0], quad[1], quad[2], quad[3]});
                    else
                        indices.insert(indices.end(), {quad[0], quad[3], quad[2], quad[1]});
                }
    return MakeMesh(positions, counts, indices);
}
}

TEST_F(MeshBoolean, TwoBarsThroughOneFaceAreCutAroundBoth)
{
    // The two loops in the top and bottom quads lie side by side, so each one's joins along the
    // line through both would meet the other: the loops are joined to the border across it.
    Mesh cube(MakeCube(false));
    std::vector<float> positions;
    std::vector<int> counts, indices;
    for (float x : {0.2f, 0.6f})
    {
        // The index of this bar's first vertex, 0 and then 8. Both bars go into one mesh, so a
        // single intersection cuts the quads with both.
        const int base = int(positions.size() / 4);
        for (int k = 0; k < 8; k++)
        {
            const float* p = kCubePositions[k];
            // The bars span x 0.2 to 0.37 and 0.6 to 0.77 at the same y, 0.4 to 0.61, so they stay
            // apart and inside the cube's edges.
            positions.insert(positions.end(), {x + 0.15f * p[0] + 0.02f * p[2], 0.4f + 0.2f * p[1] + 0.01f * p[2], 3 * p[2] - 1, 0});
        }
        for (int f = 0; f < 6; f++)
        {
            counts.push_back(4);
            for (int k = 0; k < 4; k++)
                indices.push_back(base + kCubeFaces[4 * f + k]);
        }
    }
    Mesh bars(MakeMesh(positions, counts, indices));
    Intersect(cube, bars, kIdentity);
    EXPECT_EQ(TolvaxMeshIsOpenMesh(*mCutA), 0);
    EXPECT_TRUE(FacesAreSimplePolygons(*mCutA));
    EXPECT_NEAR(VolumeOf(*mCutA), 1.0, 1e-4);
    // Each loop adds two faces to its quad.
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(*mCutA), 6 + 4 * 2);
    EXPECT_EQ(TolvaxMeshIsOpenMesh(*mCutB), 0);
    EXPECT_NEAR(VolumeOf(*mCutB), VolumeOf(bars), 1e-4);
    // The planes z = 0 and z = 1 cut each bar's four long sides into three pieces, while its two
    // ends lie outside the cube and stay whole: 14 faces per bar, 28 in all.
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(*mCutB), 2 * (4 * 3 + 2));
}

TEST_F(MeshBoolean, RandomPlacementsKeepEveryCutSound)
{
    // Cubes of triangles, of quads and of finer quad grids through each other, thin bars whose
    // crossings may lie inside single faces, and a lone triangle whose crossings end inside faces.
    std::srand(7);
    // Uniform in [0, 1]. The seed repeats the run with one C library, while another may give other
    // placements. Adding or removing a draw shifts all the trials after it.
    const auto random = [] { return double(std::rand()) / RAND_MAX; };
    for (int i = 0; i < 120; i++)
    {
        SCOPED_TRACE(i);
        const int kind = i % 4;
        // Values in a braced list are evaluated left to right, so the three draws have a fixed
        // order.
        Vec3 axis = {random() - 0.5, random() - 0.5, random() - 0.5};
        const double length = std::sqrt(Dot(axis, axis));
        axis = {axis[0] / length, axis[1] / length, axis[2] / length};
        // Every tenth trial is not rotated, so that sides parallel to each other are covered as
        // well.
        const double angle = i % 10 == 0 ? 0.0 : 3 * random();
        std::array<float, 16> placement = Placement(axis, angle, {1.2 * random() - 0.1, 1.2 * random() - 0.1, 1.2 * random() - 0.1});
        double volumeB = 1.0;
        if (kind == 2)
        {
            // A bar through the middle: rows scaled, placed about the cube's centre.
            const double scale[3] = {0.05 + 0.4 * random(), 0.05 + 0.4 * random(), 2.5};
            // Row i is the image of axis i, so scaling whole rows stretches the bar along its own
            // axes. The translation is left alone here and replaced below.
            for (int row = 0; row < 3; row++)
                for (int k = 0; k < 3; k++)
                    placement[size_t(4 * row + k)] = float(placement[size_t(4 * row + k)] * scale[row]);
            const Vec3 front = {placement[0], placement[1], placement[2]}, up = {placement[4], placement[5], placement[6]};
            const Vec3 right = {placement[8], placement[9], placement[10]};
            // The triple product of the rows is the determinant, and so the volume of the
            // transformed unit cube. Scales of 0.2, 0.1 and 2.5 would give 0.05.
            volumeB = Dot(front, Cross(up, right));
            // The bar's own centre (0.5, 0.5, 0.5) maps to half the sum of the rows plus the
            // translation, which this sets to the cube's centre.
            for (int k = 0; k < 3; k++)
                placement[size_t(12 + k)] = float(0.5 - 0.5 * (front[size_t(k)] + up[size_t(k)] + right[size_t(k)]));
        }
        // The kind uses the two lowest bits of i, so bits 4 and 8 choose between triangles and
        // quads independently of it.
        Mesh a(kind == 1 ? MakeGridCube(3 + i % 3) : MakeCube((i & 4) != 0));
        Mesh b(kind == 3 ? MakeMesh({-1, -1, 0.3f, 0, 2, -0.5f, 0.5f, 0, 0.2f, 2, 0.6f, 0}, {3}, {0, 1, 2})
               : kind == 1 ? MakeGridCube(2 + i % 4) : MakeCube((i & 8) != 0));
        Intersect(a, b, placement);
        EXPECT_EQ(TolvaxMeshIsOpenMesh(*mCutA), 0);
        EXPECT_NEAR(VolumeOf(*mCutA), 1.0, 1e-4);
        EXPECT_TRUE(FacesAreSimplePolygons(*mCutA));
        EXPECT_TRUE(FacesAreSimplePolygons(*mCutB));
        if (kind == 3)
        {
            // A lone triangle is open and encloses nothing, so its area is compared instead. Its
            // placement is rigid, so the area before the move is the right measure.
            EXPECT_NEAR(AreaOf(*mCutB), AreaOf(b), 1e-4);
            continue;
        }
        EXPECT_EQ(TolvaxMeshIsOpenMesh(*mCutB), 0);
        EXPECT_NEAR(VolumeOf(*mCutB), volumeB, 1e-4);
    }
}
