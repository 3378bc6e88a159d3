/*
 * Integrates 1, x, y, z, xx, yy, zz, xy, yz and zx over a closed mesh by turning each volume
 * integral into a sum over surface triangles. The face methods fan polygons into AddTriangle,
 * which adds to the running sums in mSums. Evaluate and EvaluateCentral read those sums scaled and
 * leave them unchanged, so more faces can follow. Second moments are complete only when every face
 * came through AddInertiaFace, as AddVolumeFace feeds just the first four sums.
 */
#include "core/ktMassIntegrator.h"

namespace
{
constexpr double kFactors[10] = {1.0 / 6.0,   1.0 / 24.0,  1.0 / 24.0,  1.0 / 24.0,  1.0 / 60.0,
                                 1.0 / 60.0,  1.0 / 60.0,  1.0 / 120.0, 1.0 / 120.0, 1.0 / 120.0};

/// The per-coordinate subexpressions of one triangle: f1, f2, f3 and g0, g1, g2.
struct Terms
{
    double f1, f2, f3, g0, g1, g2;

    // f1, f2 and f3 sum the monomials of degree 1, 2 and 3 in the three values, each built on the
    // one before. Values 1, 0, 0 give f1 = f2 = f3 = 1, g0 = 3 and g1 = g2 = 1.
    Terms(double w0, double w1, double w2)
    {
        const double temp0 = w0 + w1;
        f1 = temp0 + w2;
        const double temp1 = w0 * w0;
        const double temp2 = temp1 + w1 * temp0;
        f2 = temp2 + w2 * f1;
        f3 = w0 * temp1 + w1 * temp2 + w2 * f2;
        g0 = f2 + w0 * (f1 + w0);
        g1 = f2 + w1 * (f1 + w1);
        g2 = f2 + w2 * (f1 + w2);
    }
};
}

ktMassIntegrator::ktMassIntegrator()
{
    for (double& sum : mSums)
        sum = 0.0;
}

void ktMassIntegrator::AddTriangle(const double* p0, const double* p1, const double* p2, bool withSecondMoments)
{
    const double ax = p1[0] - p0[0], ay = p1[1] - p0[1], az = p1[2] - p0[2];
    const double bx = p2[0] - p0[0], by = p2[1] - p0[1], bz = p2[2] - p0[2];
    // The unnormalized normal carries area and winding: faces counter-clockwise from outside give
    // a positive volume. Triangle (1,0,0), (0,1,0), (0,0,1) has d = (1,1,1) and adds 1 to
    // mSums[0], which scales to 1/6.
    const double d0 = ay * bz - az * by;
    const double d1 = az * bx - ax * bz;
    const double d2 = ax * by - ay * bx;

    const Terms x(p0[0], p1[0], p2[0]);
    const Terms y(p0[1], p1[1], p2[1]);
    const Terms z(p0[2], p1[2], p2[2]);
    mSums[0] += d0 * x.f1;
    mSums[1] += d0 * x.f2;
    mSums[2] += d1 * y.f2;
    mSums[3] += d2 * z.f2;
    if (!withSecondMoments)
        return;
    mSums[4] += d0 * x.f3;
    mSums[5] += d1 * y.f3;
    mSums[6] += d2 * z.f3;
    mSums[7] += d0 * (p0[1] * x.g0 + p1[1] * x.g1 + p2[1] * x.g2);
    mSums[8] += d1 * (p0[2] * y.g0 + p1[2] * y.g1 + p2[2] * y.g2);
    mSums[9] += d2 * (p0[0] * z.g0 + p1[0] * z.g1 + p2[0] * z.g2);
}

void ktMassIntegrator::AddVolumeFace(int vertexCount, const ktVector* vertices)
{
    if (vertexCount < 3)
        return;
    const double p0[3] = {vertices[0].x, vertices[0].y, vertices[0].z};
    // Fan triangles are signed, so a flat concave face still sums correctly.
    for (int i = 2; i < vertexCount; i++)
    {
        const double p1[3] = {vertices[i - 1].x, vertices[i - 1].y, vertices[i - 1].z};
        const double p2[3] = {vertices[i].x, vertices[i].y, vertices[i].z};
        AddTriangle(p0, p1, p2, false);
    }
}

void ktMassIntegrator::AddInertiaFace(int vertexCount, const float* vertices)
{
    if (vertexCount < 3)
        return;
    const double p0[3] = {vertices[0], vertices[1], vertices[2]};
    for (int i = 2; i < vertexCount; i++)
    {
        const float* a = vertices + (i - 1) * 3;
        const float* b = vertices + i * 3;
        const double p1[3] = {a[0], a[1], a[2]};
        const double p2[3] = {b[0], b[1], b[2]};
        AddTriangle(p0, p1, p2, true);
    }
}

void ktMassIntegrator::Integrals(double outIntegrals[10]) const
{
    for (int i = 0; i < 10; i++)
        outIntegrals[i] = mSums[i] * kFactors[i];
}

float ktMassIntegrator::Evaluate(ktVector& outFirstMoments, ktVector& outInertia, ktVector& outProducts) const
{
    double s[10];
    Integrals(s);
    outFirstMoments = ktVector(float(s[1]), float(s[2]), float(s[3]), 0.0f);
    outInertia = ktVector(float(s[5] + s[6]), float(s[6] + s[4]), float(s[5] + s[4]), 0.0f);
    // Each product sits at the axis it leaves out: -yz, -zx, -xy.
    outProducts = ktVector(float(-s[8]), float(-s[9]), float(-s[7]), 0.0f);
    return float(s[0]);
}

float ktMassIntegrator::EvaluateCentral(ktVector& outCentre, ktVector& outInertia, ktVector& outProducts) const
{
    double s[10];
    Integrals(s);
    const double volume = s[0];
    double c[3] = {0.0, 0.0, 0.0};
    // With zero volume the centre stays at the origin and the shift below subtracts nothing.
    if (volume != 0.0)
    {
        c[0] = s[1] / volume;
        c[1] = s[2] / volume;
        c[2] = s[3] / volume;
    }
    // The parallel-axis shift: second moments about the centre are the origin's less V c c^T.
    const double xx = s[4] - volume * c[0] * c[0];
    const double yy = s[5] - volume * c[1] * c[1];
    const double zz = s[6] - volume * c[2] * c[2];
    const double xy = s[7] - volume * c[0] * c[1];
    const double yz = s[8] - volume * c[1] * c[2];
    const double zx = s[9] - volume * c[2] * c[0];
    // Narrowing to float waits until here because the shift can cancel most digits when the body
    // lies far from the origin.
    outCentre = ktVector(float(c[0]), float(c[1]), float(c[2]), 0.0f);
    outInertia = ktVector(float(yy + zz), float(zz + xx), float(yy + xx), 0.0f);
    outProducts = ktVector(float(-yz), float(-zx), float(-xy), 0.0f);
    return float(volume);
}
