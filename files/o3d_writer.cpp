#include "files/o3d_writer.h"

#include <algorithm>
#include <functional>
#include <span>
#include <utility>

#include "files/work_share.h"

namespace lapsmith {

namespace {

constexpr std::uint32_t kFlavorBit = 0x80000000u;

// The new file is sized before anything is written into it, so that disjoint parts of it can be
// written by different threads; a cursor writes little-endian records at one position of it.
struct Cursor {
    std::uint8_t* at = nullptr;

    void u32(std::uint32_t value) {
        at[0] = static_cast<std::uint8_t>(value);
        at[1] = static_cast<std::uint8_t>(value >> 8);
        at[2] = static_cast<std::uint8_t>(value >> 16);
        at[3] = static_cast<std::uint8_t>(value >> 24);
        at += 4;
    }
    void i32(std::int64_t value) { u32(static_cast<std::uint32_t>(value)); }
    void i16(std::int32_t value) {
        const auto v = static_cast<std::uint16_t>(std::clamp(value, -32768, 32767));
        at[0] = static_cast<std::uint8_t>(v & 0xFFu);
        at[1] = static_cast<std::uint8_t>(v >> 8);
        at += 2;
    }
    void copy(const std::uint8_t* from, std::int64_t count) { at = std::copy(from, from + count, at); }
};

/// A replaced polygon is written with its own flavor, which must be 1 or 2.
std::int32_t polygon_flavor(const O3D& model, std::int32_t polygon) {
    const std::int32_t flavor = model.flavor_at(polygon);
    if (flavor != 1 && flavor != 2)
        throw Error(format_message("bad flavor at %lld", static_cast<long long>(polygon)));
    return flavor;
}

/// One replaced pointer slot of a region, with what its records take from the old model.
struct RegionSlot {
    std::int32_t index = 0;  // the word index inside the parent
    std::uint32_t ref = 0;   // its PolyRef's position in polys, found through slot_of
    // The region's last slot with the same index: the one whose pieces the word ends up holding.
    std::uint32_t source = 0;
    std::int32_t flavor = 0;  // of the old polygon
    bool wrapped = false;     // reached through a flavor-4 wrapper
    std::uint32_t attr1 = 0, attr2 = 0, wrap1 = 0, wrap2 = 0;
};

struct RewriteRegion {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t inserted = 0;
    std::int64_t new_length = 0;
    // The bytes the region really receives: new_length, unless its slots repeat an index or lie
    // outside its list, which no re-tessellation produces; the offsets still follow new_length.
    std::int64_t written = 0;
    std::size_t first_slot = 0;
    std::size_t slot_count = 0;
    bool is_list = false;
};

struct ShiftTable {
    std::vector<RewriteRegion> regions;  // ascending start, one region per parent
    std::vector<RegionSlot> slots;       // grouped by region, in polys order inside each
    std::vector<std::int64_t> shift;     // regions.size() + 1 entries
    std::vector<std::int64_t> placed;    // like shift, by the bytes written: where each region lands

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

    std::span<RegionSlot> slots_of(const RewriteRegion& region) {
        return {slots.data() + region.first_slot, region.slot_count};
    }
    std::span<const RegionSlot> slots_of(const RewriteRegion& region) const {
        return {slots.data() + region.first_slot, region.slot_count};
    }
};

const PolyRef& ref_of(const Retess& retess, std::int64_t parent, std::int32_t slot) {
    return retess.polys.at(retess.slot_of.at({static_cast<std::int32_t>(parent), slot}));
}

std::int64_t piece_count(const Retess& retess, const RegionSlot& slot) {
    return static_cast<std::int64_t>(retess.polys[slot.ref].pieces.size());
}

/// The regions with their slots, in ascending parent order, slots in polys order; sizes not yet known.
ShiftTable group_regions(const Retess& retess) {
    std::vector<std::pair<std::int32_t, std::uint32_t>> replaced;  // parent, position in polys
    for (std::size_t i = 0; i < retess.polys.size(); ++i) {
        if (retess.polys[i].replaced)
            replaced.push_back({retess.polys[i].parent, static_cast<std::uint32_t>(i)});
    }
    if (!std::is_sorted(replaced.begin(), replaced.end())) std::sort(replaced.begin(), replaced.end());

    ShiftTable table;
    table.slots.resize(replaced.size());
    for (std::size_t i = 0; i < replaced.size(); ++i) {
        if (i == 0 || replaced[i].first != replaced[i - 1].first) {
            RewriteRegion region;
            region.start = replaced[i].first;
            region.first_slot = i;
            table.regions.push_back(region);
        }
        ++table.regions.back().slot_count;
        table.slots[i].index = retess.polys[replaced[i].second].index;
    }
    return table;
}

/// Which slot's pieces each slot's word ends up holding, and the bytes the region really receives.
void resolve_repeats(const Retess& retess, RewriteRegion& region, std::span<RegionSlot> slots,
                     std::vector<std::pair<std::int32_t, std::uint32_t>>& scratch) {
    scratch.clear();
    for (std::size_t j = 0; j < slots.size(); ++j)
        scratch.push_back({slots[j].index, static_cast<std::uint32_t>(j)});
    std::sort(scratch.begin(), scratch.end());
    const std::int64_t k = region.is_list ? (region.end - region.start - 8) / 4 : 0;
    std::int64_t entries = k;
    std::int64_t lists = 0;
    for (std::size_t g = 0; g < scratch.size();) {
        std::size_t last = g;
        while (last + 1 < scratch.size() && scratch[last + 1].first == scratch[g].first) ++last;
        const std::uint32_t source = scratch[last].second;
        const std::int64_t pieces = piece_count(retess, slots[source]);
        for (std::size_t j = g; j <= last; ++j) {
            slots[scratch[j].second].source = static_cast<std::uint32_t>(region.first_slot + source);
            lists += 8 + 4 * pieces;
        }
        const std::int64_t index = scratch[g].first;
        if (index >= 2 && index < 2 + k) entries += pieces - 1;
        g = last + 1;
    }
    region.written = region.inserted + (region.is_list ? 8 + 4 * entries : lists);
}

/// The sizes of one region, checking what its records will read, in the order the slots come.
void plan_region(const O3D& model, const Retess& retess, RewriteRegion& region, std::span<RegionSlot> slots,
                 std::vector<std::pair<std::int32_t, std::uint32_t>>& scratch) {
    std::int64_t extra_entries = 0;
    std::int64_t new_lists = 0;
    for (RegionSlot& slot : slots) {
        const PolyRef& ref = ref_of(retess, region.start, slot.index);
        slot.ref = static_cast<std::uint32_t>(&ref - retess.polys.data());
        slot.flavor = polygon_flavor(model, ref.polygon);
        slot.wrapped = model.flavor_at(ref.node) == 4;
        for (const NewPolygon& piece : ref.pieces) {
            const auto n = static_cast<std::int64_t>(piece.size());
            region.inserted += 20 * n + (slot.flavor == 2 ? 16 : 12) + 4 * n + (slot.wrapped ? 16 : 0);
        }
        const auto pieces = static_cast<std::int64_t>(ref.pieces.size());
        extra_entries += pieces - 1;
        new_lists += 8 + 4 * pieces;
    }
    region.is_list = model.flavor_at(region.start) == 11;
    if (region.is_list) {
        // Reading the entries checks that the whole old list lies inside the file.
        const auto k = static_cast<std::int64_t>(model.child_offsets(region.start).size());
        region.end = region.start + 8 + 4 * k;
        region.new_length = region.inserted + 8 + 4 * (k + extra_entries);
    } else {
        for (const RegionSlot& slot : slots) model.word_at(region.start, slot.index);
        region.end = region.start;
        region.new_length = region.inserted + new_lists;
    }
    const std::int64_t k = (region.end - region.start - 8) / 4;
    if (slots.size() == 1 && (!region.is_list || (slots[0].index >= 2 && slots[0].index < 2 + k))) {
        slots[0].source = static_cast<std::uint32_t>(region.first_slot);
        region.written = region.new_length;
    } else {
        resolve_repeats(retess, region, slots, scratch);
    }
}

ShiftTable plan_regions(const O3D& model, const Retess& retess, WorkShare* share) {
    ShiftTable table = group_regions(retess);
    const std::size_t count = table.regions.size();
    const std::size_t chunks = chunk_count(share, count, 64);
    // A region's checks come in the loop's order, and a failure in a lower chunk wins, so the error
    // is the one the loop over all regions would meet first.
    share_tasks(share, chunks, [&](std::size_t c) {
        std::vector<std::pair<std::int32_t, std::uint32_t>> scratch;
        for (std::size_t i = chunk_begin(c, chunks, count); i < chunk_begin(c + 1, chunks, count); ++i) {
            RewriteRegion& region = table.regions[i];
            plan_region(model, retess, region, table.slots_of(region), scratch);
        }
    });

    table.shift.assign(1, 0);
    table.placed.assign(1, 0);
    for (const RewriteRegion& r : table.regions) {
        table.shift.push_back(table.shift.back() + r.new_length - (r.end - r.start));
        table.placed.push_back(table.placed.back() + r.written - (r.end - r.start));
    }
    return table;
}

/// Translates every pointer of every reachable node in `body`, reading the old values from the
/// model, so that a word is translated exactly once.
void translate_pointers(const O3D& model, const NodeSet& nodes, const ShiftTable& table, Bytes& body,
                        WorkShare* share) {
    const std::vector<std::int32_t>& sorted = nodes.sorted;
    // A chunk of nodes writes the body between its first node and the next chunk's; a word beyond
    // that (a node overlapping the next ones) is kept for afterwards. A word's new value depends only
    // on its position, so such words come out the same whoever writes them last, as long as words
    // never overlap in part: hence the nodes must be 4-aligned, and ascending for the ranges to hold.
    const bool spread =
        std::adjacent_find(sorted.begin(), sorted.end(), std::greater_equal<>()) == sorted.end() &&
        std::all_of(sorted.begin(), sorted.end(), [](std::int32_t n) { return n % 4 == 0; });
    const std::size_t count = sorted.size();
    const std::size_t chunks = spread ? chunk_count(share, count, 4096) : std::min<std::size_t>(count, 1);
    std::vector<std::vector<std::pair<std::int64_t, std::uint32_t>>> later(chunks);
    const auto body_size = static_cast<std::int64_t>(body.size());
    share_tasks(share, chunks, [&](std::size_t c) {
        const std::size_t first = chunk_begin(c, chunks, count), last = chunk_begin(c + 1, chunks, count);
        const std::int64_t low = c == 0 ? 0 : sorted[first];
        const std::int64_t high = c + 1 == chunks ? body_size : sorted[last];
        std::vector<PointerWord> words;
        for (std::size_t n = first; n < last; ++n) {
            const std::int64_t node = sorted[n];
            model.read_pointers(node, words);
            for (const PointerWord& w : words) {
                if (w.value == 0) continue;
                const std::int64_t pos = node + 4 * static_cast<std::int64_t>(w.index);
                const auto value = static_cast<std::uint32_t>(table.translate_offset(w.value));
                if (pos >= low && pos + 4 <= high) {
                    store_u32_at(body, pos, value);
                } else {
                    later[c].push_back({pos, value});
                }
            }
        }
    });
    for (const auto& words : later) {
        for (const auto& [pos, value] : words) store_u32_at(body, pos, value);
    }
}

/// What the records read besides the pieces, region by region as the splice meets them, and the
/// new lists' offsets stored over the replaced slots of each parent that is not a list (where the
/// parent still stands at its old offset in `body`).
void prepare_splice(const O3D& model, const Retess& retess, ShiftTable& table, Bytes& body) {
    std::int64_t copied = 0;
    for (std::size_t i = 0; i < table.regions.size(); ++i) {
        const RewriteRegion& region = table.regions[i];
        // Only a parent that nothing reachable points at can lie inside a list being rewritten.
        if (region.start < copied)
            throw Error(
                format_message("pointer into rewritten list at %lld", static_cast<long long>(region.start)));
        for (RegionSlot& slot : table.slots_of(region)) {
            const PolyRef& ref = retess.polys[slot.ref];
            slot.attr1 = model.word_at(ref.polygon, 1);
            if (slot.flavor == 2) slot.attr2 = model.word_at(ref.polygon, 2);
            if (slot.wrapped) {
                slot.wrap1 = model.word_at(ref.node, 1);
                slot.wrap2 = model.word_at(ref.node, 2);
            }
        }
        if (!region.is_list) {
            std::int64_t p = region.start + table.shift[i] + region.inserted;
            for (const RegionSlot& slot : table.slots_of(region)) {
                // A word in front of the parent would have been copied out already: it never shows.
                if (slot.index >= 0)
                    store_u32_at(body, region.start + 4 * slot.index, static_cast<std::uint32_t>(p));
                p += 8 + 4 * piece_count(retess, table.slots[slot.source]);
            }
        }
        copied = region.end;
    }
}

/// Writes the vertex, polygon and wrapper records of one slot's pieces at new-body offset p, and
/// appends the pointers that stand for the pieces.
void write_pieces(const PolyRef& ref, const RegionSlot& slot, Cursor& out, std::int64_t& p,
                  std::vector<std::int64_t>& pointers) {
    for (const NewPolygon& piece : ref.pieces) {
        const std::int64_t first_vertex = p;
        for (const NewVertex& v : piece) {
            out.u32(0);
            out.i32(v.x);
            out.i32(v.y);
            out.i32(v.z);
            out.i16(v.u);
            out.i16(v.v);
            p += 20;
        }
        const std::int64_t q = p;
        out.u32(kFlavorBit | static_cast<std::uint32_t>(slot.flavor));
        out.u32(slot.attr1);
        if (slot.flavor == 2) out.u32(slot.attr2);
        out.i32(static_cast<std::int64_t>(piece.size()) - 1);
        for (std::size_t j = 0; j < piece.size(); ++j)
            out.i32(first_vertex + 20 * static_cast<std::int64_t>(j));
        p += (slot.flavor == 2 ? 16 : 12) + 4 * static_cast<std::int64_t>(piece.size());
        if (slot.wrapped) {
            out.u32(kFlavorBit | 4u);
            out.u32(slot.wrap1);
            out.u32(slot.wrap2);
            out.i32(q);
            pointers.push_back(p);
            p += 16;
        } else {
            pointers.push_back(q);
        }
    }
}

/// Per-thread buffers of write_region.
struct RegionScratch {
    std::vector<std::int64_t> pointers;    // of all pieces of the region, slot after slot
    std::vector<std::size_t> first;        // per slot, where its pointers begin; one more at the end
    std::vector<std::int64_t> entry_slot;  // per list entry, the last slot that replaces it, or -1
};

/// The bytes that take the place of region i, at new-body offset start + shift[i].
void write_region(const Retess& retess, const ShiftTable& table, std::size_t i, const Bytes& body, Cursor out,
                  RegionScratch& scratch) {
    const RewriteRegion& region = table.regions[i];
    const std::span<const RegionSlot> slots = table.slots_of(region);
    std::int64_t p = region.start + table.shift[i];
    scratch.pointers.clear();
    scratch.first.clear();
    for (const RegionSlot& slot : slots) {
        scratch.first.push_back(scratch.pointers.size());
        write_pieces(retess.polys[slot.ref], slot, out, p, scratch.pointers);
    }
    scratch.first.push_back(scratch.pointers.size());
    const auto pointers_of = [&](std::size_t j) {
        return std::span<const std::int64_t>(scratch.pointers.data() + scratch.first[j],
                                             scratch.first[j + 1] - scratch.first[j]);
    };

    if (region.is_list) {
        const std::int64_t k = (region.end - region.start - 8) / 4;
        scratch.entry_slot.assign(static_cast<std::size_t>(k), -1);
        for (std::size_t j = 0; j < slots.size(); ++j) {
            if (slots[j].index >= 2 && slots[j].index < 2 + k)
                scratch.entry_slot[static_cast<std::size_t>(slots[j].index - 2)] =
                    static_cast<std::int64_t>(j);
        }
        Cursor count = out;
        out.at += 8;
        std::int64_t entries = 0;
        for (std::int64_t j = 0; j < k; ++j) {
            const std::int64_t slot = scratch.entry_slot[static_cast<std::size_t>(j)];
            if (slot >= 0) {
                for (std::int64_t e : pointers_of(static_cast<std::size_t>(slot))) out.i32(e);
                entries += static_cast<std::int64_t>(pointers_of(static_cast<std::size_t>(slot)).size());
            } else {
                out.u32(read_u32_at(body, region.start + 4 * (j + 2)));
                ++entries;
            }
        }
        count.u32(kFlavorBit | 11u);
        count.i32(entries);
    } else {
        for (const RegionSlot& slot : slots) {
            const std::span<const std::int64_t> pointers = pointers_of(slot.source - region.first_slot);
            out.u32(kFlavorBit | 11u);
            out.i32(static_cast<std::int64_t>(pointers.size()));
            for (std::int64_t e : pointers) out.i32(e);
        }
    }
}

/// Fills the new body: the untouched bytes between regions and each region's new bytes, at the
/// positions the plan gives them, a chunk of regions at a time.
void splice(const Retess& retess, const ShiftTable& table, const Bytes& body, std::uint8_t* new_body,
            WorkShare* share) {
    const std::size_t count = table.regions.size();
    const std::size_t chunks = chunk_count(share, count, 64);
    const auto gap = [&](std::int64_t from, std::int64_t to, std::int64_t placed) {
        Cursor out{new_body + from + placed};
        out.copy(body.data() + from, to - from);
    };
    share_tasks(share, chunks, [&](std::size_t c) {
        RegionScratch scratch;
        for (std::size_t i = chunk_begin(c, chunks, count); i < chunk_begin(c + 1, chunks, count); ++i) {
            const RewriteRegion& region = table.regions[i];
            gap(i == 0 ? 0 : table.regions[i - 1].end, region.start, table.placed[i]);
            write_region(retess, table, i, body, Cursor{new_body + region.start + table.placed[i]}, scratch);
        }
    });
    gap(count == 0 ? 0 : table.regions.back().end, static_cast<std::int64_t>(body.size()),
        table.placed.back());
}

}  // namespace

Bytes build_3do(const O3D& model, const Retess& retess, WorkShare* share) {
    const auto header = static_cast<std::ptrdiff_t>(model.header_size);
    Bytes body(model.bytes.begin() + header, model.bytes.end());

    ShiftTable table = plan_regions(model, retess, share);
    translate_pointers(model, retess.nodes, table, body, share);
    prepare_splice(model, retess, table, body);

    Bytes out(
        static_cast<std::size_t>(header + static_cast<std::int64_t>(body.size()) + table.placed.back()));
    std::copy(model.bytes.begin(), model.bytes.begin() + header, out.begin());
    splice(retess, table, body, out.data() + header, share);

    store_u32_at(out, 0, static_cast<std::uint32_t>(static_cast<std::int64_t>(out.size()) - header));
    store_u32_at(out, 4, static_cast<std::uint32_t>(table.translate_offset(model.root)));
    return out;
}

std::uint32_t count_bad_offsets(const Bytes& file_bytes) {
    return count_bad_offsets(O3D(file_bytes));
}

std::uint32_t count_bad_offsets(const O3D& model) {
    NodeSet nodes;
    model.collect_nodes(nodes);
    std::uint32_t bad = 0;
    std::vector<PointerWord> words;
    for (std::int32_t node : nodes) {
        model.read_pointers(node, words);
        for (const PointerWord& w : words) {
            if (w.value != 0 && (w.value < 0 || w.value >= model.body_size)) ++bad;
        }
    }
    return bad;
}

}  // namespace lapsmith
