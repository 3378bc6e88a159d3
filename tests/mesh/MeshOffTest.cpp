/*
 * Tests reading and writing meshes as OFF text, through the host functions for files on disk and
 * through ktMesh::LoadOFF for text in memory. The OffFiles tests work in a directory of their own,
 * where they write a text or save a mesh and then compare counts, coordinates or whole file
 * contents. A mesh that loads is mostly judged by IsSoundOffMesh. The last test cuts and alters
 * the cube's text many times and accepts either null or a sound mesh.
 */
#include "MeshHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
/// A directory of its own under the test temp dir, removed with everything in it.
class OffFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test's name is part of the path, so tests of this fixture that run at the same time
        // in separate processes do not delete each other's files.
        mDirectory = std::filesystem::path(::testing::TempDir()) / (std::string("tolvax_off_") + info->name());
        // An aborted run skips TearDown, so leftovers are cleared here first; a directory that
        // does not exist is no error.
        std::filesystem::remove_all(mDirectory);
        std::filesystem::create_directories(mDirectory);
    }
    void TearDown() override { std::filesystem::remove_all(mDirectory); }

    std::string PathOf(const char* name) const { return (mDirectory / name).string(); }

    std::string Write(const char* name, const std::string& text) const
    {
        const std::string path = PathOf(name);
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // the caller hands the path to the loader. Binary mode keeps the line ends as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::filesystem::path mDirectory;
};

// A negative face id marks a half-edge on the outer side of a border. A lone triangle has three of
// them, the twins of its three inner half-edges.
int CountOpenHalfEdges(TolvaxMesh* mesh)
{
    int count = 0;
    for (ktEdge* edge = Engine(mesh).ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
        count += edge->mFaceId < 0 ? 1 : 0;
    return count;
}

/// A loaded mesh is sound: its graph is, every corner is on point 0, and every coordinate is finite.
::testing::AssertionResult IsSoundOffMesh(TolvaxMesh* mesh)
{
    const ::testing::AssertionResult corners = CornersAreInRange(Engine(mesh));
    if (!corners)
        return corners;
    // This holds for a mesh fresh from the loader. Once normals have been calculated the corners
    // have points of their own, and CornersAreInRange has to be used alone.
    if (TolvaxMeshGetPointCount(mesh) != 1)
        return ::testing::AssertionFailure() << TolvaxMeshGetPointCount(mesh) << " points";
    const double* v = TolvaxMeshGetVertexArray(mesh);
    // Four doubles per vertex, w included. This catches a number such as nan or 1e400 that got
    // from the text into the array.
    for (int i = 0; i < 4 * TolvaxMeshGetVertexCount(mesh); i++)
        if (!std::isfinite(v[i]))
            return ::testing::AssertionFailure() << "coordinate " << i << " is " << v[i];
    return ::testing::AssertionSuccess();
}

// The vertex lines carry three numbers beyond the coordinates, which the loader has to pass over;
// the saved text in the first test shows them gone.
const char kTriangleFile[] = "OFF\n3 1 0\n0 0 0 255 0 0\n1 0 0 0 255 0\n0 1 0 0 0 255\n3 0 1 2\n";

// Puts comments before the keyword, after the counts and between faces, writes the keyword in
// lower case, and gives one face three numbers after its indices. The truncation test relies on
// the text ending in a line feed.
const char kCubeFile[] = "# a cube\n"
                         "off\n"
                         "8 6 12 # counts\n"
                         "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n"
                         "4 0 3 2 1\n4 4 5 6 7\n# sides\n4 0 1 5 4 0.5 0.5 0.5\n4 1 2 6 5\n4 2 3 7 6\n4 3 0 4 7\n";
}

TEST_F(OffFiles, TriangleLoadsAndSavesAsItsFiveLines)
{
    World world;
    Mesh mesh(TolvaxMeshLoadOFF(world, Write("triangle.off", kTriangleFile).c_str()));
    ASSERT_NE(mesh.Get(), nullptr);
    EXPECT_EQ(TolvaxMeshGetVertexCount(mesh), 3);
    EXPECT_EQ(TolvaxMeshGetPointCount(mesh), 1);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 1);
    EXPECT_EQ(CountOpenHalfEdges(mesh), 3);
    EXPECT_EQ(reinterpret_cast<ktEdge*>(TolvaxMeshGetFirstPoint(mesh))->mFaceId, 1);
    EXPECT_TRUE(IsSoundOffMesh(mesh));

    const std::string saved = PathOf("saved.off");
    ASSERT_EQ(TolvaxMeshSaveOFF(mesh, saved.c_str()), 1);
    EXPECT_EQ(Read(saved), "OFF\n3 1 0\n0.000000 0.000000 0.000000\n1.000000 0.000000 0.000000\n0.000000 1.000000 0.000000\n3 0 1 2\n");
}

TEST_F(OffFiles, UnusedVertexRecordsAreSavedToo)
{
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    // The face skips vertex 1. Were that record dropped on saving, the indices 2 and 3 in the face
    // line would have to become 1 and 2.
    const float positions[4][4] = {{0, 0, 0, 0}, {5, 5, 5, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}};
    const int count = 3, indices[3] = {0, 2, 3};
    TolvaxMeshBuildFromVertexListIndexList(mesh, 1, &count, nullptr, &positions[0][0], 16, indices, nullptr, 0, nullptr, nullptr,
                                           0, nullptr, nullptr, 0, nullptr);
    const std::string saved = PathOf("unused.off");
    ASSERT_EQ(TolvaxMeshSaveOFF(mesh, saved.c_str()), 1);
    EXPECT_EQ(Read(saved), "OFF\n4 1 0\n0.000000 0.000000 0.000000\n5.000000 5.000000 5.000000\n1.000000 0.000000 0.000000\n"
                           "0.000000 1.000000 0.000000\n3 0 2 3\n");
}

TEST_F(OffFiles, CommentsAndKeywordCaseAreAccepted)
{
    World world;
    Mesh mesh(TolvaxMeshLoadOFF(world, Write("cube.off", kCubeFile).c_str()));
    ASSERT_NE(mesh.Get(), nullptr);
    EXPECT_EQ(TolvaxMeshGetVertexCount(mesh), 8);
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 6);
    EXPECT_EQ(TolvaxMeshIsOpenMesh(mesh), 0);
    EXPECT_TRUE(IsSoundOffMesh(mesh));
    // Its corners all share point 0 until an operation gives them points of their own.
    TolvaxMeshCalculateVertexNormals(mesh, 1.0f);
    // Six faces of four corners give 24 points.
    EXPECT_EQ(TolvaxMeshGetPointCount(mesh), 24);
    EXPECT_TRUE(CornersAreInRange(Engine(mesh)));
}

TEST_F(OffFiles, BadFacesAreLeftOut)
{
    struct Case
    {
        const char* face;
        int faces;
    };
    // The indices repeat 0, 1 and 2, which all exist, so an index out of range cannot be what
    // rejects this face.
    std::string faceLong = "1100";
    for (int i = 0; i < 1100; i++)
        faceLong.append(" ").append(std::to_string(i % 3));
    // One good face, then a repeated vertex, an index one past the last of three vertices, a
    // negative index, two corners, a word instead of a number, 1100 corners, and no corners.
    const Case cases[] = {{"3 0 1 2", 1}, {"4 0 1 1 2", 0}, {"3 0 1 3", 0}, {"3 0 -1 2", 0}, {"2 0 1", 0},
                          {"3 0 x 2", 0}, {faceLong.c_str(), 0}, {"0", 0}};
    for (const Case& test : cases)
    {
        World world;
        // The good second face shows that the loader finds the next line after a bad one: with "3
        // 0 x 2" first, the total must be 1, not 0 and not a failed load.
        const std::string text = std::string("OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n") + test.face + "\n3 2 1 0\n";
        Mesh mesh(TolvaxMeshLoadOFF(world, Write("face.off", text).c_str()));
        ASSERT_NE(mesh.Get(), nullptr) << test.face;
        // The second face, the first one turned over, loads whenever the first is left out.
        EXPECT_EQ(TolvaxMeshGetTotalFaceCount(mesh), 1 + test.faces) << test.face;
        EXPECT_TRUE(IsSoundOffMesh(mesh));
    }
}

TEST_F(OffFiles, IncompleteOrMissingFilesGiveNull)
{
    World world;
    const std::string longToken(2000, '7');
    // In turn: no text, no keyword (twice), a missing count, a negative count, far more vertices
    // announced than given, a vertex too few, a face cut off by the end of the file, and a word as
    // a count. A cut-off face fails the whole load, whereas a complete but bad face line is just
    // left out.
    const char* texts[] = {"", "# only a comment\n", "mesh without keyword\n", "OFF\n3 1\n", "OFF\n-3 1 0\n",
                           "OFF\n2000000000 1 0\n0 0 0\n", "OFF\n3 1 0\n0 0 0\n1 0 0\n", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1",
                           "OFF\n3 x 0\n"};
    for (const char* text : texts)
        EXPECT_EQ(TolvaxMeshLoadOFF(world, Write("bad.off", text).c_str()), nullptr) << text;
    // A number of 2000 digits lies far beyond the range of a double, which ends near 1.8e308.
    EXPECT_EQ(TolvaxMeshLoadOFF(world, Write("long.off", "OFF\n3 1 0\n0 0 " + longToken + "\n1 0 0\n0 1 0\n3 0 1 2\n").c_str()), nullptr);
    EXPECT_EQ(TolvaxMeshLoadOFF(world, PathOf("missing.off").c_str()), nullptr);
    EXPECT_EQ(TolvaxMeshLoadOFF(world, nullptr), nullptr);

    Mesh mesh(TolvaxMeshCreate(world));
    // Saving does not create directories: the file cannot be opened, and the result is 0.
    EXPECT_EQ(TolvaxMeshSaveOFF(mesh, (mDirectory / "no" / "such" / "dir.off").string().c_str()), 0);
}

TEST_F(OffFiles, CubeRoundTripsExactly)
{
    // Coordinates that six decimals cannot hold: tiny, large and repeating binary fractions.
    World world;
    Mesh mesh(TolvaxMeshCreate(world));
    BuildCube(mesh, nullptr);
    // Elements 12 to 14 move the cube. The two x values end up 1e-7 apart near -3.3, so with six
    // decimals both would read -3.300000 and the cube would come back flat.
    const float matrix[16] = {1e-7f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 12345.678f, 0, -3.3f, 1.0f / 3.0f, 7e5f, 1};
    TolvaxMesApplyTransform(mesh, matrix);
    const std::string first = PathOf("first.off"), second = PathOf("second.off");
    ASSERT_EQ(TolvaxMeshSaveOFF(mesh, first.c_str()), 1);
    Mesh loaded(TolvaxMeshLoadOFF(world, first.c_str()));
    ASSERT_NE(loaded.Get(), nullptr);
    ASSERT_EQ(TolvaxMeshGetVertexCount(loaded), 8);
    const double* a = TolvaxMeshGetVertexArray(mesh);
    const double* b = TolvaxMeshGetVertexArray(loaded);
    // Eight vertices of four doubles, compared exactly: the text must carry enough digits to give
    // back the same values.
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(a[i], b[i]) << i;
    ASSERT_EQ(TolvaxMeshSaveOFF(loaded, second.c_str()), 1);
    EXPECT_EQ(Read(first), Read(second));
    EXPECT_EQ(TolvaxMeshGetTotalFaceCount(loaded), 6);
    EXPECT_EQ(TolvaxMeshIsOpenMesh(loaded), 0);
}

/// Loads from a file held in memory, so thousands of files cost no disk traffic.
TolvaxMesh* LoadFromMemory(const std::string& text)
{
    // fmemopen takes a writable buffer and reads from it in place, so the copy has to live until
    // the file is closed.
    std::string bytes = text;
    FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!file)   // glibc refuses a buffer of size 0
        file = std::fopen("/dev/null", "rb");
    // The loader gets an open file and leaves closing it to the caller, also when it returns null.
    TolvaxMesh* mesh = reinterpret_cast<TolvaxMesh*>(ktMesh::LoadOFF(file));
    std::fclose(file);
    return mesh;
}

TEST(OffMemoryFiles, MutatedAndTruncatedFilesNeverBreakTheLoader)
{
    const std::string valid = kCubeFile;
    int loaded = 0;
    // The upper bound is included, so the last round loads the whole text.
    for (size_t length = 0; length <= valid.size(); length++)
    {
        Mesh mesh(LoadFromMemory(valid.substr(0, length)));
        if (mesh.Get())
        {
            loaded++;
            EXPECT_TRUE(IsSoundOffMesh(mesh)) << length;
        }
    }
    // Only the whole file and the one without its last line feed are complete.
    EXPECT_EQ(loaded, 2);

    std::mt19937 random(2027);
    const char alphabet[] = "0123456789 \n\t#-+.eEOFfx\r";
    // Values meant to land in counts, indices and coordinates: 8, for example, is one past the
    // cube's last vertex index, and 1e400 does not fit a double.
    const char* numbers[] = {"2000000000", "-1", "99999999999999", "1e400", "nan", "8", "1025", "3"};
    for (int round = 0; round < 10000; round++)
    {
        std::string text = valid;
        const int mutations = 1 + int(random() % 4);
        // An erasure can leave the text empty, and the remainder by its size below would then
        // divide by zero.
        for (int m = 0; m < mutations && !text.empty(); m++)
        {
            const size_t at = random() % text.size();
            switch (random() % 5)
            {
            // The size less one leaves out the terminating zero of the string.
            case 0: text[at] = alphabet[random() % (sizeof(alphabet) - 1)]; break;
            case 1: text.insert(at, 1, alphabet[random() % (sizeof(alphabet) - 1)]); break;
            case 2: text.erase(at, 1 + random() % 8); break;
            // Repeats a piece of up to 24 characters from elsewhere in the text, which can double
            // a token or a whole line. substr stops at the end of the text by itself and returns a
            // copy, so inserting does not disturb it.
            case 3: text.insert(at, text.substr(random() % text.size(), 1 + random() % 24)); break;
            // The spaces make the number a token of its own, even in the middle of another one.
            // The 8 is the length of the list and has to change with it.
            default: text.insert(at, std::string(" ") + numbers[random() % 8] + " "); break;
            }
        }
        Mesh mesh(LoadFromMemory(text));
        if (mesh.Get())
        {
            // Null is a valid answer to a damaged text. The first unsound mesh ends the test and
            // prints the text that caused it.
            ASSERT_TRUE(IsSoundOffMesh(mesh)) << text;
        }
    }
}
