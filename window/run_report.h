#pragma once
// The report every window run writes into the user's temporary folder: where it goes, what the
// window keeps of the run for its index, and which page a row or the "Report" button opens.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/events.h"
#include "batch/run_record.h"
#include "report/folder.h"
#include "report/overview.h"
#include "window/run_control.h"

namespace lapsmith {

/// The name of a run's report folder for a moment of local time: "2026-12-19_06-30-00", which
/// sorts in time.
std::string report_stamp(const LocalTime& time);

/// Where the window's runs keep their reports: temp\Lapsmith\reports.
std::filesystem::path reports_folder(const std::filesystem::path& temp);

/// What the window keeps of one run for its report, from its Start until the next run starts.
struct RunReport {
    /// Null when the run goes without a report. The run's workers write into it, so it is
    /// replaced or freed only once the run thread has been joined.
    std::unique_ptr<report::ReportFolder> folder;
    std::string input;
    std::vector<std::string> names;                 // the TrackList, in list order
    std::vector<std::optional<JobResult>> results;  // one per name; set by its TrackDone
    std::string summary;
    std::string run_error;
    RunStamp stamp;               // the run's settings, version and times, for the index
    std::filesystem::path index;  // the written index; empty until the run has ended with one
};

/// Makes the run's own folder below reports, named from stamp (the oldest runs beyond the newest
/// report::kKeptRuns are removed). A folder that cannot be made leaves the run without a report:
/// the returned text is then the log line that says so, else it is empty.
std::string open_run_report(RunReport& report, const std::filesystem::path& reports,
                            const std::string& stamp);

/// Keeps what the index needs from one event of the run.
void record_event(RunReport& report, const ProgressEvent& event);

/// The page written for the track at track_path; empty when none was (or the run has no report).
std::filesystem::path page_of(RunReport& report, const std::filesystem::path& track_path);

/// Once the run has ended and its thread is joined: writes the index and returns the lines for the
/// log, one per page that could not be written and "report: " + the index's path last (or why there
/// is no index). Nothing for a run without a report, nor for one refused before it listed its tracks,
/// whose folder is removed.
std::vector<std::string> finish_run_report(RunReport& report);

/// The page a row opens: pages holds each track's page by track index (empty for none); nothing
/// unless the row has one and the file is still there.
std::optional<std::filesystem::path> page_to_open(const std::vector<std::filesystem::path>& pages, int index);

/// Whether "Report" is enabled: no run is going and the last run's index is there to open.
bool report_available(bool running, const std::filesystem::path& index);

}  // namespace lapsmith
