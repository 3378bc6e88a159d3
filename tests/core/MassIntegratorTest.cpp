/*
 * Feeds the faces of axis-aligned boxes to the mass integrator and compares the results with
 * closed-form values. Each face adds to running sums, which Evaluate turns into a signed volume
 * and moments about the origin, and EvaluateCentral into moments about the centre of mass. The
 * sums describe the solid only once all six faces are in.
 */
#include "core/ktMassIntegrator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace
{
using Face = std::array<float, 12>;

// The six quads of an axis-aligned box, wound so their normals point out (or in).
std::vector<Face> BoxFaces(const float lo[3], const float hi[3], bool inward = false)
{
    const float x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
    std::vector<Face> faces = {
        Face{x0, y0, z0, x0, y0, z1, x0, y1, z1, x0, y1, z0}, Face{x1, y0, z0, x1, y1, z0, x1, y1, z1, x1, y0, z1},
        Face{x0, y0, z0, x1, y0, z0, x1, y0, z1, x0, y0, z1}, Face{x0, y1, z0, x0, y1, z1, x1, y1, z1, x1, y1, z0},
        Face{x0, y0, z0, x0, y1, z0, x1, y1, z0, x1, y0, z0}, Face{x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1},
    };
    // Swapping corner 0 with 3 and 1 with 2 reverses the winding, which turns the normal round.
    if (inward)
        for (Face& face : faces)
            for (int i = 0; i < 2; i++)
                std::swap_ranges(face.begin() + i * 3, face.begin() + i * 3 + 3, face.begin() + (3 - i) * 3);
    return faces;
}

ktMassIntegrator Integrate(const std::vector<Face>& faces)
{
    ktMassIntegrator integrator;
    for (const Face& face : faces)
        integrator.AddInertiaFace(4, face.data());
    return integrator;
}

void ExpectNear(const ktVector& v, float x, float y, float z, float tolerance)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
    EXPECT_EQ(v.w, 0.0f);
}
}

TEST(MassIntegrator, UnitCubeAboutItsCorner)
{
    const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    ktVector first, inertia, products;
    EXPECT_FLOAT_EQ(Integrate(BoxFaces(lo, hi)).Evaluate(first, inertia, products), 1.0f);
    ExpectNear(first, 0.5f, 0.5f, 0.5f, 1e-6f);
    // Over the cube y * y + z * z integrates to 1/3 + 1/3 = 2/3. The products carry a minus sign:
    // -(1/2 * 1/2) = -1/4.
    ExpectNear(inertia, 2.0f / 3.0f, 2.0f / 3.0f, 2.0f / 3.0f, 1e-6f);
    ExpectNear(products, -0.25f, -0.25f, -0.25f, 1e-6f);

    EXPECT_FLOAT_EQ(Integrate(BoxFaces(lo, hi, true)).Evaluate(first, inertia, products), -1.0f);
}

TEST(MassIntegrator, VolumeFacesGiveVolumeAndCentreOnly)
{
    const float lo[3] = {1, 2, 3}, hi[3] = {2, 4, 6};
    ktMassIntegrator integrator;
    for (const Face& face : BoxFaces(lo, hi))
    {
        ktVector corners[4];
        for (int i = 0; i < 4; i++)
            corners[i] = ktVector(&face[size_t(i) * 3], 1.0f);
        integrator.AddVolumeFace(4, corners);
    }
    ktVector first, inertia, products;
    const float volume = integrator.Evaluate(first, inertia, products);
    EXPECT_FLOAT_EQ(volume, 6.0f);
    // The first moment is the centre times the volume, not the centre itself.
    ExpectNear(first, 1.5f * 6, 3.0f * 6, 4.5f * 6, 1e-4f);
    // Faces added for volume only leave the second moments at exactly 0.
    ExpectNear(inertia, 0, 0, 0, 0);
}

TEST(MassIntegrator, CentredBoxAndDegenerateFaces)
{
    const float lo[3] = {-0.5f, -1, -1.5f}, hi[3] = {0.5f, 1, 1.5f};
    ktMassIntegrator integrator = Integrate(BoxFaces(lo, hi));
    // A face with fewer than three corners has no area and must add nothing; with a count of 0 the
    // null pointer must not be read.
    const float line[6] = {0, 0, 0, 5, 5, 5};
    integrator.AddInertiaFace(2, line);
    integrator.AddInertiaFace(0, nullptr);
    ktVector first, inertia, products;
    EXPECT_FLOAT_EQ(integrator.Evaluate(first, inertia, products), 6.0f);
    ExpectNear(first, 0, 0, 0, 1e-6f);
    // For sides 1, 2 and 3 and mass 6 the first entry is 6 / 12 * (4 + 9) = 6.5.
    ExpectNear(inertia, 6.5f, 5.0f, 2.5f, 1e-5f);
    ExpectNear(products, 0, 0, 0, 1e-6f);
}

TEST(MassIntegrator, FarFromTheOriginTheCentralInertiaHolds)
{
    // About the origin the second moments are near 2e6 while the central ones are 1/6.
    const float lo[3] = {1000, 1000, -1000}, hi[3] = {1001, 1001, -999};
    ktVector centre, inertia, products;
    EXPECT_NEAR(Integrate(BoxFaces(lo, hi)).EvaluateCentral(centre, inertia, products), 1.0f, 1e-6f);
    ExpectNear(centre, 1000.5f, 1000.5f, -999.5f, 1e-3f);
    ExpectNear(inertia, 1.0f / 6.0f, 1.0f / 6.0f, 1.0f / 6.0f, 1e-4f);
    ExpectNear(products, 0, 0, 0, 1e-4f);

    const float unitLo[3] = {0, 0, 0}, unitHi[3] = {1, 1, 1};
    // About the corner the value was 2/3; moving to the centre takes off 0.5 * 0.5 + 0.5 * 0.5 and
    // leaves 1/6.
    Integrate(BoxFaces(unitLo, unitHi)).EvaluateCentral(centre, inertia, products);
    ExpectNear(inertia, 1.0f / 6.0f, 1.0f / 6.0f, 1.0f / 6.0f, 1e-6f);
}
