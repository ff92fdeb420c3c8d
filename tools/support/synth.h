#pragma once
// Made-up tracks for the demo, the tests and the benchmarks: a TRK and a matching 3DO, both built in
// memory from a handful of options, deterministic for a given seed.
//
// Geometry. Every track is a closed lap that starts at the origin heading along +x. Sections chain
// without gaps (within a track unit of rounding), w grows to the left, and the surface lines are
// parallel: line g's start point (straights) and radius (arcs) are the centre line moved by lines[g],
// so each line is a constant lateral offset of the others. Heights are h(s) + bank(s) * w at every
// section boundary, joined per line by a cubic (Hermite with Catmull-Rom slopes), continuous in value
// across sections; with bank = 0 every line carries the same cubic. h is a sum of two sines over the
// lap (amplitude hill_height, phases from the seed); bank(s) holds its full value through a turn,
// lifting the outside, and eases to flat over each half of a straight.
//
// Model. The road is a grid of rows (along the track) by columns (across it) whose vertex records are
// shared by the neighbouring polygons. Columns fall on the surface lines, each lane split into
// cells_per_lane; rows fall on every section start, each section split so that no row is longer than
// cell_length nor turns more than row_turn degrees. Road cells are textured asphalt (flavor 2, bit 0 of
// word 1 set): quads, with about one cell in triangle_every (picked by the seed) cut into two
// triangles. Texture coordinates are
// one planar map of (x, y) scaled into the 16-bit range, so they are an affine function of position on
// every polygon. Beside the road stand walls (vertical quads wall_height tall, flavor 2 with bit 0
// clear, bottom edge on the modelled road edge, their own vertex records) except on the inside of
// turns, which get kerbs outside the edge line (flavor 1 and flavor 2 with bit 0 clear, alternating by
// row; inner edge shared with the road, outer edge 120 units proud). A start-line decal (flavor 2,
// bit 0 clear, own vertices) lies on the first row. Asked for, every other turn's kerbs lie flat, and a
// stripe and a decal (both flavor 2, bit 0 clear, own vertices) mark the row the model lies furthest
// off: the stripe across the road, its vertices on the road's edges along the track; the decal in one
// road cell, 6 units above it.
//
// Graph. Rows are grouped into blocks of rows_per_list; each block has one road list and one scenery
// list (flavor 11). Blocks cycle through three styles: polygons listed directly, polygons behind
// flavor-4 wrappers, and polygons below flavor-8 nodes (nested two deep, after one direct
// entry so the list still counts as a polygon list). The root is a flavor-8 node whose slots lead to a
// list of the road lists, a list of the scenery lists and an opaque flavor-3 node. Every polygon is
// referenced exactly once; the file carries three header tables with a few records and a few dead
// bytes between nodes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/bytes.h"
#include "surface/trk.h"
// The sample tree is made of these tracks; its callers reach it through this header too.
#include "tools/support/sample_tree.h"

namespace lapsmith::support {

enum class Layout {
    oval,          // two straights and two half-turn arcs, all turning left
    road_course,   // a rounded rectangle with a chicane: left and right turns of 30 and 90 degrees
    figure_eight,  // a straight, a left turn of 270 degrees, a straight across the first, a right turn of
                   // 270 degrees: the second straight crosses the first at its middle
    overpass,      // the figure-eight with its first straight bent into a wide left curve between two
                   // right bends of half its turn: the second straight crosses that curve at its apex
    near_miss,     // an oval of long straights and half turns of a radius that brings the two straights
                   // within leg_gap of each other, edge to edge
};

/// How the model's heights relate to the TRK surface.
enum class Deviation {
    on_surface,    // every vertex exactly on the surface (rounded to whole track units)
    offset,        // every vertex raised by `offset` track units (negative: lowered)
    flat_banking,  // every vertex at the height of the road's middle at its s: banking modelled flat
    coarse,        // vertices on the surface, rows coarse_factor times longer along the track (but arcs
                   // keep row_turn and no row is longer than its section), so the surface bulges
                   // between them wherever the height profile curves (hills, banking changes)
    sunk_stretch,  // on the surface but for the rows from stretch_from to stretch_to of the lap, which
                   // are moved by `offset` (negative: sunk)
    crest_chords,  // on the surface but over every crest of the road's middle, where the rows between two
                   // rows on the surface lie on the straight line between them (per column), the
                   // longest such chord that dips no more than chord_depth below the surface
    flat_corner,   // on the surface but for the first turn, modelled flat at the height of the road's
                   // middle, easing back onto the banking over the first half of the next segment on
                   // either side
};

struct SynthOptions {
    std::string name = "oval";  // lower-case base name, handed back as SynthTrack::name
    Layout layout = Layout::oval;
    std::uint64_t seed = 1;

    // Track definition.
    std::int32_t line_count = 3;           // surface lines, 2 to 10, evenly spread over road_width
    std::int32_t road_width = 240000;      // from the first to the last line, track units
    double scale = 1.0;                    // multiplies every straight and radius of the layout
    std::int32_t section_length = 400000;  // longest section along the centre line
    double section_turn = 30.0;            // largest turn of one arc section, degrees
    std::int32_t hill_height = 0;          // amplitude of the rolling height profile, track units
    double bank = 0.0;                     // cross slope in turns (outside up), height per unit of w
    std::int32_t trk_gap = 0;              // bytes of the TRK's skipped block
    std::int32_t bridge_height = 0;        // figure_eight: how far the crossing straight passes over the
                                           // first one, track units (a raised cosine over the lap);
                                           // overpass: how far the straight passes over the curve
    double crossing_grade = 0.0;           // figure_eight: each pass also climbs along itself through
                                           // the crossing by this much height per unit of s
    std::int32_t leg_gap = 9843;           // near_miss: between the straights' edges, track units

    // Model.
    std::int32_t cell_length = 60000;  // longest road row along the centre line
    double row_turn = 3.0;             // largest turn of one road row, degrees
    std::int32_t cells_per_lane = 2;   // road columns between two neighbouring lines
    std::int32_t triangle_every = 7;   // about one road cell in n is two triangles; 0: quads only
    std::int32_t rows_per_list = 6;    // rows per block, one road list and one scenery list each
    bool walls = true;
    std::int32_t wall_height = 18000;
    bool kerbs = true;
    std::int32_t kerb_width = 8000;
    bool flat_kerbs = false;  // the kerbs of every other turn lie flat instead of standing proud
    bool marks = false;       // a stripe across the road and a decal just above it, where it is most off

    Deviation deviation = Deviation::on_surface;
    std::int32_t offset = 0;          // Deviation::offset, track units
    std::int32_t coarse_factor = 8;   // Deviation::coarse: cell_length is multiplied by this
    double stretch_from = 0.3;        // Deviation::sunk_stretch: where the stretch starts and ends,
    double stretch_to = 0.5;          // fractions of the lap
    std::int32_t chord_depth = 7900;  // Deviation::crest_chords, track units
};

/// What went into the model, for tests and benchmarks to check against.
struct SynthCounts {
    std::int32_t road_quads = 0;      // textured asphalt quads
    std::int32_t road_triangles = 0;  // textured asphalt triangles
    std::int32_t walls = 0;           // vertical quads, flavor 2 with bit 0 clear
    std::int32_t kerbs = 0;           // flavor 1 and flavor 2 with bit 0 clear, lying flat
    std::int32_t decals = 0;          // flavor 2 with bit 0 clear, lying on the road or just above it
    std::int32_t stripes = 0;         // flavor 2 with bit 0 clear, across the road, vertices on its edges
    std::int32_t polygon_lists = 0;   // flavor-11 lists that hold polygons
    std::int32_t wrappers = 0;        // flavor-4 nodes, each around one polygon
    std::int32_t branch_nodes = 0;    // flavor-8 nodes below polygon lists
    std::int32_t vertices = 0;        // vertex records
    std::int32_t rows = 0;            // road rows along the lap
    std::int32_t columns = 0;         // road columns across it
};

/// A stretch of the lap, [from, to) along s; `to` may pass the lap's length, and then the stretch goes
/// on from 0.
struct LapStretch {
    double from = 0, to = 0;
};

/// A textured road polygon of the model and the row of the grid it lies on.
struct RoadPolygon {
    std::int32_t node = 0;  // its body offset in the 3DO
    double s_from = 0;      // s of the row's first and last vertices
    double s_to = 0;        // (the lap's length for the last row)
    // Index into SynthTrack::passes, -1 for a track that never comes back over itself.
    std::int32_t pass = -1;
};

struct SynthTrack {
    std::string name;  // lower-case base name
    TRK trk;           // exactly what parse_trk(trk_bytes) gives
    Bytes trk_bytes;
    Bytes model_bytes;
    SynthCounts counts;
    // Where the road comes back over (or beside) itself, the passes of it there: they split the lap
    // halfway between the places where each pass meets the others, so each holds one of them.
    // Empty for the oval and the road course.
    std::vector<LapStretch> passes;
    std::vector<double> meetings;  // the s where each pass meets the others, one per pass, ascending
    std::vector<RoadPolygon> road_polygons;  // in the order they were made
};

/// Builds the track. Throws std::invalid_argument for options out of range: line_count outside 2..10,
/// non-positive lengths, widths or factors, more than 100,000 sections, more than 5,000,000 road
/// cells, or any field of either file outside the 32-bit range (a lap too long, hills too high).
SynthTrack synthesize(const SynthOptions& options);

// Presets: a starting point that the caller may change further (seed, line_count, deviation, ...).

/// "small": oval, 2 lines, bank 0.03, 200,000-unit rows and 6-degree bends: about 350 polygons.
SynthOptions small_oval();
/// "oval": oval, 3 lines, bank 0.12: 18 sections, about 1,100 polygons.
SynthOptions banked_oval();
/// "course": road course, 6 lines (one cell per lane), hills of 24,000, bank 0.04: 39 sections,
/// about 2,600 polygons.
SynthOptions hilly_course();
/// "hills": road course, 3 lines, hills of 45,000, no banking (every line the same cubic),
/// 600,000-unit sections, 15-degree bends, Deviation::coarse: about 500 polygons whose before p90 is
/// 1.6 to 2.1 in over the seeds tried, and about 0.21 in after a rebuild at 0.25 in.
SynthOptions coarse_hills();
/// "long": road course at 4 times the size, 6 lines, hills of 40,000, bank 0.04: 2,964 sections,
/// 54,696 textured road quads and 9,168 road triangles, 9,844 walls, a 5 MB 3DO.
SynthOptions long_course();

// The road faults that settling mends, each with walls, kerbs raised and flat, a stripe and a decal.

/// "sunk": hilly course, 3 lines, a fifth of the lap sunk 2 in (1,000 units).
SynthOptions sunk_stretch();
/// "raised": hilly course, 3 lines, the whole model raised 1.7 in (850 units).
SynthOptions raised_model();
/// "crests": road course over hills of 45,000, 3 lines, unbanked, 30,000-unit rows, every crest drawn
/// as a chord that dips up to 15.8 in (7,900 units) below it.
SynthOptions crest_chords();
/// "corner": oval, 6 lines of two cells, banked 0.26 (14.6 degrees), its first turn modelled flat: the
/// road's edges lie 62 to 65 in (31,200 to 32,500 units) off there.
SynthOptions flat_corner();
/// "eight": figure-eight, 3 lines, on the surface, the crossing straight on a bridge 12.8 m (252,000
/// units) above the first one; walls, kerbs raised and flat, a stripe and a decal.
SynthOptions figure_eight();

// Tracks whose road comes back over or beside itself.

/// "eight75": figure-eight, 3 lines, banked 0.04, on the surface, its bridge 7.5 m (147,638 units) up.
SynthOptions figure_eight_bridge_7m5();
/// "eight2": the same with a bridge of 2 m (39,370 units).
SynthOptions figure_eight_bridge_2m();
/// "level": figure-eight, unbanked and without hills: the whole road at height 0, so both passes
/// cross at exactly one height.
SynthOptions level_crossing();
/// "sloped": figure-eight, unbanked, each pass climbing along itself at 0.15 % through the crossing,
/// the second 4 cm (800 units) over the first at its centre: 2 to 6 cm apart over the crossing.
SynthOptions sloped_crossing();
/// "overpass": a straight 7.5 m over the apex of a wide left curve banked 0.08 (900,000-unit radius).
SynthOptions overpass();
/// "nearmiss": two parallel straights 0.5 m (9,843 units) apart edge to edge, joined by hairpins;
/// walls but no kerbs (the hairpins' inner edge has too small a radius for them).
SynthOptions near_miss();

/// Writes folder/<name>.trk and folder/<name>.3do of a synthesized track, creating folder as needed.
void write_track_folder(const std::filesystem::path& folder, const SynthTrack& track);

}  // namespace lapsmith::support
