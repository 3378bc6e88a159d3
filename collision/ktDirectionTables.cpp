/*
 * Fills the shared direction tables at run time, so ktInitDirectionTables must have returned
 * before a table is read. The lane blocks are copied out of the octant table, which is therefore
 * written first.
 */
#include "collision/ktDirectionTables.h"

#include <mutex>

ktVector ktOctantDirections[8];
ktVector ktOctantDirectionsSoa[6];
ktVector ktSearchDirections[kSearchDirectionCount];

namespace
{
void FillDirectionTables()
{
    const float c = 0.57735026919f;
    const float signs[4][3] = {{1, 1, 1}, {-1, 1, 1}, {1, -1, 1}, {-1, -1, 1}};
    for (int i = 0; i < 4; i++)
    {
        ktOctantDirections[i] = ktVector(signs[i][0] * c, signs[i][1] * c, signs[i][2] * c, 0.0f);
        // The opposite of entry i sits at i + 4.
        ktOctantDirections[i + 4] = ktVector(-signs[i][0] * c, -signs[i][1] * c, -signs[i][2] * c, 0.0f);
    }
    for (int half = 0; half < 2; half++)
        for (int axis = 0; axis < 3; axis++)
        {
            // Block 5 (half 1, axis 2) takes z of entries 4 to 7.
            ktVector& lanes = ktOctantDirectionsSoa[half * 3 + axis];
            for (int lane = 0; lane < 4; lane++)
                lanes[lane] = ktOctantDirections[half * 4 + lane][axis];
        }

    const float diagonals[8][3] = {{1, -1, 1}, {-1, -1, -1}, {1, -1, -1}, {-1, 1, 1},
                                   {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, 1, 1}};
    for (int i = 0; i < 8; i++)
        ktSearchDirections[i] = ktVector(diagonals[i][0], diagonals[i][1], diagonals[i][2], 0.0f).Normalize();
    const float axes[6][3] = {{0, -1, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int i = 0; i < 6; i++)
        ktSearchDirections[8 + i] = ktVector(axes[i][0], axes[i][1], axes[i][2], 0.0f);
}
}

void ktInitDirectionTables()
{
    // A caller arriving during the fill waits in call_once until it has finished.
    static std::once_flag once;
    std::call_once(once, FillDirectionTables);
}
