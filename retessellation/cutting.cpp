#include "retessellation/cutting.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "files/bytes.h"

namespace lapsmith {

namespace {

// Every cut splits every piece made so far, so a polygon costs its stations times the sum of its
// stations and vertices: the cut steps. Real road and wall polygons have tens of vertices and cross
// a few hundred stations even at the finest tolerance, and a whole rebuild of the long synthesized
// course (75,000 polygons) takes under 100,000 steps; 30 million (5,475 stations of a quad, or 30
// stations of a million-vertex polygon) is far beyond that and still cuts within a few seconds. The
// bound holds for one polygon and for a whole rebuild alike.
constexpr double kMostCutWork = 3e7;

// A million new polygons make a 3DO of about 120 MB, twenty times the long synthesized course and
// far beyond any real track model, and take gigabytes while they are built.
constexpr double kMostNewPolygons = 1e6;

double side(GroundPoint a, GroundPoint b, const CutVertex& p) {
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

GroundPoint ground(const SurfacePoint& p) {
    return {p.x, p.y};
}

double cut_work(std::size_t cuts, std::size_t vertices) {
    return static_cast<double>(cuts) * static_cast<double>(cuts + vertices);
}

// The half of piece on the left of a->b into out (emptied first). Whether every vertex lies on the
// line comes back, since the sides are at hand here and a split needs to know.
bool clip_into(const Piece& piece, GroundPoint a, GroundPoint b, Piece& out) {
    out.clear();
    const std::size_t m = piece.size();
    if (m == 0) return true;
    // A vertex's side is the same expression whether it starts or ends an edge, so each is
    // computed once.
    const double d_first = side(a, b, piece[0]);
    double dp = d_first;
    bool on_line = true;
    for (std::size_t i = 0; i < m; ++i) {
        const CutVertex& p = piece[i];
        const CutVertex& q = piece[i + 1 == m ? 0 : i + 1];
        const double dq = i + 1 == m ? d_first : side(a, b, q);
        if (dp != 0) on_line = false;
        if (dp >= 0) out.push_back(p);
        if ((dp > 0 && dq < 0) || (dp < 0 && dq > 0)) {
            const bool p_first = q.x > p.x || (q.x == p.x && q.y >= p.y);
            const CutVertex& from = p_first ? p : q;
            const CutVertex& to = p_first ? q : p;
            const double t = p_first ? dp / (dp - dq) : dq / (dq - dp);
            out.push_back({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t,
                           from.z + (to.z - from.z) * t, -1});
        }
        dp = dq;
    }
    return on_line;
}

// Pieces a polygon's cutting has let go of, handed out again for the halves of the next cut, so
// that cutting allocates only for the pieces alive at once rather than for every half it makes.
struct PiecePool {
    std::vector<Piece> spare;

    Piece take(std::size_t room) {
        Piece piece;
        if (!spare.empty()) {
            piece = std::move(spare.back());
            spare.pop_back();
        }
        piece.reserve(room);
        return piece;
    }
    void give(Piece&& piece) { spare.push_back(std::move(piece)); }
    void give_all(std::vector<Piece>& pieces) {
        for (Piece& piece : pieces) give(std::move(piece));
        pieces.clear();
    }
};

// A half has at most one vertex per vertex of the piece and one per crossing.
std::size_t half_room(const Piece& piece) {
    return piece.size() + 2;
}

void keep_half(Piece&& half, std::vector<Piece>& out, PiecePool& pool) {
    if (half.size() >= 3)
        out.push_back(std::move(half));
    else
        pool.give(std::move(half));
}

// split_piece with the halves' buffers taken from the pool.
void split_into(const Piece& piece, GroundPoint a, GroundPoint b, std::vector<Piece>& out, PiecePool& pool) {
    Piece left = pool.take(half_room(piece));
    const bool on_line = clip_into(piece, a, b, left);
    keep_half(std::move(left), out, pool);
    if (on_line) return;
    Piece right = pool.take(half_room(piece));
    clip_into(piece, b, a, right);
    keep_half(std::move(right), out, pool);
}

// Splits every piece in pieces by a->b, in order; the pieces split go back to the pool and next
// (emptied first) takes their place.
void split_all(std::vector<Piece>& pieces, GroundPoint a, GroundPoint b, std::vector<Piece>& next,
               PiecePool& pool) {
    next.clear();
    for (const Piece& piece : pieces) split_into(piece, a, b, next, pool);
    pool.give_all(pieces);
    std::swap(pieces, next);
}

GroundPoint centroid(const Piece& piece) {
    double cx = 0, cy = 0;
    for (const CutVertex& v : piece) {
        cx += v.x;
        cy += v.y;
    }
    cx /= static_cast<double>(piece.size());
    cy /= static_cast<double>(piece.size());
    return {cx, cy};
}

// The height a piece's centre is looked up at where the road passes over itself: the mean of its
// vertices' cut heights, summed and divided as the centre is.
double mean_height(const Piece& piece) {
    double cz = 0;
    for (const CutVertex& v : piece) cz += v.z;
    return cz / static_cast<double>(piece.size());
}

// The ground points where the interior lines cross the two ends of one station interval. Pieces
// of a polygon in the same interval share them; they are made again only when the interval's ends
// differ by a bit.
struct LaneLines {
    double s0 = 0, s1 = 0;
    bool made = false;
    std::vector<GroundPoint> p, q;  // at s0 and s1, per interior line in order

    void make(const TRK& trk, double from, double to) {
        if (made && std::bit_cast<std::uint64_t>(from) == std::bit_cast<std::uint64_t>(s0) &&
            std::bit_cast<std::uint64_t>(to) == std::bit_cast<std::uint64_t>(s1))
            return;
        made = false;
        // One section search and angle per end serve every line; the first failure is the one
        // the evaluation at s0 of the first interior line would raise.
        const TrkStation at0 = trk.station(from);
        const TrkStation at1 = trk.station(to);
        p.clear();
        q.clear();
        p.reserve(trk.lines.size());
        q.reserve(trk.lines.size());
        for (std::size_t j = 1; j + 1 < trk.lines.size(); ++j) {
            p.push_back(ground(trk.ground_at(at0, trk.lines[j])));
            q.push_back(ground(trk.ground_at(at1, trk.lines[j])));
        }
        s0 = from;
        s1 = to;
        made = true;
    }
};

}  // namespace

std::vector<double> cut_stations(double lo, double hi, const std::vector<double>& stations,
                                 double lap_length) {
    std::vector<double> result;
    const double offsets[3] = {-lap_length, 0.0, lap_length};
    std::vector<double>::const_iterator first[3], last[3];
    std::size_t count = 0;
    for (int k = 0; k < 3; ++k) {
        const double o = offsets[k];
        first[k] = std::upper_bound(stations.begin(), stations.end(), lo - o);
        last[k] = first[k];
        while (last[k] != stations.end() && *last[k] < hi - o) ++last[k];
        count += static_cast<std::size_t>(last[k] - first[k]);
    }
    result.reserve(count);
    for (int k = 0; k < 3; ++k)
        for (auto it = first[k]; it != last[k]; ++it) result.push_back(*it + offsets[k]);
    std::sort(result.begin(), result.end());
    return result;
}

Piece clip_half_plane(const Piece& piece, GroundPoint a, GroundPoint b) {
    Piece out;
    out.reserve(half_room(piece));
    clip_into(piece, a, b, out);
    return out;
}

double shoelace_sum(const Piece& piece) {
    double sum = 0;
    const std::size_t n = piece.size();
    for (std::size_t i = 0; i < n; ++i) {
        const CutVertex& p = piece[i];
        const CutVertex& q = piece[(i + 1) % n];
        sum += p.x * q.y - q.x * p.y;
    }
    return sum;
}

void split_piece(const Piece& piece, GroundPoint a, GroundPoint b, std::vector<Piece>& out) {
    // Both halves of a piece lying on the line are the whole piece; keeping both would double it at
    // every such cut (a one-line TRK makes every cross-track cut such a line).
    PiecePool pool;
    split_into(piece, a, b, out, pool);
}

CutPlan plan_cut(const std::vector<Vec3>& vertices, const std::vector<double>& stations, const TRK& trk,
                 Inverse& inverse) {
    CutPlan plan;
    if (vertices.empty()) return plan;
    // The lookups mostly find answers already kept; loading their places first lets the loads overlap.
    for (const Vec3& v : vertices) inverse.prefetch(v.x, v.y);
    // Hinted lookups keep all distances within half a lap of the first vertex, so a polygon over the
    // lap start gets one consistent range.
    const TrackPoint first = inverse.lookup_at(vertices[0].x, vertices[0].y, vertices[0].z);
    plan.s_first = plan.lo = plan.hi = first.s;
    plan.w_lo = plan.w_hi = first.w;
    for (std::size_t i = 1; i < vertices.size(); ++i) {
        const TrackPoint p = inverse.lookup_at(vertices[i].x, vertices[i].y, vertices[i].z, &plan.s_first);
        plan.lo = std::min(plan.lo, p.s);
        plan.hi = std::max(plan.hi, p.s);
        plan.w_lo = std::min(plan.w_lo, p.w);
        plan.w_hi = std::max(plan.w_hi, p.w);
    }
    // Repeated stations (duplicate or zero-length sections) would cut along the same line again.
    plan.cuts = cut_stations(plan.lo, plan.hi, stations, trk.length);
    plan.cuts.erase(std::unique(plan.cuts.begin(), plan.cuts.end()), plan.cuts.end());
    return plan;
}

CutResult cut_polygon(const std::vector<Vec3>& vertices, PolyKind kind, const std::vector<double>& stations,
                      const TRK& trk, Inverse& inverse) {
    return cut_polygon(vertices, kind, stations, trk, inverse, plan_cut(vertices, stations, trk, inverse));
}

CutResult cut_polygon(const std::vector<Vec3>& vertices, PolyKind kind, const std::vector<double>& stations,
                      const TRK& trk, Inverse& inverse, const CutPlan& plan) {
    CutResult result;
    Piece working;
    working.reserve(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i)
        working.push_back({vertices[i].x, vertices[i].y, vertices[i].z, static_cast<std::int32_t>(i)});
    if (working.empty()) return result;

    const double s_first = plan.s_first;

    if (kind == PolyKind::Road && shoelace_sum(working) < 0) {
        std::reverse(working.begin(), working.end());
        result.reversed = true;
    }

    const double first_w = trk.lines.front();
    const double last_w = trk.lines.back();
    std::vector<Piece> pieces{std::move(working)};
    const std::vector<double>& cuts = plan.cuts;
    if (cut_work(cuts.size(), vertices.size()) > kMostCutWork) {
        throw Error(
            format_message("polygon crosses too many stations (%lld)", static_cast<long long>(cuts.size())));
    }
    PiecePool pool;
    std::vector<Piece> next;
    for (const double cut : cuts) {
        // Both ends of the cut share one section search and angle.
        const TrkStation at = trk.station(cut);
        const GroundPoint a = ground(trk.ground_at(at, first_w));
        const GroundPoint b = ground(trk.ground_at(at, last_w));
        split_all(pieces, a, b, next, pool);
    }

    const std::size_t line_count = trk.lines.size();
    if (kind == PolyKind::Road && line_count >= 3 && !stations.empty()) {
        const double lap = trk.length;
        const std::size_t k_count = stations.size();
        // The centres' lookups mostly find answers already kept; loading their places first lets
        // those loads overlap.
        for (const Piece& piece : pieces) {
            const GroundPoint c = centroid(piece);
            inverse.prefetch(c.x, c.y);
        }
        // The cross cuts' spare list takes the pieces made here.
        std::vector<Piece>& done = next;
        done.clear();
        std::vector<Piece> sub, split;
        LaneLines lane;
        for (Piece& piece : pieces) {
            const GroundPoint c = centroid(piece);
            const double sc = inverse.lookup_at(c.x, c.y, mean_height(piece), &s_first).s;
            const double wrapped = trk.wrap_along(sc);
            const std::size_t k = static_cast<std::size_t>(
                std::upper_bound(stations.begin(), stations.end(), wrapped) - stations.begin());
            const double s0 =
                k >= 1 ? sc - (wrapped - stations[k - 1]) : sc - (wrapped + lap - stations[k_count - 1]);
            const double interval = (k >= 1 && k < k_count) ? stations[k] - stations[k - 1]
                                                            : lap - stations[k_count - 1] + stations[0];
            const double s1 = s0 + interval;

            lane.make(trk, s0, s1);
            sub.clear();
            sub.push_back(std::move(piece));
            for (std::size_t j = 0; j < lane.p.size(); ++j) split_all(sub, lane.p[j], lane.q[j], split, pool);
            for (Piece& part : sub) done.push_back(std::move(part));
        }
        std::swap(pieces, done);
    }
    result.pieces = std::move(pieces);
    return result;
}

CutEstimate estimate_cut(const CutPlan& plan, std::size_t vertex_count, PolyKind kind, const TRK& trk) {
    CutEstimate estimate;
    if (vertex_count == 0) return estimate;
    // Lengthwise cuts follow the interior lines, so a road piece is split once per interior line
    // that runs through the polygon.
    double lanes = 1;
    if (kind == PolyKind::Road && trk.lines.size() >= 3) {
        for (std::size_t j = 1; j + 1 < trk.lines.size(); ++j)
            if (plan.w_lo < trk.lines[j] && trk.lines[j] < plan.w_hi) ++lanes;
    }
    estimate.work = cut_work(plan.cuts.size(), vertex_count);
    estimate.pieces = (static_cast<double>(plan.cuts.size()) + 1) * lanes;
    return estimate;
}

bool within_cut_bound(const CutEstimate& plan) {
    return !(plan.work > kMostCutWork || plan.pieces > kMostNewPolygons);
}

void check_cut_plan(const CutEstimate& plan, double tolerance) {
    if (!within_cut_bound(plan)) {
        throw Error(format_message("too much to cut at tolerance %g in (%.0f cut steps, %.0f new polygons)",
                                   tolerance / kUnitsPerInch, plan.work, plan.pieces));
    }
}

}  // namespace lapsmith
