#pragma once
// An oracle for the 3DO writer that shares none of its code: it walks the old and the new model side
// by side from their roots.

#include <string>
#include <vector>

#include "files/o3d.h"
#include "retessellation/retess.h"

namespace lapsmith::support {

/// Checks that `rebuilt` is `old_model` with exactly the replaced slots of `retess` swapped for their
/// pieces: same header tables, every reachable untouched node with the same words (pointers leading
/// to the corresponding nodes, each old node to one new place), and every piece written with the old
/// polygon's flavor and attribute words, its own wrapper where the old slot had one, and its vertices
/// with u and v clamped to 16 bits. Returns one line per problem; empty when all is well.
std::vector<std::string> compare_rewrite(const O3D& old_model, const Retess& retess, const O3D& rebuilt);

}  // namespace lapsmith::support
