#include "retessellation/finishing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "retessellation/texmap.h"

namespace lapsmith {

namespace {

struct Edge {
    Vec3 a, b;
};

double distance3(const CutVertex& p, const CutVertex& q) {
    const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Drops each vertex nearer than kNearVertex to the last one kept, and then the last kept when it is
// that near the first: in place, the kept vertices move forward only.
void merge_near(Piece& piece) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        // Measuring from the last kept vertex, not the previous one, lets a run of closely spaced
        // vertices still keep one whenever the gap adds up to kNearVertex.
        if (kept == 0 || distance3(piece[i], piece[kept - 1]) >= kNearVertex) piece[kept++] = piece[i];
    }
    if (kept > 2 && distance3(piece[kept - 1], piece[0]) < kNearVertex) --kept;
    piece.resize(kept);
}

Vec3 position(const ModelVertex& v) {
    return {double(v.x), double(v.y), double(v.z)};
}

// The two surface vertices farthest apart horizontally: the wall's bottom edge.
Edge wall_base(const std::vector<Vec3>& p, Inverse& inverse) {
    for (const Vec3& v : p) inverse.prefetch(v.x, v.y);
    std::vector<std::size_t> on_surface;
    for (std::size_t i = 0; i < p.size(); ++i)
        if (std::fabs(p[i].z - inverse.lookup_at(p[i].x, p[i].y, p[i].z).z) < kOnSurface)
            on_surface.push_back(i);
    if (on_surface.size() < 2) throw Error("wall polygon with fewer than two vertices on the surface");
    std::vector<Vec3> bottom;
    bottom.reserve(on_surface.size());
    for (const std::size_t i : on_surface) bottom.push_back(p[i]);
    const auto [a, b] = farthest_apart(bottom);
    return {bottom[a], bottom[b]};
}

double road_height(const CutVertex& v, const std::vector<Edge>& border, Inverse& inverse) {
    for (const Edge& e : border) {
        const double dx = e.b.x - e.a.x, dy = e.b.y - e.a.y;
        const double len2 = dx * dx + dy * dy;
        if (len2 == 0) continue;
        const double t = ((v.y - e.a.y) * dy + (v.x - e.a.x) * dx) / len2;
        if (t < -0.000001 || t > 1.000001) continue;
        const double dist = std::fabs((v.y - e.a.y) * dx - (v.x - e.a.x) * dy) / std::hypot(dx, dy);
        if (dist < kNearVertex) return e.a.z + t * (e.b.z - e.a.z);
    }
    return inverse.lookup_at(v.x, v.y, v.z).z;
}

double wall_height(const CutVertex& v, const Edge& base, Inverse& inverse) {
    const double t = along_base(base.a, base.b, v.x, v.y);
    const double zb = base.a.z + t * (base.b.z - base.a.z);
    // Asked at the base line's height, not the vertex's: the top of a wall under a low bridge lies
    // nearer the deck than the road it stands on.
    return inverse.lookup_at(v.x, v.y, zb).z - zb + v.z;
}

}  // namespace

std::pair<std::size_t, std::size_t> farthest_apart(const std::vector<Vec3>& points) {
    double best = -1;
    std::pair<std::size_t, std::size_t> pair{0, 1};
    for (std::size_t a = 0; a < points.size(); ++a)
        for (std::size_t b = a + 1; b < points.size(); ++b) {
            const double d = std::hypot(points[a].x - points[b].x, points[a].y - points[b].y);
            if (d > best) {
                best = d;
                pair = {a, b};
            }
        }
    return pair;
}

double along_base(const Vec3& a, const Vec3& b, double x, double y) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? ((y - a.y) * dy + (x - a.x) * dx) / len2 : 0;
    return std::clamp(t, 0.0, 1.0);
}

std::int32_t round_to_int32(double value) {
    const double r = std::nearbyint(value);
    // Only NaN differs from itself; it must be caught here because both range tests below are
    // false for it and the cast would be undefined.
    if (!(r == r)) return 0;
    if (r <= double(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (r >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

void finish_polygon(PolyRef& entry, std::vector<Piece> pieces, bool reversed,
                    const std::vector<ModelVertex>& vertices, const KeptEdges& kept, Inverse& inverse) {
    const std::size_t n = vertices.size();
    std::vector<Vec3> p;
    std::vector<TexCoord> uv;
    p.reserve(n);
    uv.reserve(n);
    for (const ModelVertex& v : vertices) {
        p.push_back(position(v));
        uv.push_back({double(v.u), double(v.v)});
    }
    const TexMap map = fit_tex_map(p, uv);

    std::vector<Edge> border;
    for (std::size_t i = 0; i < n; ++i)
        if (kept.count(edge_key(vertices[i], vertices[(i + 1) % n])))
            border.push_back({p[i], p[(i + 1) % n]});

    const bool road = entry.kind == PolyKind::Road;
    Edge base;
    if (!road) base = wall_base(p, inverse);

    // The pieces that survive the merge and the area filter move to the front, in order.
    std::size_t survivors = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Piece& piece = pieces[i];
        merge_near(piece);
        if (piece.size() < 3) continue;
        // Walls are exempt because an upright one covers almost no ground area.
        if (road && std::fabs(shoelace_sum(piece)) < kMinRoadShoelace) continue;
        if (survivors != i) std::swap(pieces[survivors], piece);
        ++survivors;
    }
    pieces.resize(survivors);

    // The heights of the vertices the cuts made are looked up, and those lookups mostly find answers
    // already kept; loading their places first lets the loads overlap.
    for (const Piece& piece : pieces)
        for (const CutVertex& v : piece)
            if (!(v.source >= 0 && static_cast<std::size_t>(v.source) < n)) inverse.prefetch(v.x, v.y);

    std::vector<NewPolygon> finished;
    finished.reserve(pieces.size());
    for (const Piece& piece : pieces) {
        NewPolygon out;
        out.reserve(piece.size());
        for (const CutVertex& v : piece) {
            double z;
            if (v.source >= 0 && static_cast<std::size_t>(v.source) < n)
                z = p[static_cast<std::size_t>(v.source)].z;
            else if (road)
                z = road_height(v, border, inverse);
            else
                z = wall_height(v, base, inverse);
            // The map was fitted to the original polygon, so it is evaluated at the cut's own z,
            // not the new height.
            const TexCoord t = evaluate_tex_map(map, {v.x, v.y, v.z});
            out.push_back({round_to_int32(v.x), round_to_int32(v.y), round_to_int32(z), round_to_int32(t.u),
                           round_to_int32(t.v)});
        }
        // Restores the winding of a road polygon that was turned round for cutting.
        if (reversed) std::reverse(out.begin(), out.end());
        finished.push_back(std::move(out));
    }

    // When no piece survives, the entry is left as it came.
    if (!finished.empty()) {
        entry.pieces = std::move(finished);
        entry.replaced = true;
    }
}

}  // namespace lapsmith
