/*
 * Builds meshes by two routes and checks what comes out. Soup tests open with BeginFace, feed
 * polygons or a whole mesh, and rely on EndFace to weld and repair the loose triangles; indexed
 * tests hand face counts and index streams to BuildFromVertexListIndexList in one call. The
 * results are then read back through face walks, segments, layers and material handles, whose
 * totals have to agree. Random tests use fixed seeds and sum their faces over all rounds, so that
 * a run which built almost nothing fails too. Meshes made with CreateDetached, and the pieces and
 * layers taken from them, are deleted by the test.
 */
#include "MeshHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

TEST(MeshBuild, RandomSoupsWeldAndRepairIntoSoundMeshes)
{
    // Grids whose cells are split once or twice at random, so that small cells meet large ones
    // in T-junctions; some triangles go missing, some are turned over or repeated, and a few
    // stray triangles and near-duplicate corners are thrown in. Everything goes through the repair.
    std::mt19937 random(77);
    int faces = 0, grownFaces = 0;
    for (int round = 0; round < 120; round++)
    {
        ktMesh* mesh = ktMesh::CreateDetached();
        mesh->BeginFace();
        // Every third round shrinks the grid a thousandfold, so the weld also has to cope with
        // cells of 0.001 and less. The texture coordinates keep their unscaled values.
        const double scale = round % 3 == 0 ? 1e-3 : 1.0;
        auto corner = [&](double x, double y) {
            ktMeshPoint point = {};
            point.mX = scale * x;
            point.mY = scale * y;
            point.mU0 = x;
            point.mV0 = y;
            point.mNormalZ = 1.0;
            return point;
        };
        // The corners come in by value, so turning or nudging one triangle leaves its neighbours
        // exact. One draw out of 40 picks the defect, which gives each kind about one triangle in
        // 40.
        auto triangle = [&](ktMeshPoint a, ktMeshPoint b, ktMeshPoint c) {
            const int kind = int(random() % 40);
            if (kind == 0)
                return;                 // a hole
            if (kind == 1)
                std::swap(b, c);        // turned over
            if (kind == 2)
                c.mX += scale * 3e-6;   // a corner next to another
            const ktMeshPoint corners[3] = {a, b, c};
            mesh->AddPolygon(3, &corners[0].mX, int(sizeof(ktMeshPoint)), int(random() % 3));
            if (kind == 3)
                mesh->AddPolygon(3, &corners[0].mX, int(sizeof(ktMeshPoint)), 0);   // twice
        };
        const int cells = 2 + int(random() % 3);
        for (int j = 0; j < cells; j++)
        {
            for (int i = 0; i < cells; i++)
            {
                // About two cells in three stay whole and the others are split 2 x 2 or 3 x 3. A
                // cell split in two beside a whole one puts a vertex at the middle of the whole
                // cell's edge, which is the T-junction wanted here.
                const int split = random() % 3 == 0 ? 2 + int(random() % 2) : 1;
                const double step = 1.0 / split;
                for (int v = 0; v < split; v++)
                {
                    for (int u = 0; u < split; u++)
                    {
                        const double x = i + u * step, y = j + v * step;
                        // Both triangles run counterclockwise and share the diagonal, so
                        // neighbours pass along a common edge in opposite directions unless a
                        // defect was drawn.
                        triangle(corner(x, y), corner(x + step, y), corner(x + step, y + step));
                        triangle(corner(x, y), corner(x + step, y + step), corner(x, y + step));
                    }
                }
            }
        }
        // Adds none to two strays in the plane of the grid, on half-unit positions from 0 to 1.5,
        // so they overlap grid triangles. All three corners can fall on x = 1.5, which makes a
        // triangle without area.
        for (int t = int(random() % 3); t > 0; t--)
            triangle(corner(double(random() % 4) * 0.5, double(random() % 4) * 0.5), corner(double(random() % 4) * 0.5, 1.0),
                     corner(1.5, double(random() % 4) * 0.5));
        mesh->EndFace();
        ASSERT_TRUE(CornersAreInRange(*mesh)) << "round " << round;
        faces += mesh->GetTotalFaceCount();
        // A soup holds only triangles: a longer face took in corners of a T-junction.
        for (ktEdge* face = mesh->GetFirstFace(); face; face = mesh->GetNextFace(face))
            grownFaces += !ktMesh::IsFaceOpen(face) && ktMesh::GetFaceIndexCount(face) > 3;
        int segmentFaces = 0;
        // CreateNextSegment takes no argument: the mesh itself keeps the place in the walk, so a
        // piece can be deleted before the next one is asked for.
        for (ktMesh* piece = mesh->CreateFirstSegment(); piece; piece = mesh->CreateNextSegment())
        {
            EXPECT_TRUE(CornersAreInRange(*piece));
            segmentFaces += piece->GetTotalFaceCount();
            delete piece;
        }
        // Segments have to split the mesh without loss or overlap, so their face counts add up to
        // the whole.
        EXPECT_EQ(segmentFaces, mesh->GetTotalFaceCount()) << "round " << round;
        // The mesh was already repaired in EndFace. Running the repair again may change the faces,
        // so just the index ranges are checked afterwards.
        mesh->FixTJoints();
        ASSERT_TRUE(CornersAreInRange(*mesh)) << "round " << round << " after a second repair";
        delete mesh;
    }
    // Lower bounds over all 120 rounds, about 17 faces a round, against 8 triangles for the
    // smallest unsplit grid before defects. They show that the checks above had real meshes to
    // work on.
    EXPECT_GT(faces, 2000);
    EXPECT_GT(grownFaces, 200);
}

TEST(MeshBuild, RandomIndexListsNeverBreakTheMesh)
{
    std::mt19937 random(2024);
    // Taken before the first mesh exists and compared after the last is deleted, so a mesh, layer,
    // segment or handle left behind in any round shows up as a difference.
    const int before = TolvaxGetMemoryUsed();
    int totalFaces = 0, totalLayers = 0;
    for (int round = 0; round < 200; round++)
    {
        const int vertexCount = 3 + int(random() % 12);
        const int normalCount = 1 + int(random() % 4);
        std::vector<float> positions(size_t(vertexCount) * 4), normals(size_t(normalCount) * 3);
        // Whole coordinates from 0 to 4 make different indices land on the same position quite
        // often, so a face can be degenerate even when its indices are distinct.
        for (float& value : positions)
            value = float(random() % 5);
        // The fourth float is the layer, here 0 or 1, so one face can mix corners of both layers.
        for (int i = 0; i < vertexCount; i++)
            positions[size_t(i) * 4 + 3] = float(random() % 2);
        for (float& value : normals)
            value = float(random() % 3) - 1.0f;

        // Zero faces is a valid draw. The vectors are then empty and their data() may be null, and
        // the build still has to give a usable empty mesh.
        const int faceCount = int(random() % 16);
        std::vector<int> counts, materials, indices, normalIndices;
        for (int f = 0; f < faceCount; f++)
        {
            const int count = int(random() % 6);   // 0 to 2 corners are never a face
            counts.push_back(count);
            materials.push_back(int(random() % 300));
            std::vector<int> corners(static_cast<size_t>(vertexCount));
            for (int i = 0; i < vertexCount; i++)
                corners[size_t(i)] = i;
            std::shuffle(corners.begin(), corners.end(), random);
            for (int i = 0; i < count; i++)
            {
                // Now and then an index below zero, past the end of its stream, or repeated.
                const int bad = int(random() % 30);
                // The shuffled list gives distinct corners until it wraps. With 3 vertices and 5
                // corners, positions 3 and 4 of the face repeat the first two.
                const int corner = corners[size_t(i % vertexCount)];
                // One draw spoils at most one of the two streams at a corner. Both lists still
                // grow by one entry each time, which keeps positions and normals in step.
                indices.push_back(bad == 0 ? -1 : bad == 1 ? vertexCount + int(random() % 4) : bad == 2 ? corners[0] : corner);
                normalIndices.push_back(bad == 3 ? -7 : bad == 4 ? normalCount : int(random() % normalCount));
            }
        }
        ktMesh* mesh = ktMesh::CreateDetached();
        ASSERT_NE(mesh, nullptr);
        // The stream holds the data, the stride in bytes (four floats, 16), the indices and the
        // number of elements they may address. A default-constructed stream means that the
        // attribute is absent.
        const ktMeshIndexedStream positionStream = {positions.data(), 16, indices.data(), vertexCount};
        const ktMeshIndexedStream normalStream = {normals.data(), 12, normalIndices.data(), normalCount};
        mesh->BuildFromVertexListIndexList(faceCount, counts.data(), materials.data(), positionStream, normalStream,
                                           ktMeshIndexedStream(), ktMeshIndexedStream());
        ASSERT_TRUE(CornersAreInRange(*mesh)) << "round " << round;

        // The face walk, the material groups and the segments agree on what the mesh holds.
        const int faces = mesh->GetTotalFaceCount();
        totalFaces += faces;
        for (ktMesh* layer = mesh->CreateFirstLayer(); layer;)
        {
            totalLayers++;
            // The next layer is found from the current one, so the current layer must live until
            // this call returns. Segments, in contrast, need no such argument.
            ktMesh* next = mesh->CreateNextLayer(*layer);
            delete layer;
            layer = next;
        }
        ktMeshMaterialHandle* handle = mesh->BeginHandle();
        ASSERT_NE(handle, nullptr);
        int indexTotal = 0;
        // One buffer serves all groups in turn. A face of n corners makes n - 2 triangles, so 5
        // corners need 9 indices and three times the corner count is ample; the extra 3 keep the
        // buffer from being empty.
        std::vector<int> stream(static_cast<size_t>(mesh->GetTotalIndexCount()) * 3 + 3);
        for (int group = ktMesh::GetFirstMaterial(handle); group >= 0; group = ktMesh::GetNextMaterial(handle, group))
        {
            EXPECT_EQ(ktMesh::GetMaterialIndexStream(handle, group, stream.data()), ktMesh::GetMaterialIndexCount(handle, group));
            indexTotal += ktMesh::GetMaterialIndexCount(handle, group);
        }
        EXPECT_EQ(indexTotal, 3 * handle->mTriangleCount);
        mesh->EndHandle(handle);
        int segmentFaces = 0;
        for (ktMesh* piece = mesh->CreateFirstSegment(); piece; piece = mesh->CreateNextSegment())
        {
            EXPECT_TRUE(CornersAreInRange(*piece));
            segmentFaces += piece->GetTotalFaceCount();
            delete piece;
        }
        // Counts the closed faces by hand to confirm that GetTotalFaceCount leaves open ones out.
        int closed = 0;
        for (ktEdge* face = mesh->GetFirstFace(); face; face = mesh->GetNextFace(face))
            closed += !ktMesh::IsFaceOpen(face);
        EXPECT_EQ(segmentFaces, faces);
        EXPECT_EQ(closed, faces);
        delete mesh;
    }
    EXPECT_GT(totalFaces, 250);
    EXPECT_GT(totalLayers, 200);
    EXPECT_EQ(TolvaxGetMemoryUsed(), before);
}

TEST(MeshBuild, DegenerateFacesAreDroppedAndTheRestKept)
{
    // Faces of 2 corners, a repeated position, a negative index and an index past the stream go;
    // the two good triangles stay.
    const float positions[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 0, 0}};
    const int counts[6] = {2, 3, 3, 3, 3, 3};
    // Read by the counts: (0 1), (0 1 1), (0 -1 2), (0 1 9), (0 1 2), (1 3 2). A dropped face must
    // still use up its indices, or the faces after it would be read out of step.
    const int indices[17] = {0, 1, 0, 1, 1, 0, -1, 2, 0, 1, 9, 0, 1, 2, 1, 3, 2};
    ktMesh* mesh = ktMesh::CreateDetached();
    const ktMeshIndexedStream positionStream = {&positions[0][0], 16, indices, 4};
    mesh->BuildFromVertexListIndexList(6, counts, nullptr, positionStream, ktMeshIndexedStream(), ktMeshIndexedStream(),
                                       ktMeshIndexedStream());
    EXPECT_EQ(mesh->GetTotalFaceCount(), 2);
    EXPECT_EQ(mesh->GetVertexCount(), 4);
    EXPECT_TRUE(CornersAreInRange(*mesh));
    delete mesh;
}

TEST(MeshBuild, LayersStayApartWhateverTheSoupsSize)
{
    // Two cubes side by side, one per layer, sharing the corners of a face: the weld's tolerance
    // grows with the soup (to several units for cubes of 3e8), and once drew the two layers' shared
    // corners together. Each cube keeps its own eight vertices at every size.
    for (const float side : {1.0f, 3.0e5f, 3.0e8f})
    {
        Mesh mesh(TolvaxMeshCreate(World()));
        TolvaxMeshBeginFace(mesh);
        for (int layer = 0; layer < 2; layer++)
            for (int f = 0; f < 6; f++)
            {
                Corner quad[4];
                for (int k = 0; k < 4; k++)
                {
                    const float* p = kCubePositions[kCubeFaces[4 * f + k]];
                    quad[k] = At((p[0] + float(layer)) * side, p[1] * side, p[2] * side, 0.0f, 0.0f, float(layer));
                }
                TolvaxMeshAddFace(mesh, 4, quad[0].mValues, int(sizeof(Corner)), 0);
            }
        TolvaxMeshEndFace(mesh);
        // Eight vertices per cube. Merging the four shared corners across the layers would leave
        // 12.
        EXPECT_EQ(TolvaxMeshGetVertexCount(mesh), 16) << side;
        EXPECT_EQ(TolvaxMeshIsOpenMesh(mesh), 0) << side;
        const double* vertices = TolvaxMeshGetVertexArray(mesh);
        int perLayer[2] = {0, 0};
        for (int i = 0; i < TolvaxMeshGetVertexCount(mesh); i++)
        {
            const double layer = vertices[4 * i + 3];
            // Stops the test before a blended layer value could be used as an index into perLayer.
            ASSERT_TRUE(layer == 0.0 || layer == 1.0) << side << ": " << layer;
            perLayer[int(layer)]++;
        }
        EXPECT_EQ(perLayer[0], 8) << side;
        EXPECT_EQ(perLayer[1], 8) << side;
    }
}

TEST(MeshBuild, ShortStreamRefusesIndicesAbove16Bits)
{
    // A strip long enough to need point indices above 65535.
    const int columns = 33000;
    std::vector<float> positions;
    std::vector<int> counts, indices;
    // Each column line adds a lower point at an even index and an upper one at the odd index after
    // it: 2 x 33001 = 66002 points.
    for (int i = 0; i <= columns; i++)
    {
        positions.insert(positions.end(), {float(i), 0, 0, 0});
        positions.insert(positions.end(), {float(i), 1, 0, 0});
    }
    for (int i = 0; i < columns; i++)
    {
        counts.push_back(4);
        indices.insert(indices.end(), {2 * i, 2 * i + 2, 2 * i + 3, 2 * i + 1});
    }
    ktMesh* mesh = ktMesh::CreateDetached();
    const ktMeshIndexedStream positionStream = {positions.data(), 16, indices.data(), int(positions.size() / 4)};
    mesh->BuildFromVertexListIndexList(columns, counts.data(), nullptr, positionStream, ktMeshIndexedStream(),
                                       ktMeshIndexedStream(), ktMeshIndexedStream());
    ASSERT_GT(mesh->GetPointCount(), 65536);
    ktMeshMaterialHandle* handle = mesh->BeginHandle();
    // Filled with 7 so that a refused call can be seen to have written nothing, besides returning
    // 0.
    std::vector<uint16_t> shortIndices(static_cast<size_t>(ktMesh::GetMaterialIndexCount(handle, 0)), 7);
    EXPECT_EQ(ktMesh::GetMaterialIndexStreamShort(handle, 0, shortIndices.data()), 0);
    EXPECT_EQ(shortIndices[0], 7);
    std::vector<int> longIndices(shortIndices.size());
    EXPECT_EQ(ktMesh::GetMaterialIndexStream(handle, 0, longIndices.data()), int(longIndices.size()));
    mesh->EndHandle(handle);
    delete mesh;
}

TEST(MeshBuild, CoordinatesAreCutTo48BitsTowardMinusInfinity)
{
    ktMesh* mesh = ktMesh::CreateDetached();
    const double values[] = {0.1, -0.1, 1.0 / 3.0, -2.0 / 3.0, 1e-300, 12345.678901234567, 0.5, -7.25};
    for (double value : values)
    {
        const int index = mesh->AddVertex({value, value, value, 0.3});
        const double stored = mesh->GetVertices()[index].mX;
        int exponent;
        // frexp gives value = m * 2^exponent with m from 0.5 up to 1, so one unit of the 48th bit
        // is 2^(exponent - 48). For 0.1 the exponent is -3 and the limit 2^-51, or 32 x 2^-56; the
        // cut removes 26 x 2^-56.
        std::frexp(value, &exponent);
        EXPECT_LE(stored, value) << value;
        // Less than one unit of the 48th mantissa bit, that is below 2^-48 relative to the power
        // of two above the value (for 0.1 the gap is 1.016 x 2^-48 of the value itself).
        EXPECT_LT(value - stored, std::ldexp(1.0, exponent - 48)) << value;
        // The exponent is taken again from the stored value, since rounding a negative number down
        // can carry it to the next power of two. 48 mantissa bits scaled by 2^48 must give a whole
        // number.
        const double scaled = std::ldexp(std::frexp(stored, &exponent), 48);
        EXPECT_EQ(scaled, std::floor(scaled)) << value;
        EXPECT_EQ(mesh->GetVertices()[index].mW, 0.3);   // w is stored as given
        // Cutting a coordinate that is already cut must change nothing, so values can pass through
        // repeatedly without drifting downward.
        EXPECT_EQ(ktMesh::RoundCoordinate(stored), stored);
    }
    EXPECT_LT(mesh->GetVertices()[0].mX, 0.1);
    delete mesh;
}

TEST(MeshBuild, AddMeshTriangulatesIntoTheSoup)
{
    // The cube's six quads go into a soup as twelve triangles that weld back into a closed box.
    const float positions[8][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0},
                                   {0, 0, 1, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}, {0, 1, 1, 0}};
    const int faces[24] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
    const int counts[6] = {4, 4, 4, 4, 4, 4};
    const int materials[6] = {1, 2, 3, 4, 5, 6};
    ktMesh* cube = ktMesh::CreateDetached();
    cube->BuildFromVertexListIndexList(6, counts, materials, {&positions[0][0], 16, faces, 8}, ktMeshIndexedStream(),
                                       ktMeshIndexedStream(), ktMeshIndexedStream());
    ktMesh* soup = ktMesh::CreateDetached();
    soup->BeginFace();
    soup->AddMesh(*cube);
    // Before EndFace each triangle has three vertices of its own, 12 x 3 = 36. The weld then
    // brings them down to the cube's 8.
    EXPECT_EQ(soup->GetVertexCount(), 36);
    soup->EndFace();
    EXPECT_EQ(soup->GetTotalFaceCount(), 12);
    EXPECT_EQ(soup->GetVertexCount(), 8);
    EXPECT_FALSE(soup->IsOpenMesh());
    EXPECT_TRUE(CornersAreInRange(*soup));
    ktMeshMaterialHandle* handle = soup->BeginHandle();
    // Each quad had its own material, so both of its triangles must carry it over: six groups of 2
    // x 3 indices.
    EXPECT_EQ(handle->mGroupCount, 6);
    for (int group = 0; group < 6; group++)
        EXPECT_EQ(ktMesh::GetMaterialIndexCount(handle, group), 6);
    soup->EndHandle(handle);
    delete soup;
    delete cube;
}

TEST(MeshBuild, ConcavePolygonGoesIntoTheSoupAsTrianglesCoveringIt)
{
    // The L-hexagon: four triangles of area 3 in all, none across the notch at (1, 1).
    const double outline[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
    ktMeshPoint corners[6] = {};
    for (int i = 0; i < 6; i++)
    {
        corners[i].mX = outline[i][0];
        corners[i].mY = outline[i][1];
    }
    ktMesh* mesh = ktMesh::CreateDetached();
    mesh->BeginFace();
    mesh->AddPolygon(6, &corners[0].mX, int(sizeof(ktMeshPoint)), 0);
    // Six corners give 6 - 2 = 4 triangles. This must hold before the loop below reads twelve
    // vertices, and the loop must run before EndFace, while every three vertices in a row still
    // form one triangle.
    ASSERT_EQ(mesh->GetVertexCount(), 12);
    double area = 0.0;
    for (int t = 0; t < 4; t++)
    {
        const ktMeshVertex* v = mesh->GetVertices() + 3 * t;
        // Twice the signed area. The notch triangle (2,1), (1,1), (1,2) gives -1 here, and its
        // centre at (1.33, 1.33) would also fail the check below.
        const double cross = (v[1].mX - v[0].mX) * (v[2].mY - v[0].mY) - (v[1].mY - v[0].mY) * (v[2].mX - v[0].mX);
        EXPECT_GT(cross, 0.0) << "triangle " << t << " keeps the polygon's winding";
        area += 0.5 * cross;
        const double cx = (v[0].mX + v[1].mX + v[2].mX) / 3.0, cy = (v[0].mY + v[1].mY + v[2].mY) / 3.0;
        EXPECT_FALSE(cx > 1.0 && cy > 1.0) << "triangle " << t << " lies in the notch";
    }
    EXPECT_DOUBLE_EQ(area, 3.0);
    mesh->EndFace();
    EXPECT_EQ(mesh->GetTotalFaceCount(), 4);
    EXPECT_TRUE(CornersAreInRange(*mesh));
    delete mesh;
}
