#include "retessellation/texmap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace lapsmith {

Eigen3 jacobi_eigen3(Mat3 a) {
    Mat3 e{};
    for (int i = 0; i < 3; ++i) e[i][i] = 1;
    constexpr int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (int sweep = 0; sweep < 50; ++sweep) {
        if (std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]) == 0) break;
        for (const auto& pq : pairs) {
            const int p = pq[0], q = pq[1];
            if (a[p][q] == 0) continue;
            const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
            const double sign = theta >= 0 ? 1.0 : -1.0;
            const double t = sign / (std::fabs(theta) + std::sqrt(theta * theta + 1));
            const double co = 1 / std::sqrt(t * t + 1);
            const double si = t * co;
            // A <- J^T A J and E <- E J, touching only rows and columns p and q; apq becomes zero by
            // construction, so it is set so rather than left at its rounding residue, which would keep
            // the exact stop rule from ever firing.
            for (int k = 0; k < 3; ++k) {
                const double akp = a[k][p], akq = a[k][q];
                a[k][p] = co * akp - si * akq;
                a[k][q] = si * akp + co * akq;
            }
            for (int k = 0; k < 3; ++k) {
                const double apk = a[p][k], aqk = a[q][k];
                a[p][k] = co * apk - si * aqk;
                a[q][k] = si * apk + co * aqk;
            }
            a[p][q] = a[q][p] = 0;
            for (int k = 0; k < 3; ++k) {
                const double ekp = e[k][p], ekq = e[k][q];
                e[k][p] = co * ekp - si * ekq;
                e[k][q] = si * ekp + co * ekq;
            }
        }
    }
    return {{a[0][0], a[1][1], a[2][2]}, e};
}

TexMap fit_tex_map(const std::vector<Vec3>& positions, const std::vector<TexCoord>& uv) {
    TexMap map;
    const std::size_t n = std::min(positions.size(), uv.size());
    if (n == 0) return map;
    for (std::size_t i = 0; i < n; ++i) {
        map.center.x += positions[i].x;
        map.center.y += positions[i].y;
        map.center.z += positions[i].z;
        map.mean_uv.u += uv[i].u;
        map.mean_uv.v += uv[i].v;
    }
    const double count = static_cast<double>(n);
    map.center = {map.center.x / count, map.center.y / count, map.center.z / count};
    map.mean_uv = {map.mean_uv.u / count, map.mean_uv.v / count};

    // The offsets from the centre are computed where they are used rather than kept: the same
    // subtraction gives the same bits, and a map is fitted for every polygon rebuilt.
    const auto offset = [&](std::size_t i) {
        return Vec3{positions[i].x - map.center.x, positions[i].y - map.center.y,
                    positions[i].z - map.center.z};
    };
    Mat3 scatter{};
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3 qi = offset(i);
        const double c[3] = {qi.x, qi.y, qi.z};
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) scatter[r][k] += c[r] * c[k];
    }

    const Eigen3 eig = jacobi_eigen3(scatter);
    // Directions with a spread this far below the largest carry no information about the texture,
    // only noise; fitting along them would make the map explode off the polygon's plane.
    const double threshold = 1e-20 * std::max({eig.values[0], eig.values[1], eig.values[2], 0.0});
    for (int j = 0; j < 3; ++j) {
        const Vec3 e{eig.vectors[0][j], eig.vectors[1][j], eig.vectors[2][j]};
        double s = 0, su = 0, sv = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Vec3 qi = offset(i);
            const double d = qi.x * e.x + qi.y * e.y + qi.z * e.z;
            s += d * d;
            su += (uv[i].u - map.mean_uv.u) * d;
            sv += (uv[i].v - map.mean_uv.v) * d;
        }
        if (s > threshold && s > 0) map.axes.push_back({e.x, e.y, e.z, su / s, sv / s});
    }
    return map;
}

TexCoord evaluate_tex_map(const TexMap& map, const Vec3& p) {
    TexCoord r = map.mean_uv;
    const double qx = p.x - map.center.x, qy = p.y - map.center.y, qz = p.z - map.center.z;
    for (const TexAxis& a : map.axes) {
        const double d = qx * a.dx + qy * a.dy + qz * a.dz;
        r.u += d * a.du;
        r.v += d * a.dv;
    }
    return r;
}

}  // namespace lapsmith
