#pragma once

#include "core/ktMatrix.h"
#include "core/ktVector.h"

#include <cmath>

/// Separating-axis test between axis-aligned boxes of a frame A and axis-aligned boxes of a frame
/// B, with B placed in A by a rigid matrix: the three axes of each frame and their nine cross
/// products. Built once per pair of frames, so a tree walk pays only for the per-box projections.
class ktBoxPairTest
{
public:
    /// Margin added to both projected radii on the cross axes, so that nearly parallel axes (whose
    /// cross product is close to zero) never separate boxes that touch.
    static constexpr float kCrossMargin = 0.001f;

    /// The matrix's rows are B's axes in A's frame and its position row B's origin in A.
    explicit ktBoxPairTest(const ktMatrix& inBInA)
    {
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
            {
                mAxes[i][j] = inBInA[i][j];
                mAbsAxes[i][j] = std::fabs(inBInA[i][j]);
            }
        mOrigin = ktVector(inBInA.mPosit.x, inBInA.mPosit.y, inBInA.mPosit.z, 0.0f);
        // Cross axis e_k x b_i in A's frame, and its projections onto B's axes.
        for (int k = 0; k < 3; k++)
            for (int i = 0; i < 3; i++)
            {
                float* axis = mCross[k * 3 + i];
                const float* b = mAxes[i];
                const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
                axis[k] = 0.0f;
                axis[k1] = -b[k2];
                axis[k2] = b[k1];
                for (int j = 0; j < 3; j++)
                    mAbsCross[k * 3 + i][j] = std::fabs(axis[j]);
                for (int m = 0; m < 3; m++)
                    mCrossOnB[k * 3 + i][m] =
                        std::fabs(axis[0] * mAxes[m][0] + axis[1] * mAxes[m][1] + axis[2] * mAxes[m][2]);
            }
    }

    /// True when the box of frame A and the box of frame B may overlap (touching counts).
    bool Overlaps(const ktVector& inMinA, const ktVector& inMaxA, const ktVector& inMinB, const ktVector& inMaxB) const
    {
        const float halfA[3] = {0.5f * (inMaxA.x - inMinA.x), 0.5f * (inMaxA.y - inMinA.y), 0.5f * (inMaxA.z - inMinA.z)};
        const float halfB[3] = {0.5f * (inMaxB.x - inMinB.x), 0.5f * (inMaxB.y - inMinB.y), 0.5f * (inMaxB.z - inMinB.z)};
        const float centreB[3] = {0.5f * (inMaxB.x + inMinB.x), 0.5f * (inMaxB.y + inMinB.y), 0.5f * (inMaxB.z + inMinB.z)};
        // B's centre relative to A's centre, in A's frame.
        float d[3];
        for (int j = 0; j < 3; j++)
            d[j] = centreB[0] * mAxes[0][j] + centreB[1] * mAxes[1][j] + centreB[2] * mAxes[2][j] + mOrigin[j] -
                   0.5f * (inMaxA[j] + inMinA[j]);
        for (int k = 0; k < 3; k++)
        {
            const float radiusB = mAbsAxes[0][k] * halfB[0] + mAbsAxes[1][k] * halfB[1] + mAbsAxes[2][k] * halfB[2];
            if (std::fabs(d[k]) > halfA[k] + radiusB)
                return false;
        }
        for (int i = 0; i < 3; i++)
        {
            const float distance = d[0] * mAxes[i][0] + d[1] * mAxes[i][1] + d[2] * mAxes[i][2];
            const float radiusA = mAbsAxes[i][0] * halfA[0] + mAbsAxes[i][1] * halfA[1] + mAbsAxes[i][2] * halfA[2];
            if (std::fabs(distance) > radiusA + halfB[i])
                return false;
        }
        for (int a = 0; a < 9; a++)
        {
            const float* axis = mCross[a];
            const float distance = d[0] * axis[0] + d[1] * axis[1] + d[2] * axis[2];
            const float radiusA = mAbsCross[a][0] * halfA[0] + mAbsCross[a][1] * halfA[1] + mAbsCross[a][2] * halfA[2];
            const float radiusB = mCrossOnB[a][0] * halfB[0] + mCrossOnB[a][1] * halfB[1] + mCrossOnB[a][2] * halfB[2];
            if (std::fabs(distance) > radiusA + radiusB + 2.0f * kCrossMargin)
                return false;
        }
        return true;
    }

private:
    float mAxes[3][3];
    float mAbsAxes[3][3];
    ktVector mOrigin;
    float mCross[9][3];
    float mAbsCross[9][3];
    float mCrossOnB[9][3];
};
