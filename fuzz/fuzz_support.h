#pragma once
// What the fuzz targets share: a fixed synthesized track, and the rebuild taken through in memory.

#include <filesystem>
#include <string>

#include "files/bytes.h"
#include "surface/trk.h"

namespace lapsmith::fuzz {

/// A short synthesized track, made once per process.
const TRK& fixed_trk();
const Bytes& fixed_trk_bytes();
const Bytes& fixed_model();

/// Evaluates the surface at a spread of points and computes its stations; Error is expected.
void exercise_surface(const TRK& trk);

/// Measure, retessellate, build, verify and re-measure; every Error is an accepted answer, and a
/// rebuilt file that does not verify is a fault (abort).
void rebuild_in_memory(const TRK& trk, const Bytes& model_bytes);

/// A per-process file path in the temporary folder.
std::filesystem::path scratch_file(const std::string& name);

}  // namespace lapsmith::fuzz
