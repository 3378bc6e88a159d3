#include "mesh/ktMesh.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
constexpr int kMaxTokenLength = 1023;
constexpr int kReadBlock = 65536;

enum ktOffToken
{
    kOffKeyword = 0,
    kOffOther = 1,
    kOffEnd = 2,
    /// A token longer than kMaxTokenLength: the file is refused rather than cut.
    kOffTooLong = 3,
};

/// Closes the file on every path out of a load or a save.
struct ktOffFile
{
    explicit ktOffFile(const char* name, const char* mode) : mFile(name ? std::fopen(name, mode) : nullptr) {}
    ktOffFile(const ktOffFile&) = delete;
    ktOffFile& operator=(const ktOffFile&) = delete;
    ~ktOffFile() { Close(); }
    /// False when the file was not open or the close failed, which loses buffered writes.
    bool Close()
    {
        FILE* file = mFile;
        mFile = nullptr;
        return file && std::fclose(file) == 0;
    }
    FILE* mFile;
};

/// Reads an OFF file as tokens separated by white space, with '#' starting a comment that runs
/// to the end of its line. It reads whole blocks, so a file is read once whatever its layout.
struct ktOffReader
{
    explicit ktOffReader(FILE* file) : mFile(file) {}

    /// The next byte, or -1 at the end of the file.
    int Get()
    {
        if (mAt == mEnd)
        {
            mAt = 0;
            mEnd = int(std::fread(mBlock, 1, sizeof(mBlock), mFile));
            if (mEnd <= 0)
            {
                mEnd = 0;
                return -1;
            }
        }
        return static_cast<unsigned char>(mBlock[mAt++]);
    }

    static bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

    /// Skips what is left of the current line.
    void SkipLine()
    {
        for (int c = mLineEnded ? '\n' : Get(); c != '\n' && c != -1; c = Get())
        {
        }
        mLineEnded = true;
    }

    char mToken[kMaxTokenLength + 1] = {};
    int mLength = 0;
    /// True when the last token ended its line, so that skipping "the rest" does not eat the next one.
    bool mLineEnded = true;

private:
    FILE* mFile;
    char mBlock[kReadBlock];
    int mAt = 0;
    int mEnd = 0;
};

/// Reads the next token that is not a comment into the reader's buffer.
ktOffToken ktOffReadToken(ktOffReader& reader)
{
    for (;;)
    {
        int c = reader.Get();
        while (c != -1 && ktOffReader::IsSpace(c))
            c = reader.Get();
        if (c == -1)
            return kOffEnd;
        reader.mLength = 0;
        bool tooLong = false;
        for (; c != -1 && !ktOffReader::IsSpace(c); c = reader.Get())
        {
            if (reader.mLength < kMaxTokenLength)
                reader.mToken[reader.mLength++] = char(c);
            else
                tooLong = true;
        }
        reader.mToken[reader.mLength] = 0;
        reader.mLineEnded = c == '\n' || c == -1;
        if (tooLong)
            return kOffTooLong;
        if (reader.mToken[0] != '#')
        {
            const char* t = reader.mToken;
            const bool keyword = reader.mLength == 3 && (t[0] | 0x20) == 'o' && (t[1] | 0x20) == 'f' && (t[2] | 0x20) == 'f';
            return keyword ? kOffKeyword : kOffOther;
        }
        reader.SkipLine();
    }
}

/// The token as a decimal integer, independent of the C locale; false when it is not one or
/// does not fit.
bool ParseInteger(const ktOffReader& reader, int& outValue)
{
    const char* begin = reader.mToken;
    const char* end = begin + reader.mLength;
    if (begin != end && *begin == '+')
        begin++;
    long long value = 0;
    const std::from_chars_result result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || result.ptr != end || value < INT_MIN || value > INT_MAX)
        return false;
    outValue = int(value);
    return true;
}

/// The token as a decimal number, independent of the C locale; anything that is not a finite
/// number reads as 0.
double ParseNumber(const ktOffReader& reader)
{
    const char* begin = reader.mToken;
    const char* end = begin + reader.mLength;
    if (begin != end && *begin == '+')
        begin++;
    double value = 0.0;
    const std::from_chars_result result = std::from_chars(begin, end, value);
    return result.ec == std::errc() && std::isfinite(value) ? value : 0.0;
}

/// Writes the coordinate with six decimals when that reads back to the same double, else with
/// the shortest digits that do; both independent of the C locale.
bool WriteCoordinate(FILE* file, double value, char separator)
{
    char text[400];
    std::to_chars_result result = std::to_chars(text, text + sizeof(text) - 1, value, std::chars_format::fixed, 6);
    double back = 0.0;
    if (result.ec != std::errc() || std::from_chars(text, result.ptr, back).ec != std::errc() || back != value)
        result = std::to_chars(text, text + sizeof(text) - 1, value);
    if (result.ec != std::errc())
        return false;
    *result.ptr++ = separator;
    return std::fwrite(text, 1, size_t(result.ptr - text), file) == size_t(result.ptr - text);
}

bool WriteInteger(FILE* file, int value, char separator)
{
    char text[16];
    std::to_chars_result result = std::to_chars(text, text + sizeof(text) - 1, value);
    *result.ptr++ = separator;
    return std::fwrite(text, 1, size_t(result.ptr - text), file) == size_t(result.ptr - text);
}
}

ktMesh* ktMesh::LoadOFF(const char* fileName)
{
    ktOffFile file(fileName, "rb");
    return file.mFile ? LoadOFF(file.mFile) : nullptr;
}

ktMesh* ktMesh::LoadOFF(FILE* file)
{
    // The reader's block is too large for the stack of a host's worker thread.
    void* block = ktGlobalAllocate(sizeof(ktOffReader));
    if (!block)
        return nullptr;
    ktOffReader& reader = *::new (block) ktOffReader(file);
    ktMesh* mesh = nullptr;

    // Every early exit below is a file that is not a complete OFF file, or memory running out.
    ktOffToken token;
    while ((token = ktOffReadToken(reader)) == kOffOther)
    {
    }
    int counts[3] = {};
    bool valid = token == kOffKeyword;
    for (int i = 0; i < 3 && valid; i++)
        valid = ktOffReadToken(reader) == kOffOther && ParseInteger(reader, counts[i]) && counts[i] >= 0;
    if (valid)
    {
        reader.SkipLine();
        mesh = CreateDetached();
        ktMeshPoint point = {};
        point.mNormalY = 1.0;
        valid = mesh && mesh->AddPoint(point) == 0;
    }
    const int vertexCount = counts[0], faceCount = counts[1];
    for (int i = 0; i < vertexCount && valid; i++)
    {
        double xyz[3];
        for (int k = 0; k < 3 && valid; k++)
        {
            valid = ktOffReadToken(reader) == kOffOther;
            xyz[k] = ParseNumber(reader);
        }
        reader.SkipLine();
        valid = valid && mesh->AddVertex({xyz[0], xyz[1], xyz[2], 0.0}) >= 0;
    }
    for (int i = 0; i < faceCount && valid; i++)
    {
        int32_t indices[kMaxFaceCorners];
        int corners = 0;
        valid = ktOffReadToken(reader) == kOffOther;
        bool accepted = valid && ParseInteger(reader, corners) && corners >= 3 && corners <= kMaxFaceCorners;
        // A face the graph could not hold still has its indices read, so the next face is found.
        for (int k = 0; k < corners && valid; k++)
        {
            int index = -1;
            valid = ktOffReadToken(reader) == kOffOther;
            accepted = accepted && ParseInteger(reader, index) && index >= 0 && index < vertexCount;
            if (accepted)
                indices[k] = index;
        }
        reader.SkipLine();
        if (valid && accepted)
            mesh->ktEdgeGraph::AddFace(corners, indices);
    }

    reader.~ktOffReader();
    ktGlobalDeallocate(block);
    if (!valid)
    {
        delete mesh;
        return nullptr;
    }
    mesh->ktEdgeGraph::EndFace();
    mesh->mSoupOpen = false;
    return mesh;
}

bool ktMesh::SaveOFF(const char* fileName)
{
    ktOffFile file(fileName, "wb");
    if (!file.mFile)
        return false;
    FILE* out = file.mFile;

    int faceCount = 0;
    int64_t mark = NewMark();
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId > 0 && edge->mMark != mark)
        {
            MarkLoop(edge, mark);
            faceCount++;
        }
    }
    bool written = std::fputs("OFF\n", out) >= 0 && WriteInteger(out, mVertexCount, ' ') && WriteInteger(out, faceCount, ' ') &&
                   std::fputs("0\n", out) >= 0;
    for (int i = 0; i < mVertexCount && written; i++)
    {
        const ktMeshVertex& v = mVertices[i];
        written = WriteCoordinate(out, v.mX, ' ') && WriteCoordinate(out, v.mY, ' ') && WriteCoordinate(out, v.mZ, '\n');
    }
    mark = NewMark();
    for (ktEdge* edge = ktEdgeGraph::GetFirstEdge(); edge && written; edge = ktEdgeGraph::GetNextEdge(edge))
    {
        if (edge->mFaceId <= 0 || edge->mMark == mark)
            continue;
        MarkLoop(edge, mark);
        written = WriteInteger(out, GetLoopCount(edge), ' ');
        const ktEdge* corner = edge;
        do
        {
            written = written && WriteInteger(out, corner->mOrigin, corner->mNext == edge ? '\n' : ' ');
            corner = corner->mNext;
        } while (corner != edge);
    }
    return file.Close() && written;
}
