#include "report/pages.h"

#include <cmath>
#include <cstdint>

#include "files/bytes.h"
#include "files/text.h"
#include "report/scale.h"
#include "report/svg.h"

namespace lapsmith::report {

namespace {

constexpr const char* kStyle =
    "body{font:15px/1.45 system-ui,-apple-system,'Segoe UI',sans-serif;color:#222;margin:0 auto;"
    "max-width:1280px;padding:12px 16px}"
    "h1{font-size:1.5em;margin:.3em 0}h2{font-size:1.15em;margin:1.2em 0 .4em}"
    ".path{color:#666;word-break:break-all;margin:0}"
    ".wide{overflow-x:auto}table{border-collapse:collapse;margin:.3em 0}"
    "th,td{padding:3px 8px;border-bottom:1px solid #ddd;text-align:right;white-space:nowrap}"
    "th:first-child,td:first-child,td.text{text-align:left}td.text{white-space:normal;min-width:12em}"
    ".maps{display:flex;flex-wrap:wrap;gap:12px}.maps figure{flex:1 1 420px;min-width:0;margin:0}"
    "figcaption{font-weight:600}svg{display:block;width:100%;height:auto}"
    "svg.legend{max-width:700px}svg.histogram{max-width:800px}svg.thumb{width:150px}"
    ".failed{color:#b2182b}.note{color:#555}";

std::string head(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
           "<title>" +
           html_escape(title) + "</title><style>" + kStyle + "</style></head>\n<body>\n";
}

std::string share(double value) {
    return format_message("%.1f%%", 100 * value);
}

std::string compact(const std::optional<DeviationStats>& stats) {
    if (!stats) return "";
    return format_message("%.2f / %.2f / %.2f", stats->median, stats->p90, stats->max);
}

std::string stats_cells(const std::optional<DeviationStats>& stats, const std::optional<RoadSummary>& road) {
    if (!stats) return "<td></td><td></td><td></td><td></td>";
    return format_message("<td>%.2f</td><td>%.2f</td><td>%.2f</td>", stats->median, stats->p90, stats->max) +
           "<td>" + (road ? share(road->within_tol) : std::string()) + "</td>";
}

std::string figures_table(const JobResult& result) {
    std::string out =
        "<div class=\"wide\"><table class=\"figures\"><tr><th>model</th><th>median</th><th>p90</th><th>max "
        "(in)</th><th>within tolerance</th></tr>\n";
    out += "<tr><td>before</td>" + stats_cells(result.before_stats, result.before_road) + "</tr>\n";
    if (result.after_stats)
        out += "<tr><td>after</td>" + stats_cells(result.after_stats, result.after_road) + "</tr>\n";
    return out + "</table></div>\n";
}

std::string stretch_table(const RoadSummary& road, const char* model) {
    if (road.stretches.empty()) {
        return format_message(
            "<p class=\"note\">No stretch of the %s model is off by more than %.2f in.</p>\n", model,
            road.tol);
    }
    std::string out = std::string("<div class=\"wide\"><table class=\"stretches\" data-model=\"") + model +
                      "\"><tr><th>#</th><th>from (ft)</th><th>to (ft)</th><th>from (m)</th><th>to (m)</th>"
                      "<th>across (ft)</th><th>sign</th><th>worst (in)</th><th>at (ft)</th><th>p90 (in)</th>"
                      "<th>within tolerance</th><th>polygons</th><th>excess (in)</th></tr>\n";
    int rank = 0;
    for (const Stretch& st : road.stretches) {
        out += "<tr><td>" + std::to_string(++rank) + "</td><td>" + feet_text(st.from_s) + "</td><td>" +
               feet_text(st.to_s) + "</td>";
        out += format_message("<td>%.0f</td><td>%.0f</td>", units_to_metres(st.from_s),
                              units_to_metres(st.to_s));
        out += format_message("<td>%.0f to %.0f</td>", units_to_feet(st.min_w), units_to_feet(st.max_w));
        out += std::string("<td class=\"text\">") + lean_name(st.lean) + "</td>";
        out += format_message("<td>%+.2f</td>", st.worst) + "<td>" + feet_text(st.worst_s) + "</td>";
        out += format_message("<td>%.2f</td>", st.p90) + "<td>" + share(st.within_tol) + "</td>";
        out += format_message("<td>%d</td><td>%.1f</td></tr>\n", static_cast<int>(st.polygons), st.excess);
    }
    return out + "</table></div>\n";
}

// Where settling moved the road before the rebuild, in lap order, as the maps mark it.
std::string settled_table(const SettleSummary& settle, const TRK& trk) {
    std::string out =
        "<p class=\"note\">Before the rebuild, the road modelled 0.50 in or more off the surface, up to "
        "the reach, was put on the surface, and what stands on that road (walls, kerbs, barriers, decals) "
        "moved with it. The dashed green bands marked \u201csettled\u201d on the maps show where.</p>\n"
        "<div class=\"wide\"><table class=\"settled\"><tr><th>#</th><th>from (ft)</th><th>to (ft)</th>"
        "<th>from (m)</th><th>to (m)</th><th>length (ft)</th></tr>\n";
    int rank = 0;
    for (const auto& [from, to] : settle.moved_spans) {
        const double length = to >= from ? to - from : to + trk.length - from;
        out += "<tr><td>" + std::to_string(++rank) + "</td><td>" + feet_text(from) + "</td><td>" +
               feet_text(to) + "</td>";
        out += format_message("<td>%.0f</td><td>%.0f</td>", units_to_metres(from), units_to_metres(to));
        out += "<td>" + feet_text(length) + "</td></tr>\n";
    }
    return out + "</table></div>\n";
}

// The lines of the log that tell how the lookups chose among the levels where the road passes over
// itself, each measurement's on its own line; nothing for a track without crossings.
std::string crossing_lines(const JobResult& result, bool rebuilt) {
    std::string out;
    const auto line = [&out](const char* model, const std::optional<LevelCounts>& levels) {
        if (!levels) return;
        out += "<p class=\"crossing\" style=\"color:" + std::string(kCrossingColour) + "\">" + model +
               html_escape(levels_text(*levels)) + "</p>\n";
    };
    line(rebuilt ? "before: " : "", result.levels);
    if (rebuilt) line("after: ", result.after_levels);
    return out;
}

std::string track_title(const JobResult& result) {
    const std::string name = utf8_path(result.path.filename());
    return name.empty() ? utf8_path(result.path) : name;
}

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// tail ends each row: the comma and the error field.
void csv_rows(std::string& out, const std::string& lead, const char* model, const RoadSummary& road,
              const std::string& tail) {
    if (road.stretches.empty()) {
        out += lead + "," + model + ",,,,,,," + tail + "\n";
        return;
    }
    int rank = 0;
    for (const Stretch& st : road.stretches) {
        out += lead + "," + model + "," + std::to_string(++rank) +
               format_message(",%.1f,%.1f,%s,%.3f,%.3f,%.4f", units_to_feet(st.from_s),
                              units_to_feet(st.to_s), lean_name(st.lean), st.worst, st.p90, st.within_tol) +
               tail + "\n";
    }
}

}  // namespace

std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string utf8_path(const std::filesystem::path& path) {
    return narrow(path);
}

std::string page_file_name(const std::filesystem::path& track_path) {
    std::string name = utf8_path(track_path.filename());
    std::string safe;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.';
        safe += plain ? c : '_';
    }
    if (safe.size() > 60) safe.resize(60);
    if (safe.empty()) safe = "track";
    return safe + format_message("-%08llx.html", static_cast<unsigned long long>(
                                                     fnv1a(utf8_path(track_path)) & 0xffffffffull));
}

std::string track_page(const TrackFigures& figures) {
    const JobResult& result = figures.result;
    const double tol = result.before_road ? result.before_road->tol : 0.25;
    const ColourScale scale = scale_for(figures.before, tol);
    const MapFrame frame = frame_for({&figures.before, figures.after});
    const RoadSummary none;
    const RoadSummary& before_road = result.before_road ? *result.before_road : none;
    const std::string title = track_title(result);

    std::string out = head(title + " - Lapsmith report");
    out += "<h1>" + html_escape(title) + "</h1>\n<p class=\"path\">" + html_escape(utf8_path(result.path)) +
           "</p>\n";
    out += "<p>" + html_escape(result.status) + "</p>\n" + figures_table(result);
    if (!result.settled.empty())
        out += "<p class=\"settled\">settled: " + html_escape(result.settled) + "</p>\n";
    const LapRanges settled = result.settle ? result.settle->moved_spans : LapRanges{};
    // Both measurements share one Inverse, so the crossings lie in the same places on both maps.
    const std::vector<CrossingPlace> crossings =
        result.levels ? result.levels->places : std::vector<CrossingPlace>{};
    out += "<h2>Map</h2>\n<div class=\"maps\">";
    out += "<figure><figcaption>" + std::string(figures.after ? "before" : "the model") + "</figcaption>" +
           road_map_svg(figures.before, figures.trk, before_road, scale, frame, "map of the road before",
                        settled, crossings) +
           "</figure>";
    if (figures.after) {
        const RoadSummary& after_road = result.after_road ? *result.after_road : none;
        out += "<figure><figcaption>after</figcaption>" +
               road_map_svg(*figures.after, figures.trk, after_road, scale, frame, "map of the road after",
                            settled, crossings) +
               "</figure>";
    }
    out += "</div>\n" + legend_svg(scale) + "\n";
    out += crossing_lines(result, figures.after != nullptr);
    out +=
        "<p class=\"note\">Each polygon of the textured asphalt is coloured by its figure: how far its worst "
        "sample point lies above (red: cars sink into the drawn road) or below (blue: cars float) the "
        "driving surface. The line across the road is the start, the arrow the direction of travel; the "
        "numbers mark the stretches below at their worst points.</p>\n";
    if (!settled.empty()) out += "<h2>Settled</h2>\n" + settled_table(*result.settle, figures.trk);
    out += "<h2>Worst stretches" + std::string(figures.after ? " before" : "") + "</h2>\n" +
           stretch_table(before_road, "before");
    if (figures.after && result.after_road) {
        out += "<h2>Worst stretches after</h2>\n" + stretch_table(*result.after_road, "after");
    }
    out += "<h2>Histogram</h2>\n" + histogram_svg(figures.before, figures.after, scale);
    out += "\n</body></html>\n";
    return out;
}

std::string index_page(const RunOverview& run) {
    std::string out = head("Lapsmith report");
    out += "<h1>Lapsmith " + html_escape(run.mode) + "</h1>\n<p class=\"path\">" + html_escape(run.input) +
           "</p>\n";
    if (!run.summary.empty()) out += "<p>" + html_escape(run.summary) + "</p>\n";
    if (!run.run_error.empty()) out += "<p class=\"failed\">ERROR: " + html_escape(run.run_error) + "</p>\n";
    out +=
        "<div class=\"wide\"><table class=\"tracks\"><tr><th>track</th><th>map</th><th>status</th>"
        "<th>before, in<br>median / p90 / max</th><th>after, in<br>median / p90 / max</th>"
        "<th>within tolerance</th></tr>\n";
    for (const IndexRow& row : run.rows) {
        const JobResult* r = row.result;
        const std::string name = html_escape(row.name);
        out += "<tr><td>" +
               (row.page.empty() ? name : "<a href=\"" + html_escape(row.page) + "\">" + name + "</a>") +
               "</td>";
        out += "<td>" + row.thumbnail + "</td>";
        if (!r) {
            out += "<td class=\"text\">waiting</td><td></td><td></td><td></td></tr>\n";
            continue;
        }
        const bool failed = r->status == "FAILED";
        out += std::string("<td class=\"text") + (failed ? " failed" : "") + "\">" + html_escape(r->status);
        if (!r->error.empty()) out += "<br>" + html_escape(r->error);
        out += "</td><td>" + compact(r->before_stats) + "</td><td>" + compact(r->after_stats) + "</td><td>";
        if (r->before_road) out += share(r->before_road->within_tol);
        if (r->after_road) out += " \u2192 " + share(r->after_road->within_tol);
        out += "</td></tr>\n";
    }
    out += "</table></div>\n</body></html>\n";
    return out;
}

std::string stretches_csv(const RunOverview& run) {
    std::string out = "track,status,outcome,model,rank,from_ft,to_ft,sign,worst_in,p90_in,within_tol,error\n";
    for (const IndexRow& row : run.rows) {
        const std::string status = row.result ? row.result->status : "waiting";
        const std::string lead = csv_field(row.name) + "," + csv_field(status) + "," +
                                 outcome_name(row.result ? row.result->outcome : TrackOutcome::waiting);
        std::string tail = ",";
        if (row.result) tail += csv_field(row.result->error);
        if (!row.result || !row.result->before_road) {
            out += lead + ",,,,,,,," + tail + "\n";
            continue;
        }
        csv_rows(out, lead, "before", *row.result->before_road, tail);
        if (row.result->after_road) csv_rows(out, lead, "after", *row.result->after_road, tail);
    }
    return out;
}

}  // namespace lapsmith::report
