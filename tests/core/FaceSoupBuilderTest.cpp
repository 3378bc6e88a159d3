#include "core/ktFaceSoupBuilder.h"
#include "core/ktMatrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

/// A builder on its own allocator, with faces added the way the tree collision adds them.
struct Builder
{
    ktMemoryAllocator allocator;
    ktFaceSoupBuilder builder{&allocator};

    Builder() { builder.BeginBuild(); }

    /// One face a call, indices 0 .. n - 1, identity matrix.
    void Face(const std::vector<float>& xyz, int32_t attribute)
    {
        const int count = int(xyz.size() / 3);
        std::vector<int32_t> indices;
        for (int i = 0; i < count; i++)
            indices.push_back(i);
        builder.AddFaces(xyz.data(), count, 3 * sizeof(float), 1, &count, indices.data(), &attribute, ktIdentityMatrix());
    }

    /// The faces as vertex lists, with their attributes.
    std::vector<std::vector<ktVector4d>> Faces(std::vector<int32_t>* attributes = nullptr) const
    {
        std::vector<std::vector<ktVector4d>> faces;
        const int32_t* index = builder.GetIndices();
        for (int f = 0; f < builder.GetFaceCount(); f++)
        {
            const int size = builder.GetFaceSizes()[f];
            std::vector<ktVector4d> face;
            for (int i = 0; i + 1 < size; i++)
                face.push_back(builder.GetVertices()[index[i]]);
            if (attributes)
                attributes->push_back(index[size - 1]);
            faces.push_back(face);
            index += size;
        }
        return faces;
    }
};

ktVector4d Normal(const std::vector<ktVector4d>& face)
{
    ktVector4d normal(0, 0, 0, 0);
    for (size_t i = 2; i < face.size(); i++)
        normal += (face[i - 1] - face[0]).Cross(face[i] - face[0]);
    return normal;
}

bool IsConvex(const std::vector<ktVector4d>& face)
{
    const ktVector4d normal = Normal(face).Normalize();
    const size_t n = face.size();
    for (size_t i = 0; i < n; i++)
    {
        const ktVector4d in = (face[i] - face[(i + n - 1) % n]).Normalize();
        const ktVector4d out = (face[(i + 1) % n] - face[i]).Normalize();
        if (in.Cross(out).Dot(normal) < -1e-9)
            return false;
    }
    return n >= 3;
}

double TotalArea(const std::vector<std::vector<ktVector4d>>& faces)
{
    double area = 0.0;
    for (const auto& face : faces)
        area += 0.5 * Normal(face).Length();
    return area;
}
}

TEST(FaceSoupBuilder, CoplanarNeighboursMergeOnlyWithOneAttribute)
{
    const std::vector<float> first = {0, 0, 0, 1, 0, 0, 1, 1, 0};
    const std::vector<float> second = {0, 0, 0, 1, 1, 0, 0, 1, 0};
    struct Case
    {
        int32_t secondAttribute;
        int faces;
        int entries;
    };
    for (const Case c : {Case{7, 1, 5}, Case{8, 2, 4}})
    {
        Builder soup;
        soup.Face(first, 7);
        soup.Face(second, c.secondAttribute);
        soup.builder.EndBuild(true);
        ASSERT_EQ(soup.builder.GetFaceCount(), c.faces) << c.secondAttribute;
        std::vector<int32_t> attributes;
        const auto faces = soup.Faces(&attributes);
        for (int f = 0; f < c.faces; f++)
            EXPECT_EQ(soup.builder.GetFaceSizes()[f], c.entries);
        EXPECT_EQ(attributes[0], 7);
        EXPECT_NEAR(TotalArea(faces), 1.0, 1e-6);
        EXPECT_EQ(soup.builder.GetVertexCount(), 4);
    }
}

TEST(FaceSoupBuilder, AddFacesCleansWhatItKeeps)
{
    struct Case
    {
        const char* name;
        std::vector<float> xyz;
        std::vector<int> sizes;
    };
    const Case cases[] = {
        {"points 0.0005 apart", {0, 0, 0, 1, 0, 0, 1.0005f, 0, 0}, {}},
        // One long side keeps |cross|^2 above the sliver limit although two points are 0.01 apart.
        {"points 0.01 apart", {0, 0, 0, 1, 0, 0, 0, 0.01f, 0}, {4}},
        {"square with its first corner again", {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 0}, {5}},
        {"quad with a vertex mid-edge", {0, 0, 0, 0.5f, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {5}},
        {"collinear polygon", {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0}, {}},
    };
    for (const Case& c : cases)
    {
        Builder soup;
        soup.Face(c.xyz, 3);
        soup.builder.EndBuild(false);
        ASSERT_EQ(soup.builder.GetFaceCount(), int(c.sizes.size())) << c.name;
        for (size_t f = 0; f < c.sizes.size(); f++)
            EXPECT_EQ(soup.builder.GetFaceSizes()[f], c.sizes[f]) << c.name;
    }
}

TEST(FaceSoupBuilder, NonConvexPolygonsSplitIntoConvexPiecesWithTheirAttribute)
{
    // The L-hexagon, and a star of 600 corners: about 300 pieces, each adding two indices for
    // its diagonal, far past any fixed piece or index buffer sized from the input face.
    std::vector<float> star;
    const int corners = 600;
    for (int i = 0; i < corners; i++)
    {
        const double radius = i % 2 ? 10.0 : 8.0;
        const double angle = 2.0 * kPi * i / corners;
        star.insert(star.end(), {float(radius * std::cos(angle)), float(radius * std::sin(angle)), 0.0f});
    }
    const std::vector<float> hexagon = {0, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0, 1, 2, 0, 0, 2, 0};
    for (const std::vector<float>* polygon : {&hexagon, static_cast<const std::vector<float>*>(&star)})
    {
        double area = 0.0;
        const size_t n = polygon->size() / 3;
        for (size_t i = 0; i < n; i++)
        {
            const size_t j = (i + 1) % n;
            area += 0.5 * (double((*polygon)[3 * i]) * (*polygon)[3 * j + 1] - double((*polygon)[3 * j]) * (*polygon)[3 * i + 1]);
        }
        Builder soup;
        soup.Face(*polygon, 42);
        std::vector<int32_t> attributes;
        const auto pieces = soup.Faces(&attributes);
        ASSERT_GE(pieces.size(), polygon == &star ? 256u : 2u);
        for (size_t p = 0; p < pieces.size(); p++)
        {
            EXPECT_TRUE(IsConvex(pieces[p])) << p;
            EXPECT_EQ(attributes[p], 42);
        }
        EXPECT_NEAR(TotalArea(pieces), area, 1e-6 * area);
        soup.builder.EndBuild(false);
        EXPECT_NEAR(TotalArea(soup.Faces()), area, 1e-6 * area);
    }
}

TEST(FaceSoupBuilder, RefusesFacesItCannotHold)
{
    Builder soup;
    const std::vector<float> xyz = {0, 0, 0, 1, 0, 0, 1, 1, 0};
    const int32_t outside[3] = {0, 1, 3};
    const int32_t negative[3] = {0, -1, 2};
    const int count = 3;
    soup.builder.AddFaces(xyz.data(), 3, 12, 1, &count, outside, nullptr, ktIdentityMatrix());
    soup.builder.AddFaces(xyz.data(), 3, 12, 1, &count, negative, nullptr, ktIdentityMatrix());
    // More corners than an edge graph face holds.
    std::vector<float> circle;
    for (int i = 0; i <= ktFaceSoupBuilder::kMaxFaceVertices; i++)
        circle.insert(circle.end(), {float(std::cos(2 * kPi * i / 1025)), float(std::sin(2 * kPi * i / 1025)), 0.0f});
    soup.Face(circle, 1);
    EXPECT_EQ(soup.builder.GetFaceCount(), 0);
}

TEST(FaceSoupBuilder, FacesOfOnePlaneOrientationShareANormal)
{
    Builder soup;
    soup.Face({0, 0, 0, 1, 0, 0, 0, 1, 0}, 1);
    soup.Face({5, 0, 1, 6, 0, 1, 5, 1, 1}, 2);
    soup.Face({0, 0, 0, 0, 1, 0, 0, 0, 1}, 3);
    soup.builder.EndBuild(false);
    ASSERT_EQ(soup.builder.GetFaceCount(), 3);
    const int32_t* normals = soup.builder.GetFaceNormalIndices();
    EXPECT_EQ(normals[0], normals[1]);
    EXPECT_NE(normals[0], normals[2]);
    EXPECT_EQ(soup.builder.GetNormalCount(), 2);
    const ktVector4d up = soup.builder.GetNormals()[normals[0]];
    EXPECT_NEAR(up.z, 1.0, 1e-12);
}

TEST(FaceSoupBuilder, LongBuildWeldsItsVerticesOnTheWay)
{
    // Each triangle brings its own three copies of the same three points.
    Builder soup;
    const int triangles = ktFaceSoupBuilder::kWeldBudget / 3 + 1;
    std::vector<float> xyz;
    std::vector<int32_t> counts(size_t(triangles), 3);
    std::vector<int32_t> indices;
    for (int t = 0; t < triangles; t++)
    {
        xyz.insert(xyz.end(), {0, 0, 0, 1, 0, 0, 0, 1, 0});
        indices.insert(indices.end(), {3 * t, 3 * t + 1, 3 * t + 2});
    }
    soup.builder.AddFaces(xyz.data(), 3 * triangles, 12, triangles, counts.data(), indices.data(), nullptr, ktIdentityMatrix());
    EXPECT_LT(soup.builder.GetVertexCount(), 3 * triangles);
    EXPECT_EQ(soup.builder.GetFaceCount(), triangles);
    const int32_t* face = soup.builder.GetIndices();
    for (int t = 0; t < triangles; t++, face += 4)
    {
        ASSERT_LT(face[0], soup.builder.GetVertexCount());
        ASSERT_EQ(soup.builder.GetVertices()[face[1]].x, 1.0);
    }
}

TEST(FaceSoupBuilder, OptimisingAGroupThatDoesNotSplitFinishes)
{
    // More faces than one part holds, all with the same box: every face has a corner beyond the
    // mean centre, so a split by the mean leaves one side empty.
    Builder soup;
    const int faces = ktFaceSoupBuilder::kMaxPartFaces + 100;
    for (int f = 0; f < faces; f++)
        soup.Face({-1, -1, 0, 1, -1, 0, 0, 1, 0}, 5);
    soup.builder.EndBuild(true);
    EXPECT_EQ(soup.builder.GetFaceCount(), faces);
    EXPECT_EQ(soup.builder.GetVertexCount(), 3);
}

TEST(FaceSoupBuilder, OptimisedFloorBecomesOneFacePerPart)
{
    // A 100 x 100 floor of one material, more than two parts' worth of triangles, split by the
    // spread of their centres and merged part by part.
    Builder soup;
    const int n = 100;
    for (int j = 0; j < n; j++)
    {
        for (int i = 0; i < n; i++)
        {
            const float x = float(i), y = float(j);
            soup.Face({x, y, 0, x + 1, y, 0, x + 1, y + 1, 0}, 9);
            soup.Face({x, y, 0, x + 1, y + 1, 0, x, y + 1, 0}, 9);
        }
    }
    soup.builder.EndBuild(true);
    const auto faces = soup.Faces();
    EXPECT_LE(faces.size(), 16u);
    for (const auto& face : faces)
        EXPECT_TRUE(IsConvex(face));
    EXPECT_NEAR(TotalArea(faces), double(n * n), 1e-3);
    EXPECT_EQ(soup.builder.GetNormalCount(), 1);
}

TEST(FaceSoupBuilder, PolygonThePartitionCannotCutIsKept)
{
    // Pinched at its centre by two corners in one place: no ear of it can be clipped, so the
    // partition leaves it whole in its leftover graph, and the surface keeps it.
    Builder soup;
    soup.Face({0, 0, 0, 2, 0, 0, 1, 1, 0, 2, 2, 0, 0, 2, 0, 1, 1, 0}, 6);
    std::vector<int32_t> attributes;
    const auto pieces = soup.Faces(&attributes);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].size(), 6u);
    EXPECT_EQ(attributes[0], 6);
}
