/*
 * Keeps the track list's rows in run order and answers questions about them. apply_update changes
 * rows by track index, while row_before compares two indexes, so a sort can arrange indexes and
 * leave the rows where later updates expect them. The tips and the log search work from the same
 * row texts.
 */
#include "window/track_table.h"

#include <cmath>
#include <cstdio>

#include "files/text.h"

namespace lapsmith {

const std::string& cell_text(const TrackRow& row, int column) {
    switch (column) {
        case 0:
            return row.name;
        case 1:
            return row.status;
        case 2:
            return row.before;
        default:
            return row.after;
    }
}

void apply_update(std::vector<TrackRow>& rows, const DisplayUpdate& u) {
    // New rows come first, so the same update can already address one of them; an index outside
    // the list then changes no cell.
    if (u.add_rows) {
        rows.clear();
        for (const std::string& name : *u.add_rows) rows.push_back({name, kWaiting, "", ""});
    }
    if (u.row < 0 || u.row >= static_cast<int>(rows.size())) return;
    TrackRow& row = rows[static_cast<std::size_t>(u.row)];
    if (u.status_cell) row.status = *u.status_cell;
    if (u.before_cell) row.before = *u.before_cell;
    if (u.after_cell) row.after = *u.after_cell;
    if (u.error) row.error = *u.error;
}

SortOrder next_sort(const SortOrder& current, int column) {
    if (current.column == column) return {column, !current.descending};
    return {column, false};
}

std::optional<double> p90_of(const std::string& figures) {
    double median = 0, p90 = 0, max = 0;
    int used = 0;
    // %n is not counted in the result, and used stays 0 unless " in" matched. "median 0.10 / p90
    // 0.25 / max 0.40 in" sets it to 36, the full length, so trailing text is refused below.
    if (std::sscanf(figures.c_str(), "median %lf / p90 %lf / max %lf in%n", &median, &p90, &max, &used) != 3)
        return std::nullopt;
    // %lf also accepts "nan", which would break the ordering in row_before.
    if (static_cast<std::size_t>(used) != figures.size() || !std::isfinite(p90)) return std::nullopt;
    return p90;
}

namespace {

// -1, 0 or 1 as a compares to b in the column, ascending; missing figures are handled by the caller.
int compare_text(const std::string& a, const std::string& b) {
    int c = lower_ascii(a).compare(lower_ascii(b));
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

bool row_before(const std::vector<TrackRow>& rows, int a, int b, const SortOrder& order) {
    const TrackRow& ra = rows[static_cast<std::size_t>(a)];
    const TrackRow& rb = rows[static_cast<std::size_t>(b)];
    int c = 0;
    if (order.column == 0 || order.column == 1) {
        c = compare_text(cell_text(ra, order.column), cell_text(rb, order.column));
    } else if (order.column == 2 || order.column == 3) {
        auto fa = p90_of(cell_text(ra, order.column));
        auto fb = p90_of(cell_text(rb, order.column));
        // Returns before the direction is applied, which keeps these rows last when descending
        // too.
        if (fa.has_value() != fb.has_value()) return fa.has_value();  // rows without figures last
        if (fa && *fa != *fb) c = *fa < *fb ? -1 : 1;
    }
    if (order.descending) c = -c;
    // The index tie-break is not reversed, so distinct rows never compare equal.
    return c != 0 ? c < 0 : a < b;
}

std::optional<std::string> cell_tip(const std::string& text, int text_width, int column_width, int padding) {
    if (text.empty() || text_width + padding <= column_width) return std::nullopt;
    return text;
}

std::optional<std::string> row_tip(const TrackRow& row, int column, int text_width, int column_width,
                                   int padding) {
    if (column == 1 && !row.error.empty()) return row.error;
    return cell_tip(cell_text(row, column), text_width, column_width, padding);
}

bool row_failed(const TrackRow& row) {
    return row.status == "FAILED";
}

std::string failed_row_status(const TrackRow& row) {
    return row.name + ": " + row.error;
}

std::optional<TextRange> failed_entry_in_log(const std::wstring& log, const std::wstring& name) {
    const std::wstring head = name + L": FAILED\r\n";
    // A match at 0 returns in the body, so at - 1 cannot wrap.
    for (std::size_t at = log.rfind(head); at != std::wstring::npos; at = log.rfind(head, at - 1)) {
        // Only a match at a line start counts: "b" must not find the end of "ab: FAILED".
        if (at == 0 || log[at - 1] == L'\n') {
            // Leaves out the line break, so the loop can test it together with the next line's
            // indent.
            std::size_t end = at + head.size() - 2;
            // The entry goes on while its lines are indented.
            while (log.compare(end, 6, L"\r\n    ") == 0) {
                // Starts beyond the break at end, which would otherwise be found again forever.
                std::size_t next = log.find(L"\r\n", end + 2);
                end = next == std::wstring::npos ? log.size() : next;
            }
            return TextRange{at, end};
        }
    }
    return std::nullopt;
}

}  // namespace lapsmith
