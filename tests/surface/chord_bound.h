#pragma once
// How far a road mesh built on the surface may measure from it: a bound from the mesh spacing.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "surface/trk.h"

namespace lapsmith::testing {

// Largest |c3 t^3 + c2 t^2 + c1 t + c0| for t in [0, 1]: at an end or where the derivative vanishes.
inline double max_abs_cubic(double c3, double c2, double c1, double c0) {
    const auto at = [&](double t) { return std::fabs(((c3 * t + c2) * t + c1) * t + c0); };
    double m = std::max(at(0), at(1));
    const double a = 3 * c3, b = 2 * c2, c = c1;  // derivative a t^2 + b t + c
    if (a == 0) {
        if (b != 0 && -c / b > 0 && -c / b < 1) m = std::max(m, at(-c / b));
    } else if (b * b - 4 * a * c >= 0) {
        const double root = std::sqrt(b * b - 4 * a * c);
        for (const double t : {(-b - root) / (2 * a), (-b + root) / (2 * a)}) {
            if (t > 0 && t < 1) m = std::max(m, at(t));
        }
    }
    return m;
}

// Largest slope along s (per unit s) of the cubic of a line record over a section.
inline double max_slope(double c3, double c2, double c1, double len) {
    // The derivative 3 c3 t^2 + 2 c2 t + c1 is a quadratic: its largest magnitude is at an end or
    // at its vertex.
    const auto at = [&](double t) { return std::fabs((3 * c3 * t + 2 * c2) * t + c1); };
    double m = std::max(at(0), at(1));
    if (c3 != 0) {
        const double t = -c2 / (3 * c3);
        if (t > 0 && t < 1) m = std::max(m, at(t));
    }
    return m / len;
}

// How far, in inches, a road mesh of the surface, its rows at most `step` apart
// along the track and its columns within the line gaps, may measure from the surface it was built on.
// A lattice point of a fan triangle is the barycentric blend of three surface points, with offsets
// (ds, dw) from its own (s, w) spanning at most one row (step) and one line gap; for such a blend
// sum(l_i ds_i^2) <= step^2 / 4 and sum(l_i |ds_i dw_i|) <= step gap / 4. Taylor's remainder then
// bounds (a) the interpolation error of z, whose second derivatives are z_ss and the mixed z_sw (z is
// linear in w between lines), and (b) how far the blended ground position lies from the image of
// its (s, w) on an arc: radially r turn^2 step^2 / 8, along the track turn step gap / 4. Add the
// rounding of the vertices (x, y and z) and of the query to whole units and Newton's residual, and
// turn ground distances into height through the surface's slopes. Maxima over the whole track.
inline double chord_bound(const TRK& trk, double step) {
    const double h = step;
    double z_ss = 0, z_sw = 0, slope_s = 0, slope_w = 0, gap_max = 0;
    double radial = 0, along = 0, s_per_unit = 1;
    for (const TrkSection& sec : trk.sections) {
        const double len = sec.length;
        const std::size_t first = static_cast<std::size_t>(sec.first_line);
        double r_min = 1e300, r_max = 0;
        for (std::size_t g = 0; g < trk.lines.size(); ++g) {
            const TrkLine& a = trk.line_records[first + g];
            z_ss = std::max({z_ss, std::fabs(2.0 * a.c2) / (len * len),
                             std::fabs(6.0 * a.c3 + 2.0 * a.c2) / (len * len)});
            slope_s = std::max(slope_s, max_slope(a.c3, a.c2, a.c1, len));
            r_min = std::min(r_min, std::fabs(a.px));
            r_max = std::max(r_max, std::fabs(a.px));
            if (g + 1 == trk.lines.size()) continue;
            const TrkLine& b = trk.line_records[first + g + 1];
            const double gap = trk.lines[g + 1] - trk.lines[g];
            const double d3 = double(b.c3) - a.c3, d2 = double(b.c2) - a.c2;
            const double d1 = double(b.c1) - a.c1, d0 = double(b.c0) - a.c0;
            z_sw = std::max(z_sw, max_slope(d3, d2, d1, len) / gap);
            slope_w = std::max(slope_w, max_abs_cubic(d3, d2, d1, d0) / gap);
            gap_max = std::max(gap_max, gap);
        }
        if (sec.kind != 1) {
            const double turn =
                std::fabs(2.0 * sec.bx) / 4294967296.0 * 2 * std::numbers::pi / len;  // rad per unit s
            radial = std::max(radial, r_max * turn * turn * h * h / 8);
            along = std::max(along, turn * h * gap_max / 4);
            s_per_unit = std::max(s_per_unit, 1 / (r_min * turn));
        }
    }
    const double interpolation = (z_ss * h * h + 2 * z_sw * h * gap_max) / 8;
    const double rounding = 2 * std::sqrt(0.5) + 0.5;  // vertex, query, Newton's residual
    const double ground = slope_w * (radial + rounding) + slope_s * s_per_unit * (along + rounding);
    const double vertex_z = 0.5;
    return (interpolation + ground + vertex_z) / 500;
}

}  // namespace lapsmith::testing
