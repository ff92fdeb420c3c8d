#pragma once
// Least-squares affine texture maps over a polygon's principal axes.

#include <array>
#include <cstddef>
#include <vector>

#include "surface/geometry.h"

namespace lapsmith {

struct TexCoord {
    double u = 0, v = 0;
};

/// A unit direction and the change of u and v per track unit along it.
struct TexAxis {
    double dx = 0, dy = 0, dz = 0;
    double du = 0, dv = 0;
};

/// Up to three axes held in place, since a map is fitted for every polygon rebuilt.
struct TexAxes {
    std::array<TexAxis, 3> items{};
    std::size_t count = 0;

    void push_back(const TexAxis& axis) { items[count++] = axis; }
    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
    const TexAxis& operator[](std::size_t i) const { return items[i]; }
    const TexAxis* begin() const { return items.data(); }
    const TexAxis* end() const { return items.data() + count; }
};

struct TexMap {
    Vec3 center;
    TexCoord mean_uv;
    TexAxes axes;  // 0 to 3, orthogonal; directions without spread are left out
};

using Mat3 = std::array<std::array<double, 3>, 3>;  // [row][column]

struct Eigen3 {
    std::array<double, 3> values{};
    Mat3 vectors{};  // column j is the unit eigenvector of values[j]
};

/// Cyclic Jacobi on a symmetric matrix: at most 50 sweeps, stopping once the off-diagonal is exactly
/// zero. Eigenvalues come in the order the sweeps leave them.
Eigen3 jacobi_eigen3(Mat3 a);

/// Fits u and v over the positions (n >= 3 in use; any n is accepted, n = 0 gives an empty map).
/// positions and uv have the same length.
TexMap fit_tex_map(const std::vector<Vec3>& positions, const std::vector<TexCoord>& uv);

/// mean_uv plus, over the axes, the offset from center along the axis times (du, dv).
TexCoord evaluate_tex_map(const TexMap& map, const Vec3& p);

}  // namespace lapsmith
