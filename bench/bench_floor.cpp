// The floor program: a check of a road grid written plainly with the standard library alone, against
// which measure_road's figures are quoted. It does the work every check has to do and nothing more:
// for each of the 15 lattice points of each fan triangle of each quad, the nearest of the same sample
// grid an Inverse uses (a plain k-d tree), Newton's method with the same early exit, the height under
// the answer, and a cache that holds only the current and the previous row of quads (all a row-ordered
// grid ever asks for again). It knows the grid's shape, which a real model does not tell: that is why
// it is a floor.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <unordered_map>
#include <vector>

#include "surface/trk.h"
#include "tests/support/course.h"
#include "tools/support/synth.h"

namespace {

// ---- The floor program's own track: a copy of a TRK's numbers, evaluated the plain way. ----

struct Section {
    bool straight = true;
    double start = 0, length = 0, heading = 0, ax = 0, ay = 0, bx = 0, by = 0;
    std::size_t first_line = 0;
};

struct Line {
    double c3 = 0, c2 = 0, c1 = 0, c0 = 0, px = 0, py = 0;
};

struct Track {
    double length = 0;
    std::vector<double> lines;
    std::vector<double> starts;
    std::vector<Section> sections;
    std::vector<Line> records;
};

struct Ground {
    double x = 0, y = 0;
};

Track copy_track(const lapsmith::TRK& trk) {
    Track t;
    t.length = trk.length;
    for (const std::int32_t w : trk.lines) t.lines.push_back(w);
    for (const lapsmith::TrkSection& s : trk.sections) {
        t.sections.push_back({s.kind == 1, double(s.start), double(s.length), double(s.heading), double(s.ax),
                              double(s.ay), double(s.bx), double(s.by), std::size_t(s.first_line)});
        t.starts.push_back(s.start);
    }
    for (const lapsmith::TrkLine& l : trk.line_records)
        t.records.push_back(
            {double(l.c3), double(l.c2), double(l.c1), double(l.c0), double(l.px), double(l.py)});
    return t;
}

struct Place {
    const Section* sec;
    double d;       // distance into the section
    std::size_t g;  // the line at or left of w
    double wp;      // w beyond that line
};

Place place(const Track& t, double s, double w) {
    s = std::fmod(s, t.length);
    if (s < 0) s += t.length;
    const auto upper = std::upper_bound(t.starts.begin(), t.starts.end(), s);
    const std::size_t k = upper == t.starts.begin() ? 0 : std::size_t(upper - t.starts.begin() - 1);
    std::size_t g = 0;
    for (std::size_t i = 1; i < t.lines.size(); ++i)
        if (w >= t.lines[i]) g = i;
    return {&t.sections[k], s - t.sections[k].start, g, w - t.lines[g]};
}

Ground ground(const Track& t, double s, double w) {
    const Place p = place(t, s, w);
    const Section& sec = *p.sec;
    const Line& line = t.records[sec.first_line + p.g];
    constexpr double unit = 1.0 / 1073741824.0;
    if (sec.straight) {
        return {sec.ax * p.d * unit + line.px + sec.bx * p.wp * unit,
                sec.ay * p.d * unit + line.py + sec.by * p.wp * unit};
    }
    const double theta =
        (2.0 * sec.bx * (p.d / sec.length) + sec.heading) / 4294967296.0 * 2 * std::numbers::pi;
    const double r = line.px - p.wp;
    return {std::sin(theta) * r + sec.ax, sec.ay - std::cos(theta) * r};
}

double height(const Track& t, double s, double w) {
    const Place p = place(t, s, w);
    const Section& sec = *p.sec;
    const double u = p.d / sec.length;
    const auto cubic = [u](const Line& l) { return ((l.c3 * u + l.c2) * u + l.c1) * u + l.c0; };
    const double z = cubic(t.records[sec.first_line + p.g]);
    if (p.wp < 0 || p.g + 1 >= t.lines.size()) return z;
    const double gap = t.lines[p.g + 1] - t.lines[p.g];
    return z + (cubic(t.records[sec.first_line + p.g + 1]) - z) * p.wp / gap;
}

// ---- A plain k-d tree over the sample grid. ----

struct Sample {
    double x, y, s, w;
};

struct Node {
    int axis = -1;  // -1 in a leaf
    double split = 0;
    int left = -1, right = -1;
    int begin = 0, end = 0;
};

struct Tree {
    std::vector<Sample> samples;  // in tree order
    std::vector<Node> nodes;

    int build(int b, int e) {
        const int index = int(nodes.size());
        nodes.push_back({-1, 0, -1, -1, b, e});
        if (e - b <= 8) return index;
        double lo_x = 1e300, hi_x = -1e300, lo_y = 1e300, hi_y = -1e300;
        for (int i = b; i < e; ++i) {
            lo_x = std::min(lo_x, samples[std::size_t(i)].x),
            hi_x = std::max(hi_x, samples[std::size_t(i)].x);
            lo_y = std::min(lo_y, samples[std::size_t(i)].y),
            hi_y = std::max(hi_y, samples[std::size_t(i)].y);
        }
        const int axis = hi_y - lo_y > hi_x - lo_x ? 1 : 0;
        const auto coord = [axis](const Sample& p) { return axis ? p.y : p.x; };
        const int m = (b + e) / 2;
        std::nth_element(samples.begin() + b, samples.begin() + m, samples.begin() + e,
                         [&](const Sample& p, const Sample& q) { return coord(p) < coord(q); });
        const double split = coord(samples[std::size_t(m)]);
        const int left = build(b, m);
        const int right = build(m, e);
        nodes[std::size_t(index)] = {axis, split, left, right, b, e};
        return index;
    }

    void nearest(int index, double x, double y, const Sample*& best, double& best_d2) const {
        const Node& node = nodes[std::size_t(index)];
        if (node.axis < 0) {
            for (int i = node.begin; i < node.end; ++i) {
                const Sample& p = samples[std::size_t(i)];
                const double d2 = (p.x - x) * (p.x - x) + (p.y - y) * (p.y - y);
                if (d2 < best_d2) best = &p, best_d2 = d2;
            }
            return;
        }
        const double diff = (node.axis ? y : x) - node.split;
        nearest(diff < 0 ? node.left : node.right, x, y, best, best_d2);
        if (diff * diff <= best_d2) nearest(diff < 0 ? node.right : node.left, x, y, best, best_d2);
    }
};

Tree sample_tree(const Track& t) {
    Tree tree;
    const double first = t.lines.front(), last = t.lines.back();
    for (double s = 0; s < t.length; s += 4000) {
        for (int i = 0; i < 25; ++i) {
            const double w = first + (last - first) * i / 24;
            const Ground p = ground(t, s, w);
            tree.samples.push_back({p.x, p.y, s, w});
        }
    }
    tree.build(0, int(tree.samples.size()));
    return tree;
}

// ---- The check. ----

struct Answer {
    double s, w, z;
};

Answer solve(const Track& t, const Tree& tree, double x, double y) {
    const Sample* start = nullptr;
    double d2 = 1e300;
    tree.nearest(0, x, y, start, d2);
    double s = start->s, w = start->w;
    constexpr double h = 200;
    for (int it = 0; it < 8; ++it) {
        const Ground p = ground(t, s, w);
        const double ex = x - p.x, ey = y - p.y;
        if (std::fabs(ex) + std::fabs(ey) < 0.5) break;
        const Ground ps = ground(t, s + h, w), pw = ground(t, s, w + h);
        const double xs = (ps.x - p.x) / h, xw = (pw.x - p.x) / h;
        const double ys = (ps.y - p.y) / h, yw = (pw.y - p.y) / h;
        const double det = xs * yw - xw * ys;
        if (det == 0) break;
        s += (ex * yw - xw * ey) / det;
        w += (xs * ey - ex * ys) / det;
    }
    s = std::fmod(s, t.length);
    if (s < 0) s += t.length;
    return {s, w, height(t, s, w)};
}

struct Vertex {
    std::int32_t x, y, z;
};

// (rows + 1) x columns vertices; quad (r, c) has corners (r, c), (r + 1, c), (r + 1, c + 1), (r, c + 1).
struct Grid {
    std::size_t rows = 0, columns = 0;
    std::vector<Vertex> vertices;
    const Vertex& at(std::size_t r, std::size_t c) const { return vertices[r * (columns + 1) + c]; }
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const double pos = p / 100 * double(v.size() - 1);
    const auto i = std::size_t(pos);
    return v[i] + (v[std::min(i + 1, v.size() - 1)] - v[i]) * (pos - double(i));
}

struct FloorResult {
    double median = 0, p90 = 0, max = 0;
    std::size_t misses = 0;
};

FloorResult floor_check(const Track& t, const Tree& tree, const Grid& grid) {
    const double lo = t.lines.front() - 1000, hi = t.lines.back() + 1000;
    std::unordered_map<std::uint64_t, Answer> previous, current;
    previous.reserve(64 * grid.columns);
    current.reserve(64 * grid.columns);
    FloorResult result;
    std::vector<double> figures;
    figures.reserve(grid.rows * grid.columns);
    for (std::size_t r = 0; r < grid.rows; ++r) {
        std::swap(previous, current);
        current.clear();
        for (std::size_t c = 0; c < grid.columns; ++c) {
            const std::array<Vertex, 4> quad{grid.at(r, c), grid.at(r + 1, c), grid.at(r + 1, c + 1),
                                             grid.at(r, c + 1)};
            double worst = 0;
            for (std::size_t m = 2; m < 4; ++m) {
                const Vertex &o = quad[0], &a = quad[m - 1], &b = quad[m];
                for (int i = 0; i <= 4; ++i) {
                    for (int j = 0; j <= 4 - i; ++j) {
                        const double x = o.x + (a.x - o.x) * i * 0.25 + (b.x - o.x) * j * 0.25;
                        const double y = o.y + (a.y - o.y) * i * 0.25 + (b.y - o.y) * j * 0.25;
                        const double z = o.z + (a.z - o.z) * i * 0.25 + (b.z - o.z) * j * 0.25;
                        const double kx = std::nearbyint(x), ky = std::nearbyint(y);
                        const std::uint64_t key = std::uint64_t(std::uint32_t(std::int32_t(kx))) << 32 |
                                                  std::uint32_t(std::int32_t(ky));
                        Answer answer;
                        if (const auto hit = current.find(key); hit != current.end()) {
                            answer = hit->second;
                        } else if (const auto old = previous.find(key); old != previous.end()) {
                            answer = old->second;
                            current.emplace(key, answer);
                        } else {
                            answer = solve(t, tree, kx, ky);
                            current.emplace(key, answer);
                            ++result.misses;
                        }
                        if (answer.w < lo || answer.w > hi) continue;
                        if (std::fabs(z - answer.z) > std::fabs(worst)) worst = z - answer.z;
                    }
                }
            }
            figures.push_back(std::fabs(worst / 500));
        }
    }
    result.median = percentile(figures, 50);
    result.p90 = percentile(figures, 90);
    result.max = *std::max_element(figures.begin(), figures.end());
    return result;
}

// ---- The grids the measure_road benchmarks check, and the runs. ----

// Rows at most `step` apart in every section (and at every section start), columns at the lines,
// vertices rounded as a 3DO stores them: the mesh of BM_measure_road_50k_quads.
Grid mesh_grid(const lapsmith::TRK& trk, double step) {
    std::vector<double> rows;
    for (const lapsmith::TrkSection& sec : trk.sections) {
        const int n = int(std::ceil(sec.length / step));
        for (int j = 0; j < n; ++j) rows.push_back(sec.start + double(sec.length) * j / n);
    }
    rows.push_back(trk.length);
    Grid grid;
    grid.rows = rows.size() - 1;
    grid.columns = trk.lines.size() - 1;
    for (const double s : rows) {
        for (const std::int32_t w : trk.lines) {
            const lapsmith::SurfacePoint p = trk.eval(s, w);
            grid.vertices.push_back({std::int32_t(std::lround(p.x)), std::int32_t(std::lround(p.y)),
                                     std::int32_t(std::lround(p.z))});
        }
    }
    return grid;
}

// As many rows and columns as the synthesized long course's road, evenly spread over its lap.
Grid long_course_grid(const lapsmith::TRK& trk, std::size_t rows, std::size_t columns) {
    Grid grid;
    grid.rows = rows;
    grid.columns = columns;
    const double first = trk.lines.front(), last = trk.lines.back();
    for (std::size_t r = 0; r <= rows; ++r) {
        for (std::size_t c = 0; c <= columns; ++c) {
            const double s = double(trk.length) * double(r) / double(rows);
            const double w = first + (last - first) * double(c) / double(columns);
            const lapsmith::SurfacePoint p = trk.eval(s, w);
            grid.vertices.push_back({std::int32_t(std::lround(p.x)), std::int32_t(std::lround(p.y)),
                                     std::int32_t(std::lround(p.z))});
        }
    }
    return grid;
}

void run_floor(benchmark::State& state, const lapsmith::TRK& trk, const Grid& grid) {
    const Track track = copy_track(trk);
    const Tree tree = sample_tree(track);
    FloorResult result;
    for (auto _ : state) {
        result = floor_check(track, tree, grid);
        benchmark::DoNotOptimize(result);
    }
    const double quads = double(grid.rows * grid.columns);
    state.counters["quads"] = quads;
    state.counters["misses"] = double(result.misses);
    state.counters["median_in"] = result.median;
    state.counters["per_quad"] = benchmark::Counter(
        quads, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

constexpr std::int32_t kMile = 31680000;
constexpr std::int32_t kHalfTurn = 6283185;  // lround(pi * 2,000,000)

// 12,500 rows of four quads across the mile oval of BM_measure_road_50k_quads.
void BM_floor_measure_50k_quads(benchmark::State& state) {
    const lapsmith::TRK trk =
        lapsmith::testing::oval({-2000, -1000, 0, 1000, 2000}, (kMile - 2 * kHalfTurn) / 2, 2000000, 40);
    run_floor(state, trk, mesh_grid(trk, kMile / 12500.0));
}

// The same rows on ovals of 1, 2 and 4 miles: 50,000 to 200,000 quads.
void BM_floor_measure_quads(benchmark::State& state) {
    const auto miles = static_cast<std::int32_t>(state.range(0));
    const lapsmith::TRK trk = lapsmith::testing::oval({-2000, -1000, 0, 1000, 2000},
                                                      (miles * kMile - 2 * kHalfTurn) / 2, 2000000, 40);
    run_floor(state, trk, mesh_grid(trk, kMile / 12500.0));
}

// The long course's track with a grid of its road's rows and columns.
void BM_floor_measure_long_course(benchmark::State& state) {
    const lapsmith::support::SynthTrack track =
        lapsmith::support::synthesize(lapsmith::support::long_course());
    run_floor(state, track.trk,
              long_course_grid(track.trk, std::size_t(track.counts.rows), std::size_t(track.counts.columns)));
}

}  // namespace

BENCHMARK(BM_floor_measure_50k_quads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_floor_measure_quads)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_floor_measure_long_course)->Unit(benchmark::kMillisecond);
