#pragma once
// The course of a synthesized track: its TRK (sections, surface lines and their height cubics) and
// which way each section turns.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "surface/trk.h"
#include "tools/support/synth.h"
#include "tools/support/synth_math.h"

namespace lapsmith::support {

struct SectionInfo {
    std::int32_t turn_sign = 0;  // +1 left, -1 right, 0 straight
    std::size_t segment = 0;     // the piece of the layout it was cut from
};

struct Course {
    TRK trk;
    std::vector<SectionInfo> info;  // one per section
    // Where the road comes back over or beside itself, the s at which each pass meets the others,
    // ascending; empty for layouts that never do.
    std::vector<double> meetings;
};

/// The passes of a lap of `length` whose passes meet at `meetings` (ascending): split halfway between
/// neighbouring meetings, each stretch starting at or after 0.
std::vector<LapStretch> passes_of(const std::vector<double>& meetings, double length);

/// Lays out o.layout in sections and fits the height cubics, whose hill phases come from rng. Throws
/// std::invalid_argument for a lap that does not fit the TRK's fields.
Course make_course(const SynthOptions& o, Rng& rng);

}  // namespace lapsmith::support
