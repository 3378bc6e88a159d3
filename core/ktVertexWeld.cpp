/*
 * Merges vertices that lie within a tolerance of each other, compacts the survivors to the front
 * of the caller's array and maps each input index to its output index. The float entry point
 * widens its data to doubles and hands it to the double one, which copies the vertices into
 * records that remember their input index. Large sets are split recursively around the mean of one
 * axis; small ones are sorted along an axis and swept with a short window. Marks start local to a
 * set and are shifted as the parts are joined, so they are final only when the outermost call
 * returns. A separate helper computes a bounding box.
 */
#include "core/ktVertexWeld.h"

#include "core/ktMemoryAllocator.h"

#include <cmath>
#include <cstring>

namespace
{
// Ranges this short are finished by insertion sort.
constexpr int kInsertionSortRange = 9;

/// The records of one weld, each [mark, input index, vertex components...] in doubles; the mark is
/// -1 until the vertex has an output index. One spare record at the end is swap scratch.
struct WeldRecords
{
    double* mData;
    int mRecordSize;
    int mComponents;
    // Number of leading components that must match for a merge. It is at least 3, so the sweep
    // axis is among them; later components are carried along uncompared.
    int mCompared;
    double mTolerance;

    double* Record(double* first, int i) const { return first + size_t(i) * size_t(mRecordSize); }
    static double& Mark(double* record) { return record[0]; }
    static double* Vertex(double* record) { return record + 2; }
    double* Scratch(int count) const { return Record(mData, count); }

    void Swap(double* a, double* b, double* scratch) const
    {
        const size_t bytes = size_t(mRecordSize) * sizeof(double);
        std::memcpy(scratch, a, bytes);
        std::memcpy(a, b, bytes);
        std::memcpy(b, scratch, bytes);
    }
};

/// n sum(v^2) - (sum v)^2 for x, y and z over the set, and the sums themselves.
void Spreads(const WeldRecords& records, double* first, int count, double outSpread[3], double outSum[3])
{
    double sum[3] = {0.0, 0.0, 0.0};
    double sum2[3] = {0.0, 0.0, 0.0};
    for (int i = 0; i < count; i++)
    {
        const double* v = WeldRecords::Vertex(records.Record(first, i));
        for (int axis = 0; axis < 3; axis++)
        {
            sum[axis] += v[axis];
            sum2[axis] += v[axis] * v[axis];
        }
    }
    for (int axis = 0; axis < 3; axis++)
    {
        // This is count squared times the variance, which ranks the axes without a division.
        // Values 1 and 3 give 2 * 10 - 4 * 4 = 4, that is 2 * 2 times a variance of 1.
        outSpread[axis] = double(count) * sum2[axis] - sum[axis] * sum[axis];
        outSum[axis] = sum[axis];
    }
}

/// Ascending on one vertex component: quicksort on the middle key, always iterating on the
/// smaller part, so the range stack stays below log2(count) entries.
void SortRecords(const WeldRecords& records, double* first, int count, int axis, double* scratch)
{
    struct Range
    {
        int lo, hi;
    };
    Range stack[64];
    int top = 0;
    int lo = 0, hi = count - 1;
    auto key = [&](int i) { return WeldRecords::Vertex(records.Record(first, i))[axis]; };
    for (;;)
    {
        while (hi - lo + 1 > kInsertionSortRange)
        {
            // Held by value, since the swaps below may move the record it came from.
            const double pivot = key((lo + hi) / 2);
            int i = lo, j = hi;
            while (i <= j)
            {
                // Strict comparisons stop both scans on keys equal to the pivot, so the pivot
                // itself keeps the first scans inside the range.
                while (key(i) < pivot)
                    i++;
                while (key(j) > pivot)
                    j--;
                if (i <= j)
                {
                    if (i != j)
                        records.Swap(records.Record(first, i), records.Record(first, j), scratch);
                    i++;
                    j--;
                }
            }
            if (j - lo < hi - i)
            {
                stack[top++] = {i, hi};
                hi = j;
            }
            else
            {
                stack[top++] = {lo, j};
                lo = i;
            }
        }

        const size_t bytes = size_t(records.mRecordSize) * sizeof(double);
        for (int i = lo + 1; i <= hi; i++)
        {
            const double k = key(i);
            int j = i;
            while (j > lo && k < key(j - 1))
                j--;
            if (j != i)
            {
                std::memcpy(scratch, records.Record(first, i), bytes);
                // The records from j to i - 1 move up by one in a single overlapping move, which
                // is why this is memmove and why record i was saved in scratch first.
                std::memmove(records.Record(first, j + 1), records.Record(first, j), bytes * size_t(i - j));
                std::memcpy(records.Record(first, j), scratch, bytes);
            }
        }

        if (top == 0)
            return;
        top--;
        lo = stack[top].lo;
        hi = stack[top].hi;
    }
}

/// Welds one set by sort and sweep; unique vertex data goes to the front records' vertex slots.
int WeldDirect(const WeldRecords& records, double* first, int count, double* scratch)
{
    double boxMin[3] = {1e10, 1e10, 1e10};
    double boxMax[3] = {-1e10, -1e10, -1e10};
    for (int i = 0; i < count; i++)
    {
        const double* v = WeldRecords::Vertex(records.Record(first, i));
        for (int axis = 0; axis < 3; axis++)
        {
            boxMin[axis] = std::fmin(boxMin[axis], v[axis]);
            boxMax[axis] = std::fmax(boxMax[axis], v[axis]);
        }
    }
    const double smallestSide = std::fmin(boxMax[0] - boxMin[0], std::fmin(boxMax[1] - boxMin[1], boxMax[2] - boxMin[2]));
    // The tolerance is relative to the smallest side of this set's own box, so two sets of one
    // weld can use different distances. The 0.001 floor keeps a flat set from shrinking it to
    // nothing, and 1e-12 keeps it above zero when the caller passes 0. A flat set with tolerance
    // 0.01 gets about 0.00001.
    const double tol = records.mTolerance * std::fmax(smallestSide, 0.001) + 1e-12;
    // Wider than tol, so ending the sweep at the window cannot miss a match: a matching vertex
    // differs by at most tol on the sort axis. The flat set above gets a window of about 0.00012.
    const double window = 2.0 * tol + 0.0001;

    double spread[3], sum[3];
    Spreads(records, first, count, spread, sum);
    int axis = 0;
    // Ties go to y, then z; x is used only when its spread is strictly the largest.
    if (spread[1] >= spread[0] && spread[1] >= spread[2])
        axis = 1;
    else if (spread[2] >= spread[0] && spread[2] >= spread[1])
        axis = 2;
    SortRecords(records, first, count, axis, scratch);

    int unique = 0;
    const size_t vertexBytes = size_t(records.mComponents) * sizeof(double);
    for (int i = 0; i < count; i++)
    {
        double* ri = records.Record(first, i);
        if (WeldRecords::Mark(ri) != -1.0)
            continue;
        const double* vi = WeldRecords::Vertex(ri);
        const double stop = vi[axis] + window;
        for (int j = i + 1; j < count; j++)
        {
            double* rj = records.Record(first, j);
            const double* vj = WeldRecords::Vertex(rj);
            // The stop key first: a run of merged records must not carry the scan past the window.
            if (vj[axis] >= stop)
                break;
            // A merged record stays with the first survivor that claimed it.
            if (WeldRecords::Mark(rj) != -1.0)
                continue;
            bool close = true;
            // The comparison is with the survivor, not with the last merged vertex, so merging
            // does not chain. With positions 0, 0.9 tol and 1.8 tol on one axis, the second joins
            // the first and the third stays separate.
            for (int c = 0; c < records.mCompared && close; c++)
                close = std::fabs(vj[c] - vi[c]) <= tol;
            if (close)
                WeldRecords::Mark(rj) = double(unique);
        }
        // Slot "unique" belongs to a record already visited, so overwriting it loses nothing.
        double* slot = WeldRecords::Vertex(records.Record(first, unique));
        // Only the vertex part is copied. The mark and input index stay in their own record, so
        // from here on a front record's vertex need not belong to its index.
        if (slot != vi)
            std::memcpy(slot, vi, vertexBytes);
        WeldRecords::Mark(ri) = double(unique);
        unique++;
    }
    return unique;
}

// On return the first records' vertex slots hold the unique vertices, and the marks of the set run
// from 0 to the returned count less one. Vertices parted by a split are not compared with each
// other. One scratch record serves the whole recursion, as nothing is kept in it between swaps.
int WeldSet(const WeldRecords& records, double* first, int count, double* scratch)
{
    if (count <= kWeldSplitCount)
        return WeldDirect(records, first, count, scratch);

    double spread[3], sum[3];
    Spreads(records, first, count, spread, sum);
    int axis = 0;
    if (spread[1] > spread[0] && spread[1] > spread[2])
        axis = 1;
    else if (spread[2] > spread[0] && spread[2] > spread[1])
        axis = 2;
    const double mean = sum[axis] / double(count);

    auto key = [&](int i) { return WeldRecords::Vertex(records.Record(first, i))[axis]; };
    int i = 0, j = count - 1;
    for (;;)
    {
        // Both scans stop on keys equal to the mean, so such keys are swapped and spread over both
        // sides.
        while (i <= j && key(i) < mean)
            i++;
        while (j >= i && key(j) > mean)
            j--;
        if (i >= j)
            break;
        records.Swap(records.Record(first, i), records.Record(first, j), scratch);
        i++;
        j--;
    }
    // Records [0, i) lie at or below the mean, the rest at or above. A side left empty (equal
    // values with the mean rounded off them) would recurse forever: halve by count instead.
    int left = i;
    if (left <= 0 || left >= count)
        left = count / 2;

    const int leftUnique = WeldSet(records, first, left, scratch);
    double* right = records.Record(first, left);
    const int rightUnique = WeldSet(records, right, count - left, scratch);
    const size_t vertexBytes = size_t(records.mComponents) * sizeof(double);
    // Closes the gap that merging left behind the left part. As leftUnique is at most left,
    // ascending order never overwrites a right-hand vertex still to be read. With left = 6 and
    // leftUnique = 4, the vertex in record 6 goes to record 4.
    for (int k = 0; k < rightUnique; k++)
        std::memcpy(WeldRecords::Vertex(records.Record(first, leftUnique + k)), WeldRecords::Vertex(records.Record(right, k)),
                    vertexBytes);
    // Every right-hand record is marked by now, so none still holds -1; in the same example mark 0
    // becomes 4.
    for (int k = 0; k < count - left; k++)
        WeldRecords::Mark(records.Record(right, k)) += double(leftUnique);
    return leftUnique + rightUnique;
}
}

void ktVertexBounds(ktVector4d& outMin, ktVector4d& outMax, const double* points, int count, int strideInBytes)
{
    // An empty set gives a zero box at the origin. Otherwise the first point seeds both corners,
    // so no sentinel values are needed.
    if (count <= 0)
    {
        outMin = ktVector4d(0.0, 0.0, 0.0, 0.0);
        outMax = ktVector4d(0.0, 0.0, 0.0, 0.0);
        return;
    }
    const int stride = strideInBytes / int(sizeof(double));
    outMin = ktVector4d(points[0], points[1], points[2], 0.0);
    outMax = outMin;
    for (int i = 1; i < count; i++)
    {
        const double* p = points + size_t(i) * size_t(stride);
        for (int axis = 0; axis < 3; axis++)
        {
            outMin[axis] = std::fmin(outMin[axis], p[axis]);
            outMax[axis] = std::fmax(outMax[axis], p[axis]);
        }
    }
}

int ktWeldVertices(double* vertices, int strideInBytes, int comparedComponents, int count, int* outIndexMap, double tolerance)
{
    if (strideInBytes < 3 * int(sizeof(double)) || comparedComponents < 3 || count <= 0)
        return 0;
    const int components = strideInBytes / int(sizeof(double));
    WeldRecords records;
    records.mRecordSize = components + 2;
    records.mComponents = components;
    records.mCompared = comparedComponents < components ? comparedComponents : components;
    records.mTolerance = tolerance;
    // The extra record is the scratch space that Scratch(count) points at.
    records.mData = static_cast<double*>(ktGlobalAllocate((size_t(count) + 1) * size_t(records.mRecordSize) * sizeof(double)));
    if (!records.mData)
        return 0;

    const size_t vertexBytes = size_t(components) * sizeof(double);
    char* bytes = reinterpret_cast<char*>(vertices);
    for (int i = 0; i < count; i++)
    {
        double* record = records.Record(records.mData, i);
        record[0] = -1.0;
        // Sorting and splitting move the records about, so each one carries its input position
        // with it.
        record[1] = double(i);
        std::memcpy(WeldRecords::Vertex(record), bytes + size_t(i) * size_t(strideInBytes), vertexBytes);
    }

    // The x87 precision step is a no-op here: x86-64 doubles are always 53-bit SSE arithmetic.
    const int unique = WeldSet(records, records.mData, count, records.Scratch(count));

    // Only the first unique strides are rewritten; the vertices after them keep their input
    // values.
    for (int k = 0; k < unique; k++)
        std::memcpy(bytes + size_t(k) * size_t(strideInBytes), WeldRecords::Vertex(records.Record(records.mData, k)), vertexBytes);
    // The map needs one entry per input vertex. A record with mark 0 and input index 5 sets
    // outIndexMap[5] to 0.
    for (int i = 0; i < count; i++)
    {
        const double* record = records.Record(records.mData, i);
        outIndexMap[int(record[1])] = int(record[0]);
    }
    ktGlobalDeallocate(records.mData);
    return unique;
}

int ktWeldVerticesFloat(float* vertices, int strideInBytes, int comparedBytes, int count, int* outIndexMap, double tolerance)
{
    const int components = strideInBytes / int(sizeof(float));
    const int compared = comparedBytes / int(sizeof(float));
    if (components < 3 || compared < 3 || count <= 0)
        return 0;
    double* wide = static_cast<double*>(ktGlobalAllocate(size_t(count) * size_t(components) * sizeof(double)));
    if (!wide)
        return 0;
    const char* bytes = reinterpret_cast<const char*>(vertices);
    for (int i = 0; i < count; i++)
    {
        const float* v = reinterpret_cast<const float*>(bytes + size_t(i) * size_t(strideInBytes));
        for (int c = 0; c < components; c++)
            wide[size_t(i) * size_t(components) + size_t(c)] = double(v[c]);
    }

    // The wide copy is tightly packed, so its stride follows from the component count. A result of
    // 0, as when the inner allocation fails, skips the write-back and leaves the caller's vertices
    // as they were.
    const int unique = ktWeldVertices(wide, components * int(sizeof(double)), compared, count, outIndexMap, tolerance);
    for (int k = 0; k < unique; k++)
    {
        float* v = reinterpret_cast<float*>(reinterpret_cast<char*>(vertices) + size_t(k) * size_t(strideInBytes));
        // Survivors are copies of input vertices, not averages, so narrowing them gives back the
        // original float values.
        for (int c = 0; c < components; c++)
            v[c] = float(wide[size_t(k) * size_t(components) + size_t(c)]);
    }
    ktGlobalDeallocate(wide);
    return unique;
}
