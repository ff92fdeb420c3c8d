#include "retessellation/cutting.h"

#include <algorithm>
#include <cstddef>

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

void keep_if_polygon(Piece&& piece, std::vector<Piece>& out) {
    if (piece.size() >= 3) out.push_back(std::move(piece));
}

double cut_work(std::size_t cuts, std::size_t vertices) {
    return static_cast<double>(cuts) * static_cast<double>(cuts + vertices);
}

}  // namespace

std::vector<double> cut_stations(double lo, double hi, const std::vector<double>& stations,
                                 double lap_length) {
    std::vector<double> result;
    for (const double o : {-lap_length, 0.0, lap_length}) {
        auto it = std::upper_bound(stations.begin(), stations.end(), lo - o);
        for (; it != stations.end() && *it < hi - o; ++it) result.push_back(*it + o);
    }
    std::sort(result.begin(), result.end());
    return result;
}

Piece clip_half_plane(const Piece& piece, GroundPoint a, GroundPoint b) {
    Piece out;
    const std::size_t m = piece.size();
    for (std::size_t i = 0; i < m; ++i) {
        const CutVertex& p = piece[i];
        const CutVertex& q = piece[(i + 1) % m];
        const double dp = side(a, b, p), dq = side(a, b, q);
        if (dp >= 0) out.push_back(p);
        if ((dp > 0 && dq < 0) || (dp < 0 && dq > 0)) {
            const bool p_first = q.x > p.x || (q.x == p.x && q.y >= p.y);
            const CutVertex& from = p_first ? p : q;
            const CutVertex& to = p_first ? q : p;
            const double t = p_first ? dp / (dp - dq) : dq / (dq - dp);
            out.push_back({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t,
                           from.z + (to.z - from.z) * t, -1});
        }
    }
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
    const bool on_line =
        std::all_of(piece.begin(), piece.end(), [&](const CutVertex& v) { return side(a, b, v) == 0; });
    keep_if_polygon(clip_half_plane(piece, a, b), out);
    if (!on_line) keep_if_polygon(clip_half_plane(piece, b, a), out);
}

CutPlan plan_cut(const std::vector<Vec3>& vertices, const std::vector<double>& stations, const TRK& trk,
                 Inverse& inverse) {
    CutPlan plan;
    if (vertices.empty()) return plan;
    // Hinted lookups keep all distances within half a lap of the first vertex, so a polygon over the
    // lap start gets one consistent range.
    const TrackPoint first = inverse.lookup(vertices[0].x, vertices[0].y);
    plan.s_first = plan.lo = plan.hi = first.s;
    plan.w_lo = plan.w_hi = first.w;
    for (std::size_t i = 1; i < vertices.size(); ++i) {
        const TrackPoint p = inverse.lookup(vertices[i].x, vertices[i].y, &plan.s_first);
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
    for (const double cut : cuts) {
        const GroundPoint a = ground(trk.eval(cut, first_w));
        const GroundPoint b = ground(trk.eval(cut, last_w));
        std::vector<Piece> next;
        for (const Piece& piece : pieces) split_piece(piece, a, b, next);
        pieces = std::move(next);
    }

    const std::size_t line_count = trk.lines.size();
    if (kind == PolyKind::Road && line_count >= 3 && !stations.empty()) {
        const double lap = trk.length;
        const std::size_t k_count = stations.size();
        std::vector<Piece> next;
        for (const Piece& piece : pieces) {
            double cx = 0, cy = 0;
            for (const CutVertex& v : piece) {
                cx += v.x;
                cy += v.y;
            }
            cx /= static_cast<double>(piece.size());
            cy /= static_cast<double>(piece.size());
            const double sc = inverse.lookup(cx, cy, &s_first).s;
            const double wrapped = trk.wrap_along(sc);
            const std::size_t k = static_cast<std::size_t>(
                std::upper_bound(stations.begin(), stations.end(), wrapped) - stations.begin());
            const double s0 =
                k >= 1 ? sc - (wrapped - stations[k - 1]) : sc - (wrapped + lap - stations[k_count - 1]);
            const double interval = (k >= 1 && k < k_count) ? stations[k] - stations[k - 1]
                                                            : lap - stations[k_count - 1] + stations[0];
            const double s1 = s0 + interval;

            std::vector<Piece> sub{piece};
            for (std::size_t j = 1; j + 1 < line_count; ++j) {
                const GroundPoint p = ground(trk.eval(s0, trk.lines[j]));
                const GroundPoint q = ground(trk.eval(s1, trk.lines[j]));
                std::vector<Piece> split;
                for (const Piece& part : sub) split_piece(part, p, q, split);
                sub = std::move(split);
            }
            for (Piece& part : sub) next.push_back(std::move(part));
        }
        pieces = std::move(next);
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
