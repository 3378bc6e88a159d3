#pragma once

#include <cstddef>
#include <vector>

namespace host
{
/// The nearest front-face hit of the segment p0-p1 over triangles stored as 9 floats each
/// (counter-clockwise seen from the front), in double precision; 1.2 when none is hit.
inline double NearestFrontHit(const std::vector<float>& triangles, const float* p0, const float* p1)
{
    double best = 1.2;
    const double d[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
    for (size_t t = 0; t + 9 <= triangles.size(); t += 9)
    {
        const float* a = &triangles[t];
        const double e1[3] = {double(a[3]) - a[0], double(a[4]) - a[1], double(a[5]) - a[2]};
        const double e2[3] = {double(a[6]) - a[0], double(a[7]) - a[1], double(a[8]) - a[2]};
        const double q[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
        const double det = e1[0] * q[0] + e1[1] * q[1] + e1[2] * q[2];
        if (det < 1e-12)
            continue;    // back faces and grazing rays
        const double s[3] = {double(p0[0]) - a[0], double(p0[1]) - a[1], double(p0[2]) - a[2]};
        const double u = (s[0] * q[0] + s[1] * q[1] + s[2] * q[2]) / det;
        const double r[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
        const double v = (d[0] * r[0] + d[1] * r[1] + d[2] * r[2]) / det;
        const double hit = (e2[0] * r[0] + e2[1] * r[1] + e2[2] * r[2]) / det;
        if (u >= 0 && v >= 0 && u + v <= 1 && hit >= 0 && hit <= 1 && hit < best)
            best = hit;
    }
    return best;
}
}
