#pragma once
// Small valid tracks for the batch tests: a straight, flat road and a model of raised asphalt quads,
// so that every quad's deviation is exactly its lift.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/bytes.h"
#include "surface/trk.h"
#include "tests/support/dat_fixtures.h"
#include "tools/support/builders.h"

namespace lapsmith::testing {

/// 40000 units straight along +x, surface lines at w = -2000 and 2000 (y = w), height 0 everywhere.
inline Bytes straight_trk() {
    TRK trk;
    trk.length = 40000;
    trk.line_count = 2;
    trk.section_count = 1;
    trk.lines = {-2000, 2000};
    TrkLine left;
    left.py = -2000;
    TrkLine right;
    right.py = 2000;
    trk.line_records = {left, right};
    TrkSection straight;
    straight.kind = 1;
    straight.length = 40000;
    straight.ax = 1 << 30;  // travel along +x
    straight.by = 1 << 30;  // w grows along +y
    trk.sections = {straight};
    trk.starts = {0};
    return support::build_trk(trk);
}

/// One textured asphalt quad per lift, side by side on the road, each lift track units above it
/// (500 units = 1 inch of deviation). No lifts: a model without asphalt. The body starts with dead
/// bytes, at least 4 (offset 0 can only be the root), so a model can be made of any size.
inline Bytes raised_road(const std::vector<std::int32_t>& lifts, std::size_t dead_bytes = 4) {
    support::O3dBuilder b;
    b.add_bytes(Bytes(dead_bytes, 0));
    std::vector<std::int32_t> polygons;
    for (std::size_t i = 0; i < lifts.size(); ++i) {
        std::int32_t x0 = 1000 + static_cast<std::int32_t>(i) * 1500;
        std::int32_t z = lifts[i];
        std::vector<std::int32_t> corners = {b.vertex(x0, -1000, z), b.vertex(x0 + 1000, -1000, z),
                                             b.vertex(x0 + 1000, 1000, z), b.vertex(x0, 1000, z)};
        polygons.push_back(b.polygon2(support::kTexturedAsphalt, 0, corners));
    }
    if (polygons.empty()) {
        // A wall-like untextured polygon keeps the model valid but without asphalt.
        std::vector<std::int32_t> corners = {b.vertex(0, 0, 0), b.vertex(100, 0, 0), b.vertex(100, 0, 100)};
        polygons.push_back(b.polygon2(0, 0, corners));
    }
    return b.build(b.list(polygons));
}

/// folder/<name>.trk and folder/<name>.3do.
inline void write_track_folder(const std::filesystem::path& folder, const std::string& name,
                               const std::vector<std::int32_t>& lifts) {
    put_file(folder / (name + ".trk"), straight_trk());
    put_file(folder / (name + ".3do"), raised_road(lifts));
}

/// A DAT archive holding <name>.trk and <name>.3do.
inline Bytes track_archive(const std::string& name, const std::vector<std::int32_t>& lifts) {
    support::DatMember trk;
    trk.name = name + ".TRK";
    trk.data = straight_trk();
    support::DatMember model;
    model.name = name + ".3DO";
    model.data = raised_road(lifts);
    return support::build_dat_bytes({trk, model});
}

}  // namespace lapsmith::testing
