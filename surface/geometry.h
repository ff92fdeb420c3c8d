#pragma once
// A point or direction in track units, for the geometry of the surface and of the re-tessellation.

namespace lapsmith {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

}  // namespace lapsmith
