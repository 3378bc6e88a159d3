#include "core/ktOrientedBox.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>

namespace
{
/// The fit's input: points, or the vertices reached through a triangle index list.
struct Input
{
    const float* mVertices;
    int mStride;
    const int* mIndices;
    int mCount;

    ktVector4d Point(int i) const
    {
        const float* p = mVertices + size_t(mIndices ? mIndices[i] : i) * size_t(mStride);
        return ktVector4d(p[0], p[1], p[2], 0.0);
    }
};

// Principal values closer than this ratio leave the axes ill-defined; the fit then stretches
// one coordinate and tries again, at most kMaxRetries times.
constexpr double kNearEqualRatio = 0.9;
constexpr int kMaxRetries = 6;
// A triangle list whose total area is below this fraction of its squared size is a bundle of
// slivers: area weights would be noise, so its vertices are fitted as points.
constexpr double kNegligibleArea = 1e-10;

struct Moments
{
    double mFirst[3] = {};
    double mSecond[3][3] = {};
    double mWeight = 0.0;

    void AddPoint(const ktVector4d& p, double weight)
    {
        for (int i = 0; i < 3; i++)
        {
            mFirst[i] += weight * p[i];
            for (int j = 0; j < 3; j++)
                mSecond[i][j] += weight * p[i] * p[j];
        }
        mWeight += weight;
    }
};

/// Scaled coordinates relative to the first point: the covariance does not depend on the shift,
/// and small coordinates keep its sums from cancelling.
ktVector4d Scaled(const ktVector4d& p, const ktVector4d& origin, const double* scale)
{
    return ktVector4d((p.x - origin.x) * scale[0], (p.y - origin.y) * scale[1], (p.z - origin.z) * scale[2], 0.0);
}

Moments PointMoments(const Input& input, const double* scale)
{
    Moments moments;
    const ktVector4d origin = input.Point(0);
    for (int i = 0; i < input.mCount; i++)
        moments.AddPoint(Scaled(input.Point(i), origin, scale), 1.0);
    return moments;
}

/// Area-weighted moments of the triangles: each adds its area times its centroid, and its exact
/// second moment (A / 12)(9 c c^T + p p^T + q q^T + r r^T). Weight 0 when the area is negligible.
Moments TriangleMoments(const Input& input, const double* scale)
{
    Moments moments;
    const ktVector4d origin = input.Point(0);
    ktVector4d low = Scaled(origin, origin, scale), high = low;
    for (int t = 0; t + 2 < input.mCount; t += 3)
    {
        const ktVector4d p = Scaled(input.Point(t), origin, scale);
        const ktVector4d q = Scaled(input.Point(t + 1), origin, scale);
        const ktVector4d r = Scaled(input.Point(t + 2), origin, scale);
        for (const ktVector4d* v : {&p, &q, &r})
            for (int k = 0; k < 3; k++)
            {
                low[k] = std::fmin(low[k], (*v)[k]);
                high[k] = std::fmax(high[k], (*v)[k]);
            }
        const double area = 0.5 * (q - p).Cross(r - p).Length();
        if (!(area > 0.0))
            continue;
        const ktVector4d centroid = (p + q + r) * (1.0 / 3.0);
        for (int i = 0; i < 3; i++)
        {
            moments.mFirst[i] += area * centroid[i];
            for (int j = 0; j < 3; j++)
                moments.mSecond[i][j] += area / 12.0 * (9.0 * centroid[i] * centroid[j] + p[i] * p[j] + q[i] * q[j] + r[i] * r[j]);
        }
        moments.mWeight += area;
    }
    if (!(moments.mWeight > kNegligibleArea * (high - low).LengthSquared()))
        moments.mWeight = 0.0;
    return moments;
}

/// The principal axes of the moments' covariance, written into the matrix's rotation rows.
void PrincipalAxesOf(const Moments& moments, ktMatrix& matrix, ktVector& eigenvalues)
{
    double covariance[3][3];
    double largest = 0.0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
        {
            const double mean = moments.mFirst[i] / moments.mWeight * (moments.mFirst[j] / moments.mWeight);
            covariance[i][j] = moments.mSecond[i][j] / moments.mWeight - mean;
            largest = std::fmax(largest, std::fabs(covariance[i][j]));
        }
    // The eigen-solver stops on an absolute off-diagonal size; scaling the covariance to unit
    // size keeps the axes of a millimetre part as good as those of a building.
    const double unit = largest > 0.0 ? 1.0 / largest : 1.0;
    for (int i = 0; i < 3; i++)
    {
        for (int j = 0; j < 3; j++)
            matrix[i][j] = float(covariance[i][j] * unit);
        matrix[i].w = 0.0f;
    }
    matrix.mPosit = ktVector(0.0f, 0.0f, 0.0f, 1.0f);
    matrix.PrincipalAxes(eigenvalues, ktIdentityMatrix());
}

/// The first principal value whose ratio to a later one exceeds kNearEqualRatio, or -1.
int NearEqualIndex(const ktVector& eigenvalues)
{
    for (int i = 0; i < 3; i++)
        for (int k = i + 1; k < 3; k++)
        {
            const double a = std::fabs(eigenvalues[i]), b = std::fabs(eigenvalues[k]);
            if (std::fmin(a, b) / std::fmax(std::fmax(a, b), 1e-12) > kNearEqualRatio)
                return i;
        }
    return -1;
}
} // namespace

ktOrientedBox::ktOrientedBox()
    : mMatrix(ktIdentityMatrix()), mHalfExtents(0.0f, 0.0f, 0.0f, 0.0f)
{
}

ktOrientedBox::ktOrientedBox(const ktMatrix& matrix, float x, float y, float z)
    : mMatrix(matrix)
{
    SetHalfExtents(x, y, z);
}

void ktOrientedBox::SetHalfExtents(float x, float y, float z)
{
    mHalfExtents = ktVector(std::fabs(x), std::fabs(y), std::fabs(z), std::sqrt(x * x + y * y + z * z));
}

void ktOrientedBox::FitToPoints(const float* points, int strideInBytes, int count, const ktMatrix* matrix)
{
    if (!points || count <= 0)
    {
        *this = ktOrientedBox();
        return;
    }
    Fit(points, strideInBytes / int(sizeof(float)), nullptr, count, matrix, 0.002f);
}

void ktOrientedBox::FitToTriangles(const float* vertices, int strideInBytes, const int* indices, int indexCount,
                                   const ktMatrix* matrix)
{
    if (!vertices || !indices || indexCount < 3)
        return;
    Fit(vertices, strideInBytes / int(sizeof(float)), indices, indexCount - indexCount % 3, matrix, 0.0f);
}

void ktOrientedBox::Fit(const float* vertices, int stride, const int* indices, int count, const ktMatrix* matrix, float padding)
{
    const Input input = {vertices, stride, indices, count};
    ktVector previousPosit(0.0f, 0.0f, 0.0f, 1.0f);
    if (matrix)
    {
        mMatrix = *matrix;
        previousPosit = matrix->mPosit;
    }
    else
    {
        double scale[3] = {1.0, 1.0, 1.0};
        auto fitAxes = [&](ktVector& eigenvalues) {
            Moments moments;
            if (input.mIndices)
                moments = TriangleMoments(input, scale);
            if (moments.mWeight == 0.0)
                moments = PointMoments(input, scale);
            PrincipalAxesOf(moments, mMatrix, eigenvalues);
        };
        ktVector eigenvalues;
        fitAxes(eigenvalues);
        for (int retry = 0; retry < kMaxRetries; retry++)
        {
            const int index = NearEqualIndex(eigenvalues);
            if (index < 0)
                break;
            scale[index] *= 2.0;
            fitAxes(eigenvalues);
        }
    }

    const ktVector4d axes[3] = {ktVector4d(mMatrix.mFront), ktVector4d(mMatrix.mUp), ktVector4d(mMatrix.mRight)};
    const ktVector4d origin(previousPosit);
    double low[3] = {DBL_MAX, DBL_MAX, DBL_MAX};
    double high[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (int i = 0; i < input.mCount; i++)
    {
        const ktVector4d p = input.Point(i) - origin;
        for (int k = 0; k < 3; k++)
        {
            const double projection = p.Dot(axes[k]);
            low[k] = std::fmin(low[k], projection);
            high[k] = std::fmax(high[k], projection);
        }
    }
    ktVector4d centre = origin;
    for (int k = 0; k < 3; k++)
        centre += axes[k] * (0.5 * (low[k] + high[k]));
    mMatrix.mFront.w = mMatrix.mUp.w = mMatrix.mRight.w = 0.0f;
    mMatrix.mPosit = ktVector(float(centre.x), float(centre.y), float(centre.z), 1.0f);
    SetHalfExtents(float(0.5 * (high[0] - low[0])) + padding, float(0.5 * (high[1] - low[1])) + padding,
                   float(0.5 * (high[2] - low[2])) + padding);
}
