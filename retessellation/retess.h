#pragma once
// What a re-tessellation hands the 3DO writer: one entry per polygon slot with its kind and the
// polygons that replace it.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "files/o3d.h"

namespace lapsmith {

enum class PolyKind : std::int32_t { Keep = 0, Road = 1, Wall = 2 };

struct NewVertex {
    std::int32_t x = 0, y = 0, z = 0, u = 0, v = 0;
};

using NewPolygon = std::vector<NewVertex>;

/// One polygon as seen through one pointer slot below a polygon list.
struct PolyRef {
    std::int32_t parent = 0;   // a flavor-11 list or a flavor-8 node below one
    std::int32_t index = 0;    // word index of the pointer inside parent
    std::int32_t node = 0;     // what the pointer leads to: the polygon or its flavor-4 wrapper
    std::int32_t polygon = 0;  // the flavor-1 or flavor-2 polygon
    PolyKind kind = PolyKind::Keep;
    std::vector<NewPolygon> pieces;  // replacement polygons, 3 to 8 vertices each
    bool replaced = false;
};

struct Retess {
    std::vector<PolyRef> polys;
    std::map<std::pair<std::int32_t, std::int32_t>, std::uint32_t> slot_of;
    NodeSet nodes;
    RefMap refs;
};

}  // namespace lapsmith
