/*
 * Times parsing a track file, collecting a model's nodes and hashing a buffer, on inputs generated
 * by the code itself. Each benchmark builds its input ahead of its timed loop, so that cost stays
 * out of the figures.
 */
#include <benchmark/benchmark.h>

#include "files/o3d.h"
#include "files/sha256.h"
#include "surface/trk.h"
#include "tools/support/builders.h"

namespace {

using namespace lapsmith;

// 100,000 straight sections crossed by ten lines: about 33 MB of line records.
Bytes large_trk() {
    constexpr std::int32_t sections = 100000, lines = 10;
    TRK t;
    t.length = 1000 * sections;
    t.line_count = lines;
    t.section_count = sections;
    for (std::int32_t i = 0; i < lines; ++i) t.lines.push_back(-4500 + 1000 * i);
    t.line_records.resize(std::size_t(lines) * sections, TrkLine{0, 0, 3, 100, 0, 0, 0, 0});
    // Sections lie end to end, and the last field counts the line records of the sections before:
    // section 3 starts at 3000 and gets 30.
    for (std::int32_t k = 0; k < sections; ++k)
        t.sections.push_back({1, 1000 * k, 1000, 0, 1 << 30, 0, 0, 1 << 30, lines * k});
    return support::build_trk(t);
}

// A road of quads, each in a flavor-4 wrapper, grouped in lists of 100 under a root list: five vertex
// records, a polygon and a wrapper per quad, so about 7 nodes per polygon.
Bytes large_3do(std::int32_t polygons) {
    support::O3dBuilder b;
    std::vector<std::int32_t> lists;
    b.place(0, {0x8000000Bu, 0});  // root placeholder, rewritten last
    // Reserves the root's full size before other nodes are added, or the final root would
    // overwrite them: 8 bytes plus 4 per list, rounded up, so 250 polygons need 3 lists and 20
    // bytes.
    b.body.resize(8 + 4 * std::size_t((polygons + 99) / 100), 0);
    for (std::int32_t first = 0; first < polygons; first += 100) {
        std::vector<std::int32_t> entries;
        for (std::int32_t p = first; p < first + 100 && p < polygons; ++p) {
            std::vector<std::int32_t> corners;
            // The step of 10 keeps the corners of different quads apart: quad 2 uses 20 to 23,
            // quad 3 starts at 30.
            for (std::int32_t c = 0; c < 4; ++c) corners.push_back(b.vertex(p * 10 + c, c, 0));
            entries.push_back(b.wrapper(0, 0, b.polygon2(support::kTexturedAsphalt, 0, corners)));
        }
        lists.push_back(b.list(entries));
    }
    // Written last because the lists' references are known only now; its two words plus one per
    // list fill exactly the room reserved above.
    std::vector<std::uint32_t> root{0x8000000Bu, static_cast<std::uint32_t>(lists.size())};
    for (const std::int32_t l : lists) root.push_back(static_cast<std::uint32_t>(l));
    b.place(0, root);
    return b.build(0);
}

void BM_parse_trk_100k_sections(benchmark::State& state) {
    const Bytes file = large_trk();
    for (auto _ : state) benchmark::DoNotOptimize(parse_trk(file));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file.size()));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(file.size()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_parse_trk_100k_sections)->Unit(benchmark::kMillisecond);

void BM_collect_nodes_200k_polygons(benchmark::State& state) {
    const O3D model(large_3do(200000));
    std::size_t count = 0;
    for (auto _ : state) {
        // Fresh containers make each pass collect everything again; filling and destroying them is
        // part of the measured time.
        NodeSet nodes;
        RefMap refs;
        model.collect_nodes(nodes, refs);
        count = nodes.size();
        benchmark::DoNotOptimize(refs);
    }
    state.counters["nodes"] = static_cast<double>(count);
    state.counters["nodes/s"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_collect_nodes_200k_polygons)->Unit(benchmark::kMillisecond);

void BM_sha256_5MB(benchmark::State& state) {
    Bytes data(5 * 1000 * 1000);
    // The cast keeps the low byte, so index 9 gives 279 - 256 = 23; as 31 is odd, each run of 256
    // bytes holds every value once.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31);
    for (auto _ : state) benchmark::DoNotOptimize(sha256(data));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_sha256_5MB)->Unit(benchmark::kMillisecond);

}  // namespace
