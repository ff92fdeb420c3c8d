#pragma once
// The report's pages: one self-contained HTML file per track and an index for the run, and the CSV of
// the stretches. Everything is inline; a page needs no other file and no network.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "batch/job.h"

namespace lapsmith::report {

/// The file name of a track's page: its folder or archive name made safe for any file system, and a
/// hash of the whole path so that tracks of the same name in different folders get pages of their own.
std::string page_file_name(const std::filesystem::path& track_path);

/// The page of one finished track: figures, maps (before and after side by side for a rebuild) on the
/// run's scale (run_scale of the track's tolerance), legend, stretch tables and histogram, and what
/// their words mean.
std::string track_page(const TrackFigures& figures);

/// One row of the index.
struct IndexRow {
    std::string name;         // as the run listed it
    const JobResult* result;  // null: the track was never begun
    std::string page;         // file name of its page; empty when none was written
    std::string thumbnail;    // inline SVG, or empty
};

/// What the index says about the run.
struct RunOverview {
    std::string mode;       // "check", "copy" or "in-place"
    std::string input;      // UTF-8
    std::string summary;    // the run's summary line
    std::string run_error;  // empty unless the run failed
    std::vector<IndexRow> rows;
    // What the run was asked for and when it ran, as labelled texts in the order shown:
    // {"tolerance", "0.25 in"}, ..., {"ended", "2027-01-05 03:30:12 UTC+01:00"}.
    std::vector<std::pair<std::string, std::string>> record;
};

/// The run's record and its tracks, worst first (failed tracks, then by the p90 of the model as it
/// now stands, then those without figures), each with its error when it failed; a click on a heading
/// sorts the rows by that column.
std::string index_page(const RunOverview& run);

/// One row per track and stretch (a track without stretches gets one row with the stretch fields
/// empty); rebuilt tracks list the after model's stretches after the before ones.
std::string stretches_csv(const RunOverview& run);

/// & < > " ' as character references.
std::string html_escape(const std::string& text);

/// A path as UTF-8 text (its bytes when it has no UTF-8 form).
std::string utf8_path(const std::filesystem::path& path);

}  // namespace lapsmith::report
