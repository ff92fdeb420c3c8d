#pragma once
// The rows of the track list as the window shows them, kept by track index so the list can be
// sorted while a run still reports by index: the sort order, the hover tips and the FAILED rows.

#include <optional>
#include <string>
#include <vector>

#include "window/run_control.h"

namespace lapsmith {

/// One track's cells: "Track", "Status", "Before (median / p90 / max)", "After"; and the error of a
/// track that failed, which its Status cell's tip shows.
struct TrackRow {
    std::string name;
    std::string status;
    std::string before;
    std::string after;
    std::string error = {};
    bool operator==(const TrackRow&) const = default;
};

/// The cell text of column 0 to 3.
const std::string& cell_text(const TrackRow& row, int column);

/// Applies what an event changes in the rows (the same update the list receives).
void apply_update(std::vector<TrackRow>& rows, const DisplayUpdate& update);

/// The column the list is sorted by (-1: the run's order) and its direction.
struct SortOrder {
    int column = -1;
    bool descending = false;
    bool operator==(const SortOrder&) const = default;
};

/// The order after a click on the header of column: the same column again turns the direction,
/// another column sorts by it ascending.
SortOrder next_sort(const SortOrder& current, int column);

/// The p90 of a figures text "median %.2f / p90 %.2f / max %.2f in"; nothing for any other text.
std::optional<double> p90_of(const std::string& figures);

/// Whether the row of track a comes before the row of track b. Names and statuses compare without
/// regard to ASCII case; the two figure columns by their p90, rows without one last in either
/// direction; equal keys keep the run's order.
bool row_before(const std::vector<TrackRow>& rows, int a, int b, const SortOrder& order);

/// The tip for a cell whose text takes text_width pixels in a column column_width wide: the full
/// text when it does not fit (the list insets cell text by padding pixels in all).
std::optional<std::string> cell_tip(const std::string& text, int text_width, int column_width, int padding);

/// The tip over a row's cell in column: over the Status cell of a row with an error, the error;
/// else cell_tip's for the cell's text.
std::optional<std::string> row_tip(const TrackRow& row, int column, int text_width, int column_width,
                                   int padding);

/// Whether the row is drawn in the failure colours.
bool row_failed(const TrackRow& row);

/// The status line a failed row shows when it is opened: "NAME: " and its error.
std::string failed_row_status(const TrackRow& row);

/// A stretch of the log's text, in characters: from begin up to end.
struct TextRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const TextRange&) const = default;
};

/// Where the log entry of the failed track named name lies in the log, whose lines end in "\r\n" and
/// which holds the name as track_log_entry wrote it: the last line "NAME: FAILED" and the indented
/// lines after it, without the final line break (the rows are the latest listed run's, whose entries
/// come last). Nothing when the log holds no such entry, or no longer does.
std::optional<TextRange> failed_entry_in_log(const std::wstring& log, const std::wstring& name);

}  // namespace lapsmith
