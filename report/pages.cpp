/*
 * Turns a run's results into HTML pages and CSV text, returned as strings. track_page writes one
 * track's figures, maps, stretches and histogram; index_page lists the run's tracks worst first
 * with a script that re-sorts them; stretches_csv writes the stretches as data. The pages are
 * assembled in order from small builders that append markup, with column lists supplying headings,
 * cell labels and alignment. Text from the run goes through html_escape on its way into a page,
 * while ready markup such as maps and thumbnails is inserted as it stands. The style and the
 * script depend on the class names and data attributes that the builders write, so these have to
 * change together.
 */
#include "report/pages.h"

#include <cmath>
#include <cstdint>

#include "files/bytes.h"
#include "files/text.h"
#include "report/scale.h"
#include "report/svg.h"

namespace lapsmith::report {

namespace {

// The rules are matched by class names written further down (figures and stretches tables, the
// tracks table, pair, legend-like drawings), so renaming a class in a builder silently loses its
// styling. The narrow-screen rules also rely on the data-label attribute that cell writes, because
// the table headings are hidden there.
constexpr const char* kStyle =
    "body{font:15px/1.45 system-ui,-apple-system,'Segoe UI',sans-serif;color:#222;margin:0 auto;"
    "max-width:1280px;padding:12px 16px}"
    "h1{font-size:1.5em;margin:.3em 0}h2{font-size:1.15em;margin:1.2em 0 .4em}"
    ".path{color:#666;word-break:break-all;margin:0}"
    ".wide{overflow-x:auto}table{border-collapse:collapse;margin:.3em 0}"
    "th,td{padding:3px 8px;border-bottom:1px solid #ddd;text-align:right;vertical-align:top}"
    "td{white-space:nowrap}th{vertical-align:bottom}.text,.phrase{text-align:left}"
    "td.text{white-space:normal;min-width:12em}"
    "th[title]{text-decoration:underline dotted;text-underline-offset:3px;cursor:help}"
    "th button{font:inherit;color:inherit;text-align:inherit;text-decoration:inherit;background:none;"
    "border:0;padding:0;cursor:pointer}"
    "th[aria-sort=ascending] button::after{content:' \\25b2'}"
    "th[aria-sort=descending] button::after{content:' \\25bc'}"
    ".maps{display:flex;flex-wrap:wrap;gap:12px}.maps figure{flex:1 1 420px;min-width:0;margin:0}"
    "figcaption{font-weight:600}svg{display:block;width:100%;height:auto}"
    "svg.legend{max-width:720px}svg.histogram{max-width:800px}svg.thumb{width:150px;margin-top:4px}"
    "svg.map .mark{font:50px sans-serif;fill:#333}svg.map .stretch text{font:bold 50px sans-serif;fill:#000}"
    ".pair svg.map .mark{font-size:80px}.pair svg.map g text{font-size:96px}"
    ".pair svg.map .stretch text{font-size:72px}.pair svg.map .stretch circle{r:62px}"
    "svg.legend text{font:14px sans-serif;fill:#333}svg.histogram text{font:12px sans-serif;fill:#333}"
    ".failed{color:#b2182b}.note{color:#555}.error{color:#b2182b}"
    "dl.record{display:flex;flex-wrap:wrap;gap:2px 20px;margin:.5em 0}dl.record div{display:flex;gap:6px}"
    "dl.record dt{color:#666}dl.record dd{margin:0}"
    "details.howto{margin:.6em 0;max-width:860px}details.howto summary{cursor:pointer;font-weight:600}"
    "details.howto dt{font-weight:600;margin-top:.4em}details.howto dd{margin-left:1.2em}"
    ".key{display:inline-block;width:.8em;height:.8em;vertical-align:-1px;border:1px solid #333}"
    // Where the drawings are shown smaller (two maps side by side, a narrow screen), their texts are
    // drawn larger in the drawings' units, so that they keep about their size on the screen.
    // Below 900 px the maps stand one under the other, a pair like a single one. (The labels of
    // settled road and crossings are the texts of the maps' other groups.)
    "@media (max-width:900px){.maps svg.map .mark{font-size:84px}.maps svg.map g text{font-size:96px}"
    ".maps svg.map .stretch text{font-size:72px}.maps svg.map .stretch circle{r:62px}}"
    "@media (max-width:600px){body{padding:8px 10px}.maps svg.map .mark{font-size:130px}"
    ".maps svg.map g text{font-size:140px}.maps svg.map .stretch text{font-size:100px}"
    ".maps svg.map .stretch circle{r:84px}"
    "svg.legend text{font-size:22px}svg.histogram text{font-size:24px}"
    // Narrow screens show each row as a card of labelled lines; the index keeps its headings as a row
    // of sort buttons.
    "table,tbody,tr,td{display:block}thead{display:none}"
    "tr{border:1px solid #ddd;border-radius:4px;margin:.5em 0;padding:4px 8px}"
    "tr{display:grid;grid-template-columns:repeat(auto-fill,minmax(150px,1fr));gap:0 12px}"
    "td,td.text{border:0;padding:1px 0;text-align:left;white-space:normal;min-width:0}td:empty{display:none}"
    "td.text,table.tracks td{grid-column:1/-1}"
    "td::before{content:attr(data-label) ': ';color:#666}"
    "table.tracks thead{display:block}table.tracks thead tr{display:flex;flex-wrap:wrap;gap:4px 14px;"
    "border:0;padding:0}table.tracks th{display:block;border:0;padding:0}}";

// Sorts the index by the column whose heading is clicked: first the way that puts the worst first,
// then the other way. Cells without a key stay last; ties keep the worst-first order.
constexpr const char* kSortScript =
    "<script>(function(){"
    "var t=document.querySelector('table.tracks');if(!t||!t.tHead||!t.tBodies.length)return;"
    "var body=t.tBodies[0],heads=t.tHead.rows[0].cells;"
    "function rank(r){return +r.getAttribute('data-worst');}"
    "function sortBy(i){var th=heads[i],num=th.getAttribute('data-sort')==='num',"
    "now=th.getAttribute('aria-sort'),"
    "asc=now?now!=='ascending':th.getAttribute('data-first')!=='desc';"
    "for(var j=0;j<heads.length;j++)heads[j].removeAttribute('aria-sort');"
    "th.setAttribute('aria-sort',asc?'ascending':'descending');"
    "var rows=Array.prototype.slice.call(body.rows);"
    "rows.sort(function(a,b){var x=a.cells[i].getAttribute('data-key'),y=b.cells[i].getAttribute('data-key');"
    "if(!x||!y)return !x&&!y?rank(a)-rank(b):(!x?1:-1);"
    "var d=num?parseFloat(x)-parseFloat(y):x.localeCompare(y);"
    "return d?(asc?d:-d):rank(a)-rank(b);});"
    "rows.forEach(function(r){body.appendChild(r);});}"
    "Array.prototype.forEach.call(heads,function(th,i){var b=th.querySelector('button');"
    "if(b)b.addEventListener('click',function(){sortBy(i);});});"
    "})();</script>\n";

// Leaves the body element open; track_page and index_page close it at their end. The title is
// escaped here, so callers pass plain text. Style is embedded, so a page needs no separate
// stylesheet.
std::string head(const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
           "<title>" +
           html_escape(title) + "</title><style>" + kStyle + "</style></head>\n<body>\n";
}

// What the report's words mean, for the tips of the headings and the "How to read this" section.
constexpr const char* kTipFigure =
    "how far a polygon's worst point lies from the driving surface, in inches: + above it (red: cars sink "
    "into the drawn road), \u2212 below it (blue: cars float)";
// Tips are plain text: heading and sentence escape them, so an entity written here would show up
// literally.
constexpr const char* kTipStats =
    "of the sizes of the polygons' figures: half are off by the median or less, nine in ten by the p90 or "
    "less, none by more than the max";
constexpr const char* kTipWithin = "the share of the polygons whose figure lies within \u00b1 the tolerance";
constexpr const char* kTipWhere =
    "the stretch's range along the lap, from the start line in the direction of travel; one that runs "
    "over the start line reads \u201c1,950 ft \u2192 start \u2192 202 ft\u201d";
constexpr const char* kTipAcross =
    "where across the road its off polygons' worst points lie, in feet on the lateral scale that the "
    "track's surface lines are placed on";
constexpr const char* kTipSign =
    "high: the stretch lies above the surface; low: below it; mixed: its polygons are off both ways, "
    "neither side by much more";
constexpr const char* kTipExcess =
    "the sum over its polygons of how far each lies beyond the tolerance, in inches; stretches are ranked "
    "by it, so a long stretch a little off can come before one polygon far off";
constexpr const char* kTipWorst = "its figure of largest size, and where along the lap that polygon lies";

// How a column's heading and cells align: numbers right, words and phrases left (words wrap, a
// phrase such as "1,950 ft \u2192 start \u2192 202 ft" stays on one line).
enum class Align { number, words, phrase };

const char* align_class(Align align) {
    // The class comes with a leading space because it is pasted straight after the tag name.
    // Numbers need no class, as the style aligns cells right by default.
    switch (align) {
        case Align::words:
            return " class=\"text\"";
        case Align::phrase:
            return " class=\"phrase\"";
        default:
            return "";
    }
}

// One column of a table: its heading, which is also each cell's label when the rows are cards.
struct Column {
    const char* label;
    // A null tip means that heading writes no title attribute, so the dotted underline for
    // explained headings does not appear.
    const char* tip = nullptr;  // the heading's tooltip
    Align align = Align::number;
};

// A heading; a sortable one holds its label in a button.
std::string heading(const Column& column, const std::string& attributes = "", bool button = false) {
    // The attributes string is pasted directly after the tag so far, so it must be empty or start
    // with a space, as sort_heading's does.
    std::string out = std::string("<th") + align_class(column.align);
    if (column.tip) out += std::string(" title=\"") + html_escape(column.tip) + "\"";
    const std::string label = html_escape(column.label);
    return out + attributes + ">" + (button ? "<button type=\"button\">" + label + "</button>" : label) +
           "</th>";
}

// Opens a wrapper, table and body that the caller must fill with rows and close with kTableEnd.
// Here the space before attributes is supplied, unlike in heading and cell.
std::string table_start(const std::string& attributes, const std::vector<Column>& columns) {
    std::string out = "<div class=\"wide\"><table " + attributes + "><thead><tr>";
    for (const Column& column : columns) out += heading(column);
    return out + "</tr></thead><tbody>\n";
}

// Closes what table_start opens, and also the index table, which index_page opens by hand with the
// same nesting.
constexpr const char* kTableEnd = "</tbody></table></div>\n";

// The html argument is inserted as it stands, so callers escape run text first. An empty argument
// leaves the cell truly empty, which lets the narrow layout hide it; even a space would keep its
// label visible. The attributes need a leading space.
std::string cell(const Column& column, const std::string& html, const std::string& attributes = "") {
    return std::string("<td") + align_class(column.align) + " data-label=\"" + html_escape(column.label) +
           "\"" + attributes + ">" + html + "</td>";
}

// Takes a fraction, not a percentage: 0.934 becomes "93.4%".
std::string share(double value) {
    return format_message("%.1f%%", 100 * value);
}

std::string compact(const std::optional<DeviationStats>& stats) {
    if (!stats) return "";
    return format_message("%.2f / %.2f / %.2f", stats->median, stats->p90, stats->max);
}

// A range along the lap, in feet or metres: "425\u2013680 ft", or over the start line "1,950 ft \u2192
// start \u2192 202 ft", which reads the way the lap runs.
std::string lap_range(double from, double to, bool metres) {
    const auto at = [metres](double s) {
        return metres ? format_message("%.0f m", units_to_metres(s)) : feet_text(s) + " ft";
    };
    // An end smaller than the start means that the range runs over the start line. Equal ends
    // count as an ordinary range.
    if (to < from) return at(from) + " \u2192 start \u2192 " + at(to);
    const std::string unit = metres ? " m" : " ft";
    const std::string a = at(from), b = at(to);
    // The unit is cut from the first end so that it is written once: "425 ft" loses its last three
    // characters and joins "680 ft" as "425–680 ft".
    return a.substr(0, a.size() - unit.size()) + "\u2013" + b;
}

// figures_row addresses these columns by position, so a column added or moved here needs the same
// change there.
const std::vector<Column> kFigureColumns = {{"model", nullptr, Align::phrase},
                                            {"median (in)", kTipStats},
                                            {"p90 (in)", kTipStats},
                                            {"max (in)", kTipStats},
                                            {"within tolerance", kTipWithin}};

std::string figures_row(const char* model, const std::optional<DeviationStats>& stats,
                        const std::optional<RoadSummary>& road) {
    const std::vector<Column>& c = kFigureColumns;
    std::string out = "<tr>" + cell(c[0], model);
    out += cell(c[1], stats ? format_message("%.2f", stats->median) : "");
    out += cell(c[2], stats ? format_message("%.2f", stats->p90) : "");
    out += cell(c[3], stats ? format_message("%.2f", stats->max) : "");
    // The share comes from the road summary rather than the statistics, so the cell stays empty
    // unless both are present.
    out += cell(c[4], stats && road ? share(road->within_tol) : "");
    return out + "</tr>\n";
}

std::string figures_table(const JobResult& result) {
    // The "before" row is written even without statistics, with empty cells; the "after" row
    // appears when the rebuilt model has statistics.
    std::string out = table_start("class=\"figures\"", kFigureColumns);
    out += figures_row("before", result.before_stats, result.before_road);
    if (result.after_stats) out += figures_row("after", result.after_stats, result.after_road);
    return out + kTableEnd;
}

// stretch_table fills these by index, 0 to 10. The label is also what a narrow screen shows beside
// the value, so a wrong index mislabels the number there as well.
const std::vector<Column> kStretchColumns = {
    {"#"},
    {"where", kTipWhere, Align::phrase},
    {"in metres", kTipWhere, Align::phrase},
    {"across (ft)", kTipAcross},
    {"sign", kTipSign, Align::phrase},
    {"worst (in)", kTipWorst},
    {"at (ft)", kTipWorst},
    {"p90 (in)", "nine in ten of its polygons are off by this much or less"},
    {"within tolerance", kTipWithin},
    {"polygons", "how many polygons' worst points lie in the stretch"},
    {"excess (in)", kTipExcess},
};

std::string stretch_table(const RoadSummary& road, const char* model) {
    // With no stretches the table gives way to a sentence quoting the summary's own tolerance.
    if (road.stretches.empty()) {
        return format_message(
            "<p class=\"note\">No stretch of the %s model is off by more than %.2f in.</p>\n", model,
            road.tol);
    }
    const std::vector<Column>& c = kStretchColumns;
    std::string out = table_start(std::string("class=\"stretches\" data-model=\"") + model + "\"", c);
    // Numbers follow the order in which the summary holds its stretches; nothing is sorted here.
    // The page tells readers that the numbers on the map refer to this table, so sorting the rows
    // at this point would break that link.
    int rank = 0;
    for (const Stretch& st : road.stretches) {
        out += "<tr>" + cell(c[0], std::to_string(++rank));
        out += cell(c[1], lap_range(st.from_s, st.to_s, false));
        out += cell(c[2], lap_range(st.from_s, st.to_s, true));
        out += cell(c[3], format_message("%.0f to %.0f", units_to_feet(st.min_w), units_to_feet(st.max_w)));
        out += cell(c[4], lean_name(st.lean));
        // The plus flag keeps the sign on positive figures too, since the sign tells above from
        // below the surface: 0.5 prints as "+0.50".
        out += cell(c[5], format_message("%+.2f", st.worst)) + cell(c[6], feet_text(st.worst_s));
        out += cell(c[7], format_message("%.2f", st.p90)) + cell(c[8], share(st.within_tol));
        out += cell(c[9], std::to_string(st.polygons)) + cell(c[10], format_message("%.1f", st.excess));
        out += "</tr>\n";
    }
    return out + kTableEnd;
}

const std::vector<Column> kSettledColumns = {
    {"#"}, {"where", kTipWhere, Align::phrase}, {"in metres", kTipWhere, Align::phrase}, {"length (ft)"}};

// Where settling moved the road before the rebuild, in lap order, as the maps mark it.
std::string settled_table(const SettleSummary& settle, const TRK& trk) {
    const std::vector<Column>& c = kSettledColumns;
    std::string out =
        "<p class=\"note\">Before the rebuild, the road modelled 0.50 in or more off the surface, up to "
        "the reach, was put on the surface, and what stands on that road (walls, kerbs, barriers, decals) "
        "moved with it. The dashed green bands marked \u201csettled\u201d on the maps show where.</p>\n" +
        table_start("class=\"settled\"", c);
    int rank = 0;
    for (const auto& [from, to] : settle.moved_spans) {
        // A span whose end is smaller than its start crosses the start line, so the lap length is
        // added. On a lap of 2000 units, a span from 1950 to 50 measures 50 + 2000 - 1950 = 100
        // units, where plain subtraction would give -1900. This is the same test that lap_range
        // uses to choose its wording.
        const double length = to >= from ? to - from : to + trk.length - from;
        out += "<tr>" + cell(c[0], std::to_string(++rank));
        out += cell(c[1], lap_range(from, to, false));
        out += cell(c[2], lap_range(from, to, true));
        out += cell(c[3], feet_text(length)) + "</tr>\n";
    }
    return out + kTableEnd;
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
    // Without a rebuild there is a single measurement, so its line needs no prefix to tell it
    // apart.
    line(rebuilt ? "before: " : "", result.levels);
    if (rebuilt) line("after: ", result.after_levels);
    return out;
}

std::string track_title(const JobResult& result) {
    const std::string name = utf8_path(result.path.filename());
    // A path that ends in a separator has an empty file name; the whole path then serves as the
    // title, so the heading is not blank. The result is unescaped, and head and track_page escape
    // it.
    return name.empty() ? utf8_path(result.path) : name;
}

std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : text) {
        // The cast keeps bytes of 128 and above in the range 0 to 255. Where char is signed they
        // would otherwise be sign-extended and flip the upper bits of the hash, giving different
        // page names on different platforms.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

std::string csv_field(const std::string& text) {
    // Text is quoted when it holds a comma, a quote or a line break, since these would otherwise
    // split the field or the row. Quotes inside are doubled: a 5" kerb becomes "a 5"" kerb" with
    // its outer quotes.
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
    // A measured model without stretches still gets a row, so the reader can tell it from an
    // unmeasured one by its model name. The seven commas stand for rank to within_tol, and tail
    // adds the error field.
    if (road.stretches.empty()) {
        out += lead + "," + model + ",,,,,,," + tail + "\n";
        return;
    }
    // The rank starts at 1 again for each call, so a rebuilt track has separate numbering for its
    // before and after rows.
    int rank = 0;
    for (const Stretch& st : road.stretches) {
        // Writes the fields in the order of the header in stretches_csv. Distances are in feet
        // without thousands separators, which would add commas, and within_tol is a fraction such
        // as 0.9340. A stretch over the start line keeps a from_ft greater than its to_ft.
        out += lead + "," + model + "," + std::to_string(++rank) +
               format_message(",%.1f,%.1f,%s,%.3f,%.3f,%.4f", units_to_feet(st.from_s),
                              units_to_feet(st.to_s), lean_name(st.lean), st.worst, st.p90, st.within_tol) +
               tail + "\n";
    }
}

}  // namespace

// Covers element text as well as attribute values in either kind of quotes. Other bytes pass
// through unchanged, so UTF-8 sequences stay whole. Apply it once per text: a second pass would
// escape the ampersands of the first and make the entities visible.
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
        // Bytes are tested one at a time, so a letter that takes two bytes in UTF-8 becomes two
        // underscores. What remains is plain ASCII.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.';
        safe += plain ? c : '_';
    }
    // Since the name is ASCII by now, the cut cannot split a character. With the dash, eight hex
    // digits and the extension, a page name has at most 60 + 1 + 8 + 5 = 74 characters.
    if (safe.size() > 60) safe.resize(60);
    if (safe.empty()) safe = "track";
    // The hash covers the whole path, not just the file name, so tracks of the same name in
    // different folders normally get different pages, as do names that became alike through
    // underscores or the cut. The same path gives the same name again. The mask keeps the lowest
    // 32 bits, which fill the eight digits.
    return safe + format_message("-%08llx.html", static_cast<unsigned long long>(
                                                     fnv1a(utf8_path(track_path)) & 0xffffffffull));
}

namespace {

// Terms and meanings are pasted as markup without escaping. Tips therefore come in through
// sentence, which escapes them, and literal meanings must be valid HTML already.
std::string definitions(const std::vector<std::pair<const char*, std::string>>& terms) {
    std::string out = "<dl>";
    for (const auto& [term, meaning] : terms)
        out += std::string("<dt>") + term + "</dt><dd>" + meaning + "</dd>";
    return out + "</dl>";
}

std::string sentence(const char* tip) {
    std::string text = tip;
    // Shifts the first letter to upper case by ASCII arithmetic, so a tip passed here must be
    // non-empty and begin with a lower-case ASCII letter. A tip starting with a digit or a capital
    // would have that character garbled.
    text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return html_escape(text) + ".";
}

// What a track page's words mean; the headings' tips say the same in short.
std::string track_howto(double tol) {
    return "<details class=\"howto\"><summary>How to read this</summary>" +
           definitions({
               {"figure", sentence(kTipFigure) +
                              format_message(" Within \u00b1%.2f in (the tolerance) it is grey.", tol)},
               {"median, p90, max", sentence(kTipStats)},
               {"within tolerance", sentence(kTipWithin)},
               {"stretch",
                "A run of TRK sections whose p90 lies beyond the tolerance, all off the same way, numbered "
                "on the map at its worst point."},
               {"where", sentence(kTipWhere)},
               {"across", sentence(kTipAcross)},
               {"sign", sentence(kTipSign)},
               {"worst, at", sentence(kTipWorst)},
               {"excess", sentence(kTipExcess)},
           }) +
           "</details>\n";
}

// Where the scale's bounds lie, and that it is the whole run's.
std::string legend_note(const ColourScale& scale) {
    return format_message(
        "<p class=\"note legend-note\">Inches off the surface: grey within \u00b1%g (the tolerance), blue "
        "below, red above, each band twice as wide as the one inside it; darkest beyond \u00b1%g (%g "
        "\u00d7 the tolerance). Every map of this run, and every small map of its index, uses this "
        "scale.</p>\n",
        scale.tol, scale.cap, kCapInTolerances);
}

std::string histogram_note(bool rebuilt) {
    // Leaves the paragraph open so that the key to before and after can be added when there are
    // two sets of bars; the return closes it.
    std::string out =
        "<p class=\"note\">Signed figures in inches (+ above the surface, \u2212 below), in the colours of "
        "the maps; bars: share of the polygons; dashed lines: \u00b1 the tolerance.";
    if (rebuilt) {
        out +=
            " <span class=\"key\"></span> before, <span class=\"key\" style=\"background:#d9d9d9;"
            "border-color:#d9d9d9\"></span> after.";
    }
    return out + "</p>\n";
}

}  // namespace

std::string track_page(const TrackFigures& figures) {
    const JobResult& result = figures.result;
    // Without a summary of the found model there is no measured tolerance, and 0.25 in is used for
    // the scale, the help text and the histogram.
    const double tol = result.before_road ? result.before_road->tol : 0.25;
    const ColourScale scale = run_scale(tol);
    // Both maps are drawn in one frame computed from both sets of figures, so the same place on
    // the track sits at the same spot in each. The second pointer is null when there was no
    // rebuild.
    const MapFrame frame = frame_for({&figures.before, figures.after});
    // An empty summary that the references below can bind to when a measurement is absent. It has
    // to live as long as they do, hence a named local rather than a temporary.
    const RoadSummary none;
    const RoadSummary& before_road = result.before_road ? *result.before_road : none;
    const std::string title = track_title(result);

    std::string out = head(title + " - Lapsmith report");
    out += "<h1>" + html_escape(title) + "</h1>\n<p class=\"path\">" + html_escape(utf8_path(result.path)) +
           "</p>\n";
    out += "<p>" + html_escape(result.status) + "</p>\n" + figures_table(result);
    if (!result.settled.empty())
        out += "<p class=\"settled\">settled: " + html_escape(result.settled) + "</p>\n";
    out += track_howto(tol);
    // Empty when the run did not settle the road. This one list feeds the bands on both maps and
    // also decides whether the "Settled" section is written.
    const LapRanges settled = result.settle ? result.settle->moved_spans : LapRanges{};
    // Both measurements share one Inverse, so the crossings lie in the same places on both maps.
    const std::vector<CrossingPlace> crossings =
        result.levels ? result.levels->places : std::vector<CrossingPlace>{};
    // The "pair" class marks two maps side by side, for which the style enlarges the drawings'
    // texts.
    out += std::string("<h2>Map</h2>\n<div class=\"maps") + (figures.after ? " pair" : "") + "\">";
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
    out += "</div>\n" + legend_svg(scale) + "\n" + legend_note(scale);
    out += crossing_lines(result, figures.after != nullptr);
    out +=
        "<p class=\"note\">Each polygon of the textured asphalt is coloured by its figure. The line across "
        "the road is the start, the arrow the direction of travel; the numbers mark the stretches below "
        "at their worst points.</p>\n";
    // Reading settle without a test is sound here: the list can hold spans just when settle has a
    // value.
    if (!settled.empty()) out += "<h2>Settled</h2>\n" + settled_table(*result.settle, figures.trk);
    out += "<h2>Worst stretches" + std::string(figures.after ? " before" : "") + "</h2>\n" +
           stretch_table(before_road, "before");
    // Needs the summary as well as the figures. The map above makes do with the empty summary, but
    // a table built from it would claim that no stretch is off.
    if (figures.after && result.after_road) {
        out += "<h2>Worst stretches after</h2>\n" + stretch_table(*result.after_road, "after");
    }
    out += "<h2>Histogram</h2>\n" +
           histogram_svg(figures.before, figures.after, scale, histogram_reach(figures.before, tol)) + "\n" +
           histogram_note(figures.after != nullptr);
    out += "</body></html>\n";
    return out;
}

namespace {

bool failed(const JobResult& result) {
    // The outcome alone decides. An error text does not make a track failed, and index_row shows
    // such a text either way.
    return result.outcome == TrackOutcome::failed;
}

// The figures of the model as it now stands: the rebuilt one after a rebuild, else the one found.
const std::optional<DeviationStats>& stats_now(const JobResult& result) {
    // Both choices are members of result, so the returned reference points into it and is valid as
    // long as result is.
    return result.after_stats ? result.after_stats : result.before_stats;
}

const std::optional<RoadSummary>& road_now(const JobResult& result) {
    // Chosen by the presence of the road summary itself, independently of the choice in stats_now.
    return result.after_road ? result.after_road : result.before_road;
}

// The index's first order, worst first: failed tracks, then the measured ones by the p90 of the model
// as it now stands, then the rest (never begun, restored); each group in list order.
std::vector<std::size_t> worst_first(const std::vector<IndexRow>& rows) {
    const auto group = [](const IndexRow& row) {
        // Failure is tested first, so a failed track that still has statistics goes to the top
        // instead of being ranked by them.
        if (row.result && failed(*row.result)) return 0;
        return row.result && stats_now(*row.result) ? 1 : 2;
    };
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The sort must be stable: equal elements keep list order, and in groups 0 and 2 the
    // comparison calls any two tracks equal.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int ga = group(rows[a]), gb = group(rows[b]);
        if (ga != gb) return ga < gb;
        // The group test comes before the statistics are read, because group 1 is the one that
        // guarantees both a result and statistics on the two sides.
        return ga == 1 && stats_now(*rows[a].result)->p90 > stats_now(*rows[b].result)->p90;
    });
    return order;
}

// A sortable column of the index: how its keys compare, and which way puts the worst first.
struct SortColumn {
    Column column;
    bool numeric;
    bool descending_first;
};

// index_row fills these by index, 0 to 5, and the script pairs a heading with the cell at the same
// position in a row. A share sorts ascending first, since a low share within tolerance is the
// worse one, while the deviation columns start descending.
const std::vector<SortColumn> kTrackColumns = {
    {{"#", "the track's place in the run's list"}, true, false},
    {{"track", nullptr, Align::words}, false, false},
    {{"status", "what the run did with the track; a failed track says why", Align::words}, false, false},
    {{"before (in): median / p90 / max", kTipStats}, true, true},
    {{"after (in): median / p90 / max", kTipStats}, true, true},
    {{"within tolerance",
      "the share of the polygons within \u00b1 the tolerance, before \u2192 after a rebuild"},
     true,
     false},
};

std::string sort_heading(const SortColumn& c) {
    // The script reads data-sort to choose between number and text comparison, and data-first for
    // the direction of the first click.
    return heading(c.column,
                   std::string(" data-sort=\"") + (c.numeric ? "num" : "text") + "\" data-first=\"" +
                       (c.descending_first ? "desc" : "asc") + "\"",
                   true);
}

std::string key(const std::string& value) {
    // Holds the value that the script sorts by, apart from the text shown. A cell without this
    // attribute, or with an empty value, sorts last in either direction.
    return " data-key=\"" + html_escape(value) + "\"";
}

std::string p90_key(const std::optional<DeviationStats>& stats) {
    // Six decimals rather than the two on display, so tracks shown as 0.48 but measured at 0.481
    // and 0.484 still sort properly.
    return stats ? key(format_message("%.6f", stats->p90)) : "";
}

// Both numbers count from zero. The place is the track's position in the run's list, shown plus
// one; the rank is its position in the worst-first order, stored in data-worst for the script to
// settle ties with.
std::string index_row(const IndexRow& row, std::size_t place, std::size_t rank) {
    const auto c = [](std::size_t i) -> const Column& { return kTrackColumns[i].column; };
    const std::string name = html_escape(row.name);
    std::string out = "<tr data-worst=\"" + std::to_string(rank) + "\">" +
                      cell(c(0), std::to_string(place + 1), key(std::to_string(place + 1)));
    std::string track =
        row.page.empty() ? name : "<a href=\"" + html_escape(row.page) + "\">" + name + "</a>";
    // The thumbnail is appended unescaped, so the row must supply finished markup or an empty
    // string.
    out += cell(c(1), track + row.thumbnail, key(row.name));
    const JobResult* r = row.result;
    // A track without a result still gets six cells, because the script looks cells up by heading
    // position and a shorter row would make it read a missing cell.
    if (!r)
        return out + cell(c(2), "waiting", key("2 waiting")) + cell(c(3), "") + cell(c(4), "") +
               cell(c(5), "") + "</tr>\n";
    std::string status =
        failed(*r) ? "<span class=\"failed\">" + html_escape(r->status) + "</span>" : html_escape(r->status);
    if (!r->error.empty()) status += "<br><span class=\"error\">" + html_escape(r->error) + "</span>";
    // The digit in front groups the sort before the wording counts: failed tracks get 0, measured
    // ones 1 and the rest 2, the same groups as worst_first. The row of a waiting track above
    // carries 2 as well.
    out += cell(c(2), status, key((failed(*r) ? "0 " : stats_now(*r) ? "1 " : "2 ") + r->status));
    out += cell(c(3), compact(r->before_stats), p90_key(r->before_stats));
    out += cell(c(4), compact(r->after_stats), p90_key(r->after_stats));
    std::string within;
    if (r->before_road) within += share(r->before_road->within_tol);
    if (r->after_road) within += " \u2192 " + share(r->after_road->within_tol);
    const std::optional<RoadSummary>& now = road_now(*r);
    // The key follows the model as it now stands, so a cell reading "81.0% → 96.5%" sorts by
    // 0.965000 and not by the first number shown.
    out += cell(c(5), within, now ? key(format_message("%.6f", now->within_tol)) : "");
    return out + "</tr>\n";
}

std::string run_record(const RunOverview& run) {
    std::string out = "<dl class=\"record\">";
    // Entries appear in the order in which they were added to the record; an empty value still
    // gets its label.
    for (const auto& [label, value] : run.record) {
        out += "<div><dt>" + html_escape(label) + "</dt><dd>" + html_escape(value) + "</dd></div>";
    }
    return out + "</dl>\n";
}

std::string index_howto() {
    return "<details class=\"howto\"><summary>How to read this</summary>" +
           definitions({
               {"order",
                "Worst first: failed tracks, then by the p90 of the model as it now stands (after a "
                "rebuild, the rebuilt one). Click a heading to sort by it, worst first; click it again to "
                "reverse."},
               {"median / p90 / max", sentence(kTipStats) + " Figures are in inches."},
               {"within tolerance", sentence(kTipWithin) + " After a rebuild: before \u2192 after."},
               {"left alone",
                "A rebuild leaves a track whose p90 lies under the skip threshold as it is (unless forced); "
                "its figures are still checked against the tolerance."},
               {"map",
                "Each small map colours the centre line by the figures along it, on the run's one scale: a "
                "darker map is a track further off."},
           }) +
           "</details>\n";
}

}  // namespace

std::string index_page(const RunOverview& run) {
    std::string out = head("Lapsmith report");
    out += "<h1>Lapsmith " + html_escape(run.mode) + "</h1>\n<p class=\"path\">" + html_escape(run.input) +
           "</p>\n";
    if (!run.summary.empty()) out += "<p>" + html_escape(run.summary) + "</p>\n";
    if (!run.run_error.empty()) out += "<p class=\"failed\">ERROR: " + html_escape(run.run_error) + "</p>\n";
    out += run_record(run) + index_howto();
    out += "<div class=\"wide\"><table class=\"tracks\"><thead><tr>";
    for (const SortColumn& c : kTrackColumns) out += sort_heading(c);
    out += "</tr></thead><tbody>\n";
    const std::vector<std::size_t> order = worst_first(run.rows);
    // The order holds list positions, so order[rank] is both the row to fetch and the place number
    // it displays.
    for (std::size_t rank = 0; rank < order.size(); ++rank)
        out += index_row(run.rows[order[rank]], order[rank], rank);
    out += kTableEnd;
    // The script runs as soon as the browser reaches it and looks for the table at once, so it has
    // to follow the finished table.
    out += kSortScript;
    out += "</body></html>\n";
    return out;
}

// Rows follow the run's list order, not the worst-first order of the index. The twelve header
// names fix the layout that the blank fields below and csv_rows must match; the first three are
// repeated on each row of a track.
std::string stretches_csv(const RunOverview& run) {
    std::string out = "track,status,outcome,model,rank,from_ft,to_ft,sign,worst_in,p90_in,within_tol,error\n";
    for (const IndexRow& row : run.rows) {
        const std::string status = row.result ? row.result->status : "waiting";
        const std::string lead = csv_field(row.name) + "," + csv_field(status) + "," +
                                 outcome_name(row.result ? row.result->outcome : TrackOutcome::waiting);
        // Starts with the comma that separates the error from the field before it, so the error
        // column exists even when there is no text for it.
        std::string tail = ",";
        if (row.result) tail += csv_field(row.result->error);
        // A waiting or unmeasured track still gets one row: three leading fields, eight blank ones
        // from model to within_tol, then the error, twelve in total.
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
