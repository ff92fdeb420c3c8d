#pragma once
// TRKs and road meshes built in code: a turtle that lays axis-aligned straights and arcs of whole quarter
// turns, so every section joins the next at whole track units and a closed course closes exactly.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "files/o3d.h"
#include "surface/trk.h"
#include "tools/support/builders.h"

namespace lapsmith::testing {

/// Fills the counts and `starts` of a TRK whose lines, records and sections are set.
inline TRK finish_trk(TRK trk, std::int32_t length) {
    trk.length = length;
    trk.line_count = static_cast<std::int32_t>(trk.lines.size());
    trk.section_count = static_cast<std::int32_t>(trk.sections.size());
    trk.index_sections();
    return trk;
}

class Course {
  public:
    /// Heights: z = h + bank * w / 1000 at each section boundary, blended by a smoothstep cubic in
    /// between, so the surface is continuous in height and slope along the track.
    explicit Course(std::vector<std::int32_t> lines) { trk_.lines = std::move(lines); }

    Course& straight(std::int32_t len, std::int32_t end_h = 0, std::int32_t end_bank = 0) {
        TrkSection sec = begin(1, len);
        const auto [dx, dy] = dir(heading_);
        sec.ax = dx * kUnit;
        sec.ay = dy * kUnit;
        sec.bx = -dy * kUnit;
        sec.by = dx * kUnit;
        for (const std::int32_t w : trk_.lines) {
            add_line(w, end_h, end_bank, static_cast<std::int32_t>(x_ - dy * w),
                     static_cast<std::int32_t>(y_ + dx * w));
        }
        trk_.sections.push_back(sec);
        x_ += dx * len;
        y_ += dy * len;
        advance(len, end_h, end_bank);
        return *this;
    }

    /// quarters > 0 turns left (towards larger w), < 0 right.
    Course& arc(std::int32_t radius, int quarters, std::int32_t end_h = 0, std::int32_t end_bank = 0) {
        const auto len =
            static_cast<std::int32_t>(std::lround(std::abs(quarters) * std::numbers::pi / 2 * radius));
        TrkSection sec = begin(2, len);
        const auto [dx, dy] = dir(heading_);
        const std::int64_t side = quarters > 0 ? 1 : -1;  // centre to the left or to the right
        const std::int64_t cx = x_ + side * -dy * radius;
        const std::int64_t cy = y_ + side * dx * radius;
        sec.heading = static_cast<std::int32_t>(static_cast<std::uint32_t>(heading_) << 30);
        sec.ax = static_cast<std::int32_t>(cx);
        sec.ay = static_cast<std::int32_t>(cy);
        sec.bx = quarters * (kUnit / 2);
        for (const std::int32_t w : trk_.lines) {
            add_line(w, end_h, end_bank, quarters > 0 ? radius - w : -(radius + w), 0);
        }
        trk_.sections.push_back(sec);
        heading_ = ((heading_ + quarters) % 4 + 4) % 4;
        const auto [ex, ey] = dir(heading_);
        x_ = cx - side * -ey * radius;
        y_ = cy - side * ex * radius;
        advance(len, end_h, end_bank);
        return *this;
    }

    TRK finish() const { return finish_trk(trk_, s_); }

    std::int64_t x() const { return x_; }
    std::int64_t y() const { return y_; }
    int heading() const { return heading_; }

  private:
    static constexpr std::int32_t kUnit = 1 << 30;

    static std::pair<std::int32_t, std::int32_t> dir(int h) {
        constexpr std::int32_t dx[] = {1, 0, -1, 0};
        constexpr std::int32_t dy[] = {0, 1, 0, -1};
        return {dx[h], dy[h]};
    }

    TrkSection begin(std::int32_t kind, std::int32_t len) const {
        TrkSection sec;
        sec.kind = kind;
        sec.start = s_;
        sec.length = len;
        sec.first_line = static_cast<std::int32_t>(trk_.line_records.size());
        return sec;
    }

    void add_line(std::int32_t w, std::int32_t end_h, std::int32_t end_bank, std::int32_t px,
                  std::int32_t py) {
        const std::int32_t z0 = h_ + bank_ * w / 1000;
        const std::int32_t dz = end_h + end_bank * w / 1000 - z0;
        TrkLine line;
        line.c3 = -2 * dz;
        line.c2 = 3 * dz;
        line.c1 = 0;
        line.c0 = z0;
        line.px = px;
        line.py = py;
        trk_.line_records.push_back(line);
    }

    void advance(std::int32_t len, std::int32_t end_h, std::int32_t end_bank) {
        s_ += len;
        h_ = end_h;
        bank_ = end_bank;
    }

    TRK trk_;
    std::int32_t s_ = 0;
    std::int64_t x_ = 0, y_ = 0;
    int heading_ = 0;  // quarter turns from +x
    std::int32_t h_ = 0, bank_ = 0;
};

/// A closed oval: two straights and two half turns (2 * bx reaches 2^31).
inline TRK oval(std::vector<std::int32_t> lines, std::int32_t straight, std::int32_t radius,
                std::int32_t bank = 0) {
    return Course(std::move(lines))
        .straight(straight, 0, 0)
        .arc(radius, 2, 0, bank)
        .straight(straight, 0, bank)
        .arc(radius, 2, 0, 0)
        .finish();
}

/// A closed L-shaped road course: five left corners, one right corner, hills and banked corners.
inline TRK road_course(std::vector<std::int32_t> lines) {
    return Course(std::move(lines))
        .straight(40000, 600, 0)
        .arc(10000, 1, 900, 40)
        .straight(10000, 1200, 0)
        .arc(10000, 1, 1000, 60)
        .straight(12000, 700, 0)
        .arc(8000, -1, 500, -50)
        .straight(12000, 200, 0)
        .arc(10000, 1, -300, 30)
        .straight(10000, -500, 0)
        .arc(10000, 1, -400, 40)
        .straight(40000, -100, 0)
        .arc(10000, 1, 0, 0)
        .finish();
}

// The road as textured quads: rows at most `step` apart inside every section (and at every section
// start), columns at the surface lines, vertices rounded to whole units as a 3DO stores them.
inline O3D road_mesh(const TRK& trk, double step, double raise) {
    support::O3dBuilder b;
    b.add({0});
    std::vector<double> rows;
    for (const TrkSection& sec : trk.sections) {
        const int n = static_cast<int>(std::ceil(sec.length / step));
        for (int j = 0; j < n; ++j) rows.push_back(sec.start + static_cast<double>(sec.length) * j / n);
    }
    rows.push_back(trk.length);
    const std::size_t lines = trk.lines.size();
    std::vector<std::int32_t> grid;
    for (const double s : rows) {
        for (const std::int32_t w : trk.lines) {
            const SurfacePoint p = trk.eval(s, w);
            grid.push_back(b.vertex(static_cast<std::int32_t>(std::lround(p.x)),
                                    static_cast<std::int32_t>(std::lround(p.y)),
                                    static_cast<std::int32_t>(std::lround(p.z + raise))));
        }
    }
    std::vector<std::int32_t> polys;
    for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
        for (std::size_t g = 0; g + 1 < lines; ++g) {
            const auto at = [&](std::size_t rr, std::size_t gg) { return grid[rr * lines + gg]; };
            polys.push_back(b.polygon2(support::kTexturedAsphalt, 0,
                                       {at(r, g), at(r + 1, g), at(r + 1, g + 1), at(r, g + 1)}));
        }
    }
    return O3D(b.build(b.list(polys)));
}

}  // namespace lapsmith::testing
