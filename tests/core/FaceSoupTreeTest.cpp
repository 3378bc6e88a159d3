/*
 * Runs small hand-made polygons through a builder and into a tree, then checks the node layout,
 * bounding box, face records, box walk and byte stream. Data takes one path: Face adds polygons to
 * the open build, Build closes it and makes the tree, and Faces or Bytes then copies results out
 * for comparison. The tests read a copied record of n corners by position: the corner indices, the
 * attribute, the face normal index, n edge normal indices and the face size. The stream tests
 * patch raw bytes at offsets worked out from the header counts, so they depend on the exact
 * serialized layout.
 */
#include "core/ktFaceSoupBuilder.h"
#include "core/ktFaceSoupTree.h"
#include "core/ktMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
/// A builder on its own allocator, one face a call.
struct Soup
{
    // Must stay declared before the builder, which takes its address: members are constructed in
    // this order and destroyed in reverse, so the allocator outlives its user.
    ktMemoryAllocator allocator;
    ktFaceSoupBuilder builder{&allocator};
    ktFaceSoupTree tree;

    Soup() { builder.BeginBuild(); }
    // Each call brings its own copies of its corners, numbered from 0. Touching faces get common
    // vertex indices only when the builder welds equal points, and the edge normal test relies on
    // that.
    void Face(const std::vector<float>& xyz, int32_t attribute = 0)
    {
        const int count = int(xyz.size() / 3);
        std::vector<int32_t> indices;
        for (int i = 0; i < count; i++)
            indices.push_back(i);
        builder.AddFaces(xyz.data(), count, 12, 1, &count, indices.data(), &attribute, ktIdentityMatrix());
    }
    void Build()
    {
        // False leaves coplanar neighbours unmerged, so each small polygon added stays a separate
        // face to inspect.
        builder.EndBuild(false);
        tree.Build(builder, false);
    }
    /// Every face record the walk meets, copied.
    std::vector<std::vector<int32_t>> Faces() const
    {
        std::vector<std::vector<int32_t>> faces;
        const ktVector far(1e20f, 1e20f, 1e20f, 0.0f);
        tree.ForEachFaceInBox(-far, far, ktVector(0, 0, 0, 0),
                              [](void* c, const float*, int, const int32_t* face, int n) -> int {
                                  // A record of n corners has 2n + 3 entries, so a triangle's has
                                  // 9. It is copied out so that tests can look at it after the
                                  // walk has ended.
                                  static_cast<std::vector<std::vector<int32_t>>*>(c)->emplace_back(face, face + 2 * n + 3);
                                  return 1;
                              },
                              &faces);
        return faces;
    }
    std::vector<uint8_t> Bytes() const
    {
        std::vector<uint8_t> bytes;
        tree.Serialize([](void* u, const void* b, int n) {
            auto* out = static_cast<std::vector<uint8_t>*>(u);
            out->insert(out->end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
        }, &bytes);
        return bytes;
    }
};

// Serves a byte vector as an input stream. Past the end it supplies zeros, and the callback
// returns nothing, so a short stream can only be noticed from the values read.
struct Reader
{
    const std::vector<uint8_t>* bytes;
    size_t at = 0;
    static void Read(void* u, void* buffer, int n)
    {
        auto* r = static_cast<Reader*>(u);
        auto* out = static_cast<uint8_t*>(buffer);
        for (int i = 0; i < n; i++)
            out[i] = r->at < r->bytes->size() ? (*r->bytes)[r->at++] : 0;
    }
};

// Edge e runs from corner e to the next one. In a triangle's record n is (9 - 3) / 2 = 3, so the
// normal of edge 1 is at entry 6.
int EdgeNormal(const std::vector<int32_t>& face, int edge)
{
    const int n = int(face.size() - 3) / 2;
    return face[size_t(n + 2 + edge)];
}
int FaceNormal(const std::vector<int32_t>& face)
{
    const int n = int(face.size() - 3) / 2;
    return face[size_t(n + 1)];
}
}

TEST(FaceSoupTree, EmptyBuilderLeavesAnEmptySoup)
{
    Soup soup;
    soup.Build();
    ktVector low, high;
    soup.tree.GetBoundingBox(low, high);
    EXPECT_EQ(low.x, 0.0f);
    EXPECT_EQ(high.z, 0.0f);
    EXPECT_TRUE(soup.Faces().empty());
    EXPECT_EQ(soup.tree.SupportVertex(ktVector(1, 0, 0, 0)).x, 0.0f);
    // Only the header of four 32-bit counts is written when there is nothing to store.
    EXPECT_EQ(soup.Bytes().size(), 16u);
}

TEST(FaceSoupTree, SingleFaceIsOneNodeWithPaddedBox)
{
    Soup soup;
    soup.Face({0, 0, 0, 2, 0, 0, 0, 0, 3}, 5);
    soup.Build();
    ASSERT_EQ(soup.tree.GetNodeCount(), 1);
    // A node has two child slots. The lone face takes the left one, and the right holds a word
    // with just its top bit set.
    EXPECT_EQ(soup.tree.GetRoot()->mRight, int32_t(0x80000000u));
    EXPECT_EQ(ktFaceSoupTree::LeafVertexCount(soup.tree.GetRoot()->mLeft), 3);
    ktVector low, high;
    soup.tree.GetBoundingBox(low, high);
    EXPECT_NEAR(low.x, -0.101f, 1e-6f);
    EXPECT_NEAR(high.x, 2.101f, 1e-6f);
    EXPECT_NEAR(high.z, 3.101f, 1e-6f);
    const auto faces = soup.Faces();
    ASSERT_EQ(faces.size(), 1u);
    // The attribute follows the three corners, hence entry 3. For the size below, the longest edge
    // joins (2, 0, 0) and (0, 0, 3): its length is about 3.6, which floors to 3 and gives 4.
    EXPECT_EQ(faces[0][3], 5);
    // Face size: the extent along the longest unit edge direction, floored, plus one.
    EXPECT_EQ(faces[0].back(), 4);
}

TEST(FaceSoupTree, EdgeNormalsFollowTheNeighbours)
{
    struct Case
    {
        const char* name;
        float ridgeHeight;    // height of the second triangle's far vertex
        bool usesOther;
    };
    // Flat: coplanar neighbours keep their own normal; a convex ridge takes the other's.
    for (const Case& c : {Case{"coplanar", 0.0f, false}, Case{"ridge", -1.0f, true}})
    {
        SCOPED_TRACE(c.name);
        Soup soup;
        soup.Face({0, 0, 0, 0, 0, 1, 1, 0, 0});
        // Both triangles wind so that their normals have a positive y, and they run along the
        // common edge in opposite directions. A far vertex at -1 lies below the first triangle's
        // plane, which makes the fold convex.
        soup.Face({1, 0, 0, 0, 0, 1, 1, c.ridgeHeight, 1});
        soup.Build();
        const auto faces = soup.Faces();
        ASSERT_EQ(faces.size(), 2u);
        for (int f = 0; f < 2; f++)
        {
            const auto& face = faces[size_t(f)];
            const auto& other = faces[size_t(1 - f)];
            int shared = -1, open = 0;
            for (int e = 0; e < 3; e++)
            {
                const int a = face[size_t(e)], b = face[size_t((e + 1) % 3)];
                bool isShared = false;
                for (int k = 0; k < 3; k++)
                    isShared |= other[size_t(k)] == b && other[size_t((k + 1) % 3)] == a;
                if (isShared)
                    shared = e;
                else
                    open += EdgeNormal(face, e) == FaceNormal(face);
            }
            ASSERT_GE(shared, 0);
            // One edge of each triangle is shared; the other two have no neighbour and must carry
            // the face's own normal.
            EXPECT_EQ(open, 2);
            EXPECT_EQ(EdgeNormal(face, shared), c.usesOther ? FaceNormal(other) : FaceNormal(face));
        }
    }
}

TEST(FaceSoupTree, CallbackReturningZeroStopsTheWalk)
{
    Soup soup;
    // Twenty separate faces spread over many nodes, so a single call shows that zero ends the
    // whole walk and not just the current branch.
    for (int i = 0; i < 20; i++)
        soup.Face({float(i), 0, 0, float(i), 0, 1, float(i) + 1, 0, 0});
    soup.Build();
    int calls = 0;
    const ktVector far(1e20f, 1e20f, 1e20f, 0.0f);
    soup.tree.ForEachFaceInBox(-far, far, ktVector(0, 0, 0, 0), [](void* c, const float*, int, const int32_t*, int) -> int {
        ++*static_cast<int*>(c);
        return 0;
    }, &calls);
    EXPECT_EQ(calls, 1);
    // A box that only touches the soup's box is not entered.
    ktVector low, high;
    soup.tree.GetBoundingBox(low, high);
    calls = 0;
    soup.tree.ForEachFaceInBox(ktVector(high.x, low.y, low.z, 0), ktVector(high.x + 1, high.y, high.z, 0), ktVector(0, 0, 0, 0),
                               [](void* c, const float*, int, const int32_t*, int) -> int {
                                   ++*static_cast<int*>(c);
                                   return 1;
                               },
                               &calls);
    EXPECT_EQ(calls, 0);
}

TEST(FaceSoupTree, StreamRoundTripIsExactAndHostileRecordsAreRefused)
{
    Soup soup;
    for (int i = 0; i < 30; i++)
        soup.Face({float(i % 6), float(i / 6), 0, float(i % 6) + 1, float(i / 6), 0, float(i % 6), float(i / 6) + 1, 0.5f}, i);
    soup.Build();
    const std::vector<uint8_t> bytes = soup.Bytes();
    ktFaceSoupTree copy;
    Reader reader{&bytes};
    ASSERT_TRUE(copy.Deserialize(Reader::Read, &reader));
    std::vector<uint8_t> again;
    copy.Serialize([](void* u, const void* b, int n) {
        auto* out = static_cast<std::vector<uint8_t>*>(u);
        out->insert(out->end(), static_cast<const uint8_t*>(b), static_cast<const uint8_t*>(b) + n);
    }, &again);
    EXPECT_EQ(again, bytes);

    int32_t vertexCount, indexCount, nodeCount;
    std::memcpy(&vertexCount, &bytes[0], 4);
    std::memcpy(&indexCount, &bytes[4], 4);
    std::memcpy(&nodeCount, &bytes[8], 4);
    // Nodes start after the 16-byte header, three floats per vertex and one 32-bit word per index:
    // 4 vertices and 9 indices would put them at 16 + 48 + 36 = 100.
    const size_t nodes = 16 + 12 * size_t(vertexCount) + 4 * size_t(indexCount);
    struct Corruption
    {
        const char* name;
        size_t at;
        int32_t value;
    };
    // Each case overwrites one 32-bit word. A node starts with its box corner indices and has its
    // children at bytes 8 and 12. Valid indices end one below the count, so the count itself is
    // the first bad value, and a child of 0 in the root would send a walk round in a circle.
    const Corruption cases[] = {
        {"node counts differ", 12, nodeCount + 1},
        {"negative vertex count", 0, -4},
        {"corner past the vertices", nodes, vertexCount},
        {"child pointing back at the root", nodes + 8, 0},
        {"child past the nodes", nodes + 12, nodeCount},
        {"face index past the vertices", 16 + 12 * size_t(vertexCount), vertexCount + 7},
    };
    for (const Corruption& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad = bytes;
        std::memcpy(&bad[c.at], &c.value, 4);
        ktFaceSoupTree hostile;
        Reader badReader{&bad};
        EXPECT_FALSE(hostile.Deserialize(Reader::Read, &badReader));
        // A refused stream must leave no root behind, so a failed load cannot be walked by
        // mistake.
        EXPECT_EQ(hostile.GetRoot(), nullptr);
    }
    // A stream cut short reads zeros for its nodes: refused, never walked.
    std::vector<uint8_t> shortBytes(bytes.begin(), bytes.begin() + long(nodes));
    ktFaceSoupTree truncated;
    Reader shortReader{&shortBytes};
    // The header still announces the full node count, so the root's children both read as 0, which
    // is the root itself.
    EXPECT_FALSE(truncated.Deserialize(Reader::Read, &shortReader));
}

TEST(FaceSoupTree, LargeFacesAreSplitIntoFansThatKeepTheOutline)
{
    // A 100-gon: above the leaf word's and the polygon shape's limits.
    Soup soup;
    std::vector<float> circle;
    for (int i = 0; i < 100; i++)
    {
        const float a = 6.2831853f * float(i) / 100.0f;
        circle.insert(circle.end(), {10.0f * std::cos(a), 0.0f, -10.0f * std::sin(a)});
    }
    soup.Face(circle);
    soup.Build();
    int triangles = 0;
    for (const auto& face : soup.Faces())
    {
        const int n = int(face.size() - 3) / 2;
        EXPECT_LE(n, ktFaceSoupTree::kMaxFaceVertices);
        // A piece of n corners is worth n - 2 triangles, and cutting along diagonals keeps the
        // sum: two 51-corner halves give 49 + 49 = 98, the same as the whole 100-gon.
        triangles += n - 2;
    }
    EXPECT_EQ(triangles, 98);
}

TEST(FaceSoupTree, FacesAtTheEndsOfTheFloatRangeStillSplit)
{
    // Boxes near +-3e38 have centres whose plain sum overflows; the split must still end.
    Soup far;
    // The largest float is about 3.4e38, so adding 3e38 to itself already gives infinity.
    far.Face({3e38f, 0, 0, 3e38f, 1, 0, 3e38f, 0, 1}, 1);
    far.Face({-3e38f, 0, 0, -3e38f, 0, 1, -3e38f, 1, 0}, 2);
    far.Face({0, 0, 0, 1, 0, 0, 0, 1, 0}, 3);
    far.Build();
    // Faces hang directly in child slots, so three of them need two nodes.
    EXPECT_EQ(far.tree.GetNodeCount(), 2);
    EXPECT_EQ(far.Faces().size(), 3u);

    // A corner that is not a finite float gives no tree at all, as a stream holding one would.
    for (const float bad : {INFINITY, NAN})
    {
        Soup soup;
        soup.Face({bad, 0, 0, bad, 1, 0, bad, 0, 1}, 1);
        soup.Face({-bad, 0, 0, -bad, 0, 1, -bad, 1, 0}, 2);
        // This face is finite, yet it must not survive alone: one bad corner rejects the whole
        // build.
        soup.Face({0, 0, 0, 1, 0, 0, 0, 1, 0}, 3);
        soup.Build();
        EXPECT_EQ(soup.tree.GetNodeCount(), 0);
        EXPECT_TRUE(soup.Faces().empty());
    }
}
