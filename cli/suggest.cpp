/*
 * Measures the edit distance from a word to each candidate, keeps the smallest, and only then
 * decides whether it is near enough to offer.
 */
#include "cli/suggest.h"

#include <algorithm>
#include <limits>

namespace lapsmith::cli {

namespace {

// Letters added, dropped or changed, and neighbours swapped, each counting one.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i letters of a and the first j of b.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> nearest(const std::string& word, const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    std::size_t best_distance = std::numeric_limits<std::size_t>::max();
    for (const std::string& candidate : candidates) {
        const std::size_t distance = edit_distance(word, candidate);
        // Strictly less, so the earlier of two equally near candidates wins.
        if (distance < best_distance) {
            best_distance = distance;
            best = candidate;
        }
    }
    // Distance 0 is no slip. Two changes need at least five letters: with four, 2 * 2 >= 4
    // refuses.
    if (!best || best_distance == 0 || best_distance > 2 || 2 * best_distance >= word.size())
        return std::nullopt;
    return best;
}

}  // namespace lapsmith::cli
