/*
 * Turns the node tree below the polygon lists into a flat table of polygon references, then sorts
 * those into road, wall or kept. select_lists picks the list nodes, and walk_lists descends from
 * their slots through walk_node, which hands each polygon found to record_poly_ref to fill
 * out.polys and out.slot_of. classify has to run after the whole walk, because whether a polygon
 * is shared shows only once every reference is recorded. It writes each entry's kind back into
 * out.polys and returns the edges of the kept polygons.
 */
#include "retessellation/walk.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace lapsmith {

namespace {

// Depth 200 is still walked and 201 throws. This also ends the recursion when flavor-8 nodes point
// back at each other, since walk_node keeps no record of visited nodes.
constexpr std::int32_t kMaxDepth = 200;

// Keeps the 32 bits as they are, so a word of 0x80000000 or more becomes a negative offset.
std::int32_t as_offset(std::uint32_t word) {
    return static_cast<std::int32_t>(word);
}

bool is_polygon_flavor(std::int32_t flavor) {
    return flavor == 1 || flavor == 2;
}

}  // namespace

namespace {

// Points compare by x, then y, then z: (5,0,0) and (2,9,1) give {2,9,1,5,0,0} in either order.
EdgeKey key_of(const std::array<std::int32_t, 3>& pa, const std::array<std::int32_t, 3>& pb) {
    const auto& lo = pa <= pb ? pa : pb;
    const auto& hi = pa <= pb ? pb : pa;
    return {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
}

}  // namespace

EdgeKey edge_key(const ModelVertex& a, const ModelVertex& b) {
    return key_of({a.x, a.y, a.z}, {b.x, b.y, b.z});
}

// Built by the same key_of as the model's edges, so a new edge with the same integer end points
// matches a key in KeptEdges.
EdgeKey edge_key(const NewVertex& a, const NewVertex& b) {
    return key_of({a.x, a.y, a.z}, {b.x, b.y, b.z});
}

std::vector<std::int32_t> select_lists(const O3D& model, const NodeSet& nodes) {
    std::vector<std::int32_t> lists;
    for (const std::int32_t node : nodes) {
        if (model.flavor_at(node) != 11) continue;
        for (const std::int32_t child : model.child_offsets(node)) {
            if (child == 0) continue;
            const std::int32_t flavor = model.flavor_at(child);
            if (flavor == 1 || flavor == 2 || flavor == 4) {
                lists.push_back(node);
                // One qualifying child is enough; stopping here adds the list once and leaves its
                // later children unread.
                break;
            }
        }
    }
    return lists;
}

void record_poly_ref(Retess& out, std::int32_t parent, std::int32_t index, std::int32_t node,
                     std::int32_t polygon) {
    // The position stored is the size before the push below, so slot_of and polys must grow
    // together.
    const auto [it, inserted] =
        out.slot_of.try_emplace({parent, index}, static_cast<std::uint32_t>(out.polys.size()));
    if (!inserted) {
        // A flavor-8 node reached from two lists is walked twice and yields the same slots again.
        // Updating in place keeps such a repeat from looking like a second reference to the
        // polygon.
        PolyRef& entry = out.polys[it->second];
        entry.node = node;
        entry.polygon = polygon;
        return;
    }
    PolyRef entry;
    entry.parent = parent;
    entry.index = index;
    entry.node = node;
    entry.polygon = polygon;
    out.polys.push_back(std::move(entry));
}

void walk_node(const O3D& model, Retess& out, std::int32_t node, std::int32_t parent, std::int32_t index,
               std::int32_t depth) {
    if (depth > kMaxDepth) throw Error("3DO nesting too deep");
    if (model.word_at(node, 0) == 0) return;
    const std::int32_t flavor = model.flavor_at(node);
    if (flavor == 4) {
        // Word 3 of a flavor-4 node holds its target. The entry keeps the wrapper as node and the
        // target as polygon; a target that is not a polygon is dropped, not descended into.
        const std::int32_t target = as_offset(model.word_at(node, 3));
        if (target == 0 || model.word_at(target, 0) == 0) return;
        if (is_polygon_flavor(model.flavor_at(target))) record_poly_ref(out, parent, index, node, target);
    } else if (is_polygon_flavor(flavor)) {
        record_poly_ref(out, parent, index, node, node);
    } else if (flavor == 8) {
        for (const std::int32_t slot : model.pointer_slots(node)) {
            const std::int32_t child = as_offset(model.word_at(node, slot));
            if (child != 0) walk_node(model, out, child, node, slot, depth + 1);
        }
    }
}

void walk_lists(const O3D& model, const std::vector<std::int32_t>& lists, Retess& out) {
    for (const std::int32_t list : lists) {
        for (const std::int32_t slot : model.pointer_slots(list)) {
            const std::int32_t child = as_offset(model.word_at(list, slot));
            if (child != 0) walk_node(model, out, child, list, slot, 0);
        }
    }
}

// Sums the cross products of the fan around vertex 0 and divides the vertical part by the length,
// so winding does not matter. For (0,0,0), (10,0,10), (10,10,10) the normal is (-100,0,100),
// giving about 0.707.
double polygon_cz(const std::vector<ModelVertex>& vertices) {
    const std::size_t n = vertices.size();
    double nx = 0, ny = 0, nz = 0;
    for (std::size_t j = 2; j < n; ++j) {
        // Widened to double before subtracting, so distant coordinates cannot overflow an integer.
        const double ax = double(vertices[j - 1].x) - vertices[0].x,
                     ay = double(vertices[j - 1].y) - vertices[0].y,
                     az = double(vertices[j - 1].z) - vertices[0].z;
        const double bx = double(vertices[j].x) - vertices[0].x, by = double(vertices[j].y) - vertices[0].y,
                     bz = double(vertices[j].z) - vertices[0].z;
        nx += ay * bz - az * by;
        ny += az * bx - ax * bz;
        nz += ax * by - ay * bx;
    }
    // The small term avoids 0/0 when the normal is zero; the result is then 0.
    return std::fabs(nz) / (std::sqrt(nx * nx + ny * ny + nz * nz) + 1e-9);
}

std::vector<ModelVertex> read_polygon(const O3D& model, std::int32_t polygon) {
    std::vector<ModelVertex> vertices;
    const std::vector<std::int32_t> offsets = model.polygon_vertices(polygon);
    vertices.reserve(offsets.size());
    for (const std::int32_t offset : offsets) vertices.push_back(model.read_vertex(offset));
    return vertices;
}

namespace {

// Whether each entry's value is held by no other entry: equal values are neighbours once sorted.
template <class Value>
void mark_shared(const std::vector<PolyRef>& polys, Value value, std::vector<std::uint8_t>& unique) {
    std::vector<std::pair<std::int32_t, std::uint32_t>> sorted;
    sorted.reserve(polys.size());
    for (std::size_t i = 0; i < polys.size(); ++i)
        sorted.push_back({value(polys[i]), static_cast<std::uint32_t>(i)});
    std::sort(sorted.begin(), sorted.end());
    // Values 7, 3, 7 sort to (3,1), (7,0), (7,2), which clears flags 2 and 0. Flags are only ever
    // cleared, so passes over different values add up.
    for (std::size_t i = 1; i < sorted.size(); ++i) {
        if (sorted[i].first != sorted[i - 1].first) continue;
        unique[sorted[i].second] = 0;
        unique[sorted[i - 1].second] = 0;
    }
}

// The kind of one entry, from its vertices as the model stores them; unique when no other entry
// has its node or its polygon.
PolyKind kind_of(const PolyRef& entry, const std::vector<ModelVertex>& vertices, const O3D& model,
                 Inverse& inverse, bool asphalt_only, bool walls, bool unique) {
    const std::size_t n = vertices.size();
    // The lookups mostly find answers already kept; loading their places first lets the loads overlap.
    for (const ModelVertex& v : vertices) inverse.prefetch(v.x, v.y);
    std::size_t on_surface = 0;
    for (const ModelVertex& v : vertices) {
        const double zs = inverse.lookup_at(v.x, v.y, static_cast<double>(v.z)).z;
        if (std::fabs(static_cast<double>(v.z) - zs) < kOnSurface) ++on_surface;
    }
    const bool all_on_surface = on_surface == n;
    const double cz = polygon_cz(vertices);

    // Shared polygons stay as they are. The vertex count also matters because an empty polygon
    // passes all_on_surface with 0 == 0.
    if (unique && n >= 3) {
        const bool textured =
            model.flavor_at(entry.polygon) == 2 && (model.word_at(entry.polygon, 1) & 1u) != 0;
        // Asphalt-only narrows road to flavor 2 with bit 0 set and rules out walls altogether.
        if (all_on_surface && cz > kRoadLevel && (textured || !asphalt_only)) return PolyKind::Road;
        // An upright quad with its two lower corners on the surface has cz 0 and on_surface 2, so
        // it is a wall. Slopes from 0.3 to 0.5 are neither road nor wall.
        if (walls && !asphalt_only && cz < kWallSteep && on_surface >= 2) return PolyKind::Wall;
    }
    return PolyKind::Keep;
}

template <class Add>
void keep_edges(const std::vector<ModelVertex>& vertices, Add&& add) {
    const std::size_t n = vertices.size();
    // The modulo closes the outline: three vertices give edges 0-1, 1-2 and 2-0.
    for (std::size_t i = 0; i < n; ++i) add(edge_key(vertices[i], vertices[(i + 1) % n]));
}

}  // namespace

KeptEdges classify(Retess& out, const O3D& model, Inverse& inverse, bool asphalt_only, bool walls,
                   WorkShare* share) {
    std::vector<std::uint8_t> unique(out.polys.size(), 1);
    // Both passes are needed: two wrappers around one polygon differ in node but agree in polygon.
    mark_shared(
        out.polys, [](const PolyRef& entry) { return entry.node; }, unique);
    mark_shared(
        out.polys, [](const PolyRef& entry) { return entry.polygon; }, unique);

    KeptEdges kept;
    if (share == nullptr) {
        for (std::size_t i = 0; i < out.polys.size(); ++i) {
            PolyRef& entry = out.polys[i];
            const std::vector<ModelVertex> vertices = read_polygon(model, entry.polygon);
            entry.kind = kind_of(entry, vertices, model, inverse, asphalt_only, walls, unique[i] != 0);
            if (entry.kind == PolyKind::Keep)
                keep_edges(vertices, [&](const EdgeKey& key) { kept.insert(key); });
        }
        return kept;
    }

    // Each entry's kind is its own; the kept edges are a set, the same whatever order they come in.
    // A chunk stops at its first failure, and the lowest chunk's is the loop's first.
    const std::size_t count = out.polys.size();
    const std::size_t chunks = chunk_count(share, count, 64);
    std::vector<std::vector<EdgeKey>> edges(chunks);
    // Each task writes only the kinds of its own entries and its own edges[k], so the tasks need
    // no lock for their results.
    share_tasks(share, chunks, [&](std::size_t k) {
        const std::size_t end = chunk_begin(k + 1, chunks, count);
        for (std::size_t i = chunk_begin(k, chunks, count); i < end; ++i) {
            PolyRef& entry = out.polys[i];
            const std::vector<ModelVertex> vertices = read_polygon(model, entry.polygon);
            entry.kind = kind_of(entry, vertices, model, inverse, asphalt_only, walls, unique[i] != 0);
            if (entry.kind == PolyKind::Keep)
                keep_edges(vertices, [&](const EdgeKey& key) { edges[k].push_back(key); });
        }
    });
    // Merged after the tasks are done, since a std::set cannot take inserts from several threads
    // at once.
    for (const std::vector<EdgeKey>& part : edges) kept.insert(part.begin(), part.end());
    return kept;
}

}  // namespace lapsmith
