#include "host/io/LinkGeometry.h"
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <gtest/gtest.h>
#include "host/io/UrdfLoader.h"
#include "tests/support/EigenAssert.h"

using vlm::test::isApprox;

namespace {

using vlm::Vector3;
using Point2 = Eigen::Vector2d;

// A rotation by a quarter turn leaves cos(π/2) ~ 6e-17 in the matrix: far below this.
constexpr double kTol = 1e-15;

TEST(LinkGeometryTest, SoleOfAnUprightBox)
{
    vlm::LinkBox box;
    box.linkIndex = 3;
    box.size = vlm::Vector3(0.22, 0.12, 0.03);
    box.center = vlm::Vector3(0.02, 0.0, -0.055);
    const vlm::Sole s = vlm::soleFromBox(box);
    EXPECT_EQ(s.linkIndex, 3);
    EXPECT_TRUE(isApprox(s.center, vlm::Vector3(0.02, 0.0, -0.07), kTol));
    EXPECT_DOUBLE_EQ(s.length, 0.22);
    EXPECT_DOUBLE_EQ(s.width, 0.12);
}

TEST(LinkGeometryTest, SoleOfATurnedBox)
{
    // Rolled a quarter turn about x: the box's y axis points up, its z axis along −y.
    // The downward face is then the box's −y face, 0.015 m below the centre; the face spans
    // 0.2 m along x (length) and 0.1 m along y (width).
    vlm::LinkBox box;
    box.size = vlm::Vector3(0.2, 0.03, 0.1);
    box.center = vlm::Vector3(0.0, 0.0, -0.05);
    box.rotation = Eigen::AngleAxisd(M_PI / 2, vlm::Vector3::UnitX()).toRotationMatrix();
    vlm::Sole s = vlm::soleFromBox(box);
    EXPECT_TRUE(isApprox(s.center, vlm::Vector3(0.0, 0.0, -0.065), kTol));
    EXPECT_DOUBLE_EQ(s.length, 0.2);
    EXPECT_DOUBLE_EQ(s.width, 0.1);

    // Upside down (a half turn about x): the box's +z face is now the bottom one.
    box.size = vlm::Vector3(0.2, 0.1, 0.04);
    box.rotation = Eigen::AngleAxisd(M_PI, vlm::Vector3::UnitX()).toRotationMatrix();
    s = vlm::soleFromBox(box);
    EXPECT_TRUE(isApprox(s.center, vlm::Vector3(0.0, 0.0, -0.07), kTol));
    // A quarter turn about z: the box's y edge lies along the link's x axis.
    box.rotation = Eigen::AngleAxisd(M_PI / 2, vlm::Vector3::UnitZ()).toRotationMatrix();
    s = vlm::soleFromBox(box);
    EXPECT_DOUBLE_EQ(s.length, 0.1);
    EXPECT_DOUBLE_EQ(s.width, 0.2);
}

// ---------------------------------------------------------------------------------------------
// Soles from any shape: each outline against the region a foot of that shape really touches the
// floor with, written here from the shapes' own equations (no polygon of the library's).

vlm::LinkShape shape(vlm::ShapeType type, const Vector3& size, const Vector3& at,
                     const vlm::Matrix3& rotation = vlm::Matrix3::Identity())
{
    vlm::LinkShape s;
    s.linkIndex = 0;
    s.type = type;
    s.size = size;
    s.origin.linear() = rotation;
    s.origin.translation() = at;
    return s;
}

// The radius of a ball's part within the contact band, seen from above.
double bandRadius(double radius)
{
    const double e = vlm::kSoleContactBand;
    return std::sqrt(e * (2.0 * radius - e));
}

double distanceToSegment(const Point2& p, const Point2& a, const Point2& b)
{
    const Point2 ab = b - a;
    const double t = ab.squaredNorm() > 0.0 ? std::clamp((p - a).dot(ab) / ab.squaredNorm(), 0.0, 1.0) : 0.0;
    return (a + t * ab - p).norm();
}

// Distance from p to the axis-aligned rectangle [lo, hi] (0 inside).
double distanceToRectangle(const Point2& p, const Point2& lo, const Point2& hi)
{
    return (p - p.cwiseMax(lo).cwiseMin(hi)).norm();
}

struct SoleCase {
    const char* name;
    std::vector<vlm::LinkShape> shapes;
    double height;                                  // of the lowest point, link z [m]
    std::function<bool(const Point2&)> inside;      // the true region, with rounding room
    double area;                                    // of the true region [m²]
    double minAreaShare;                            // the least share of it the outline covers
    Point2 lo, hi;                                  // the true region's rectangle
    double rectangleTol;                            // how near the sole's rectangle comes to it [m]
    int corners;                                    // the outline's
};

void PrintTo(const SoleCase& c, std::ostream* os) { *os << c.name; }

// A mesh like a mushroom: a convex polygon at height 0 (its bottom, facing down), walls straight
// up to `wall` and from there a fan of sides up to `apex`, which overhangs the bottom.
std::shared_ptr<vlm::TriangleMesh> mushroomMesh(const std::vector<Point2>& bottom, double wall, const Vector3& apex)
{
    auto m = std::make_shared<vlm::TriangleMesh>();
    for (const double z : {0.0, wall}) {
        for (const Point2& p : bottom) m->vertices.emplace_back(float(p.x()), float(p.y()), float(z));
    }
    m->vertices.push_back(apex.cast<float>());
    const auto n = static_cast<std::uint32_t>(bottom.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t j = (i + 1) % n;
        if (i > 0 && j > 0) m->triangles.push_back({0, j, i}); // the bottom
        m->triangles.push_back({i, j, n + j});                // the walls
        m->triangles.push_back({i, n + j, n + i});
        m->triangles.push_back({n + i, n + j, 2 * n});        // the cap, up to the apex
    }
    return m;
}

std::vector<SoleCase> soleCases()
{
    using T = vlm::ShapeType;
    std::vector<SoleCase> cases;
    // Rounding of sums and products of numbers near 0.1 m.
    constexpr double kRound = 1e-12;
    {
        // Four balls of 1 cm at the corners of a 0.2 m x 0.1 m rectangle, centred at (0.02, 0).
        SoleCase c{"FourSpheres", {}, -0.07, nullptr, 0.0, 0.0, {}, {}, 0.0, 0};
        for (double x : {-0.08, 0.12}) {
            for (double y : {-0.05, 0.05}) c.shapes.push_back(shape(T::Sphere, Vector3::Constant(0.01), {x, y, -0.06}));
        }
        // A ball high on the link touches nothing.
        c.shapes.push_back(shape(T::Sphere, Vector3::Constant(0.03), {0.0, 0.0, 0.1}));
        const double r = bandRadius(0.01);
        const Point2 lo(-0.08, -0.05), hi(0.12, 0.05);
        c.inside = [=](const Point2& p) { return distanceToRectangle(p, lo, hi) <= r + kRound; };
        c.area = 0.2 * 0.1 + 2.0 * (0.2 + 0.1) * r + M_PI * r * r;
        // Only the four corners' quarter discs are cut (16 corners for the rounded rectangle).
        c.minAreaShare = 0.999;
        c.lo = lo - Point2(r, r);
        c.hi = hi + Point2(r, r);
        c.rectangleTol = kRound;
        c.corners = 16;
        cases.push_back(c);
    }
    {
        // A capsule along the link's x axis (turned from its own z), 0.16 m between its end
        // balls of 2 cm radius.
        SoleCase c{"CapsuleAlongX", {}, -0.1, nullptr, 0.0, 0.0, {}, {}, 0.0, 0};
        const vlm::Matrix3 toX = Eigen::AngleAxisd(M_PI / 2, Vector3::UnitY()).toRotationMatrix();
        c.shapes.push_back(shape(T::Capsule, Vector3(0.02, 0.02, 0.16), {0.03, 0.0, -0.08}, toX));
        const double r = bandRadius(0.02);
        const Point2 a(-0.05, 0.0), b(0.11, 0.0);
        c.inside = [=](const Point2& p) { return distanceToSegment(p, a, b) <= r + kRound; };
        c.area = 2.0 * r * 0.16 + M_PI * r * r;
        // Two half discs of the stadium held by the 16 corners: each loses at most what a half
        // 14-gon does, a few per cent of πr², under 1 % of the whole.
        c.minAreaShare = 0.99;
        c.lo = a - Point2(r, r);
        c.hi = b + Point2(r, r);
        // The ends of the stadium are its half discs' tips, which the outline may cut by the
        // polygon's depth in a disc of radius r.
        c.rectangleTol = r * (1.0 - std::cos(M_PI / 8));
        c.corners = 16;
        cases.push_back(c);
    }
    {
        // An upright cylinder, 5 cm in radius: its bottom disc.
        SoleCase c{"UprightCylinder", {}, -0.1, nullptr, 0.0, 0.0, {}, {}, 0.0, 0};
        c.shapes.push_back(shape(T::Cylinder, Vector3(0.05, 0.05, 0.04), {0.01, -0.02, -0.08}));
        c.inside = [=](const Point2& p) { return (p - Point2(0.01, -0.02)).norm() <= 0.05 + kRound; };
        c.area = M_PI * 0.05 * 0.05;
        // A regular 16-gon inscribed in a circle covers 97.4 % of it; the cut, one corner at a
        // time, need not end on the regular one, and keeps 97 %.
        c.minAreaShare = 0.97;
        c.lo = Point2(-0.04, -0.07);
        c.hi = Point2(0.06, 0.03);
        c.rectangleTol = 0.05 * (1.0 - std::cos(M_PI / 16));
        c.corners = 16;
        cases.push_back(c);
    }
    {
        // A cylinder lying along the link's y axis: the strip of its side within the band.
        SoleCase c{"CylinderAlongY", {}, -0.1, nullptr, 0.0, 0.0, {}, {}, 0.0, 0};
        const vlm::Matrix3 toY = Eigen::AngleAxisd(M_PI / 2, Vector3::UnitX()).toRotationMatrix();
        c.shapes.push_back(shape(T::Cylinder, Vector3(0.03, 0.03, 0.2), {0.0, 0.0, -0.07}, toY));
        const double w = bandRadius(0.03);
        const Point2 lo(-w, -0.1), hi(w, 0.1);
        c.inside = [=](const Point2& p) { return distanceToRectangle(p, lo, hi) <= kRound; };
        c.area = 2.0 * w * 0.2;
        c.minAreaShare = 1.0 - 1e-9; // the strip's corners are the rims' own points
        c.lo = lo;
        c.hi = hi;
        c.rectangleTol = kRound;
        c.corners = 4;
        cases.push_back(c);
    }
    {
        // A box turned 30 deg about z: its bottom face, exactly.
        SoleCase c{"TurnedBox", {}, -0.065, nullptr, 0.0, 0.0, {}, {}, 0.0, 0};
        const vlm::Matrix3 yaw = Eigen::AngleAxisd(M_PI / 6, Vector3::UnitZ()).toRotationMatrix();
        c.shapes.push_back(shape(T::Box, Vector3(0.2, 0.1, 0.03), {0.0, 0.0, -0.05}, yaw));
        const Eigen::Matrix2d R = yaw.topLeftCorner<2, 2>();
        c.inside = [=](const Point2& p) {
            const Point2 q = R.transpose() * p;
            return std::abs(q.x()) <= 0.1 + kRound && std::abs(q.y()) <= 0.05 + kRound;
        };
        c.area = 0.2 * 0.1;
        c.minAreaShare = 1.0 - 1e-9;
        const double hx = 0.1 * std::cos(M_PI / 6) + 0.05 * std::sin(M_PI / 6);
        const double hy = 0.1 * std::sin(M_PI / 6) + 0.05 * std::cos(M_PI / 6);
        c.lo = Point2(-hx, -hy);
        c.hi = Point2(hx, hy);
        c.rectangleTol = kRound;
        c.corners = 4;
        cases.push_back(c);
    }
    {
        // A mesh: a pentagon at the bottom with walls 2 mm high, then a cap up to an apex that
        // overhangs the bottom (and stays out of the sole), scaled by 2 in x.
        SoleCase c{"MeshPentagon", {}, -0.08, nullptr, 0.0, 0.0, {}, {}, 0.0, 0};
        const std::vector<Point2> bottom = {{-0.05, -0.03}, {0.05, -0.04}, {0.07, 0.0}, {0.03, 0.04}, {-0.04, 0.03}};
        vlm::LinkShape m = shape(T::Mesh, Vector3::Zero(), {0.0, 0.0, -0.08});
        m.mesh = mushroomMesh(bottom, 0.002, Vector3(0.2, 0.0, 0.05));
        m.meshScale = Vector3(2.0, 1.0, 1.0);
        c.shapes.push_back(m);
        std::vector<Point2> scaled;
        for (const Point2& p : bottom) scaled.push_back(Point2(2.0 * p.x(), p.y()));
        // The mesh's coordinates are floats: 1e-8 m of rounding.
        c.inside = [=](const Point2& p) {
            for (std::size_t i = 0; i < scaled.size(); ++i) {
                const Point2& a = scaled[i];
                const Point2& b = scaled[(i + 1) % scaled.size()];
                if ((b - a).x() * (p - a).y() - (b - a).y() * (p - a).x() < -1e-8 * (b - a).norm()) return false;
            }
            return true;
        };
        double area = 0.0;
        for (std::size_t i = 0; i < scaled.size(); ++i) {
            const Point2& a = scaled[i];
            const Point2& b = scaled[(i + 1) % scaled.size()];
            area += 0.5 * (a.x() * b.y() - a.y() * b.x());
        }
        c.area = area * (1.0 + 1e-6); // the floats again
        c.minAreaShare = 1.0 - 2e-6;
        c.lo = Point2(-0.1, -0.04);
        c.hi = Point2(0.14, 0.04);
        c.rectangleTol = 1e-8;
        c.corners = 5;
        cases.push_back(c);
    }
    return cases;
}

class SoleOfShapes : public ::testing::TestWithParam<SoleCase> {};

TEST_P(SoleOfShapes, IsTheHullOfItsLowestPoints)
{
    const SoleCase& c = GetParam();
    vlm::Sole sole;
    ASSERT_TRUE(vlm::soleFromShapes(c.shapes, 0, sole));
    EXPECT_EQ(sole.linkIndex, 0);
    EXPECT_NEAR(sole.center.z(), c.height, 1e-12);
    const int n = sole.numCorners();
    ASSERT_EQ(n, c.corners);
    std::vector<Point2> corners;
    for (int i = 0; i < n; ++i) {
        const Vector3 p = sole.corner(i);
        EXPECT_DOUBLE_EQ(p.z(), sole.center.z());
        corners.push_back(p.head<2>());
        EXPECT_TRUE(c.inside(corners.back())) << "corner " << i << " (" << p.x() << ", " << p.y() << ") lies off the shapes";
    }
    // Convex and counter-clockwise: every turn is to the left.
    double area = 0.0;
    for (int i = 0; i < n; ++i) {
        const Point2& a = corners[static_cast<std::size_t>(i)];
        const Point2& b = corners[static_cast<std::size_t>((i + 1) % n)];
        const Point2& d = corners[static_cast<std::size_t>((i + 2) % n)];
        EXPECT_GT((b - a).x() * (d - b).y() - (b - a).y() * (d - b).x(), 0.0) << "turn at corner " << (i + 1) % n;
        area += 0.5 * (a.x() * b.y() - a.y() * b.x());
    }
    EXPECT_LE(area, c.area * (1.0 + 1e-9));
    EXPECT_GE(area, c.area * c.minAreaShare) << "the outline covers " << area / c.area << " of the region";
    // The rectangle is the outline's and comes as near the region's as the outline does.
    EXPECT_NEAR(sole.center.x() - 0.5 * sole.length, c.lo.x(), c.rectangleTol);
    EXPECT_NEAR(sole.center.x() + 0.5 * sole.length, c.hi.x(), c.rectangleTol);
    EXPECT_NEAR(sole.center.y() - 0.5 * sole.width, c.lo.y(), c.rectangleTol);
    EXPECT_NEAR(sole.center.y() + 0.5 * sole.width, c.hi.y(), c.rectangleTol);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SoleOfShapes, ::testing::ValuesIn(soleCases()),
                         [](const ::testing::TestParamInfo<SoleCase>& i) { return std::string(i.param.name); });

// Tilted curved shapes, against their own equations: every corner of the outline is a point of
// the shape within the band, seen from above, and the outline covers the region those points
// make, measured on a grid.
TEST(LinkGeometryTest, TiltedShapesAgreeWithTheirEquations)
{
    using T = vlm::ShapeType;
    const vlm::Matrix3 tilt = (Eigen::AngleAxisd(0.4, Vector3::UnitX()) * Eigen::AngleAxisd(0.25, Vector3::UnitY())).toRotationMatrix();
    const Vector3 c(0.01, -0.02, -0.05);
    struct Tilted {
        const char* name;
        vlm::LinkShape shape;
        std::function<double(const Vector3&)> outside; // <= 0 inside the solid, in metres or near
    };
    const std::vector<Tilted> cases = {
        {"Ellipsoid", shape(T::Ellipsoid, Vector3(0.06, 0.03, 0.02), c, tilt),
         [&](const Vector3& p) {
             const Vector3 u = (tilt.transpose() * (p - c)).cwiseQuotient(Vector3(0.06, 0.03, 0.02));
             return 0.02 * (u.norm() - 1.0);
         }},
        {"Cylinder", shape(T::Cylinder, Vector3(0.03, 0.03, 0.1), c, tilt),
         [&](const Vector3& p) {
             const Vector3 q = tilt.transpose() * (p - c);
             return std::max(q.head<2>().norm() - 0.03, std::abs(q.z()) - 0.05);
         }},
        {"Capsule", shape(T::Capsule, Vector3(0.02, 0.02, 0.1), c, tilt),
         [&](const Vector3& p) {
             const Vector3 q = tilt.transpose() * (p - c);
             return Vector3(q.x(), q.y(), q.z() - std::clamp(q.z(), -0.05, 0.05)).norm() - 0.02;
         }},
    };
    for (const Tilted& t : cases) {
        vlm::Sole sole;
        ASSERT_TRUE(vlm::soleFromShapes({t.shape}, 0, sole)) << t.name;
        const double bottom = sole.center.z(), top = bottom + vlm::kSoleContactBand;
        // Seen from above, (x, y) belongs to the region when a point of the solid lies over it
        // within the band: the solid's equation scanned along the band.
        auto over = [&](const Point2& p, double room) {
            for (int k = 0; k <= 200; ++k) {
                if (t.outside(Vector3(p.x(), p.y(), bottom + (top - bottom) * k / 200)) <= room) return true;
            }
            return false;
        };
        // The lowest point lies at the sole's height: nothing of the solid below it.
        const double step = 1e-3;
        bool below = false;
        for (double x = -0.15; x <= 0.15; x += step) {
            for (double y = -0.15; y <= 0.15; y += step) below = below || t.outside(Vector3(x, y, bottom - 1e-5)) <= 0.0;
        }
        EXPECT_FALSE(below) << t.name << ": the solid reaches below the sole";
        const int n = sole.numCorners();
        double area = 0.0;
        for (int i = 0; i < n; ++i) {
            const Point2 a = sole.corner(i).head<2>(), b = sole.corner((i + 1) % n).head<2>();
            area += 0.5 * (a.x() * b.y() - a.y() * b.x());
            // The scan's steps of 5 µm in height leave a few µm of room at the region's edge.
            EXPECT_TRUE(over(a, 1e-5)) << t.name << " corner " << i;
        }
        // The region's area on a grid of 0.1 mm, from the cells whose centres lie in it: off by
        // less than its edge's cells (perimeter × cell, under 4 % of these regions), in practice
        // far less as they cancel. An inscribed outline of 16 corners covers 97 % of a disc.
        const double cell = 1e-4;
        double region = 0.0;
        for (double x = sole.center.x() - 0.6 * sole.length - 0.01; x <= sole.center.x() + 0.6 * sole.length + 0.01; x += cell) {
            for (double y = sole.center.y() - 0.6 * sole.width - 0.01; y <= sole.center.y() + 0.6 * sole.width + 0.01; y += cell) {
                if (over(Point2(x, y), 0.0)) region += cell * cell;
            }
        }
        EXPECT_GT(area, 0.95 * region) << t.name;
        EXPECT_LT(area, 1.02 * region) << t.name;
    }
}

// A foot of one box along the link's axes has the box's bottom face as its sole, exactly as
// soleFromBox gives it (the results of box-footed robots depend on it to the last bit); shapes
// more than the band above it add nothing, one within the band adds its points.
TEST(LinkGeometryTest, BoxFootKeepsItsFaceAndTheBandDecidesWhatElseTouches)
{
    using T = vlm::ShapeType;
    const vlm::LinkShape box = shape(T::Box, Vector3(0.22, 0.12, 0.03), {0.02, 0.0, -0.055});
    const vlm::Sole face = vlm::soleFromBox(vlm::boxOfShape(box));
    vlm::Sole sole;
    // A ball whose bottom is 1.5 mm above the face's: out of the band.
    const vlm::LinkShape high = shape(T::Sphere, Vector3::Constant(0.01), {0.2, 0.0, -0.0585});
    ASSERT_TRUE(vlm::soleFromShapes({box, high}, 0, sole));
    EXPECT_EQ(sole.center, face.center);
    EXPECT_EQ(sole.length, face.length);
    EXPECT_EQ(sole.width, face.width);
    ASSERT_EQ(sole.numCorners(), 4);
    // Counter-clockwise from the −x −y corner.
    EXPECT_EQ(sole.corner(0), face.center + Vector3(-0.11, -0.06, 0.0));
    EXPECT_EQ(sole.corner(2), face.center + Vector3(0.11, 0.06, 0.0));
    // The same ball 0.5 mm above the face: in the band, it stretches the sole ahead to its disc.
    const vlm::LinkShape low = shape(T::Sphere, Vector3::Constant(0.01), {0.2, 0.0, -0.0595});
    ASSERT_TRUE(vlm::soleFromShapes({box, low}, 0, sole));
    const double reach = std::sqrt(0.0005 * (2.0 * 0.01 - 0.0005)); // the disc of its 0.5 mm in the band
    EXPECT_NEAR(sole.center.x() + 0.5 * sole.length, 0.2 + reach, 1e-3 * reach);
    EXPECT_EQ(sole.center.z(), face.center.z());
    // Shapes of another link, or none: no sole.
    EXPECT_FALSE(vlm::soleFromShapes({box}, 1, sole));
    vlm::LinkShape unread = shape(T::Mesh, Vector3::Zero(), Vector3::Zero());
    unread.meshProblem = "not found";
    EXPECT_FALSE(vlm::soleFromShapes({unread}, 0, sole));
}

// Corners placed by a pose: position + attitude · corner, a tilted sole as it lies.
TEST(LinkGeometryTest, PlacedCornersFollowTheLinksPose)
{
    vlm::Sole sole;
    sole.setRectangle(Vector3(0.02, 0.0, -0.07), 0.2, 0.1);
    const vlm::Matrix3 R = Eigen::AngleAxisd(0.3, Vector3(1, 2, 3).normalized()).toRotationMatrix();
    const Vector3 p(0.5, -0.2, 0.1);
    const vlm::SoleCorners placed = sole.placeCorners(p, R);
    ASSERT_EQ(placed.count, 4);
    const Vector3 expected[] = {{-0.08, -0.05, -0.07}, {0.12, -0.05, -0.07}, {0.12, 0.05, -0.07}, {-0.08, 0.05, -0.07}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(isApprox(placed.points[static_cast<std::size_t>(i)], p + R * expected[i], 1e-15)) << i;
    }
    EXPECT_EQ(vlm::Sole().numCorners(), 0); // no size, no corners
}

// The soles that can be feet are the lowest in the zero pose: a hand's ball hangs above them.
TEST(LinkGeometryTest, LowestSolesAreTheFeet)
{
    auto limb = [](const char* name, const char* at, const char* geometry) {
        return std::string("<link name=\"") + name + "\"><inertial><mass value=\"1\"/><inertia ixx=\"0.01\" iyy=\"0.01\" "
               "izz=\"0.01\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial><collision><geometry>" + geometry +
               "</geometry></collision></link><joint name=\"" + name + "_joint\" type=\"revolute\"><parent link=\"body\"/>"
               "<child link=\"" + name + "\"/><origin xyz=\"" + at + "\"/><axis xyz=\"0 1 0\"/>"
               "<limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/></joint>";
    };
    const std::string urdf =
        "<robot name=\"r\"><link name=\"body\"><inertial><mass value=\"10\"/><inertia ixx=\"1\" iyy=\"1\" "
        "izz=\"1\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial></link>" +
        limb("left", "0 0.1 -0.5", "<sphere radius=\"0.02\"/>") +
        // 5 mm higher, within the feet's band of each other.
        limb("right", "0 -0.1 -0.495", "<cylinder radius=\"0.03\" length=\"0.04\"/>") +
        limb("hand", "0 0.3 -0.2", "<sphere radius=\"0.03\"/>") + "</robot>";
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdfFromString(urdf, "r.urdf", model, &error)) << error;
    ASSERT_EQ(model.soles().size(), 3u);
    const std::vector<vlm::Sole> feet = vlm::lowestSoles(*model.body, model.soles());
    ASSERT_EQ(feet.size(), 2u);
    EXPECT_EQ(model.body->link(feet[0].linkIndex)->name, "left");
    EXPECT_EQ(model.body->link(feet[1].linkIndex)->name, "right");
}

// "--sole LINK=L,W[,X,Y[,Z]]": what is accepted and the line for what is not.
TEST(LinkGeometryTest, SolesGivenByHand)
{
    struct Case {
        const char* text;
        const char* error; // empty: accepted
    };
    const Case cases[] = {
        {"foot=0.2,0.1", ""},
        {"foot=0.2,0.1,0.02,-0.01", ""},
        {"foot=0.2,0.1,0.02,-0.01,-0.07", ""},
        {"a=b=0.2,0.1", ""}, // the last "=" ends the name
        {"foot", "\"foot\": give the sole as LINK=LENGTH,WIDTH[,X,Y[,Z]] (metres, in the link's coordinates)"},
        {"=0.2,0.1", "\"=0.2,0.1\": give the sole as LINK=LENGTH,WIDTH[,X,Y[,Z]] (metres, in the link's coordinates)"},
        {"foot=0.2", "\"foot=0.2\": 1 number: give LENGTH,WIDTH, then X,Y of the centre and optionally Z"},
        {"foot=0.2,0.1,0.3", "\"foot=0.2,0.1,0.3\": 3 numbers: give LENGTH,WIDTH, then X,Y of the centre and optionally Z"},
        {"foot=0.2,x", "\"foot=0.2,x\": \"x\" is not a number"},
        {"foot=0.2,,0.1", "\"foot=0.2,,0.1\": \"\" is not a number"},
        {"foot=0.2,nan", "\"foot=0.2,nan\": \"nan\" is not a number"},
        {"foot=0,0.1", "\"foot=0,0.1\": the length and width must be positive"},
        {"foot=0.2,0.1,1e5,0", "\"foot=0.2,0.1,1e5,0\": a value beyond 10000 m, no sole is that large"},
    };
    for (const Case& c : cases) {
        vlm::SoleOption o;
        std::string error;
        EXPECT_EQ(vlm::parseSoleOption(c.text, o, &error), *c.error == '\0') << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }

    // Applied to the humanoid: the left foot's sole replaced at the model's centre, the right
    // one moved and lowered, a hand given one; an unknown link named with the nearest names.
    vlm::UrdfModel model;
    std::string error;
    ASSERT_TRUE(vlm::loadUrdf(std::string(VLM_DATA_DIR) + "/humanoid.urdf", model, &error)) << error;
    std::vector<vlm::SoleOption> options(3);
    ASSERT_TRUE(vlm::parseSoleOption("l_foot=0.3,0.2", options[0]));
    ASSERT_TRUE(vlm::parseSoleOption("r_foot=0.3,0.2,0.1,0.01,-0.08", options[1]));
    ASSERT_TRUE(vlm::parseSoleOption("l_hand=0.05,0.04", options[2]));
    std::vector<vlm::Sole> soles = model.soles();
    ASSERT_TRUE(vlm::applySoleOptions(options, *model.body, soles, &error)) << error;
    ASSERT_EQ(soles.size(), 3u);
    const vlm::Body& body = *model.body;
    for (std::size_t i = 1; i < soles.size(); ++i) EXPECT_LT(soles[i - 1].linkIndex, soles[i].linkIndex);
    for (const vlm::Sole& s : soles) {
        const std::string& name = body.link(s.linkIndex)->name;
        const vlm::Vector3 centre = name == "l_foot"   ? vlm::Vector3(0.02, 0.0, -0.07)
                                    : name == "r_foot" ? vlm::Vector3(0.1, 0.01, -0.08)
                                                       : vlm::Vector3::Zero();
        EXPECT_EQ(s.center, centre) << name;
        EXPECT_EQ(s.numCorners(), 4) << name;
    }
    ASSERT_TRUE(vlm::parseSoleOption("l_fot=0.3,0.2", options[0]));
    EXPECT_FALSE(vlm::applySoleOptions(options, *model.body, soles, &error));
    EXPECT_EQ(error, "a sole is given for link \"l_fot\", which the robot does not have (did you mean \"l_foot\", \"r_foot\"?)");
}

// How low a shape reaches along any direction, against the lowest of many points written here
// on its surface from its own equations: the sampled lowest lies at or above the reach (no point
// of the shape is lower) and within the samples' spacing of it (the reach is attained).
TEST(LinkGeometryTest, ShapeReachIsTheLowestPointAlongAnyDirection)
{
    using T = vlm::ShapeType;
    const vlm::Matrix3 tilt = (Eigen::AngleAxisd(0.7, Vector3(1.0, 2.0, 0.5).normalized())).toRotationMatrix();
    const Vector3 at(0.03, -0.02, -0.06);
    // Points on a unit sphere by longitude and latitude, 181 × 91 of them.
    std::vector<Vector3> unit;
    for (int i = 0; i <= 180; ++i) {
        for (int j = 0; j <= 90; ++j) {
            const double lon = 2.0 * M_PI * i / 180.0, lat = M_PI * (j / 90.0 - 0.5);
            unit.emplace_back(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
        }
    }
    struct Case {
        const char* name;
        vlm::LinkShape shape;
        std::vector<Vector3> surface; // link coordinates
    };
    std::vector<Case> cases;
    {
        Case c{"box", shape(T::Box, Vector3(0.2, 0.1, 0.04), at, tilt), {}};
        for (int k = 0; k < 8; ++k) {
            const Vector3 sign((k & 1) ? 0.1 : -0.1, (k & 2) ? 0.05 : -0.05, (k & 4) ? 0.02 : -0.02);
            c.surface.push_back(at + tilt * sign);
        }
        cases.push_back(c);
    }
    {
        Case c{"sphere", shape(T::Sphere, Vector3::Constant(0.03), at, tilt), {}};
        for (const Vector3& u : unit) c.surface.push_back(at + 0.03 * u);
        cases.push_back(c);
    }
    {
        const Vector3 semi(0.08, 0.03, 0.015);
        Case c{"ellipsoid", shape(T::Ellipsoid, semi, at, tilt), {}};
        for (const Vector3& u : unit) c.surface.push_back(at + tilt * semi.cwiseProduct(u));
        cases.push_back(c);
    }
    for (const T type : {T::Capsule, T::Cylinder}) {
        // Radius 0.02 m, 0.15 m between the end centres, along the shape's z axis.
        Case c{type == T::Capsule ? "capsule" : "cylinder", shape(type, Vector3(0.02, 0.02, 0.15), at, tilt), {}};
        for (const double z : {-0.075, 0.075}) {
            if (type == T::Capsule) {
                for (const Vector3& u : unit) c.surface.push_back(at + tilt * (Vector3(0.0, 0.0, z) + 0.02 * u));
            } else {
                for (int i = 0; i < 3600; ++i) { // the rims
                    const double a = 2.0 * M_PI * i / 3600.0;
                    c.surface.push_back(at + tilt * Vector3(0.02 * std::cos(a), 0.02 * std::sin(a), z));
                }
            }
        }
        cases.push_back(c);
    }
    {
        // A mesh: a tetrahedron, scaled; a vertex no triangle uses stays out.
        auto m = std::make_shared<vlm::TriangleMesh>();
        m->vertices = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -9.0f}};
        m->triangles = {{{0, 2, 1}}, {{0, 1, 3}}, {{0, 3, 2}}, {{1, 2, 3}}};
        Case c{"mesh", shape(T::Mesh, Vector3::Zero(), at, tilt), {}};
        c.shape.mesh = m;
        c.shape.meshScale = Vector3(0.1, 0.05, 0.02);
        for (int v = 0; v < 4; ++v) {
            c.surface.push_back(at + tilt * Vector3(m->vertices[static_cast<std::size_t>(v)].cast<double>().cwiseProduct(c.shape.meshScale)));
        }
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vlm::ShapeReach reach(c.shape);
        ASSERT_FALSE(reach.empty());
        for (int k = 0; k < 40; ++k) {
            const Vector3 up = Eigen::Quaterniond::UnitRandom().toRotationMatrix().col(2);
            double sampled = std::numeric_limits<double>::infinity();
            for (const Vector3& p : c.surface) sampled = std::min(sampled, up.dot(p));
            const double r = reach.lowestAlong(up);
            EXPECT_GE(sampled, r - 1e-15);
            // Samples 2° apart on a radius of at most 0.08 m lie within 0.08·(1 − cos 1.4°) of
            // the lowest point in height; corners and vertices are the shape's own points.
            EXPECT_LE(sampled, r + 3e-5);
        }
    }
    vlm::LinkShape unread = shape(T::Mesh, Vector3::Zero(), at);
    EXPECT_TRUE(vlm::ShapeReach(unread).empty());
}

}  // namespace
