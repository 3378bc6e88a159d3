#pragma once

#include "tests/support/HostShapes.h"
#include "tolvax.h"

#include <gtest/gtest.h>

#include <vector>

namespace host
{
/// Casts count rays between points from inPoint at the compound or scene and checks each against
/// the nearest hit of its children cast one by one: the same fraction, the same attribute and a
/// unit normal. Returns how many rays hit.
template <class PointSource>
int ExpectRaysAgreeWithChildren(const TolvaxCollision* container, int count, PointSource&& inPoint)
{
    const std::vector<const TolvaxCollision*> children = Children(container);
    int hits = 0;
    for (int r = 0; r < count; r++)
    {
        float p0[3], p1[3];
        inPoint(p0);
        inPoint(p1);
        long long bestId = -1;
        const float best = NearestHit(children, p0, p1, &bestId);
        float normal[3];
        long long attribute = -1;
        const float t = TolvaxCollisionRayCast(container, p0, p1, normal, &attribute);
        EXPECT_NEAR(t, best, 1e-5f) << r;
        if (best <= 1.0f)
        {
            hits++;
            EXPECT_EQ(attribute, bestId) << r;
            EXPECT_NEAR(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2], 1.0f, 1e-3f) << r;
        }
    }
    return hits;
}
}
