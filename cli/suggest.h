#pragma once
// The nearest valid word for a slip on the command line.

#include <optional>
#include <string>
#include <vector>

namespace lapsmith::cli {

/// The candidate nearest to word, when one is close enough to be what was meant (at most two letters
/// added, dropped, changed or swapped, and fewer than half of the word).
std::optional<std::string> nearest(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace lapsmith::cli
