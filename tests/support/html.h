#pragma once
// Just enough reading of the report's HTML and SVG for tests: the road paths of a map with their
// polygons, the rows of a stretch table, and counts of a text.

#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace lapsmith::report::html {

using Polygon = std::vector<std::pair<long long, long long>>;  // absolute SVG points

struct RoadPath {
    std::string colour;
    std::vector<Polygon> polygons;
};

inline std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// "M x y l dx dy dx dy ... z" repeated; numbers are separated by a space or start with a minus.
inline std::vector<Polygon> parse_path(const std::string& d) {
    std::vector<Polygon> polygons;
    std::vector<long long> numbers;
    char command = 0;
    auto flush = [&] {
        if (command == 'M' && numbers.size() >= 2) {
            polygons.push_back({{numbers[0], numbers[1]}});
        } else if (command == 'l' && !polygons.empty()) {
            for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
                const auto [x, y] = polygons.back().back();
                polygons.back().push_back({x + numbers[i], y + numbers[i + 1]});
            }
        }
        numbers.clear();
    };
    for (std::size_t i = 0; i < d.size();) {
        const char c = d[i];
        if (c == 'M' || c == 'l' || c == 'z') {
            flush();
            command = c;
            ++i;
        } else if (c == ' ') {
            ++i;
        } else {
            char* end = nullptr;
            numbers.push_back(std::strtoll(d.c_str() + i, &end, 10));
            i = static_cast<std::size_t>(end - d.c_str());
        }
    }
    flush();
    return polygons;
}

inline std::vector<RoadPath> road_paths(const std::string& page) {
    std::vector<RoadPath> paths;
    const std::string open = "<path class=\"road\" fill=\"";
    for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        const std::size_t colour = at + open.size();
        const std::size_t d = page.find("d=\"", colour) + 3;
        paths.push_back({page.substr(colour, 7), parse_path(page.substr(d, page.find('"', d) - d))});
    }
    return paths;
}

inline const RoadPath* path_of_colour(const std::vector<RoadPath>& paths, const std::string& colour) {
    for (const RoadPath& p : paths) {
        if (p.colour == colour) return &p;
    }
    return nullptr;
}

// The cells of the first table whose tag starts with `open`, as text, without the header.
inline std::vector<std::vector<std::string>> rows_of_table(const std::string& page, const std::string& open) {
    std::vector<std::vector<std::string>> rows;
    const std::size_t table = page.find(open);
    if (table == std::string::npos) return rows;
    const std::size_t end = page.find("</table>", table);
    for (std::size_t row = page.find("<tr", table); row < end; row = page.find("<tr", row + 1)) {
        std::vector<std::string> cells;
        const std::size_t row_end = page.find("</tr>", row);
        for (std::size_t cell = page.find("<td", row); cell < row_end; cell = page.find("<td", cell + 1)) {
            const std::size_t from = page.find('>', cell) + 1;
            cells.push_back(page.substr(from, page.find("</td>", from) - from));
        }
        if (!cells.empty()) rows.push_back(std::move(cells));  // the heading's row has none
    }
    return rows;
}

// The cells of the stretch table of one model ("before" or "after"), as text, without the header.
inline std::vector<std::vector<std::string>> table_rows(const std::string& page, const std::string& model) {
    return rows_of_table(page, "<table class=\"stretches\" data-model=\"" + model + "\"");
}

}  // namespace lapsmith::report::html
