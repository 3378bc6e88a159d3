/*
 * Checks the hull point tree, mostly by comparing it with brute force or std::set over the same
 * data. Points are wrapped into records and handed to Build, which reorders that same array, and
 * Support answers with an index into it. The mUsed flags in the records are shared state: a test
 * sets one and the next query has to skip that point. Random input comes from fixed seeds, so a
 * failing query can be reproduced.
 */
#include "core/ktHullPointTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <tuple>
#include <vector>

namespace
{
// mIndex remembers the input position, which lets a test follow a record after a sort or build has
// moved it. The flag starts at 0, so every point can be found at first.
std::vector<ktHullPoint> Records(const std::vector<ktVector4d>& points)
{
    std::vector<ktHullPoint> records;
    for (int i = 0; i < int(points.size()); i++)
        records.push_back({points[i], i, 0});
    return records;
}

// A node counts as a leaf when mLeft is null; otherwise mRight is followed unchecked, so children
// must come in pairs. The node itself must not be null.
int CountLeaves(const ktHullPointTree3d::Node* node)
{
    return node->mLeft ? CountLeaves(node->mLeft) + CountLeaves(node->mRight) : 1;
}
} // namespace

TEST(HullPointTree, DirectionsCoverTheOctantsFirst)
{
    ktVector4d directions[32];
    ASSERT_EQ(ktHullDirections(directions), 32);
    EXPECT_NEAR(directions[0].x, 0.3574, 1e-4);
    EXPECT_NEAR(directions[0].y, 0.3574, 1e-4);
    EXPECT_NEAR(directions[0].z, 0.8629, 1e-4);
    // The octants come in opposite pairs, (1, 1, 1) followed by (-1, -1, -1) and so on, so an even
    // number of entries taken from the front looks both ways along each.
    const int octants[8][3] = {{1, 1, 1}, {-1, -1, -1}, {-1, 1, -1}, {1, -1, 1}, {-1, 1, 1}, {1, -1, -1}, {1, 1, -1}, {-1, -1, 1}};
    for (int k = 0; k < 8; k++)
        for (int i = 0; i < 3; i++)
            EXPECT_GT(directions[k][i] * octants[k][i], 0.0) << "direction " << k;
    for (int k = 0; k < 32; k++)
    {
        EXPECT_NEAR(directions[k].Length(), 1.0, 1e-12);
        EXPECT_EQ(directions[k].w, 0.0);
        // A dot product of 0.999 between unit vectors is an angle of about 2.6 degrees; any two
        // directions must be further apart than that.
        for (int j = 0; j < k; j++)
            EXPECT_LT(directions[k].Dot(directions[j]), 0.999) << k << " repeats " << j;
    }
}

TEST(HullPointTree, SortKeepsEachPointOnceInLexicographicOrder)
{
    std::mt19937 random(3);
    std::vector<ktVector4d> points;
    // The small grid forces repeats: 4 * 4 * 4 = 64 different xyz triples, or 128 with w, for 500
    // points.
    for (int i = 0; i < 500; i++)
        points.push_back({double(random() % 4), double(random() % 4), double(random() % 4), double(random() % 2)});
    std::set<std::tuple<double, double, double>> distinct3;
    std::set<std::tuple<double, double, double, double>> distinct4;
    for (const ktVector4d& p : points)
    {
        distinct3.insert({p.x, p.y, p.z});
        distinct4.insert({p.x, p.y, p.z, p.w});
    }
    std::vector<ktHullPoint> records = Records(points);
    const int kept3 = ktHullPointTree3d::SortAndMerge(records.data(), int(records.size()));
    EXPECT_EQ(kept3, int(distinct3.size()));
    for (int i = 1; i < kept3; i++)
    {
        const ktVector4d& a = records[i - 1].mPoint;
        const ktVector4d& b = records[i].mPoint;
        // The comparison is strict, so two equal neighbours fail it as surely as two in the wrong
        // order.
        EXPECT_TRUE(a.x < b.x || (a.x == b.x && (a.y < b.y || (a.y == b.y && a.z < b.z))));
    }

    // The four-dimensional sort tells points apart by w as well.
    records = Records(points);
    EXPECT_EQ(ktHullPointTree4d::SortAndMerge(records.data(), int(records.size())), int(distinct4.size()));
}

TEST(HullPointTree, SortStaysInsideItsRecordsWhenCoordinatesAreNotNumbers)
{
    // Coordinates that are not numbers leave the order without a smallest record. The four
    // records sit behind two of the caller's: a sort that scans past its first record moves the
    // largest of them (infinity) and stops at the smallest.
    const double nan = std::nan("");
    const std::vector<ktVector4d> points = {{-INFINITY, -INFINITY, -INFINITY, 0}, {INFINITY, INFINITY, INFINITY, 0},
                                            {1, nan, 0, 0}, {nan, 0, 0, 0}, {0, 1, 0, 0}, {nan, nan, 0, 0}};
    std::vector<ktHullPoint> records = Records(points);
    const int kept = ktHullPointTree3d::SortAndMerge(records.data() + 2, 4);
    // Equality between records is not well defined once NaN is involved, so only the range of the
    // result is fixed.
    EXPECT_GE(kept, 1);
    EXPECT_LE(kept, 4);
    EXPECT_EQ(records[0].mIndex, 0);
    EXPECT_EQ(records[1].mIndex, 1);
}

TEST(HullPointTree, SmallSetsAndDegenerateSplits)
{
    std::vector<ktVector4d> points;
    for (int i = 0; i < 9; i++)
        points.push_back({double(i), 0, 0, 0});
    std::vector<ktHullPoint> records = Records(points);
    {
        ktHullPointTree3d tree;
        ASSERT_TRUE(tree.Build(records.data(), 8));
        EXPECT_EQ(tree.GetRoot()->mLeft, nullptr);
        EXPECT_EQ(tree.GetRoot()->mCount, 8);
        // The box is padded by 0.001 beyond the points: 0 to 7 on x becomes -0.001 to 7.001. The
        // three-dimensional tree leaves w unpadded.
        EXPECT_NEAR(tree.GetBoxMin().x, -0.001, 1e-7);
        EXPECT_NEAR(tree.GetBoxMax().x, 7.001, 1e-7);
        EXPECT_EQ(tree.GetBoxMin().w, 0.0);
    }
    {
        ktHullPointTree3d tree;
        // Eight records still fit in one leaf; the ninth forces a split, and both halves are then
        // small enough to stay leaves.
        ASSERT_TRUE(tree.Build(records.data(), 9));
        ASSERT_NE(tree.GetRoot()->mLeft, nullptr);
        EXPECT_EQ(tree.GetRoot()->mLeft->mLeft, nullptr);
        EXPECT_EQ(tree.GetRoot()->mRight->mLeft, nullptr);
        EXPECT_EQ(tree.GetRoot()->mLeft->mCount + tree.GetRoot()->mRight->mCount, 9);
    }
    {
        // Every value equal on the split axis: the split falls at count / 2.
        std::vector<ktHullPoint> same = Records(std::vector<ktVector4d>(20, ktVector4d(1, 2, 3, 0)));
        ktHullPointTree3d tree;
        ASSERT_TRUE(tree.Build(same.data(), 20));
        // 20 records split into 10 and 10. Ten is still over the leaf limit of 8, so the left half
        // splits once more, into two leaves.
        EXPECT_EQ(CountLeaves(tree.GetRoot()->mLeft), 2);
        EXPECT_EQ(tree.GetRoot()->mLeft->mLeft->mCount + tree.GetRoot()->mLeft->mRight->mCount, 10);
    }
}

TEST(HullPointTree, ArrangeLeavesTheOrderOfABuild)
{
    // Gaussian points, a run of equal values on one axis and exponentially spaced ones: the
    // order must be the tree's, record for record, or ties in later searches break differently.
    std::mt19937 random(3);
    std::normal_distribution<double> gauss;
    std::vector<ktVector4d> points;
    for (int i = 0; i < 3000; i++)
        points.push_back(i % 7 == 0   ? ktVector4d(1.5, gauss(random), gauss(random), 0)
                         : i % 11 == 0 ? ktVector4d(std::ldexp(1.0, i % 90 - 45), 0.25 * (i % 3), -1, 0)
                                       : ktVector4d(gauss(random), gauss(random), gauss(random), 0));
    for (int count : {1, 8, 9, 200, 3000})
    {
        std::vector<ktHullPoint> built = Records(std::vector<ktVector4d>(points.begin(), points.begin() + count));
        // Copied before Build runs, because Build reorders its records in place.
        std::vector<ktHullPoint> arranged = built;
        ktHullPointTree3d tree;
        ASSERT_TRUE(tree.Build(built.data(), count));
        ASSERT_TRUE(ktHullPointTree3d::Arrange(arranged.data(), count));
        // Comparing mIndex rather than coordinates also catches swapped duplicates: i = 22 and i =
        // 1012 give the same point in the largest set.
        for (int i = 0; i < count; i++)
            ASSERT_EQ(arranged[i].mIndex, built[i].mIndex) << count << " records, slot " << i;
    }
}

TEST(HullPointTree, SupportMatchesBruteForceUntilEveryPointIsUsed)
{
    std::mt19937 random(11);
    std::normal_distribution<double> gauss;
    std::vector<ktVector4d> points;
    // A few thousand points, some spaced exponentially so that mean splits are very uneven.
    for (int i = 0; i < 10000; i++)
        points.push_back(i % 5 == 0 ? ktVector4d(std::ldexp(1.0, i % 600 - 300), 0.5 * (i % 7), 1, 0)
                                    : ktVector4d(gauss(random), gauss(random), gauss(random), 0));
    std::vector<ktHullPoint> records = Records(points);
    // Merging lowers the count below 10000, since the spaced points repeat: i = 0 and i = 4200 are
    // equal. From here on only the first count records are used.
    const int count = ktHullPointTree3d::SortAndMerge(records.data(), int(records.size()));
    ktHullPointTree3d tree;
    ASSERT_TRUE(tree.Build(records.data(), count));

    for (int query = 0; query < 1000; query++)
    {
        const ktVector4d direction = ktVector4d(gauss(random), gauss(random), gauss(random), 0).Normalize();
        double best = -INFINITY;
        for (int i = 0; i < count; i++)
            if (!records[i].mUsed)
                best = std::fmax(best, direction.Dot(records[i].mPoint));
        const int found = tree.Support(direction);
        ASSERT_GE(found, 0);
        EXPECT_EQ(records[found].mUsed, 0);
        // Exact equality is fair because both sides evaluate the same dot product on the same
        // stored points.
        EXPECT_EQ(direction.Dot(records[found].mPoint), best);
        // Setting the flag is all it takes to withdraw a point; the tree is not told in any other
        // way.
        records[found].mUsed = 1;
    }

    for (int i = 0; i < count; i++)
        records[i].mUsed = 1;
    EXPECT_EQ(tree.Support(ktVector4d(1, 0, 0, 0)), -1);
    // Every emptied leaf has been cut out; only the last one stays as the root.
    EXPECT_EQ(tree.GetRoot()->mLeft, nullptr);
    EXPECT_EQ(tree.GetRoot()->mCount, 0);
    EXPECT_EQ(tree.Support(ktVector4d(0, 1, 0, 0)), -1);
}

TEST(HullPointTree, SupportAboveAFloorMatchesBruteForceOnSurfaces)
{
    // Hull builds ask along face normals with a floor just under the answer, over points that lie
    // on a surface: the case where a bound that undercuts a box by a rounding error loses the
    // point. Shells at several scales and offsets, and a tilted plane whose normal is the query.
    struct Case
    {
        const char* name;
        double scale;
        double offset;
        bool plane;
    };
    // tilt has unit length, so subtracting tilt * tilt.Dot(p) removes just the part of p along the
    // normal. With the offset of 10 on each axis, the plane's points all have a dot product with
    // tilt near 6.06, and only rounding separates them.
    const ktVector4d tilt = ktVector4d(0.3, -0.5, 0.8, 0).Normalize();
    for (const Case& c : {Case{"unit shell", 1.0, 0.0, false}, Case{"far shell", 1.0, 1e6, false},
                          Case{"tiny shell", 1e-7, 0.0, false}, Case{"huge shell", 1e9, -1e9, false},
                          Case{"tilted plane", 1.0, 10.0, true}})
    {
        std::mt19937 random(3);
        std::normal_distribution<double> gauss;
        std::vector<ktVector4d> points;
        for (int i = 0; i < 4000; i++)
        {
            ktVector4d p = ktVector4d(gauss(random), gauss(random), gauss(random), 0).Normalize();
            if (c.plane)
                p = p - tilt * tilt.Dot(p);
            points.push_back(p * c.scale + ktVector4d(c.offset, c.offset, c.offset, 0));
        }
        std::vector<ktHullPoint> records = Records(points);
        const int count = ktHullPointTree3d::SortAndMerge(records.data(), int(records.size()));
        ktHullPointTree3d tree;
        ASSERT_TRUE(tree.Build(records.data(), count));

        for (int query = 0; query < 600; query++)
        {
            // In the plane case odd queries use the normal itself: 1, 5, 9 look along tilt and 3,
            // 7, 11 against it. The remaining queries are random.
            const ktVector4d direction = c.plane && query % 2 ? tilt * (query % 4 == 1 ? 1.0 : -1.0)
                                                              : ktVector4d(gauss(random), gauss(random), gauss(random), 0).Normalize();
            double best = -INFINITY, second = -INFINITY;
            for (int i = 0; i < count; i++)
                if (!records[i].mUsed)
                {
                    const double value = direction.Dot(records[i].mPoint);
                    // second must be updated first because it takes over the old best. Values 3,
                    // 5, 4 give second 3 after the 5 and 4 at the end; a tie makes second equal to
                    // best.
                    second = value > best ? best : std::fmax(second, value);
                    best = std::fmax(best, value);
                }
            // Just under the answer the search must still find it; at the answer nothing is left.
            const double floors[3] = {second, std::nextafter(best, -INFINITY), best};
            for (int k = 0; k < 3; k++)
            {
                const int found = tree.Support(direction, floors[k]);
                // The floor is exclusive. When two points tie for the best, second equals best and
                // the search must return -1 for that floor as well.
                if (k == 2 || !(best > floors[k]))
                {
                    EXPECT_EQ(found, -1) << c.name << " query " << query;
                    continue;
                }
                ASSERT_GE(found, 0) << c.name << " query " << query << " floor " << k;
                EXPECT_EQ(direction.Dot(records[found].mPoint), best) << c.name << " query " << query;
            }
            const int taken = tree.Support(direction);
            ASSERT_GE(taken, 0);
            // Every third query withdraws its answer, so later queries also run over partly
            // emptied leaves; the others leave the flag at 0.
            records[taken].mUsed = query % 3 == 0;
        }
    }
}

TEST(HullPointTree, FourDimensionalSupportReadsW)
{
    std::vector<ktVector4d> points;
    // 37 * i modulo 101 is different for each i here, and only i = 30 reaches the maximum: 1110 %
    // 101 = 100.
    for (int i = 0; i < 100; i++)
        points.push_back({double(i % 10), double(i / 10), 0, double((i * 37) % 101)});
    std::vector<ktHullPoint> records = Records(points);
    const int count = ktHullPointTree4d::SortAndMerge(records.data(), 100);
    ktHullPointTree4d tree;
    ASSERT_TRUE(tree.Build(records.data(), count));
    const int found = tree.Support(ktVector4d(0, 0, 0, 1));
    ASSERT_GE(found, 0);
    EXPECT_EQ(records[found].mPoint.w, 100.0);
}
