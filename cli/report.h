#pragma once
// What a console run learns from the events of its run, and how it reports it.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "batch/job.h"
#include "batch/run.h"
#include "batch/run_record.h"
#include "report/pages.h"

namespace lapsmith::cli {

/// Everything the run said, gathered from its events.
struct RunRecord {
    std::vector<std::string> names;                 // the TrackList, in list order
    std::vector<std::optional<JobResult>> results;  // one per name; set by its TrackDone
    std::string summary;                            // empty unless a RunSummary came
    std::string run_error;                          // empty unless a RunError came
    bool stop_requested = false;                    // Ctrl-C was pressed during the run
    RunStamp stamp;                                 // the version, the run's times and settings
};

/// Finished tracks whose outcome is failed.
int failed_tracks(const RunRecord& record);

/// The run was stopped before every listed track was done.
bool stopped(const RunRecord& record);

/// The report of --json: version, started, ended, settings, mode, input, output, summary, failed,
/// stopped, run_error and one entry per listed track in list order (never begun ones with the status
/// and outcome "waiting"), each with its outcome, its share within the tolerance and its worst
/// stretches (and, in a rebuild, those of the after model and what settling did: null for a track the
/// run did not settle). Texts are UTF-8.
nlohmann::ordered_json json_report(const RunRequest& request, const RunRecord& record);

/// 0 no track failed, 1 some track failed, 2 the run failed, 130 stopped before every track was done.
int exit_status(const RunRecord& record);

}  // namespace lapsmith::cli
