#pragma once
// Settling road modelled far off the surface: before a rebuild, the model's own road vertices that lie
// between half an inch and a reach off the TRK surface are put on it, and what touches that road (walls,
// kerbs, barriers, decals) moves with it. Only the z fields of vertex records change.

#include <cstdint>
#include <utility>
#include <vector>

#include "files/bytes.h"
#include "files/o3d.h"
#include "surface/inverse.h"
#include "surface/trk.h"

namespace lapsmith {

/// What settle did to one model; all zero when nothing moved.
struct SettleSummary {
    std::int64_t moved_vertices = 0;     // positions that moved
    std::int64_t moved_records = 0;      // vertex records written
    std::int64_t road_vertices = 0;      // moved road positions whose move no junction overrode
    std::int64_t attached_vertices = 0;  // moved_vertices - road_vertices
    std::int64_t held_junctions = 0;     // road positions whose move a junction changed
    double max_up_in = 0;                // largest move up, inches (0 when nothing moved up)
    double max_down_in = 0;              // largest move down, inches, negative (0 when nothing moved down)
    std::int64_t beyond_reach = 0;       // road positions in the band further off than the reach
    // Where the moved road lies along the lap: ascending, disjoint [from, to] ranges of s in track
    // units, moved road positions less than 10 ft apart along the lap in one range.
    std::vector<std::pair<double, double>> moved_spans;
};

struct Settled {
    Bytes bytes;  // the model's bytes, settled; the input bytes when nothing moved
    SettleSummary summary;
};

/// reach_u and grow_u are in track units: reach_u is how far off a road vertex may lie and still be
/// put on the surface; grow_u how far off a neighbour of such a vertex must lie to follow it. The
/// lookups go through the Inverse without a hint, so one that served the measurement serves here
/// and afterwards alike. Throws Error: "settle: vertex record at %lld overlaps another record",
/// "settle: height out of range at vertex record %lld", and the errors of the model's walk, of its
/// readers and of the lookup; nothing is written then.
Settled settle(const O3D& model, const TRK& trk, Inverse& inverse, double reach_u, double grow_u);

/// settle for a model walked already: nodes is its collect_nodes. Settling changes no pointer, so the
/// walk is the settled model's too. A name of its own keeps settle one function, which callers can
/// hand on as a value.
Settled settle_walked(const O3D& model, const NodeSet& nodes, const TRK& trk, Inverse& inverse,
                      double reach_u, double grow_u);

}  // namespace lapsmith
