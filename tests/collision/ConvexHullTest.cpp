/*
 * Builds convex hulls through the C API and checks the polyhedron, mass, ray casts, cache sharing
 * and stream records that come out, then checks the oriented box fitted to an edge graph. Test
 * points go through Hull, which returns an instance handle, and Shape looks behind that handle at
 * the hull itself, so a test can compare the API's answers with the internal half-edges.
 * ExpectClosedConvexPolyhedron holds the geometric rules shared by several tests. The stream tests
 * rely on the record layout counted from kHullFieldsAt, so a change of layout has to be carried
 * into their offsets. Each test makes its own world or allocator first, because locals are
 * destroyed in reverse order and the handles must go before it.
 */
#include "tests/support/HostHandles.h"
#include "api/ktApiWorld.h"
#include "collision/ktCollisionConvexHull.h"
#include "collision/ktCollisionInstance.h"
#include "core/ktEdgeGraph.h"
#include "core/ktHull3d.h"
#include "core/ktOrientedBox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace
{
// Where the hull's own fields start in an instance record: the instance block, then the shape's root block.
constexpr size_t kHullFieldsAt = 184 + 92;

// Three packed floats: Hull passes the address of the first x with sizeof(Point) as the stride, so
// a further member would change the stride the hull tests use.
struct Point
{
    float x, y, z;
};

// Bits 0, 1 and 2 of the index choose the sign of x, y and z, so corner 5 (binary 101) is (+hx,
// -hy, +hz) about the centre. The quads of the edge graph test name corners by this numbering, so
// the order must not change.
std::vector<Point> BoxCorners(float hx, float hy, float hz, float cx = 0, float cy = 0, float cz = 0)
{
    std::vector<Point> corners;
    for (int i = 0; i < 8; i++)
        corners.push_back({cx + (i & 1 ? hx : -hx), cy + (i & 2 ? hy : -hy), cz + (i & 4 ? hz : -hz)});
    return corners;
}

// Three independent normal values have no preferred direction, so scaling them to length 1 spreads
// the points evenly over the sphere. Triples too short to divide by reliably are drawn again,
// which is why the loop runs on the size reached and not on a counter. The same seed repeats the
// cloud with the same standard library, but normal_distribution may give other values with another
// one.
std::vector<Point> PointsOnSphere(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> normal;
    std::vector<Point> points;
    while (int(points.size()) < count)
    {
        const float x = normal(random), y = normal(random), z = normal(random);
        const float length = std::sqrt(x * x + y * y + z * z);
        if (length > 1e-3f)
            points.push_back({x / length, y / length, z / length});
    }
    return points;
}

// The caller owns the handle and normally wraps it in Collision; only calls expected to be refused
// are compared with nullptr directly. The list must not be empty, since its first element is
// addressed. User ID 7 is what the info and ray cast tests later expect back.
TolvaxCollision* Hull(const TolvaxWorld* world, const std::vector<Point>& points, float tolerance = 0.0f)
{
    return TolvaxCreateConvexHull(world, int(points.size()), &points[0].x, int(sizeof(Point)), tolerance, 7, nullptr);
}

TolvaxCollisionInfoRecord Info(const TolvaxCollision* collision)
{
    TolvaxCollisionInfoRecord info;
    TolvaxCollisionGetInfo(collision, &info);
    return info;
}

// Several handles can lead to the same shape, so comparing the addresses of two results tells
// whether the cache shared it. A failed kind check is only reported and the cast still happens, so
// pass hull instances only.
const ktCollisionConvexHull& Shape(const TolvaxCollision* collision)
{
    const ktCollision* shape = reinterpret_cast<const ktCollisionInstance*>(collision)->GetChild();
    EXPECT_TRUE(shape->HasKind(kKindConvexHull));
    return *static_cast<const ktCollisionConvexHull*>(shape);
}

// The count covers the whole world, so tests compare it before and after a step instead of with a
// fixed number.
int CachedShapes(const TolvaxWorld* world)
{
    return ktApiWorld::FromHandle(world)->GetCachedShapeCount();
}

// Comparing two results is strict: the faces must come in the same order and each must start at
// the same vertex.
std::vector<std::vector<int>> Faces(const TolvaxCollision* collision)
{
    std::vector<std::vector<int>> faces;
    const int count = Info(collision).parameters.ints[2];
    for (int f = 0; f < count; f++)
    {
        // The buffer is made as large as a polyhedron may get before the call, then cut to the
        // number of indices the call reports.
        std::vector<int> indices(ktCollisionConvex::kMaxPolyhedronSize);
        indices.resize(size_t(TolvaxConvexHullGetFaceIndices(collision, f, indices.data())));
        faces.push_back(indices);
    }
    return faces;
}

/// The polyhedron rules every hull keeps: closed twin and loop links, every vertex on some
/// half-edge, V - E/2 + F = 2, faces planar (within the given distance) and convex, turning
/// counter-clockwise seen from outside.
void ExpectClosedConvexPolyhedron(const ktCollisionConvexHull& hull, float planarity = 1e-5f)
{
    const ktVector* v = hull.GetVertices();
    const ktConvexHalfEdge* edges = hull.GetEdges();
    const int edgeCount = hull.GetEdgeCount();
    // The limits are asserted first, and a failed ASSERT leaves this function only: the calling
    // test goes on.
    ASSERT_LE(edgeCount, ktCollisionConvex::kMaxPolyhedronSize);
    ASSERT_LE(hull.GetVertexCount(), ktCollisionConvex::kMaxPolyhedronSize);
    std::set<int> used;
    for (int i = 0; i < edgeCount; i++)
    {
        const ktConvexHalfEdge& e = edges[i];
        // A twin runs along the same edge the other way, so the next half-edge in the loop must
        // start at the vertex where the twin starts. These are assertions because the face walk
        // below follows the same links.
        ASSERT_EQ(e.mTwin->mTwin, &e);
        ASSERT_EQ(e.mNext->mPrev, &e);
        ASSERT_EQ(e.mNext->mVertex, e.mTwin->mVertex);
        used.insert(e.mVertex);
    }
    EXPECT_EQ(int(used.size()), hull.GetVertexCount());
    // For a cube this is 8 - 24 / 2 + 6 = 2; each edge is stored as two half-edges, hence the
    // division.
    EXPECT_EQ(hull.GetVertexCount() - edgeCount / 2 + hull.GetFaceCount(), 2)
        << hull.GetVertexCount() << " vertices, " << edgeCount / 2 << " edges, " << hull.GetFaceCount() << " faces";

    // The mean of the vertices lies inside a convex solid, so an outward normal has a positive dot
    // product with the step from it to a point of the face.
    ktVector centre(0, 0, 0, 0);
    for (int i = 0; i < hull.GetVertexCount(); i++)
        centre += v[i] * (1.0f / float(hull.GetVertexCount()));
    // Counts over all faces together. At the end it must equal the half-edge count, which shows
    // that the face loops cover the half-edges without sharing or missing one.
    int loopEdges = 0;
    for (int f = 0; f < hull.GetFaceCount(); f++)
    {
        const ktConvexHalfEdge* first = hull.GetFace(f);
        // The first three corners define the plane that the rest of the face is measured against.
        const ktVector a = v[first->mVertex], b = v[first->mNext->mVertex], c = v[first->mNext->mNext->mVertex];
        const ktVector normal = (b - a).Cross(c - a).Normalize();
        EXPECT_GT(normal.Dot(a - centre), 0.0f) << "face " << f << " faces inward";
        const ktConvexHalfEdge* e = first;
        do
        {
            const ktVector p = v[e->mPrev->mVertex], q = v[e->mVertex], r = v[e->mNext->mVertex];
            EXPECT_NEAR(normal.Dot(q - a), 0.0f, planarity) << "face " << f << " is not planar";
            // At each corner the turn from the incoming to the outgoing edge must point along the
            // face normal; a straight or backward corner gives zero or less and fails.
            EXPECT_GT((q - p).Cross(r - q).Dot(normal), 0.0f) << "face " << f << " is not convex";
            loopEdges++;
            // The running total also bounds the walk: a loop that never returns to its first
            // half-edge stops once the total passes edgeCount, and the final comparison then fails
            // instead of the test hanging.
            e = e->mNext;
        } while (e != first && loopEdges <= edgeCount);
    }
    EXPECT_EQ(loopEdges, edgeCount);
}

/// The box's half extents to 1/1000, in any axis order.
std::multiset<float> RoundedExtents(const ktOrientedBox& inBox)
{
    // A multiset sorts the values, which removes the axis order, yet keeps equal extents apart.
    // Rounding makes exact comparison possible: 1.00004 becomes 1000 / 1000 = 1.
    std::multiset<float> extents;
    for (int i = 0; i < 3; i++)
        extents.insert(std::round(inBox.GetHalfExtents()[i] * 1000.0f) / 1000.0f);
    return extents;
}

// Adds one polygon's area to the float behind userData, which the caller must set to zero first.
// The polygon is split into a fan from its first vertex and half the length of the summed cross
// products is its area. For a square of side 2 the two triangles give 4 + 4, and half of 8 is 4.
void AddArea(void* userData, int vertexCount, const float* v, int)
{
    ktVector sum(0, 0, 0, 0);
    const ktVector p0(v[0], v[1], v[2], 0);
    for (int i = 2; i < vertexCount; i++)
        sum += (ktVector(v[3 * i - 3], v[3 * i - 2], v[3 * i - 1], 0) - p0).Cross(ktVector(v[3 * i], v[3 * i + 1], v[3 * i + 2], 0) - p0);
    *static_cast<float*>(userData) += 0.5f * sum.Length();
}
}

TEST(ConvexHullShape, CubeCornersGiveEightVerticesAndSixSquareFaces)
{
    World world;
    Collision cube(Hull(world, BoxCorners(1, 1, 1)));
    ASSERT_TRUE(cube.Get());
    EXPECT_EQ(TolvaxCollisionGetType(cube), 8);
    const TolvaxCollisionInfoRecord info = Info(cube);
    EXPECT_EQ(info.collisionType, 8);
    EXPECT_EQ(info.userId, 7);
    EXPECT_EQ(info.parameters.ints[0], 8);
    EXPECT_EQ(info.parameters.ints[1], 16);
    EXPECT_EQ(info.parameters.ints[2], 6);
    const ktVector* vertices;
    // The pointer is stored across the integer slots from ints[3] on, so it is copied out bytewise
    // instead of being read through a cast. It must be the shape's own array, not a copy.
    std::memcpy(&vertices, &info.parameters.ints[3], sizeof(vertices));
    EXPECT_EQ(vertices, Shape(cube).GetVertices());

    // Six faces of four half-edges each.
    EXPECT_EQ(Shape(cube).GetEdgeCount(), 24);
    ExpectClosedConvexPolyhedron(Shape(cube));
    std::set<int> axesSeen;
    for (const std::vector<int>& face : Faces(cube))
    {
        ASSERT_EQ(face.size(), 4u);
        // The four corners of a face share one coordinate at +-1.
        for (int axis = 0; axis < 3; axis++)
        {
            // Exact comparison is enough here, since the cube's coordinates are all +1 or -1.
            bool shared = true;
            for (int index : face)
                shared = shared && vertices[index][axis] == vertices[face[0]][axis];
            // Each side of the cube gets its own key from 0 to 5: the face z = 1 gives 2 * 2 + 1 =
            // 5. Six different keys therefore mean that no side is missing or found twice.
            if (shared)
                axesSeen.insert(axis * 2 + (vertices[face[0]][axis] > 0));
        }
    }
    EXPECT_EQ(axesSeen.size(), 6u);

    // Valid face numbers are 0 to 5. One past the end, a negative number and a shape that is not a
    // hull all give zero indices.
    int indices[8];
    EXPECT_EQ(TolvaxConvexHullGetFaceIndices(cube, 6, indices), 0);
    EXPECT_EQ(TolvaxConvexHullGetFaceIndices(cube, -1, indices), 0);
    Collision box(TolvaxCreateBox(world, 2, 2, 2, 0, nullptr));
    EXPECT_EQ(TolvaxConvexHullGetFaceIndices(box, 0, indices), 0);

    float area = 0.0f;
    // Six faces of 2 x 2 add up to 24.
    TolvaxCollisionForEachPolygonDo(cube, nullptr, AddArea, &area);
    EXPECT_NEAR(area, 24.0f, 1e-4f);
}

TEST(ConvexHullShape, MassMatchesTheBoxOfTheSameCorners)
{
    World world;
    // Half extents and centre are both 0.5, so this cube spans 0 to 1 on each axis and its volume
    // does not depend on being centred at the origin.
    Collision unit(Hull(world, BoxCorners(0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f)));
    ASSERT_TRUE(unit.Get());
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(unit), 1.0f, 1e-5f);

    Collision cube(Hull(world, BoxCorners(1, 1, 1)));
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(cube), 8.0f, 1e-4f);
    float inertia[3], origin[3];
    TolvaxConvexCollisionCalculateInertialMatrix(cube, inertia, origin);
    for (int i = 0; i < 3; i++)
    {
        // The inertia is per unit of mass: (2 * 2 + 2 * 2) / 12 = 2/3 for a side of 2, not
        // multiplied by the volume of 8.
        EXPECT_NEAR(inertia[i], 2.0f / 3.0f, 1e-5f);
        EXPECT_NEAR(origin[i], 0.0f, 1e-6f);
    }

    // A box moved off the origin: the hull's inertia about the offset frame is the box's.
    const float offset[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, -1, 2, 1};
    // BoxCorners takes half extents while TolvaxCreateBox takes full sizes, so (1, 2, 3) here
    // matches (2, 4, 6) there, with a volume of 48.
    const std::vector<Point> corners = BoxCorners(1, 2, 3);
    Collision hull(TolvaxCreateConvexHull(world, 8, &corners[0].x, int(sizeof(Point)), 0.0f, 0, offset));
    Collision box(TolvaxCreateBox(world, 2, 4, 6, 0, offset));
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(hull), 48.0f, 1e-3f);
    float hullInertia[3], hullOrigin[3], boxInertia[3], boxOrigin[3];
    TolvaxConvexCollisionCalculateInertialMatrix(hull, hullInertia, hullOrigin);
    TolvaxConvexCollisionCalculateInertialMatrix(box, boxInertia, boxOrigin);
    for (int i = 0; i < 3; i++)
    {
        // The tolerance is a thousandth of the expected value, as the three moments differ in
        // size.
        EXPECT_NEAR(hullInertia[i], boxInertia[i], 1e-3f * boxInertia[i]);
        EXPECT_NEAR(hullOrigin[i], boxOrigin[i], 1e-5f);
    }
}

TEST(ConvexHullShape, RayCastsClipAgainstTheFaces)
{
    World world;
    Collision cube(Hull(world, BoxCorners(1, 1, 1)));
    struct Ray
    {
        Point p0, p1;
        float fraction;
        Point normal;
    };
    // The fraction is measured along p0 to p1: from z = 5 to z = -5 the face z = 1 is reached
    // after 4 of 10 units, hence 0.4. A miss is reported as 1.2, beyond the end of the segment,
    // and a ray starting inside counts as a miss.
    const Ray rays[] = {
        {{0, 0, 5}, {0, 0, -5}, 0.4f, {0, 0, 1}},
        {{-3, 0.5f, 0.5f}, {3, 0.5f, 0.5f}, 1.0f / 3.0f, {-1, 0, 0}},
        {{0.2f, -2, 0}, {0.2f, 2, 0}, 0.25f, {0, -1, 0}},
        {{2, 2, 0}, {0, 0, 0}, 0.5f, {1, 0, 0}},    // enters through the edge x = y = 1
        {{0, 0, 0}, {0, 0, 5}, 1.2f, {}},          // starts inside
        {{0, 0, 5}, {0, 0, 2}, 1.2f, {}},          // stops short
        {{0, 1.5f, 5}, {0, 1.5f, -5}, 1.2f, {}},    // passes beside
    };
    for (const Ray& ray : rays)
    {
        // Start values that no hit would give, so a normal or attribute left unwritten fails the
        // checks below.
        float normal[3] = {9, 9, 9};
        long long attribute = -1;
        const float t = TolvaxCollisionRayCast(cube, &ray.p0.x, &ray.p1.x, normal, &attribute);
        EXPECT_NEAR(t, ray.fraction, 1e-5f);
        // For a miss only the fraction is checked; normal and attribute are left out of the
        // comparison.
        if (ray.fraction > 1.0f)
            continue;
        EXPECT_EQ(attribute, 7);
        const float dot = normal[0] * ray.normal.x + normal[1] * ray.normal.y + normal[2] * ray.normal.z;
        EXPECT_NEAR(std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]), 1.0f, 1e-5f);
        // The ray starting at x = 2 enters through an edge, where the normal of either adjoining
        // face is a fair answer, so only its unit length is checked.
        if (ray.p0.x != 2)
        {
            EXPECT_NEAR(dot, 1.0f, 1e-5f);
        }
    }
}

TEST(ConvexHullShape, FlatInputIsThickenedAndCollinearInputRefused)
{
    World world;
    const std::vector<Point> square = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    Collision slab(Hull(world, square));
    ASSERT_TRUE(slab.Get());
    // The flat square gains a second layer: four corners on each side and six faces, the same
    // make-up as a box.
    EXPECT_EQ(Info(slab).parameters.ints[0], 8);
    EXPECT_EQ(Info(slab).parameters.ints[2], 6);
    for (float side : {1.0f, -1.0f})
    {
        const float dir[3] = {0, 0, side};
        float vertex[3];
        TolvaxCollisionSupportVertex(slab, dir, vertex);
        EXPECT_NEAR(vertex[2], 0.05f * side, 1e-6f);
    }
    // The slab is 2 x 2 and reaches 0.05 to both sides, so its volume is 4 * 0.1 = 0.4.
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(slab), 0.4f, 1e-5f);

    // Taken while the slab is alive and before the refused inputs, so the last check shows that
    // none of them left a shape in the cache.
    const int cached = CachedShapes(world);
    const std::vector<Point> line = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {-3, -3, -3}, {0.5f, 0.5f, 0.5f}};
    EXPECT_EQ(Hull(world, line), nullptr);
    const std::vector<Point> one = {{1, 2, 3}};
    EXPECT_EQ(Hull(world, one), nullptr);
    EXPECT_EQ(TolvaxCreateConvexHull(world, 0, &square[0].x, 12, 0.0f, 0, nullptr), nullptr);
    // A stride of 8 bytes cannot hold three floats, and the next call tries a negative one.
    EXPECT_EQ(TolvaxCreateConvexHull(world, 4, &square[0].x, 8, 0.0f, 0, nullptr), nullptr);
    EXPECT_EQ(TolvaxCreateConvexHull(world, 4, &square[0].x, -12, 0.0f, 0, nullptr), nullptr);
    std::vector<Point> broken = BoxCorners(1, 1, 1);
    broken[3].y = std::nanf("");
    EXPECT_EQ(Hull(world, broken), nullptr);
    EXPECT_EQ(CachedShapes(world), cached);
}

TEST(ConvexHullShape, NearlyFlatInputIsThickenedRatherThanMergedIntoTwoFaces)
{
    // Five corners of a pentagon within 1.2 mm of a plane: the hull's two sides each merge into
    // one face, which would leave a closed shape of no volume whose record does not read back.
    World world;
    const std::vector<Point> pentagon = {{2.08486342f, 0.000130830595f, 0.707175255f},
                                         {0.939670026f, 0.00068302569f, -1.05650103f},
                                         {-1.96864629f, -0.000551165896f, -1.532341f},
                                         {2.11252403f, 0.000314189121f, 0.202932373f},
                                         {-1.84515321f, -0.000595913269f, 1.86836219f}};
    Collision plate(Hull(world, pentagon));
    ASSERT_TRUE(plate.Get());
    // A closed solid with flat faces needs at least four of them.
    EXPECT_GE(Info(plate).parameters.ints[2], 4) << "faces";
    // The faces merged over the input's own unevenness stay within a few millimetres of a plane.
    ExpectClosedConvexPolyhedron(Shape(plate), 5e-3f);
    // Thickened by 0.05 on both sides: its volume is its area (about 9.4) times 0.1.
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(plate), 0.94f, 0.05f);
    float inertia[3], origin[3];
    TolvaxConvexCollisionCalculateInertialMatrix(plate, inertia, origin);
    // A plate with no volume would not give three positive moments.
    for (float value : inertia)
        EXPECT_GT(value, 0.0f);
    ByteStream stream = Serialized(world, plate);
    Collision read(ReadBack(world, stream));
    ASSERT_TRUE(read.Get());
    EXPECT_EQ(Faces(read), Faces(plate));
}

TEST(ConvexHullShape, StrideIsRoundedDownToWholeFloats)
{
    World world;
    // The fourth float is padding. Its value of 99 lies far outside the cube, so reading it as a
    // coordinate would change the hull.
    std::vector<float> padded;
    for (const Point& p : BoxCorners(1, 1, 1))
        padded.insert(padded.end(), {p.x, p.y, p.z, 99.0f});
    Collision wide(TolvaxCreateConvexHull(world, 8, padded.data(), 16, 0.0f, 0, nullptr));
    // 19 bytes hold four whole floats, so the stride becomes 16. The same address as for the wide
    // input shows that the cache compares the points after this rounding.
    Collision odd(TolvaxCreateConvexHull(world, 8, padded.data(), 19, 0.0f, 0, nullptr));
    ASSERT_TRUE(wide.Get() && odd.Get());
    EXPECT_EQ(Info(wide).parameters.ints[0], 8);
    EXPECT_EQ(&Shape(wide), &Shape(odd));
}

TEST(ConvexHullShape, SliversAndCoplanarPointsLeaveTheCube)
{
    World world;
    std::vector<Point> points = BoxCorners(1, 1, 1);
    points.push_back({0.0f, 1.0000002f, 0.9999999f});    // a sliver beside the edge y = z = 1
    points.push_back({0.3f, -0.2f, 1.0f});                     // inside the face z = 1
    points.push_back({1.0f, 1.0f, 0.25f});                      // on the edge x = y = 1
    points.push_back({0.1f, 0.2f, -0.3f});                      // inside
    std::vector<double> raw;
    for (const Point& p : points)
        raw.insert(raw.end(), {double(p.x), double(p.y), double(p.z)});
    ktMemoryAllocator allocator;
    const ktHull3d triangles(&allocator, raw.data(), 3 * int(sizeof(double)), int(points.size()), 0.0);
    // Makes sure the input really contains the difficult case: the raw hull has the 8 corners and
    // the sliver's tip, while the points on a face, on an edge and inside are already gone. The
    // checks after it then show that the shape drops the ninth.
    ASSERT_EQ(triangles.GetVertexCount(), 9) << "the raw hull keeps the sliver's corner";
    Collision hull(Hull(world, points));
    ASSERT_TRUE(hull.Get());
    EXPECT_EQ(Info(hull).parameters.ints[0], 8);
    EXPECT_EQ(Info(hull).parameters.ints[2], 6);
    EXPECT_EQ(Shape(hull).GetEdgeCount(), 24);
    ExpectClosedConvexPolyhedron(Shape(hull));
}

TEST(ConvexHullShape, SharedByPointsAndTolerance)
{
    World world;
    const std::vector<Point> points = PointsOnSphere(200, 5);
    Collision exact(Hull(world, points, 0.0f));
    Collision exactAgain(Hull(world, points, 0.0f));
    Collision rough(Hull(world, points, 0.1f));
    // A tolerance of 1 is clamped to 0.125, so this input and the next lead to one shared shape.
    Collision clamped(Hull(world, points, 1.0f));
    Collision limit(Hull(world, points, 0.125f));
    ASSERT_TRUE(exact.Get() && rough.Get() && clamped.Get());
    EXPECT_EQ(&Shape(exact), &Shape(exactAgain));
    EXPECT_NE(&Shape(exact), &Shape(rough));
    EXPECT_EQ(&Shape(clamped), &Shape(limit));
    EXPECT_GT(Shape(exact).GetVertexCount(), Shape(rough).GetVertexCount());

    // Another cloud is another shape; releasing every instance empties the cache.
    std::vector<Point> moved = points;
    // Moving one of 200 points by a hundredth is enough to make a different shape.
    moved[17].x += 0.01f;
    Collision other(Hull(world, moved, 0.0f));
    EXPECT_NE(&Shape(other), &Shape(exact));
    // Counted while other is alive. It is the only user of its shape, so releasing it lowers the
    // count by exactly one.
    const int cached = CachedShapes(world);
    other.Reset();
    EXPECT_EQ(CachedShapes(world), cached - 1);
}

TEST(ConvexHullShape, DenseSphereStaysWithinThePolyhedronLimits)
{
    World world;
    const std::vector<Point> points = PointsOnSphere(2000, 11);
    Collision sphere(Hull(world, points));
    ASSERT_TRUE(sphere.Get());
    const ktCollisionConvexHull& hull = Shape(sphere);
    EXPECT_LE(hull.GetVertexCount(), ktCollisionConvexHull::kMaxHullVertices);
    // A lower bound as well, so that a hull simplified far too much does not pass.
    EXPECT_GT(hull.GetVertexCount(), 200);
    // Triangles within half a degree of each other merge, so faces bend by up to about that.
    ExpectClosedConvexPolyhedron(hull, 5e-3f);
    // The vertices are input points, and the hull fills most of the ball.
    std::set<std::tuple<float, float, float>> inputs;
    // The lookup is exact, so hull vertices must keep the input's coordinates unchanged, with no
    // averaging or rounding.
    for (const Point& p : points)
        inputs.insert({p.x, p.y, p.z});
    for (int i = 0; i < hull.GetVertexCount(); i++)
        EXPECT_TRUE(inputs.count({hull.GetVertices()[i].x, hull.GetVertices()[i].y, hull.GetVertices()[i].z}));
    const float ball = 4.0f / 3.0f * 3.14159265f;
    // A polyhedron with its corners on the sphere lies inside the ball, so its volume must stay
    // below the ball's.
    EXPECT_LT(TolvaxConvexCollisionCalculateVolume(sphere), ball);
    EXPECT_GT(TolvaxConvexCollisionCalculateVolume(sphere), 0.95f * ball);
    // More than 16 faces: the convex base casts the ray.
    const float p0[3] = {0, 0, 3}, p1[3] = {0, 0, -3};
    float normal[3];
    // The sphere's top at z = 1 is 2 of 6 units along the ray. The faces lie slightly inside the
    // sphere, and the tolerance of 0.01 allows 0.06 units for that.
    EXPECT_NEAR(TolvaxCollisionRayCast(sphere, p0, p1, normal, nullptr), 1.0f / 3.0f, 0.01f);
    EXPECT_GT(normal[2], 0.95f);

    // Their stream records read back within the limits too.
    ByteStream stream;
    TolvaxCollisionSerialize(world, sphere, ByteStream::Write, &stream);
    Collision read(TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &stream));
    ASSERT_TRUE(read.Get());
    EXPECT_EQ(Faces(read), Faces(sphere));
}

TEST(ConvexHullStream, RoundTripKeepsTheHull)
{
    World world;
    Collision cube(Hull(world, BoxCorners(1, 1, 1)));
    ByteStream stream;
    TolvaxCollisionSerialize(world, cube, ByteStream::Write, &stream);
    // The 276 bytes before the hull's fields, 16 for four words, 8 vertices of 16, 24 half-edges
    // of 16, 6 faces of 4 and the 8-byte end marker: 276 + 16 + 128 + 384 + 24 + 8 = 836.
    EXPECT_EQ(stream.bytes.size(), 836u);
    int32_t words[4];
    std::memcpy(words, &stream.bytes[kHullFieldsAt], sizeof(words));
    // Only the low 16 bits are compared with the vertex count; the second word must repeat the
    // first in full.
    EXPECT_EQ(words[0] & 0xFFFF, 8);
    EXPECT_EQ(words[1], words[0]);
    EXPECT_EQ(words[2], 6);
    // Half-edge count in the low half, vertex count in the high half: 24 + 8 * 65536 = 524312.
    EXPECT_EQ(words[3], 24 | (8 << 16));

    Collision read(TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &stream));
    ASSERT_TRUE(read.Get());
    EXPECT_EQ(TolvaxCollisionGetType(read), 8);
    EXPECT_EQ(Info(read).parameters.ints[2], 6);
    EXPECT_EQ(Faces(read), Faces(cube));
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(Shape(read).GetVertices()[i], Shape(cube).GetVertices()[i]);
    EXPECT_NEAR(TolvaxConvexCollisionCalculateVolume(read), 8.0f, 1e-4f);
    const float p0[3] = {0, 0, 5}, p1[3] = {0, 0, -5};
    float normal[3];
    EXPECT_NEAR(TolvaxCollisionRayCast(read, p0, p1, normal, nullptr), 0.4f, 1e-5f);

    ByteStream again;
    TolvaxCollisionSerialize(world, read, ByteStream::Write, &again);
    EXPECT_EQ(again.bytes, stream.bytes);
}

TEST(ConvexHullStream, CorruptRecordsReadAsNull)
{
    World world;
    Collision cube(Hull(world, BoxCorners(1, 1, 1)));
    ByteStream good;
    TolvaxCollisionSerialize(world, cube, ByteStream::Write, &good);
    const size_t vertexWords = kHullFieldsAt, faceCount = kHullFieldsAt + 8, counts = kHullFieldsAt + 12;
    // For the cube the half-edges start at byte 420 and the face table at 804. A half-edge is four
    // words, vertex, twin, next and previous, which is why the changes below use edges + 0, 4, 8
    // and 12.
    const size_t edges = kHullFieldsAt + 16 + 16 * 8, faces = edges + 16 * 24;
    struct Change
    {
        const char* what;
        size_t at;
        int32_t value;
    };
    // Each entry replaces one 32-bit word of a valid record, so a refusal comes from that word
    // alone. Some values are in range but contradict the rest, such as a twin that does not point
    // back.
    const Change changes[] = {
        {"vertex count 0", vertexWords, 0},
        {"vertex count beyond the limit", vertexWords, 4000},
        {"second vertex word differs", vertexWords + 4, 9},
        {"face count too large", faceCount, 100},
        {"face count negative", faceCount, -6},
        {"half-edge count odd", counts, 23 | (8 << 16)},
        {"half-edge count beyond the record", counts, 2048 | (8 << 16)},
        {"vertex count of the counts word differs", counts, 24 | (7 << 16)},
        {"vertex index out of range", edges, 8},
        {"twin out of range", edges + 4, 24},
        {"twin not paired", edges + 4, 2},
        {"next out of range", edges + 8, -1},
        {"next breaks the loop", edges + 8, 0},
        {"previous out of range", edges + 12, 99},
        {"face edge out of range", faces, 24},
        {"face named twice", faces + 4, 0},
        {"vertex not a number", kHullFieldsAt + 16, 0x7FC00000},
    };
    for (const Change& change : changes)
    {
        // A fresh copy each time keeps one change from hiding the next.
        ByteStream stream = good;
        std::memcpy(&stream.bytes[change.at], &change.value, 4);
        stream.readAt = 0;
        EXPECT_EQ(TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &stream), nullptr) << change.what;
    }
    // A second face named twice while another is left out.
    {
        ByteStream stream = good;
        std::memcpy(&stream.bytes[faces + 8], &stream.bytes[faces + 4], 4);
        EXPECT_EQ(TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &stream), nullptr);
    }
    // The cuts fall in different sections: nothing at all, just before the hull's fields (276),
    // one byte short of its four words (291), within the half-edges (520), within the face table
    // (812) and halfway through the end marker (832).
    for (size_t length : {size_t(0), kHullFieldsAt, kHullFieldsAt + 15, edges + 100, faces + 8, good.bytes.size() - 4})
    {
        ByteStream stream = good;
        stream.bytes.resize(length);
        EXPECT_EQ(TolvaxCreateCollisionFromSerialization(world, ByteStream::Read, &stream), nullptr) << length;
    }
}

TEST(EdgeGraphBox, FitsTheHullOfTheGraphsVertices)
{
    ktMemoryAllocator allocator;
    // A 2 x 4 x 6 box centred at (1, 2, 3), as six quads.
    std::vector<double> vertices;
    for (const Point& p : BoxCorners(1, 2, 3, 1, 2, 3))
        vertices.insert(vertices.end(), {double(p.x), double(p.y), double(p.z)});
    // Corner numbers follow BoxCorners, so the first quad holds the four corners with the z bit
    // clear. The quads turn counter-clockwise seen from outside, so two neighbours run along their
    // common edge in opposite directions: 0 to 2 in the first, 2 to 0 in the fifth.
    const int32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    ktEdgeGraph graph(&allocator);
    for (const auto& quad : quads)
        ASSERT_TRUE(graph.AddFace(4, quad));
    // Closes the graph after the last face and before the box is fitted.
    graph.EndFace();
    const ktOrientedBox box = graph.CalculateOrientedBox(vertices.data(), 3 * int(sizeof(double)));
    EXPECT_EQ(RoundedExtents(box), (std::multiset<float>{1.0f, 2.0f, 3.0f}));
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(box.GetMatrix().mPosit[i], float(i + 1), 1e-4f);
    EXPECT_EQ(box.GetMatrix().mPosit.w, 1.0f);

    // A flat graph (one square) is fitted to its own face.
    ktEdgeGraph flat(&allocator);
    // The first quad is the 2 x 4 side at z = 0, so the half extents are 1, 2 and 0. The array
    // still holds all eight corners, and an extent of 3 would show that vertices outside the graph
    // were counted.
    ASSERT_TRUE(flat.AddFace(4, quads[0]));
    flat.EndFace();
    const ktOrientedBox square = flat.CalculateOrientedBox(vertices.data(), 3 * int(sizeof(double)));
    EXPECT_EQ(RoundedExtents(square), (std::multiset<float>{0.0f, 1.0f, 2.0f}));

    ktEdgeGraph empty(&allocator);
    // With no faces there is nothing to fit, and the box has a zero extent although vertices are
    // passed in.
    EXPECT_EQ(empty.CalculateOrientedBox(vertices.data(), 24).GetHalfExtents().x, 0.0f);
}
