#pragma once
// A whole run on the test's thread, drained afterwards as a console consumer drains it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/run.h"
#include "files/text.h"

namespace lapsmith::testing {

struct RunOutcome {
    std::vector<std::string> names;  // the track list
    std::vector<JobResult> tracks;   // in track order
    std::vector<std::string> lines;  // the log lines
    std::string summary;
    std::string error;  // the RunError's text
};

inline RunOutcome run_to_end(const RunRequest& request);

/// A run of mode over input with those options on jobs threads.
inline RunOutcome run_to_end(const std::filesystem::path& input, int mode, const JobOptions& options,
                             int jobs);

inline RunOutcome run_to_end(const RunRequest& request) {
    ProgressQueue queue;
    StopFlag stop{0};
    run_batch(request, queue, stop);
    RunOutcome o;
    queue.drain([&](ProgressEvent& e) {
        if (e.kind == EventKind::TrackList) {
            o.names = e.names;
            o.tracks.resize(e.names.size());
        }
        if (e.kind == EventKind::TrackDone) o.tracks.at(static_cast<std::size_t>(e.index)) = e.result;
        if (e.kind == EventKind::LogLine) o.lines.push_back(e.text);
        if (e.kind == EventKind::RunSummary) o.summary = e.text;
        if (e.kind == EventKind::RunError) o.error = e.text;
    });
    return o;
}

inline RunOutcome run_to_end(const std::filesystem::path& input, int mode, const JobOptions& options,
                             int jobs) {
    RunRequest q;
    q.input = narrow(input);
    q.mode = mode;
    q.jobs = jobs;
    q.options = options;
    return run_to_end(q);
}

}  // namespace lapsmith::testing
