/*
 * Turns a string into flat triangles. Qt lays out glyph outlines at 256 pixels, contours flattens
 * their curves into closed polylines, and the GLU tessellator fills them under the non-zero rule.
 * text then scales the result to the em size, flips y and builds the geometry. Every vertex
 * crosses GLU as its index in Tessellation::points, stored in a pointer value. Points made by
 * combine are appended at the end, so the indices keep matching mesh vertices.
 */
#include "scenegraph/mesh_builder.h"
#include "scenegraph/primitives.h"

#include <GL/glu.h>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>

namespace arena {

namespace {

// Outlines are taken at this pixel size and scaled down, so glyph shapes do not depend on
// hinting at tiny sizes.
constexpr double kOutlineSize = 256;

using Point = std::array<double, 3>;

// Cubic Bézier flattened by halving until each piece is within the tolerance of its chord.
void flattenCubic(std::vector<Point>& out, Point p0, Point p1, Point p2, Point p3, double tolerance,
                  int depth) {
    // This is the perpendicular distance of p from the line through a and b, or its distance from
    // a when a and b coincide.
    auto distance = [](const Point& p, const Point& a, const Point& b) {
        double dx = b[0] - a[0], dy = b[1] - a[1];
        double len = std::hypot(dx, dy);
        if (len < 1e-12)
            return std::hypot(p[0] - a[0], p[1] - a[1]);
        return std::fabs((p[0] - a[0]) * dy - (p[1] - a[1]) * dx) / len;
    };
    // Only the end point is pushed, since the piece's start is already the contour's last point.
    // The depth cap bounds a curve at 65536 pieces.
    if (depth >= 16 || std::max(distance(p1, p0, p3), distance(p2, p0, p3)) <= tolerance) {
        out.push_back(p3);
        return;
    }
    auto mid = [](const Point& a, const Point& b) { return Point{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, 0}; };
    // This is de Casteljau's split at t = 0.5: m lies on the curve, and each half gets its own
    // control points.
    Point a = mid(p0, p1), b = mid(p1, p2), c = mid(p2, p3);
    Point d = mid(a, b), e = mid(b, c), m = mid(d, e);
    flattenCubic(out, p0, a, d, m, tolerance, depth + 1);
    flattenCubic(out, m, e, c, p3, tolerance, depth + 1);
}

std::vector<std::vector<Point>> contours(const QPainterPath& path, double tolerance) {
    std::vector<std::vector<Point>> out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        Point p{e.x, e.y, 0};
        // An element before any moveTo still starts a contour.
        if (e.isMoveTo() || out.empty()) {
            out.push_back({p});
        } else if (e.isLineTo()) {
            out.back().push_back(p);
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            // A curveTo element holds the first control point, and the next two elements hold the
            // second control point and the end point, which is why i skips them.
            const QPainterPath::Element c2 = path.elementAt(i + 1), end = path.elementAt(i + 2);
            flattenCubic(out.back(), out.back().back(), p, {c2.x, c2.y, 0}, {end.x, end.y, 0}, tolerance, 0);
            i += 2;
        }
    }
    // Closing points that repeat the start would give the tessellator zero-length edges.
    for (auto& c : out)
        while (c.size() > 1 && c.back()[0] == c.front()[0] && c.back()[1] == c.front()[1])
            c.pop_back();
    // A contour of fewer than three points encloses no area.
    std::erase_if(out, [](const auto& c) { return c.size() < 3; });
    return out;
}

struct Tessellation {
    std::deque<Point> points; // stable addresses: the tessellator keeps pointers until the end
    std::vector<std::uint32_t> triangles;
    bool failed = false;
};

// The vertex "pointer" is the index given to gluTessVertex or returned by onCombine.
void APIENTRY onVertex(void* vertex, void* data) {
    static_cast<Tessellation*>(data)->triangles.push_back(
        static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(vertex)));
}
void APIENTRY onEdgeFlag(GLboolean, void*) {} // its presence makes GLU emit plain triangles
void APIENTRY onCombine(GLdouble coords[3], void* [4], GLfloat[4], void** out, void* data) {
    auto* t = static_cast<Tessellation*>(data);
    // A point added here is the last element of the deque, so its index is size − 1. Appending to
    // a deque leaves the earlier points' addresses intact.
    t->points.push_back({coords[0], coords[1], 0});
    *out = reinterpret_cast<void*>(static_cast<std::uintptr_t>(t->points.size() - 1));
}
void APIENTRY onError(GLenum, void* data) {
    static_cast<Tessellation*>(data)->failed = true;
}

Tessellation tessellate(const std::vector<std::vector<Point>>& outline) {
    Tessellation t;
    for (const auto& c : outline)
        t.points.insert(t.points.end(), c.begin(), c.end());
    std::unique_ptr<GLUtesselator, void (*)(GLUtesselator*)> tess(gluNewTess(), gluDeleteTess);
    if (!tess) {
        t.failed = true;
        return t;
    }
    gluTessCallback(tess.get(), GLU_TESS_VERTEX_DATA, reinterpret_cast<_GLUfuncptr>(onVertex));
    gluTessCallback(tess.get(), GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<_GLUfuncptr>(onEdgeFlag));
    gluTessCallback(tess.get(), GLU_TESS_COMBINE_DATA, reinterpret_cast<_GLUfuncptr>(onCombine));
    gluTessCallback(tess.get(), GLU_TESS_ERROR_DATA, reinterpret_cast<_GLUfuncptr>(onError));
    // Glyph outlines are defined by the non-zero rule (overlapping contours of variable fonts).
    gluTessProperty(tess.get(), GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    // Fixing the normal to +z stops GLU from guessing the polygon's orientation.
    gluTessNormal(tess.get(), 0, 0, 1);
    gluTessBeginPolygon(tess.get(), &t);
    std::uintptr_t index = 0;
    for (const auto& c : outline) {
        gluTessBeginContour(tess.get());
        for (std::size_t k = 0; k < c.size(); ++k, ++index)
            gluTessVertex(tess.get(), t.points[index].data(), reinterpret_cast<void*>(index));
        gluTessEndContour(tess.get());
    }
    gluTessEndPolygon(tess.get());
    return t;
}

} // namespace

GeometryPtr text(const QString& string, const QFont& font, float flatness) {
    // The em height falls back to 12 when the font has neither a point size nor a pixel size.
    double em = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() > 0 ? font.pixelSize() : 12;
    QFont outlineFont(font);
    outlineFont.setPixelSize(static_cast<int>(kOutlineSize));
    outlineFont.setHintingPreference(QFont::PreferNoHinting);
    QPainterPath path;
    path.addText(0, 0, outlineFont, string);

    const double scale = em / kOutlineSize;
    // The tolerance is expressed in outline pixels. For example, em 12 gives a scale of 0.046875,
    // so flatness 0.6 becomes 12.8. A non-finite flatness falls to the 0.256 floor.
    double tolerance = std::isfinite(flatness) ? flatness / scale : 0;
    tolerance = std::max(tolerance, kOutlineSize * 1e-3); // finer gains nothing visible
    Tessellation t = tessellate(contours(path, tolerance));

    MeshBuilder mesh(1);
    if (!t.failed && !t.triangles.empty()) {
        // Qt's y runs down; the scene's runs up.
        double lo[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
        double hi[2] = {-lo[0], -lo[1]};
        // The bounds cover every point, including points added by combine, after scaling and the y
        // flip.
        for (const Point& p : t.points)
            for (int k = 0; k < 2; ++k) {
                double v = k == 0 ? p[0] * scale : -p[1] * scale;
                lo[k] = std::min(lo[k], v);
                hi[k] = std::max(hi[k], v);
            }
        // The floor keeps the texcoord division finite for an outline with no width or height.
        const double w = std::max(hi[0] - lo[0], 1e-12), h = std::max(hi[1] - lo[1], 1e-12);
        for (const Point& p : t.points) {
            double x = p[0] * scale, y = -p[1] * scale;
            // u is 0 at the outline's left edge, and v is 0 at its top edge.
            mesh.vertex({float(x), float(y), 0}, {0, 0, 1}, {float((x - lo[0]) / w), float((hi[1] - y) / h)});
        }
        for (std::size_t i = 0; i + 2 < t.triangles.size(); i += 3) {
            std::uint32_t a = t.triangles[i], b = t.triangles[i + 1], c = t.triangles[i + 2];
            Vec3 pa = mesh.position(a), pb = mesh.position(b), pc = mesh.position(c);
            // The z of the cross product is twice the signed area. Triangles with zero area are
            // dropped.
            float area = cross(pb - pa, pc - pa).z;
            if (area > 0)
                mesh.triangle(0, a, b, c);
            else if (area < 0)
                mesh.triangle(0, a, c, b); // face +z whatever order the tessellator chose
        }
    }
    // A failed or empty tessellation still yields a geometry, one without triangles.
    return mesh.build(TextShape{string.toStdString(), static_cast<float>(em), flatness});
}

} // namespace arena
