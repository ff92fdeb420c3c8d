/*
 * Turns a set of options into a matching pair of in-memory track files, and supplies presets for
 * typical road shapes and faults. The options are checked first; one random generator then passes
 * through the course and afterwards the model, so the same options give the same bytes. Each road
 * polygon is finally tagged with the pass of the lap it lies on. Presets return plain option
 * values, several built on one another, so changing one also changes those derived from it.
 */
#include "tools/support/synth.h"

#include <stdexcept>
#include <utility>

#include "files/text.h"
#include "tools/support/builders.h"
#include "tools/support/course_geometry.h"
#include "tools/support/model_maker.h"
#include "tools/support/synth_math.h"

namespace lapsmith::support {

namespace {

// Throws on the first failed check, before any geometry is built. The floating-point tests are
// phrased as what must hold, so a NaN fails them too. Limits on the number of sections or road
// cells are not tested here.
void check_options(const SynthOptions& o) {
    auto require = [](bool ok, const char* what) {
        if (!ok) throw std::invalid_argument(what);
    };
    require(o.line_count >= 2 && o.line_count <= 10, "line_count must be 2 to 10");
    // One lane fewer than lines: six lines need a width of at least 5,000.
    require(o.road_width >= 1000 * (o.line_count - 1), "road_width too small for the lines");
    require(o.scale > 0, "scale must be positive");
    require(o.section_length > 0 && o.cell_length > 0, "section_length and cell_length must be positive");
    require(o.section_turn > 0 && o.row_turn > 0, "section_turn and row_turn must be positive");
    require(o.cells_per_lane >= 1 && o.rows_per_list >= 1,
            "cells_per_lane and rows_per_list must be positive");
    require(o.triangle_every >= 0 && o.coarse_factor >= 1, "triangle_every or coarse_factor out of range");
    require(o.trk_gap >= 0 && o.wall_height > 0 && o.kerb_width > 0,
            "trk_gap, wall_height or kerb_width out of range");
    require(o.stretch_from >= 0 && o.stretch_from <= o.stretch_to && o.stretch_to <= 1,
            "stretch_from and stretch_to must lie in order within the lap");
    require(o.chord_depth > 0, "chord_depth must be positive");
    require(o.leg_gap > 0, "leg_gap must be positive");
}

/// The pass holding s (in [0, length)), or -1 without passes.
std::int32_t pass_at(const std::vector<LapStretch>& passes, double s, double length) {
    for (std::size_t k = 0; k < passes.size(); ++k) {
        const LapStretch& p = passes[k];
        // The second test covers a pass that runs over the lap's end. With a length of 100 and a
        // pass [80, 130), s = 10 fails the first test but matches as 110.
        if ((s >= p.from && s < p.to) || (s + length >= p.from && s + length < p.to))
            return static_cast<std::int32_t>(k);
    }
    return -1;
}

}  // namespace

SynthTrack synthesize(const SynthOptions& options) {
    check_options(options);
    // The product wraps as unsigned arithmetic, and the added 17 keeps seed 0 from passing zero to
    // the generator.
    Rng rng{options.seed * 0x2545F4914F6CDD1Dull + 17};
    Course course = make_course(options, rng);

    SynthTrack out;
    out.name = options.name;
    TrkLayout layout;
    layout.gap = options.trk_gap;
    out.trk_bytes = build_trk(course.trk, layout);
    // Draws on rng after make_course has, so an extra draw there changes the model too. The
    // polygons come back with pass -1.
    out.model_bytes = make_model(options, course, rng, out.counts, out.road_polygons);
    out.passes = passes_of(course.meetings, double(course.trk.length));
    out.meetings = course.meetings;
    // The row's middle is used because the last row ends at the lap's length, outside the range
    // pass_at accepts.
    for (RoadPolygon& p : out.road_polygons)
        p.pass = pass_at(out.passes, 0.5 * (p.s_from + p.s_to), course.trk.length);
    // Moved last, since the steps above still read course.trk.
    out.trk = std::move(course.trk);
    return out;
}

SynthOptions small_oval() {
    SynthOptions o;
    o.name = "small";
    o.line_count = 2;
    o.bank = 0.03;
    o.cell_length = 200000;
    o.row_turn = 6;
    return o;
}

SynthOptions banked_oval() {
    SynthOptions o;
    o.name = "oval";
    o.line_count = 3;
    o.bank = 0.12;
    return o;
}

SynthOptions hilly_course() {
    SynthOptions o;
    o.name = "course";
    o.layout = Layout::road_course;
    o.line_count = 6;
    o.cells_per_lane = 1;
    o.hill_height = 24000;
    o.bank = 0.04;
    return o;
}

SynthOptions coarse_hills() {
    SynthOptions o;
    o.name = "hills";
    o.layout = Layout::road_course;
    o.line_count = 3;
    o.hill_height = 45000;
    // Coarse rows may reach 8 * 60,000 = 480,000 units, so a full section still splits into at
    // least two rows.
    o.section_length = 600000;
    o.row_turn = 15;  // unbanked, so coarse bends cost nothing in height
    o.deviation = Deviation::coarse;
    return o;
}

SynthOptions long_course() {
    SynthOptions o;
    o.name = "long";
    o.layout = Layout::road_course;
    o.scale = 4;
    o.line_count = 6;
    o.hill_height = 40000;
    o.bank = 0.04;
    o.section_length = 18000;
    o.cell_length = 9800;
    o.triangle_every = 13;
    o.rows_per_list = 8;
    return o;
}

namespace {

SynthOptions with_marks(SynthOptions o) {
    o.flat_kerbs = true;
    o.marks = true;
    return o;
}

}  // namespace

SynthOptions sunk_stretch() {
    SynthOptions o = with_marks(hilly_course());
    o.name = "sunk";
    o.line_count = 3;
    // Three lines make two lanes, so this gives four road columns; the single cell inherited from
    // hilly_course would give two.
    o.cells_per_lane = 2;
    o.deviation = Deviation::sunk_stretch;
    o.offset = -1000;
    o.stretch_from = 0.3;
    o.stretch_to = 0.5;
    return o;
}

SynthOptions raised_model() {
    SynthOptions o = with_marks(hilly_course());
    o.name = "raised";
    o.line_count = 3;
    o.cells_per_lane = 2;
    o.deviation = Deviation::offset;
    o.offset = 850;
    return o;
}

SynthOptions crest_chords() {
    SynthOptions o = with_marks(SynthOptions{});
    o.name = "crests";
    o.layout = Layout::road_course;
    o.line_count = 3;
    o.hill_height = 45000;
    o.cell_length = 30000;
    o.deviation = Deviation::crest_chords;
    o.chord_depth = 7900;
    return o;
}

SynthOptions flat_corner() {
    SynthOptions o = with_marks(banked_oval());
    o.name = "corner";
    // Six lines and two cells a lane, or the rebuild itself cannot follow the banking's twist along
    // the straights to within a quarter inch.
    o.line_count = 6;
    o.cells_per_lane = 2;
    // Half the road's width is 120,000 units, so flattening the turn moves an edge by about
    // 120,000 * 0.26 = 31,200.
    o.bank = 0.26;
    o.deviation = Deviation::flat_corner;
    return o;
}

SynthOptions figure_eight() {
    SynthOptions o = with_marks(SynthOptions{});
    o.name = "eight";
    o.layout = Layout::figure_eight;
    o.line_count = 3;
    o.bank = 0.04;
    o.bridge_height = 252000;
    return o;
}

// Also the base of the 2 m, level and sloped crossings, which inherit its lack of marks and flat
// kerbs.
SynthOptions figure_eight_bridge_7m5() {
    SynthOptions o = figure_eight();
    o.name = "eight75";
    o.flat_kerbs = false;
    o.marks = false;
    o.bridge_height = 147638;
    return o;
}

SynthOptions figure_eight_bridge_2m() {
    SynthOptions o = figure_eight_bridge_7m5();
    o.name = "eight2";
    o.bridge_height = 39370;
    return o;
}

SynthOptions level_crossing() {
    SynthOptions o = figure_eight_bridge_7m5();
    o.name = "level";
    o.bank = 0;
    o.bridge_height = 0;
    return o;
}

SynthOptions sloped_crossing() {
    SynthOptions o = level_crossing();
    o.name = "sloped";
    o.bridge_height = 800;
    // The passes cross at right angles, and each gains or loses up to 120,000 * 0.0015 = 180 units
    // by the crossing's edge. The 800 between them thus varies from about 440 to 1,160.
    o.crossing_grade = 0.0015;
    return o;
}

SynthOptions overpass() {
    SynthOptions o;
    o.name = "overpass";
    o.layout = Layout::overpass;
    o.line_count = 3;
    o.bank = 0.08;
    o.bridge_height = 147638;
    return o;
}

SynthOptions near_miss() {
    SynthOptions o;
    o.name = "nearmiss";
    o.layout = Layout::near_miss;
    o.line_count = 3;
    o.kerbs = false;
    o.leg_gap = 9843;
    return o;
}

// Both file names come from track.name, which keeps the pair matched. If the second write throws,
// the .trk is already in the folder.
void write_track_folder(const std::filesystem::path& folder, const SynthTrack& track) {
    std::filesystem::create_directories(folder);
    write_whole_file(folder / path_from_narrow(track.name + ".trk"), track.trk_bytes);
    write_whole_file(folder / path_from_narrow(track.name + ".3do"), track.model_bytes);
}

}  // namespace lapsmith::support
