#pragma once
// A run's report folder: the workers write the track pages into it as their tracks finish, the front
// end writes the index once the run has ended.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "batch/job.h"
#include "report/pages.h"

namespace lapsmith::report {

/// What the folder keeps of a written page: its file name and the index's small map.
struct WrittenPage {
    std::string file;
    std::string thumbnail;
};

struct ReportFolder {
    std::filesystem::path dir;
    // Guards pages and errors. Held only to store an entry: pages are built and written outside it, so
    // workers finishing together never wait on each other's files.
    std::mutex lock;
    std::map<std::filesystem::path, WrittenPage> pages;  // keyed by the track's path
    std::vector<std::string> errors;                     // pages that could not be written
};

/// Creates dir (and its parents) when missing. Throws Error "can't create the report folder " + path.
void open_report_folder(ReportFolder& folder, const std::filesystem::path& dir);

/// How many runs' reports a reports folder keeps.
inline constexpr std::size_t kKeptRuns = 20;

/// A new folder for one run's report below reports, named stamp ("2026-12-19_06-30-00", which sorts
/// in time), or stamp-2, stamp-3 ... when that is taken. The oldest run folders beyond the newest
/// kKeptRuns go; only folders named like stamps are ever removed. Throws Error "can't create the
/// report folder " + path.
std::filesystem::path new_run_folder(const std::filesystem::path& reports, const std::string& stamp);

/// The sink that writes each finished track's page into the folder, which must outlive the run. A page
/// that cannot be written is noted in folder.errors ("can't write " + path).
FiguresSink report_sink(ReportFolder& folder);

/// Writes one track's page into the folder (what the sink does on a worker).
void write_track_page(ReportFolder& folder, const TrackFigures& figures);

/// The index's rows for the run's tracks, in list order, linked to the pages written.
std::vector<IndexRow> index_rows(ReportFolder& folder, const std::vector<std::string>& names,
                                 const std::vector<const JobResult*>& results);

/// Writes dir/index.html; returns its path. Throws the errors of write_whole_file.
std::filesystem::path write_index(const ReportFolder& folder, const RunOverview& run);

}  // namespace lapsmith::report
