#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "surface/deviation.h"
#include "surface/inverse.h"
#include "surface/trk.h"
#include "tests/support/course.h"
#include "tools/support/synth.h"

namespace {

using namespace lapsmith;

constexpr std::int32_t kMile = 31680000;  // 63360 in

// A one-mile oval of ten lines: two straights and two half turns of radius 2,000,000 (lround(pi R)
// each), the straights making up the rest of the mile.
TRK mile_oval() {
    constexpr std::int32_t radius = 2000000;
    constexpr std::int32_t arc = 6283185;
    TRK trk = testing::oval({-4500, -3500, -2500, -1500, -500, 500, 1500, 2500, 3500, 4500},
                            (kMile - 2 * arc) / 2, radius, 40);
    return trk;
}

struct Query {
    double x, y;
};

// Ground positions of random points on the road, all on distinct rounded points.
std::vector<Query> road_points(const TRK& trk, std::size_t count, double s_lo, double s_hi, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> along(s_lo, s_hi), across(trk.lines.front(), trk.lines.back());
    std::vector<Query> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const SurfacePoint p = trk.eval(along(rng), across(rng));
        out.push_back({p.x, p.y});
    }
    return out;
}

void eval_on(benchmark::State& state, double s_lo, double s_hi) {
    const TRK trk = mile_oval();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> along(s_lo, s_hi), across(-5000, 5000);
    std::vector<std::pair<double, double>> at(4096);
    for (auto& [s, w] : at) s = along(rng), w = across(rng);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& [s, w] = at[i++ & 4095];
        benchmark::DoNotOptimize(trk.eval(s, w));
    }
}

void BM_eval_straight(benchmark::State& state) {
    eval_on(state, 0, 9000000);
}
void BM_eval_arc(benchmark::State& state) {
    eval_on(state, 9700000, 15700000);
}

void BM_inverse_one_mile(benchmark::State& state) {
    const TRK trk = mile_oval();
    for (auto _ : state) benchmark::DoNotOptimize(Inverse(trk));
    state.counters["samples"] = static_cast<double>(Inverse(trk).tree.points.size());
}

// The longest lap a TRK holds (2^31 - 1 units): its grid is bounded at 160,000 stations.
void BM_inverse_longest_lap(benchmark::State& state) {
    const TRK trk = testing::Course({-1000, 1000}).straight(INT32_MAX).finish();
    for (auto _ : state) benchmark::DoNotOptimize(Inverse(trk));
    state.counters["samples"] = static_cast<double>(Inverse(trk).tree.points.size());
}

// A figure-eight of about a mile on the mile oval's lines, crossing itself at right angles at (r, 0)
// with the second pass 2 m (39,370 units) above the first.
TRK mile_figure_eight() {
    constexpr std::int32_t radius = 2360000;
    return testing::Course({-4500, -3500, -2500, -1500, -500, 500, 1500, 2500, 3500, 4500})
        .straight(2 * radius, 0)
        .arc(radius, 3, 39370)
        .straight(2 * radius, 39370)
        .arc(radius, -3, 0)
        .finish();
}

// The build of a track with a crossing: its zone's samples search for the other pass.
void BM_inverse_figure_eight(benchmark::State& state) {
    const TRK trk = mile_figure_eight();
    for (auto _ : state) benchmark::DoNotOptimize(Inverse(trk));
    const Inverse inv(trk);
    state.counters["crossings"] = inv.crossings;
    state.counters["zoned"] = static_cast<double>(std::count(inv.zone.begin(), inv.zone.end(), 1));
}

void BM_lookup_cached(benchmark::State& state) {
    const TRK trk = mile_oval();
    Inverse inv(trk);
    // A working set of range(0) points spread over the lap, all answered before timing starts:
    // 4,096 is what the neighbouring polygons of a model ask for again, 65,536 is a table larger
    // than the caches.
    const std::vector<Query> queries =
        road_points(trk, static_cast<std::size_t>(state.range(0)), 0, kMile, 7);
    inv.reserve_cache(queries.size());
    for (const Query& q : queries) inv.lookup(q.x, q.y);
    std::size_t i = 0;
    for (auto _ : state) {
        const Query& q = queries[i++ & (queries.size() - 1)];
        benchmark::DoNotOptimize(inv.lookup(q.x, q.y));
    }
}

// Every query in turn, each answered without the cache: the cache is emptied, untimed, whenever the
// queries run out.
// ask(i) makes lookup i.
template <class Ask>
void time_uncached(benchmark::State& state, Inverse& inv, std::size_t count, Ask&& ask) {
    inv.reserve_cache(count);
    std::size_t i = 0;
    for (auto _ : state) {
        if (i == count) {
            state.PauseTiming();
            inv.cache = PointCache{};
            inv.reserve_cache(count);
            i = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(ask(i++));
    }
}

void time_uncached_lookups(benchmark::State& state, Inverse& inv, const std::vector<Query>& queries) {
    time_uncached(state, inv, queries.size(),
                  [&](std::size_t i) { return inv.lookup(queries[i].x, queries[i].y); });
}

// Lookups with the road's height over the crossing of the figure-eight, each solving for both
// passes (compare BM_lookup_uncached).
void BM_lookup_uncached_crossing(benchmark::State& state) {
    const TRK trk = mile_figure_eight();
    Inverse inv(trk);
    std::vector<Query> queries;
    std::vector<double> heights;
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> across(-4400, 4400);
    for (int i = 0; i < 1 << 16; ++i) {
        queries.push_back({2360000 + across(rng), across(rng)});
        heights.push_back(i % 2 == 0 ? 0 : 39370);
    }
    time_uncached(state, inv, queries.size(),
                  [&](std::size_t i) { return inv.lookup_at(queries[i].x, queries[i].y, heights[i]); });
}

void BM_lookup_uncached(benchmark::State& state) {
    const TRK trk = mile_oval();
    Inverse inv(trk);
    const std::vector<Query> queries = road_points(trk, 1 << 20, 0, kMile, 11);
    time_uncached_lookups(state, inv, queries);
}

// The same, but the queries walk along the track as a model's polygons do: neighbouring queries
// share their way down the tree and their sections.
void BM_lookup_uncached_along(benchmark::State& state) {
    const TRK trk = mile_oval();
    Inverse inv(trk);
    std::vector<Query> queries;
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> across(trk.lines.front(), trk.lines.back());
    for (double s = 0; s < kMile; s += 30) {
        const SurfacePoint p = trk.eval(s, across(rng));
        queries.push_back({p.x, p.y});
    }
    time_uncached_lookups(state, inv, queries);
}

// The nearest-sample search alone, the part of an uncached lookup before Newton's method, on points
// along the road as a model's polygons come: the mile oval (range 0) and the long course (range 1).
// The time is per search; compared counts the points each compared.
void BM_nearest_sample(benchmark::State& state) {
    const TRK trk = state.range(0) == 0 ? mile_oval() : support::synthesize(support::long_course()).trk;
    const Inverse inv(trk);
    std::mt19937 rng(19);
    std::uniform_real_distribution<double> across(trk.lines.front(), trk.lines.back());
    std::vector<Point2> queries;
    const double step = trk.length / 65536.0;
    for (int i = 0; i < 65536; ++i) {
        const SurfacePoint p = trk.eval(i * step, across(rng));
        queries.push_back({std::nearbyint(p.x), std::nearbyint(p.y)});
    }
    std::int64_t compared = 0, searches = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        std::int32_t best = -1;
        double best_d2 = 1e300;
        compared += inv.tree.nearest(queries[i++ & 65535], best, best_d2);
        ++searches;
        benchmark::DoNotOptimize(best);
    }
    state.counters["compared"] = static_cast<double>(compared) / static_cast<double>(searches);
}

// A tree configured with -DLAPSMITH_PREFETCH=OFF (scripts/bench.sh builds one) runs these without
// the lookups' prefetch hints: the same figures, and the time the hints save.
void time_measure(benchmark::State& state, const TRK& trk, const O3D& model, double quads) {
    double per_search = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Inverse inv(trk);
        state.ResumeTiming();
        benchmark::DoNotOptimize(measure_road(model, trk, inv));
        per_search = static_cast<double>(inv.searched) / static_cast<double>(inv.searches);
    }
    state.counters["quads"] = quads;
    state.counters["compared"] = per_search;  // points per nearest-sample search
    state.counters["per_quad"] = benchmark::Counter(
        quads, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// 12,500 rows of four quads across: 50,000 textured quads along the mile.
void BM_measure_road_50k_quads(benchmark::State& state) {
    const TRK trk = testing::oval({-2000, -1000, 0, 1000, 2000}, (kMile - 2 * 6283185) / 2, 2000000, 40);
    const O3D model = testing::road_mesh(trk, kMile / 12500.0, 0);
    time_measure(state, trk, model, 50000);
}

// The same rows on ovals of 1, 2 and 4 miles: 50,000, 100,000 and 200,000 quads, a track and a cache
// that grow with them. Time per quad should not grow.
void BM_measure_road_quads(benchmark::State& state) {
    const auto miles = static_cast<std::int32_t>(state.range(0));
    const TRK trk =
        testing::oval({-2000, -1000, 0, 1000, 2000}, (miles * kMile - 2 * 6283185) / 2, 2000000, 40);
    const O3D model = testing::road_mesh(trk, kMile / 12500.0, 0);
    time_measure(state, trk, model, 50000.0 * miles);
}

// The synthesizer's long road course: 54,696 textured quads and 9,168 triangles, walls and kerbs.
void BM_measure_road_long_course(benchmark::State& state) {
    const support::SynthTrack track = support::synthesize(support::long_course());
    const O3D model(track.model_bytes);
    double per_search = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Inverse inv(track.trk);
        state.ResumeTiming();
        benchmark::DoNotOptimize(measure_road(model, track.trk, inv));
        per_search = static_cast<double>(inv.searched) / static_cast<double>(inv.searches);
    }
    state.counters["compared"] = per_search;
}

// The check of a synthesized track with a fresh Inverse each time. Without zones the Inverse forgets
// its crossing zones once built, so every lookup takes the ground-plane answer alone.
void time_check(benchmark::State& state, const support::SynthOptions& options, bool zones) {
    const support::SynthTrack track = support::synthesize(options);
    const O3D model(track.model_bytes);
    std::int64_t over_two_levels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Inverse inv(track.trk);
        if (!zones) inv.zone.clear();
        state.ResumeTiming();
        benchmark::DoNotOptimize(measure_road(model, track.trk, inv));
        over_two_levels = inv.resolved.load();
    }
    state.counters["over_two_levels"] = static_cast<double>(over_two_levels);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(track.road_polygons.size()));
}

// The figure-eight with its 12.8 m bridge: lattice points near the crossing also solve for the other
// pass. A bridge of any height leaves the legs crossing in plan, so the zone stays; the fair
// counterpart is the same track and model with the zones dropped (the same lookups, each answered
// from the ground plane as on a track whose legs never meet), the ratio of the two the cost of the
// crossing.
void BM_check_figure_eight(benchmark::State& state) {
    time_check(state, support::figure_eight(), true);
}

void BM_check_figure_eight_without_zones(benchmark::State& state) {
    time_check(state, support::figure_eight(), false);
}

// The legs moved apart by bending the layout into an oval, every other option the same (lines,
// banking, hills, rows, walls and kerbs). The polygons differ in number and shape: compare items per
// second (road polygons).
void BM_check_figure_eight_bent_into_oval(benchmark::State& state) {
    support::SynthOptions options = support::figure_eight();
    options.layout = support::Layout::oval;
    options.bridge_height = 0;
    time_check(state, options, true);
}

}  // namespace

BENCHMARK(BM_eval_straight);
BENCHMARK(BM_eval_arc);
BENCHMARK(BM_inverse_one_mile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inverse_longest_lap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_inverse_figure_eight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lookup_cached)->Arg(1 << 12)->Arg(1 << 16);
BENCHMARK(BM_lookup_uncached);
BENCHMARK(BM_nearest_sample)->Arg(0)->Arg(1);
BENCHMARK(BM_lookup_uncached_crossing);
BENCHMARK(BM_lookup_uncached_along);
BENCHMARK(BM_measure_road_50k_quads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_measure_road_quads)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_measure_road_long_course)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_check_figure_eight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_check_figure_eight_without_zones)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_check_figure_eight_bent_into_oval)->Unit(benchmark::kMillisecond);
