#pragma once
// Made-up tracks for the demo, the tests and the benchmarks: a TRK and a matching 3DO, both built in
// memory from a handful of options, deterministic for a given seed.
//
// Geometry. Every track is a closed lap that starts at the origin heading along +x. Sections chain
// without gaps (within a track unit of rounding), w grows to the left, and the surface lines are
// parallel: line g's start point (straights) and radius (arcs) are the centre line moved by lines[g],
// so each line is a constant lateral offset of the others. Heights are h(s) + bank(s) * w at every
// section boundary, joined per line by a cubic (Hermite with Catmull-Rom slopes), continuous in value
// across sections; with bank = 0 every line carries the same cubic.
//
// Model. The road is a grid of rows (along the track) by columns (across it) whose vertex records are
// shared by the neighbouring polygons. Columns fall on the surface lines, each lane split into
// cells_per_lane; rows fall on every section start, each section split so that no row is longer than
// cell_length nor turns more than row_turn degrees. Road cells are textured asphalt (flavor 2, bit 0 of
// word 1 set): quads, with every triangle_every-th cell cut into two triangles. Texture coordinates are
// one planar map of (x, y) scaled into the 16-bit range, so they are an affine function of position on
// every polygon. Beside the road stand walls (vertical quads, flavor 2 with bit 0 clear, bottom edge on
// the modelled road edge) except on the inside of turns, which get kerbs (flavor 1 and flavor 2 with
// bit 0 clear, alternating by block). A start-line decal (flavor 2, bit 0 clear) lies on the first row.
//
// Graph. Rows are grouped into blocks of rows_per_list; each block has one road list and one scenery
// list (flavor 11). Blocks cycle through three styles: polygons listed directly, polygons behind
// flavor-4 wrappers, and polygons below flavor-8 nodes (nested up to three deep, after one direct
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

namespace lapsmith::support {

enum class Layout {
    oval,         // two straights and two half-turn arcs, all turning left
    road_course,  // a rounded rectangle with a chicane: left and right turns of 30 and 90 degrees
};

/// How the model's heights relate to the TRK surface.
enum class Deviation {
    on_surface,    // every vertex exactly on the surface (rounded to whole track units)
    offset,        // every vertex raised by `offset` track units (negative: lowered)
    flat_banking,  // every vertex at the height of the road's middle at its s: banking modelled flat
    coarse,        // vertices on the surface, rows coarse_factor times longer, so the surface bulges
                   // between them wherever the height profile curves (hills, banking changes)
};

struct SynthOptions {
    std::string name = "oval";  // lower-case base name of the files
    Layout layout = Layout::oval;
    std::uint64_t seed = 1;

    // Track definition.
    std::int32_t line_count = 3;        // surface lines, 2 to 10, evenly spread over road_width
    std::int32_t road_width = 240000;   // from the first to the last line, track units
    double scale = 1.0;                 // multiplies every straight and radius of the layout
    std::int32_t section_length = 400000;  // longest section along the centre line
    double section_turn = 30.0;         // largest turn of one arc section, degrees
    std::int32_t hill_height = 0;       // amplitude of the rolling height profile, track units
    double bank = 0.0;                  // cross slope in turns (outside up), height per unit of w
    std::int32_t trk_gap = 0;           // bytes of the TRK's skipped block

    // Model.
    std::int32_t cell_length = 60000;   // longest road row along the centre line
    double row_turn = 3.0;              // largest turn of one road row, degrees
    std::int32_t cells_per_lane = 2;    // road columns between two neighbouring lines
    std::int32_t triangle_every = 7;    // every n-th road cell is two triangles; 0: quads only
    std::int32_t rows_per_list = 6;     // rows per block, one road list and one scenery list each
    bool walls = true;
    std::int32_t wall_height = 18000;
    bool kerbs = true;
    std::int32_t kerb_width = 8000;

    Deviation deviation = Deviation::on_surface;
    std::int32_t offset = 0;            // Deviation::offset, track units
    std::int32_t coarse_factor = 8;     // Deviation::coarse: rows this many times longer (still at
                                        // most one section)
};

/// What went into the model, for tests and benchmarks to check against.
struct SynthCounts {
    std::int32_t road_quads = 0;       // textured asphalt quads
    std::int32_t road_triangles = 0;   // textured asphalt triangles
    std::int32_t walls = 0;            // vertical quads, flavor 2 with bit 0 clear
    std::int32_t kerbs = 0;            // flavor 1 and flavor 2 with bit 0 clear, lying flat
    std::int32_t decals = 0;           // flavor 2 with bit 0 clear, lying on the road
    std::int32_t polygon_lists = 0;    // flavor-11 lists that hold polygons
    std::int32_t wrappers = 0;         // flavor-4 nodes, each around one polygon
    std::int32_t branch_nodes = 0;     // flavor-8 nodes below polygon lists
    std::int32_t vertices = 0;         // vertex records
    std::int32_t rows = 0;             // road rows along the lap
    std::int32_t columns = 0;          // road columns across it
};

struct SynthTrack {
    std::string name;   // lower-case base name
    TRK trk;            // exactly what parse_trk(trk_bytes) gives
    Bytes trk_bytes;
    Bytes model_bytes;
    SynthCounts counts;
};

/// Builds the track. Throws std::invalid_argument for options out of range (line_count outside 2..10,
/// non-positive lengths, widths or factors, a lap too long for 32-bit fields).
SynthTrack synthesize(const SynthOptions& options);

// Presets: a starting point that the caller may change further (seed, line_count, deviation, ...).

/// A few hundred polygons: banked oval, 2 lines, coarse rows. For quick unit tests.
SynthOptions small_oval();
/// Banked oval (bank 0.12 in the turns), 3 lines, about a thousand polygons.
SynthOptions banked_oval();
/// Road course with hills (amplitude 24,000) and mild banking (0.04), 6 lines.
SynthOptions hilly_course();
/// Road course with hills and no banking (every line the same cubic), 3 lines, Deviation::coarse:
/// the before p90 lies far above 1 in, while cuts at 0.25 in stations bring it to about 0.25 in.
SynthOptions coarse_hills();
/// Long road course: 6 lines, about 3,000 sections and at least 50,000 textured road quads.
SynthOptions long_course();

/// One file of the sample tree, relative to the TRACKS folder ('/' separated).
struct SampleFile {
    std::string path;
    Bytes bytes;
};

/// The sample TRACKS tree, as files: loose track folders with mixed-case names, a DAT archive holding
/// a track among other members, a nested folder, a folder whose .trk has no matching .3do, models off
/// the surface by different amounts, one that already matches and one coarse over hills.
std::vector<SampleFile> sample_tree();

/// Writes sample_tree() below tracks_dir, which must not exist yet (its parent is created as needed).
/// Throws Error "tracks_dir already exists, not overwriting: " + path, or the write errors of
/// write_whole_file.
void write_sample_tree(const std::filesystem::path& tracks_dir);

}  // namespace lapsmith::support
