#pragma once
// Building a new 3DO from the old bytes and a filled Retess, and verifying any 3DO's pointers.

#include <cstdint>

#include "files/bytes.h"
#include "files/o3d.h"
#include "retessellation/retess.h"

namespace lapsmith {

class WorkShare;

/// The complete new file: old bytes with the replaced polygons spliced in and every reachable pointer
/// translated. Throws "pointer into rewritten list at %lld" and the 3DO errors. On a share the
/// regions and nodes are handled in chunks by the share's idle workers; the bytes, and the error
/// when it fails, are those of the one-thread build.
Bytes build_3do(const O3D& model, const Retess& retess, WorkShare* share = nullptr);

/// Reachable pointers that are negative or not below the body size. Throws when the model does not
/// walk.
std::uint32_t count_bad_offsets(const O3D& model);
/// The same for bytes, which must parse as a 3DO first.
std::uint32_t count_bad_offsets(const Bytes& file_bytes);

}  // namespace lapsmith
