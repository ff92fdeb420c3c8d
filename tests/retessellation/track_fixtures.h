#pragma once
// Small TRKs built in code for the re-tessellation tests.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "surface/trk.h"

namespace lapsmith::testing {

inline constexpr std::int32_t kUnit30 = 1 << 30;

/// A straight along +x with the lateral axis +y, cut into `sections` sections of section_length;
/// line g lies at y = lines[g]. The height is z = x / grade_along + y / grade_across (0: no slope),
/// so with grades that divide the section length the cubics have whole coefficients.
inline TRK straight_trk(const std::vector<std::int32_t>& lines, std::int32_t section_length,
                        std::int32_t sections, std::int32_t grade_along = 0, std::int32_t grade_across = 0) {
    TRK trk;
    trk.length = section_length * sections;
    trk.line_count = static_cast<std::int32_t>(lines.size());
    trk.section_count = sections;
    trk.lines = lines;
    for (std::int32_t k = 0; k < sections; ++k) {
        const std::int32_t start = k * section_length;
        TrkSection sec;
        sec.kind = 1;
        sec.start = start;
        sec.length = section_length;
        sec.ax = kUnit30;
        sec.by = kUnit30;
        sec.first_line = k * trk.line_count;
        trk.sections.push_back(sec);
        trk.starts.push_back(start);
        for (const std::int32_t w : lines) {
            TrkLine line;
            line.c0 = (grade_along ? start / grade_along : 0) + (grade_across ? w / grade_across : 0);
            line.c1 = grade_along ? section_length / grade_along : 0;
            line.px = start;
            line.py = w;
            trk.line_records.push_back(line);
        }
    }
    return trk;
}

/// A straight heading along (3, 4) / 5 with the lateral axis (-4, 3) / 5, flat at z = 0: the cut lines
/// are not parallel to an axis, so crossings are not exact.
inline TRK diagonal_trk(const std::vector<std::int32_t>& lines, std::int32_t section_length,
                        std::int32_t sections) {
    TRK trk = straight_trk(lines, section_length, sections);
    const double unit = kUnit30;
    for (TrkSection& sec : trk.sections) {
        sec.ax = static_cast<std::int32_t>(0.6 * unit);
        sec.ay = static_cast<std::int32_t>(0.8 * unit);
        sec.bx = static_cast<std::int32_t>(-0.8 * unit);
        sec.by = static_cast<std::int32_t>(0.6 * unit);
        for (std::size_t g = 0; g < lines.size(); ++g) {
            TrkLine& line = trk.line_records[static_cast<std::size_t>(sec.first_line) + g];
            line.px = static_cast<std::int32_t>(sec.start * 0.6 - lines[g] * 0.8);
            line.py = static_cast<std::int32_t>(sec.start * 0.8 + lines[g] * 0.6);
        }
    }
    return trk;
}

/// Adds `copies` more entries of section k (same start, same records): its station then appears
/// copies + 1 times in TRK::height_stations.
inline void repeat_section(TRK& trk, std::size_t k, std::int32_t copies) {
    const TrkSection sec = trk.sections[k];
    for (std::int32_t c = 0; c < copies; ++c) {
        trk.sections.insert(trk.sections.begin() + static_cast<std::ptrdiff_t>(k), sec);
        trk.starts.insert(trk.starts.begin() + static_cast<std::ptrdiff_t>(k), sec.start);
    }
    trk.section_count = static_cast<std::int32_t>(trk.sections.size());
}

}  // namespace lapsmith::testing
