#include "tolvax.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr float kHalfPi = 1.57079632679f;

void ExpectSameMatrix(const float* a, const float* b, float tolerance)
{
    for (int i = 0; i < 16; i++)
        EXPECT_NEAR(a[i], b[i], tolerance) << "element " << i;
}
}

TEST(EulerAngles, SetThenGetReturnsTheAngles)
{
    const float cases[][3] = {{0.3f, -0.4f, 0.5f}, {-2.5f, 1.2f, 3.0f}, {0.0f, 0.0f, 0.0f}, {1.0f, -1.5f, -0.2f}};
    for (const auto& angles : cases)
    {
        float matrix[16];
        TolvaxSetEulerAngle(angles, matrix);
        float back[3];
        TolvaxGetEulerAngle(matrix, back);
        EXPECT_NEAR(back[0], angles[0], 1e-6f);
        EXPECT_NEAR(back[1], angles[1], 1e-6f);
        EXPECT_NEAR(back[2], angles[2], 1e-6f);
    }
}

TEST(EulerAngles, MatrixIsXThenYThenZWithNoTranslation)
{
    // A quarter turn about y alone carries front (1, 0, 0) to (0, 0, -1).
    const float angles[3] = {0.0f, kHalfPi * 0.5f, 0.0f};
    float matrix[16];
    TolvaxSetEulerAngle(angles, matrix);
    EXPECT_NEAR(matrix[0], std::cos(angles[1]), 1e-7f);
    EXPECT_NEAR(matrix[2], -std::sin(angles[1]), 1e-7f);
    EXPECT_EQ(matrix[12], 0.0f);
    EXPECT_EQ(matrix[13], 0.0f);
    EXPECT_EQ(matrix[14], 0.0f);
    EXPECT_EQ(matrix[15], 1.0f);
    EXPECT_EQ(matrix[3], 0.0f);
}

TEST(EulerAngles, BothPolesFoldRollIntoX)
{
    // At either pole only x + z or x - z is defined: the angles read back give the same matrix,
    // with pitch held just short of the pole.
    struct Case
    {
        float x, y, z, expectedPitch;
    };
    const Case cases[] = {
        {0.7f, -kHalfPi, 0.0f, std::asin(-0.999999f)},
        {0.7f, kHalfPi, 0.0f, std::asin(0.999999f)},
        {0.4f, -kHalfPi, 0.9f, std::asin(-0.999999f)},
        {-1.1f, kHalfPi, 0.3f, std::asin(0.999999f)},
    };
    for (const Case& c : cases)
    {
        const float angles[3] = {c.x, c.y, c.z};
        float matrix[16];
        TolvaxSetEulerAngle(angles, matrix);
        float back[3];
        TolvaxGetEulerAngle(matrix, back);
        EXPECT_FLOAT_EQ(back[1], c.expectedPitch);
        EXPECT_EQ(back[2], 0.0f);
        if (c.z == 0.0f)
        {
            EXPECT_NEAR(back[0], c.x, 1e-6f);
        }
        float rebuilt[16];
        TolvaxSetEulerAngle(back, rebuilt);
        ExpectSameMatrix(rebuilt, matrix, 2e-3f);
    }
}

TEST(SpringDamper, ImplicitStepAcceleration)
{
    EXPECT_FLOAT_EQ(TolvaxCalculateSpringDamperAcceleration(0.01f, 100.0f, 1.0f, 10.0f, 0.0f), -100.0f / 1.11f);
    // A stiff spring never overshoots in one step: h^2 a stays below the displacement.
    const float a = TolvaxCalculateSpringDamperAcceleration(0.1f, 1e8f, 1.0f, 0.0f, 0.0f);
    EXPECT_LT(std::fabs(a) * 0.01f, 1.0f);
    EXPECT_GT(std::fabs(a) * 0.01f, 0.99f);
}
