#pragma once
// What the fuzz targets share: a fixed synthesized track, and the rebuild taken through in memory.

#include <filesystem>
#include <string>

#include "files/bytes.h"
#include "files/o3d.h"
#include "surface/inverse.h"
#include "surface/trk.h"

namespace lapsmith::fuzz {

/// A short synthesized track, made once per process.
const TRK& fixed_trk();
const Bytes& fixed_trk_bytes();
const Bytes& fixed_model();
/// fixed_model() parsed, once per process. An O3D does not change after it is built, so every input
/// may read the same one.
const O3D& fixed_o3d();
/// The Inverse of fixed_trk(), built once per process and never looked up: copy it for each input
/// (see the definition for why a copy and not the object itself).
const Inverse& fixed_inverse();

/// Evaluates the surface at a spread of points and computes its stations; Error is expected.
void exercise_surface(const TRK& trk);

/// Measure, retessellate, build, verify and re-measure, each measurement with its own copy of
/// `unused` (an Inverse of trk that was never looked up), as a track job does with a fresh one; every
/// Error is an accepted answer, and a rebuilt file that does not verify is a fault (abort).
void rebuild_in_memory(const TRK& trk, const O3D& model, const Inverse& unused);

/// A per-process file path in the temporary folder.
std::filesystem::path scratch_file(const std::string& name);

}  // namespace lapsmith::fuzz
