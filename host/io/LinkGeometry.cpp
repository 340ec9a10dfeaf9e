#include "host/io/LinkGeometry.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include "host/NameMatch.h"

namespace vlm {

namespace {

using Point2 = Eigen::Vector2d;

// Points taken on a curved shape's circles (around a ring, an arc, a rim) and the rings or
// balls taken along it: fine enough that the inscribed polygons lose far less than a sole's
// own cut to kMaxSoleCorners does.
constexpr int kAround = 64;
constexpr int kRings = 8;
constexpr int kAlong = 16;

double cross(const Point2& o, const Point2& a, const Point2& b)
{
    return (a.x() - o.x()) * (b.y() - o.y()) - (a.y() - o.y()) * (b.x() - o.x());
}

// The convex hull of `points`, counter-clockwise, without repeated or collinear corners
// (monotone chain; any number of points).
std::vector<Point2> convexHull(std::vector<Point2> points)
{
    std::sort(points.begin(), points.end(), [](const Point2& a, const Point2& b) {
        return a.x() < b.x() || (a.x() == b.x() && a.y() < b.y());
    });
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 3) return points;
    std::vector<Point2> hull(2 * points.size());
    std::size_t k = 0;
    for (const Point2& p : points) {
        while (k >= 2 && cross(hull[k - 2], hull[k - 1], p) <= 0.0) --k;
        hull[k++] = p;
    }
    for (std::size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0.0) --k;
        hull[k++] = points[i];
    }
    hull.resize(k - 1); // the last corner repeats the first
    return hull;
}

// A corner within this distance of the line through its neighbours is none [m]: mesh
// coordinates are floats, good to 1e-8 of a metre or so.
constexpr double kStraight = 1e-7;

// A convex polygon (counter-clockwise) cut down to at most `most` corners, and without corners
// that are none (kStraight): each time the corner whose triangle with its two neighbours is
// smallest goes, so the polygon only shrinks, by the least area at each step.
void cutCorners(std::vector<Point2>& polygon, std::size_t most)
{
    while (polygon.size() > 3) {
        const std::size_t n = polygon.size();
        std::size_t best = 0;
        double least = std::numeric_limits<double>::infinity(), leastHeight = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const Point2& before = polygon[(i + n - 1) % n];
            const Point2& after = polygon[(i + 1) % n];
            const double area = cross(before, polygon[i], after);
            if (area < least) {
                least = area;
                leastHeight = area / (after - before).norm();
                best = i;
            }
        }
        if (n <= most && !(leastHeight < kStraight)) return;
        polygon.erase(polygon.begin() + static_cast<std::ptrdiff_t>(best));
    }
}

// Whether every entry of the rotation is 0 or ±1: a box whose axes lie along the link's.
bool alongLinkAxes(const Matrix3& R)
{
    for (int i = 0; i < 9; ++i) {
        const double a = std::abs(R.data()[i]);
        if (a != 0.0 && a != 1.0) return false;
    }
    return true;
}

// A unit vector perpendicular to the unit vector `axis`, pointing as far down (−z) as any:
// where a circle about `axis` is lowest; any perpendicular for a vertical axis.
Vector3 lowestPerpendicular(const Vector3& axis)
{
    const Vector3 down = Vector3(0.0, 0.0, -1.0) + axis.z() * axis; // −z less its part along axis
    return down.norm() > 1e-12 ? Vector3(down.normalized()) : Vector3(axis.unitOrthogonal());
}

// A collision shape, turned into what finding a sole needs: its lowest height and the points of
// it within a height, seen from above. Link coordinates.
class ShapeBottom {
public:
    explicit ShapeBottom(const LinkShape& s) : s_(s)
    {
        const Matrix3& R = s.origin.linear();
        const Vector3 c = s.origin.translation();
        switch (s.type) {
        case ShapeType::Box:
            for (int i = 0; i < 8; ++i) {
                const Vector3 sign((i & 1) ? 0.5 : -0.5, (i & 2) ? 0.5 : -0.5, (i & 4) ? 0.5 : -0.5);
                corners_[static_cast<std::size_t>(i)] = c + R * sign.cwiseProduct(s.size);
                lowest_ = std::min(lowest_, corners_[static_cast<std::size_t>(i)].z());
            }
            break;
        case ShapeType::Sphere:
        case ShapeType::Ellipsoid: {
            const Vector3 semi = s.type == ShapeType::Sphere ? Vector3::Constant(s.size.x()) : s.size;
            // The ellipsoid is c + M·u over the unit ball, M = R·diag(semi); its height c.z + m·u.
            M_ = R * semi.asDiagonal();
            const Vector3 m = M_.row(2).transpose();
            lowest_ = c.z() - m.norm();
            pole_ = m.norm() > 0.0 ? Vector3(-m.normalized()) : Vector3(0.0, 0.0, -1.0);
            break;
        }
        case ShapeType::Capsule:
        case ShapeType::Cylinder: {
            axis_ = R.col(2);
            ends_[0] = c - 0.5 * s.size.z() * axis_;
            ends_[1] = c + 0.5 * s.size.z() * axis_;
            radius_ = s.size.x();
            down_ = lowestPerpendicular(axis_);
            side_ = axis_.cross(down_);
            // A capsule's lowest point is its lower end sphere's; a cylinder's its lower rim's.
            const double drop = s.type == ShapeType::Capsule ? radius_ : -radius_ * down_.z();
            lowest_ = std::min(ends_[0].z(), ends_[1].z()) - drop;
            break;
        }
        case ShapeType::Mesh:
            if (!s.mesh) break;
            for (const auto& t : s.mesh->triangles) {
                for (std::uint32_t v : t) lowest_ = std::min(lowest_, meshVertex(v).z());
            }
            break;
        }
    }

    // The lowest height of the shape, +infinity for a shape with nothing to stand on.
    double lowest() const { return lowest_; }
    bool isRectangle() const { return s_.type == ShapeType::Box && alongLinkAxes(s_.origin.linear()); }

    // Adds the (x, y) of the shape's points at heights up to `top` (a polyhedron inscribed in a
    // curved shape; the points that bound them, for a convex shape).
    void addPointsBelow(double top, std::vector<Point2>& out) const
    {
        switch (s_.type) {
        case ShapeType::Box: {
            static constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                                  {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
            for (const Vector3& p : corners_) {
                if (p.z() <= top) out.push_back(p.head<2>());
            }
            for (const auto& e : kEdges) {
                addCrossing(corners_[static_cast<std::size_t>(e[0])], corners_[static_cast<std::size_t>(e[1])], top, out);
            }
            return;
        }
        case ShapeType::Sphere:
        case ShapeType::Ellipsoid:
            addCap(s_.origin.translation(), top, out);
            return;
        case ShapeType::Capsule:
            addCapsule(top, out);
            return;
        case ShapeType::Cylinder:
            addCylinder(top, out);
            return;
        case ShapeType::Mesh:
            if (!s_.mesh) return;
            for (const auto& t : s_.mesh->triangles) {
                for (int i = 0; i < 3; ++i) {
                    const Vector3 a = meshVertex(t[static_cast<std::size_t>(i)]);
                    if (a.z() <= top) out.push_back(a.head<2>());
                    addCrossing(a, meshVertex(t[static_cast<std::size_t>((i + 1) % 3)]), top, out);
                }
            }
            return;
        }
    }

private:
    Vector3 meshVertex(std::uint32_t v) const
    {
        const Vector3 p = s_.mesh->vertices[v].cast<double>().cwiseProduct(s_.meshScale);
        return s_.origin * p;
    }

    // Where the segment a–b crosses the height `top`, if it does.
    static void addCrossing(const Vector3& a, const Vector3& b, double top, std::vector<Point2>& out)
    {
        if ((a.z() <= top) == (b.z() <= top)) return;
        const double t = (top - a.z()) / (b.z() - a.z());
        out.push_back((a + t * (b - a)).head<2>());
    }

    // The ellipsoid M·u + centre up to `top`: rings about its lowest point, the last one where
    // the ellipsoid meets the height (the ellipsoid whole when it lies below).
    void addCap(const Vector3& centre, double top, std::vector<Point2>& out) const
    {
        const Vector3 m = M_.row(2).transpose();
        const double reach = m.norm();
        if (!(reach > 0.0)) {
            out.push_back(centre.head<2>());
            return;
        }
        // In the unit ball the cap is pole·u >= 1 − t, t its depth over the ellipsoid's half-height.
        const double t = (top - (centre.z() - reach)) / reach;
        const double edge = std::acos(std::clamp(1.0 - t, -1.0, 1.0));
        const Vector3 e1 = pole_.unitOrthogonal(), e2 = pole_.cross(e1);
        out.push_back((centre + M_ * pole_).head<2>());
        for (int k = 1; k <= kRings; ++k) {
            const double phi = edge * k / kRings;
            for (int j = 0; j < kAround; ++j) {
                const double theta = 2.0 * M_PI * j / kAround;
                const Vector3 u = std::cos(phi) * pole_ + std::sin(phi) * (std::cos(theta) * e1 + std::sin(theta) * e2);
                out.push_back((centre + M_ * u).head<2>());
            }
        }
    }

    // A capsule is the balls along its axis: those of its stretch that reaches below `top`.
    void addCapsule(double top, std::vector<Point2>& out) const
    {
        // The ball at a + λ(b − a) reaches below `top` where its centre is below top + radius.
        const Vector3& a = ends_[0];
        const Vector3& b = ends_[1];
        double from = 0.0, to = 1.0;
        const double rise = b.z() - a.z(), limit = top + radius_;
        if (rise != 0.0) {
            const double at = (limit - a.z()) / rise; // where the centre reaches the limit
            if (rise > 0.0) to = std::min(1.0, at);
            else from = std::max(0.0, at);
        }
        if (from > to) return;
        for (int k = 0; k < kAlong; ++k) {
            const double lambda = from + (to - from) * k / (kAlong - 1);
            const Vector3 centre = a + lambda * (b - a);
            const double depth = top - (centre.z() - radius_);
            if (depth < 0.0) continue;
            // The ball below `top`, seen from above: a disc.
            const double rho = depth >= radius_ ? radius_ : std::sqrt(depth * (2.0 * radius_ - depth));
            for (int j = 0; j < kAround; ++j) {
                const double theta = 2.0 * M_PI * j / kAround;
                out.push_back(centre.head<2>() + rho * Point2(std::cos(theta), std::sin(theta)));
            }
        }
    }

    // A solid cylinder below `top`: the parts of its two rims below it, and where its side meets
    // the height.
    void addCylinder(double top, std::vector<Point2>& out) const
    {
        auto rimPoint = [&](const Vector3& end, double theta) {
            return end + radius_ * (std::cos(theta) * down_ + std::sin(theta) * side_);
        };
        const double fall = -down_.z(); // how far a rim drops below its centre at its lowest, per radius
        for (const Vector3& end : ends_) {
            // A rim point at angle θ from down_ lies at end.z − radius·fall·cos θ.
            double half = M_PI; // the arc below `top`: −half ... half
            if (fall * radius_ > 0.0) {
                const double c = (end.z() - top) / (fall * radius_);
                if (c > 1.0) continue;
                if (c > -1.0) half = std::acos(c);
            } else if (end.z() > top) {
                continue;
            }
            for (int j = 0; j <= kAround; ++j) out.push_back(rimPoint(end, -half + 2.0 * half * j / kAround).head<2>());
        }
        // The side at `top`, where the axis is tilted: for each angle, the point of that side
        // line at the height.
        const Vector3 span = ends_[1] - ends_[0];
        if (span.z() == 0.0 || fall == 0.0) return;
        for (int j = 0; j < kAround; ++j) {
            const double theta = 2.0 * M_PI * j / kAround;
            const Vector3 start = rimPoint(ends_[0], theta);
            const double lambda = (top - start.z()) / span.z();
            if (lambda >= 0.0 && lambda <= 1.0) out.push_back((start + lambda * span).head<2>());
        }
    }

    const LinkShape& s_;
    double lowest_ = std::numeric_limits<double>::infinity();
    std::array<Vector3, 8> corners_{};     // a box's
    Matrix3 M_ = Matrix3::Zero();          // an ellipsoid's unit ball to link coordinates
    Vector3 pole_ = Vector3::Zero();       // the unit ball's point that M_ makes lowest
    std::array<Vector3, 2> ends_{};        // a capsule's or cylinder's axis ends
    Vector3 axis_ = Vector3::UnitZ(), down_ = Vector3::Zero(), side_ = Vector3::Zero();
    double radius_ = 0.0;
};

// A number of an option: the whole text, finite.
bool parseNumber(const std::string& text, double& out)
{
    errno = 0;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size() && errno != ERANGE && std::isfinite(out);
}

}  // namespace

int Sole::numCorners() const
{
    if (!hasSize()) return 0;
    return outlineSize > 0 ? outlineSize : 4;
}

Vector3 Sole::corner(int i) const
{
    if (outlineSize > 0) {
        return center + Vector3(outline(0, i), outline(1, i), 0.0);
    }
    // The rectangle, counter-clockwise from its −x −y corner.
    const double sx = (i == 1 || i == 2) ? 0.5 : -0.5;
    const double sy = i >= 2 ? 0.5 : -0.5;
    return center + Vector3(sx * length, sy * width, 0.0);
}

int Sole::placeCorners(const Vector3& position, const Matrix3& attitude, Vector3* out) const
{
    const int n = numCorners();
    for (int i = 0; i < n; ++i) out[i] = position + attitude * corner(i);
    return n;
}

SoleCorners Sole::placeCorners(const Vector3& position, const Matrix3& attitude) const
{
    SoleCorners out;
    out.count = placeCorners(position, attitude, out.points.data());
    return out;
}

SoleCorners Sole::corners() const
{
    SoleCorners out;
    out.count = numCorners();
    for (int i = 0; i < out.count; ++i) out.points[static_cast<std::size_t>(i)] = corner(i);
    return out;
}

void Sole::setRectangle(const Vector3& centre, double l, double w)
{
    center = centre;
    length = l;
    width = w;
    outlineSize = 0;
}

Sole soleFromBox(const LinkBox& box)
{
    // The box axis most nearly vertical in link coordinates carries the sole; of its two faces
    // the one whose outward normal points down is the sole.
    int up = 0;
    for (int a = 1; a < 3; ++a) {
        if (std::abs(box.rotation(2, a)) > std::abs(box.rotation(2, up))) up = a;
    }
    const double sign = box.rotation(2, up) >= 0.0 ? 1.0 : -1.0; // box axis `up` along +z?
    Sole s;
    s.linkIndex = box.linkIndex;
    s.center = box.center - sign * 0.5 * box.size[up] * box.rotation.col(up);
    // Of the remaining two axes, the one nearer to the link's x axis gives the length.
    const int a1 = (up + 1) % 3, a2 = (up + 2) % 3;
    const bool a1IsX = std::abs(box.rotation(0, a1)) >= std::abs(box.rotation(0, a2));
    s.length = box.size[a1IsX ? a1 : a2];
    s.width = box.size[a1IsX ? a2 : a1];
    return s;
}

ShapeReach::ShapeReach(const LinkShape& s) : link_(s.linkIndex), type_(s.type)
{
    const Matrix3& R = s.origin.linear();
    centre_ = s.origin.translation();
    switch (s.type) {
    case ShapeType::Box:
        for (int i = 0; i < 8; ++i) {
            const Vector3 sign((i & 1) ? 0.5 : -0.5, (i & 2) ? 0.5 : -0.5, (i & 4) ? 0.5 : -0.5);
            points_.push_back(centre_ + R * sign.cwiseProduct(s.size));
        }
        break;
    case ShapeType::Sphere:
        semiAxes_ = R * s.size.x();
        break;
    case ShapeType::Ellipsoid:
        semiAxes_ = R * s.size.asDiagonal();
        break;
    case ShapeType::Capsule:
    case ShapeType::Cylinder:
        axis_ = R.col(2);
        halfAxis_ = 0.5 * s.size.z() * axis_;
        radius_ = s.size.x();
        break;
    case ShapeType::Mesh:
        if (!s.mesh) break;
        // The vertices the triangles use, once each.
        std::vector<char> used(s.mesh->vertices.size(), 0);
        for (const auto& t : s.mesh->triangles) {
            for (const std::uint32_t v : t) {
                if (v >= used.size() || used[v]) continue;
                used[v] = 1;
                points_.push_back(s.origin * Vector3(s.mesh->vertices[v].cast<double>().cwiseProduct(s.meshScale)));
            }
        }
        break;
    }
}

double ShapeReach::lowestAlong(const Vector3& up) const
{
    switch (type_) {
    case ShapeType::Box:
    case ShapeType::Mesh: {
        double lowest = std::numeric_limits<double>::infinity();
        for (const Vector3& p : points_) lowest = std::min(lowest, up.dot(p));
        return lowest;
    }
    case ShapeType::Sphere:
    case ShapeType::Ellipsoid:
        // The ellipsoid is c + M·v over the unit ball: its lowest height along up is up·c − |Mᵀ·up|.
        return up.dot(centre_) - (semiAxes_.transpose() * up).norm();
    case ShapeType::Capsule:
    case ShapeType::Cylinder: {
        const double end = up.dot(centre_) - std::abs(up.dot(halfAxis_)); // the lower end's centre
        if (type_ == ShapeType::Capsule) return end - radius_;
        // A cylinder's lowest point is on its lower rim: the rim's circle drops by the radius
        // times the share of up across the axis.
        const double along = up.dot(axis_);
        return end - radius_ * std::sqrt(std::max(0.0, 1.0 - along * along));
    }
    }
    return std::numeric_limits<double>::infinity();
}

LinkBox boxOfShape(const ShapeGeometry& shape)
{
    LinkBox b;
    b.linkIndex = shape.linkIndex;
    b.size = shape.size;
    b.center = shape.origin.translation();
    b.rotation = shape.origin.linear();
    return b;
}

bool soleFromShapes(const std::vector<LinkShape>& shapes, int linkIndex, Sole& out)
{
    std::vector<ShapeBottom> bottoms;
    double lowest = std::numeric_limits<double>::infinity();
    for (const LinkShape& s : shapes) {
        if (s.linkIndex != linkIndex) continue;
        bottoms.emplace_back(s);
        lowest = std::min(lowest, bottoms.back().lowest());
    }
    if (!std::isfinite(lowest)) return false;
    const double top = lowest + kSoleContactBand;
    int numTouching = 0;
    for (const ShapeBottom& b : bottoms) numTouching += b.lowest() <= top;
    // Every shape that reaches the band gives its points; the bottom face of one box along the
    // link's axes, alone there, is the sole exactly as that face.
    std::vector<Point2> points;
    const LinkShape* onlyBox = nullptr;
    std::size_t shapeIndex = 0;
    for (const LinkShape& s : shapes) {
        if (s.linkIndex != linkIndex) continue;
        const ShapeBottom& b = bottoms[shapeIndex++];
        if (b.lowest() > top) continue;
        if (numTouching == 1 && b.isRectangle()) onlyBox = &s;
        b.addPointsBelow(top, points);
    }
    out = Sole();
    out.linkIndex = linkIndex;
    if (onlyBox) {
        const Sole face = soleFromBox(boxOfShape(*onlyBox));
        out.setRectangle(face.center, face.length, face.width);
        return true;
    }
    std::vector<Point2> hull = convexHull(std::move(points));
    if (hull.empty()) return false;
    cutCorners(hull, kMaxSoleCorners);
    Point2 lo = hull[0], hi = hull[0];
    for (const Point2& p : hull) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    const Point2 mid = 0.5 * (lo + hi);
    out.center = Vector3(mid.x(), mid.y(), lowest);
    out.length = hi.x() - lo.x();
    out.width = hi.y() - lo.y();
    out.outlineSize = static_cast<int>(hull.size());
    for (std::size_t i = 0; i < hull.size(); ++i) out.outline.col(static_cast<Eigen::Index>(i)) = hull[i] - mid;
    return true;
}

std::vector<Sole> solesOfShapes(const std::vector<LinkShape>& shapes, int numLinks)
{
    std::vector<Sole> out;
    for (int k = 0; k < numLinks; ++k) {
        Sole s;
        if (soleFromShapes(shapes, k, s)) out.push_back(s);
    }
    return out;
}

std::vector<Sole> lowestSoles(const Body& body, const std::vector<Sole>& soles)
{
    std::vector<Sole> sized;
    for (const Sole& s : soles) {
        if (s.hasSize() && s.linkIndex >= 0 && s.linkIndex < body.numLinks()) sized.push_back(s);
    }
    const BodyPtr zero = body.clone();
    if (!zero || sized.empty()) return sized;
    for (int j = 0; j < zero->numJoints(); ++j) zero->joint(j)->jointValue = 0.0;
    zero->rootLink()->position.setZero();
    zero->rootLink()->attitude.setIdentity();
    zero->calcForwardKinematics();
    std::vector<double> height(sized.size(), std::numeric_limits<double>::infinity());
    std::array<Vector3, kMaxSoleCorners> corners;
    double lowest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < sized.size(); ++i) {
        const Link& link = *zero->link(sized[i].linkIndex);
        const int n = sized[i].placeCorners(link.position, link.attitude, corners.data());
        for (int c = 0; c < n; ++c) height[i] = std::min(height[i], corners[static_cast<std::size_t>(c)].z());
        lowest = std::min(lowest, height[i]);
    }
    std::vector<Sole> out;
    for (std::size_t i = 0; i < sized.size(); ++i) {
        if (height[i] <= lowest + kFootHeightBand) out.push_back(sized[i]);
    }
    return out;
}

bool parseSoleOption(const std::string& text, SoleOption& out, std::string* error)
{
    out = SoleOption();
    const std::string shown = "\"" + text + "\"";
    auto fail = [&](const std::string& why) {
        if (error) *error = shown + ": " + why;
        out = SoleOption();
        return false;
    };
    const std::size_t eq = text.rfind('=');
    if (eq == std::string::npos || eq == 0) {
        return fail("give the sole as LINK=LENGTH,WIDTH[,X,Y[,Z]] (metres, in the link's coordinates)");
    }
    out.link = text.substr(0, eq);
    std::vector<double> v;
    for (std::size_t from = eq + 1;;) {
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string item = text.substr(from, comma - from);
        double x = 0.0;
        if (!parseNumber(item, x)) return fail("\"" + item + "\" is not a number");
        v.push_back(x);
        if (comma == text.size()) break;
        from = comma + 1;
    }
    if (v.size() != 2 && v.size() != 4 && v.size() != 5) {
        return fail(std::to_string(v.size()) + (v.size() == 1 ? " number" : " numbers") +
                    ": give LENGTH,WIDTH, then X,Y of the centre and optionally Z");
    }
    if (!(v[0] > 0.0 && v[1] > 0.0)) return fail("the length and width must be positive");
    for (double x : v) {
        if (std::abs(x) > kMaxSoleLength) return fail("a value beyond 10000 m, no sole is that large");
    }
    out.length = v[0];
    out.width = v[1];
    if (v.size() >= 4) {
        out.hasCenter = true;
        out.center = Eigen::Vector2d(v[2], v[3]);
    }
    if (v.size() == 5) {
        out.hasHeight = true;
        out.height = v[4];
    }
    return true;
}

bool applySoleOptions(const std::vector<SoleOption>& options, const Body& body, std::vector<Sole>& soles,
                      std::string* error)
{
    std::vector<Sole> result = soles;
    for (const SoleOption& o : options) {
        const Link* link = body.link(o.link);
        if (!link) {
            std::vector<std::string> names;
            for (int i = 0; i < body.numLinks(); ++i) names.push_back(body.link(i)->name);
            const std::string close = closeMatches(o.link, names);
            if (error) {
                *error = "a sole is given for link \"" + o.link + "\", which the robot does not have" +
                         (close.empty() ? std::string() : " (did you mean " + close + "?)");
            }
            return false;
        }
        auto it = std::find_if(result.begin(), result.end(), [&](const Sole& s) { return s.linkIndex == link->index; });
        const Vector3 modelCentre = it != result.end() ? it->center : Vector3::Zero();
        Sole s;
        s.linkIndex = link->index;
        s.setRectangle(Vector3(o.hasCenter ? o.center.x() : modelCentre.x(), o.hasCenter ? o.center.y() : modelCentre.y(),
                               o.hasHeight ? o.height : modelCentre.z()),
                       o.length, o.width);
        if (it != result.end()) *it = s;
        else result.push_back(s);
    }
    std::stable_sort(result.begin(), result.end(), [](const Sole& a, const Sole& b) { return a.linkIndex < b.linkIndex; });
    soles = std::move(result);
    return true;
}

}  // namespace vlm
