#include "files/o3d_writer.h"

#include <algorithm>
#include <map>

namespace lapsmith {

namespace {

constexpr std::uint32_t kFlavorBit = 0x80000000u;

void append_i16(Bytes& bytes, std::int32_t value) {
    const auto v = static_cast<std::uint16_t>(std::clamp(value, -32768, 32767));
    bytes.push_back(static_cast<std::uint8_t>(v & 0xFFu));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
}

void append_i32(Bytes& bytes, std::int64_t value) {
    append_u32(bytes, static_cast<std::uint32_t>(value));
}

/// A replaced polygon is written with its own flavor, which must be 1 or 2.
std::int32_t polygon_flavor(const O3D& model, std::int32_t polygon) {
    const std::int32_t flavor = model.flavor_at(polygon);
    if (flavor != 1 && flavor != 2)
        throw Error(format_message("bad flavor at %lld", static_cast<long long>(polygon)));
    return flavor;
}

std::int64_t new_bytes_of(const O3D& model, const PolyRef& ref) {
    const std::int32_t flavor = polygon_flavor(model, ref.polygon);
    const bool wrapped = model.flavor_at(ref.node) == 4;
    std::int64_t size = 0;
    for (const NewPolygon& piece : ref.pieces) {
        const auto n = static_cast<std::int64_t>(piece.size());
        size += 20 * n + (flavor == 2 ? 16 : 12) + 4 * n + (wrapped ? 16 : 0);
    }
    return size;
}

struct RewriteRegion {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t inserted = 0;
    std::int64_t new_length = 0;
    std::vector<std::int32_t> slots;
    bool is_list = false;
};

struct ShiftTable {
    std::vector<RewriteRegion> regions;  // sorted by (start, end)
    std::vector<std::int64_t> shift;     // regions.size() + 1 entries

    std::int64_t translate_offset(std::int64_t a) const {
        const auto after =
            std::upper_bound(regions.begin(), regions.end(), a,
                             [](std::int64_t x, const RewriteRegion& r) { return x < r.start; });
        if (after == regions.begin()) return a;
        const auto i = static_cast<std::size_t>(after - regions.begin()) - 1;
        const RewriteRegion& r = regions[i];
        if (r.start <= a && a < r.end) {
            if (a == r.start) return r.start + shift[i] + r.inserted;
            throw Error(format_message("pointer into rewritten list at %lld", static_cast<long long>(a)));
        }
        return a + shift[i + 1];
    }
};

const PolyRef& ref_of(const Retess& retess, std::int64_t parent, std::int32_t slot) {
    return retess.polys.at(retess.slot_of.at({static_cast<std::int32_t>(parent), slot}));
}

ShiftTable plan_regions(const O3D& model, const Retess& retess) {
    std::map<std::int32_t, std::vector<std::int32_t>> slots_by_parent;
    for (const PolyRef& ref : retess.polys) {
        if (ref.replaced) slots_by_parent[ref.parent].push_back(ref.index);
    }

    ShiftTable table;
    for (auto& [parent, slots] : slots_by_parent) {
        RewriteRegion region;
        region.start = parent;
        std::int64_t extra_entries = 0;
        std::int64_t new_lists = 0;
        for (std::int32_t slot : slots) {
            const PolyRef& ref = ref_of(retess, parent, slot);
            region.inserted += new_bytes_of(model, ref);
            const auto pieces = static_cast<std::int64_t>(ref.pieces.size());
            extra_entries += pieces - 1;
            new_lists += 8 + 4 * pieces;
        }
        region.is_list = model.flavor_at(parent) == 11;
        if (region.is_list) {
            // Reading the entries checks that the whole old list lies inside the file.
            const auto k = static_cast<std::int64_t>(model.child_offsets(parent).size());
            region.end = region.start + 8 + 4 * k;
            region.new_length = region.inserted + 8 + 4 * (k + extra_entries);
        } else {
            for (std::int32_t slot : slots) model.word_at(parent, slot);
            region.end = region.start;
            region.new_length = region.inserted + new_lists;
        }
        region.slots = std::move(slots);
        table.regions.push_back(std::move(region));
    }

    std::sort(table.regions.begin(), table.regions.end(), [](const RewriteRegion& a, const RewriteRegion& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    table.shift.assign(1, 0);
    for (const RewriteRegion& r : table.regions) {
        table.shift.push_back(table.shift.back() + r.new_length - (r.end - r.start));
    }
    return table;
}

/// Appends the vertex, polygon and wrapper records of one PolyRef's pieces at new-body offset p and
/// returns the pointers that stand for the pieces.
std::vector<std::int64_t> append_pieces(const O3D& model, const PolyRef& ref, Bytes& out, std::int64_t& p) {
    const std::int32_t flavor = polygon_flavor(model, ref.polygon);
    const bool wrapped = model.flavor_at(ref.node) == 4;
    const std::uint32_t attr1 = model.word_at(ref.polygon, 1);
    const std::uint32_t attr2 = flavor == 2 ? model.word_at(ref.polygon, 2) : 0;
    std::uint32_t wrap1 = 0, wrap2 = 0;
    if (wrapped) {
        wrap1 = model.word_at(ref.node, 1);
        wrap2 = model.word_at(ref.node, 2);
    }

    std::vector<std::int64_t> pointers;
    std::vector<std::int64_t> vertex_offsets;
    for (const NewPolygon& piece : ref.pieces) {
        vertex_offsets.clear();
        for (const NewVertex& v : piece) {
            vertex_offsets.push_back(p);
            append_u32(out, 0);
            append_i32(out, v.x);
            append_i32(out, v.y);
            append_i32(out, v.z);
            append_i16(out, v.u);
            append_i16(out, v.v);
            p += 20;
        }
        const std::int64_t q = p;
        append_u32(out, kFlavorBit | static_cast<std::uint32_t>(flavor));
        append_u32(out, attr1);
        if (flavor == 2) append_u32(out, attr2);
        append_i32(out, static_cast<std::int64_t>(piece.size()) - 1);
        for (std::int64_t offset : vertex_offsets) append_i32(out, offset);
        p += (flavor == 2 ? 16 : 12) + 4 * static_cast<std::int64_t>(piece.size());
        if (wrapped) {
            append_u32(out, kFlavorBit | 4u);
            append_u32(out, wrap1);
            append_u32(out, wrap2);
            append_i32(out, q);
            pointers.push_back(p);
            p += 16;
        } else {
            pointers.push_back(q);
        }
    }
    return pointers;
}

/// The bytes that take the place of region i. For a parent that is not a list, its replaced slots
/// are pointed at the new lists in `body`, where the parent still stands at its old offset.
Bytes region_bytes(const O3D& model, const Retess& retess, const ShiftTable& table, std::size_t i,
                   Bytes& body) {
    const RewriteRegion& region = table.regions[i];
    std::int64_t p = region.start + table.shift[i];
    Bytes fresh;
    fresh.reserve(static_cast<std::size_t>(region.new_length));

    std::map<std::int32_t, std::vector<std::int64_t>> pointers_of_slot;
    for (std::int32_t slot : region.slots) {
        pointers_of_slot[slot] = append_pieces(model, ref_of(retess, region.start, slot), fresh, p);
    }

    if (region.is_list) {
        const std::int64_t k = (region.end - region.start - 8) / 4;
        std::vector<std::int64_t> entries;
        for (std::int64_t j = 2; j < 2 + k; ++j) {
            const auto found = pointers_of_slot.find(static_cast<std::int32_t>(j));
            if (found != pointers_of_slot.end()) {
                entries.insert(entries.end(), found->second.begin(), found->second.end());
            } else {
                entries.push_back(static_cast<std::int32_t>(read_u32_at(body, region.start + 4 * j)));
            }
        }
        append_u32(fresh, kFlavorBit | 11u);
        append_i32(fresh, static_cast<std::int64_t>(entries.size()));
        for (std::int64_t e : entries) append_i32(fresh, e);
    } else {
        for (std::int32_t slot : region.slots) {
            store_u32_at(body, region.start + 4 * slot, static_cast<std::uint32_t>(p));
            const std::vector<std::int64_t>& pointers = pointers_of_slot[slot];
            append_u32(fresh, kFlavorBit | 11u);
            append_i32(fresh, static_cast<std::int64_t>(pointers.size()));
            for (std::int64_t e : pointers) append_i32(fresh, e);
            p += 8 + 4 * static_cast<std::int64_t>(pointers.size());
        }
    }
    return fresh;
}

}  // namespace

Bytes build_3do(const O3D& model, const Retess& retess) {
    const auto header = static_cast<std::ptrdiff_t>(model.header_size);
    Bytes body(model.bytes.begin() + header, model.bytes.end());

    const ShiftTable table = plan_regions(model, retess);

    // Old values come from the model, never from the body, so a word is translated exactly once.
    for (std::int32_t node : retess.nodes) {
        const std::vector<std::int32_t> slots = model.pointer_slots(node);
        const std::vector<std::int32_t> values = model.child_offsets(node);
        for (std::size_t j = 0; j < slots.size(); ++j) {
            if (values[j] == 0) continue;
            const std::int64_t pos =
                static_cast<std::int64_t>(node) + 4 * static_cast<std::int64_t>(slots[j]);
            store_u32_at(body, pos, static_cast<std::uint32_t>(table.translate_offset(values[j])));
        }
    }

    // One pass in ascending order: the untouched bytes between regions, then each region's new
    // bytes. This gives what splicing every region into the body would, without moving the whole
    // body once per region.
    Bytes out(model.bytes.begin(), model.bytes.begin() + header);
    out.reserve(
        static_cast<std::size_t>(header + static_cast<std::int64_t>(body.size()) + table.shift.back()));
    std::int64_t copied = 0;
    for (std::size_t i = 0; i < table.regions.size(); ++i) {
        const RewriteRegion& region = table.regions[i];
        // Only a parent that nothing reachable points at can lie inside a list being rewritten.
        if (region.start < copied)
            throw Error(
                format_message("pointer into rewritten list at %lld", static_cast<long long>(region.start)));
        const Bytes fresh = region_bytes(model, retess, table, i, body);
        out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(copied),
                   body.begin() + static_cast<std::ptrdiff_t>(region.start));
        out.insert(out.end(), fresh.begin(), fresh.end());
        copied = region.end;
    }
    out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(copied), body.end());

    store_u32_at(out, 0, static_cast<std::uint32_t>(static_cast<std::int64_t>(out.size()) - header));
    store_u32_at(out, 4, static_cast<std::uint32_t>(table.translate_offset(model.root)));
    return out;
}

std::uint32_t count_bad_offsets(const Bytes& file_bytes) {
    const O3D model(file_bytes);
    NodeSet nodes;
    RefMap refs;
    model.collect_nodes(nodes, refs);
    std::uint32_t bad = 0;
    for (std::int32_t node : nodes) {
        for (std::int32_t value : model.child_offsets(node)) {
            if (value != 0 && (value < 0 || value >= model.body_size)) ++bad;
        }
    }
    return bad;
}

}  // namespace lapsmith
