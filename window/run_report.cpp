/*
 * Collects what a run's report needs while the run goes on and writes its index at the end.
 * open_run_report creates the folder, record_event stores names, results and closing texts as
 * events arrive, and finish_run_report turns them into index rows. The RunReport carries all the
 * state between these calls, and a null folder in it means the run has no report, which page_of
 * and finish_run_report accept quietly. Problems come back as log lines instead of exceptions
 * where the folder is opened and the index written.
 */
#include "window/run_report.h"

#include <chrono>
#include <exception>
#include <system_error>

#include "files/bytes.h"
#include "files/text.h"
#include "report/overview.h"

namespace fs = std::filesystem;

namespace lapsmith {

namespace {

std::string two_digits(int n) {
    std::string text = std::to_string(n);
    return text.size() < 2 ? "0" + text : text;
}

// Uses the error_code overload, so a path that can't be queried counts as no file instead of
// throwing.
bool is_file(const fs::path& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

}  // namespace

std::string report_stamp(const LocalTime& t) {
    // Joins the time with hyphens because the stamp becomes part of a folder name, where Windows
    // doesn't allow colons: 9:05:07 gives "09-05-07".
    return std::to_string(t.year) + "-" + two_digits(t.month) + "-" + two_digits(t.day) + "_" +
           two_digits(t.hour) + "-" + two_digits(t.minute) + "-" + two_digits(t.second);
}

fs::path reports_folder(const fs::path& temp) {
    return temp / "Lapsmith" / "reports";
}

// Returns an empty string on success, otherwise a line for the log.
std::string open_run_report(RunReport& report, const fs::path& reports, const std::string& stamp) {
    report.folder.reset();
    try {
        // Without a temporary folder the stamp alone would be a folder in the current directory.
        if (reports.empty()) throw Error("can't create the report folder " + stamp);
        auto folder = std::make_unique<report::ReportFolder>();
        report::open_report_folder(*folder, report::new_run_folder(reports, stamp));
        // Handed over only after the folder has been opened; an exception before this leaves
        // report.folder null, and the run proceeds without a report.
        report.folder = std::move(folder);
        return {};
    } catch (const std::exception& e) {
        return std::string("report: ") + e.what() + "; the run goes on without a report";
    }
}

void record_event(RunReport& report, const ProgressEvent& event) {
    switch (event.kind) {
        case EventKind::TrackList:
            report.names = event.names;
            // One empty slot per listed track. A slot still empty at the end marks a track that
            // didn't finish.
            report.results.assign(event.names.size(), std::nullopt);
            break;
        case EventKind::TrackDone:
            // Drops a result whose index has no slot, including one that arrives before the track
            // list.
            if (event.index >= 0 && static_cast<std::size_t>(event.index) < report.results.size())
                report.results[static_cast<std::size_t>(event.index)] = event.result;
            break;
        case EventKind::RunSummary:
            report.summary = event.text;
            break;
        case EventKind::RunError:
            report.run_error = event.text;
            break;
        default:
            break;
    }
}

fs::path page_of(RunReport& report, const fs::path& track_path) {
    if (!report.folder) return {};
    // Held until the returned path has been built, since the iterator and the file name it leads
    // to belong to the shared map.
    std::lock_guard<std::mutex> guard(report.folder->lock);
    const auto page = report.folder->pages.find(track_path);
    return page == report.folder->pages.end() ? fs::path() : report.folder->dir / page->second.file;
}

std::vector<std::string> finish_run_report(RunReport& report) {
    std::vector<std::string> lines;
    if (!report.folder) return lines;
    // Every run that begins lists at least one track: a run refused before that has nothing to report,
    // and its folder, still empty, goes.
    if (report.names.empty()) {
        std::error_code ec;
        // A failed removal is ignored; the folder is given up either way, so later page lookups
        // return an empty path.
        fs::remove_all(report.folder->dir, ec);
        report.folder.reset();
        return lines;
    }
    std::vector<const JobResult*> results;
    // These pointers refer into report.results, which must stay unchanged until index_rows has
    // used them. An unfinished track keeps its place as null, so positions still match
    // report.names.
    for (const auto& result : report.results) results.push_back(result ? &*result : nullptr);
    report.stamp.ended = std::chrono::system_clock::now();
    report::RunOverview overview =
        report::run_overview(report.input, report.summary, report.run_error, report.stamp);
    overview.rows = report::index_rows(*report.folder, report.names, results);
    for (const std::string& error : report.folder->errors) lines.push_back("report: " + error);
    try {
        report.index = report::write_index(*report.folder, overview);
        lines.push_back("report: " + narrow(report.index));
    } catch (const std::exception& e) {
        // An empty index makes report_available false, so a failed write can't leave an earlier
        // path on offer.
        report.index.clear();
        lines.push_back(std::string("report: ") + e.what());
    }
    return lines;
}

std::optional<fs::path> page_to_open(const std::vector<fs::path>& pages, int index) {
    // A negative index, such as -1 for no row, is rejected before the cast to an unsigned type.
    if (index < 0 || static_cast<std::size_t>(index) >= pages.size()) return std::nullopt;
    const fs::path& page = pages[static_cast<std::size_t>(index)];
    // Checked on each request, because a page may have been deleted since it was written; an empty
    // path, meaning no page, fails here too.
    if (!is_file(page)) return std::nullopt;
    return page;
}

bool report_available(bool running, const fs::path& index) {
    return !running && is_file(index);
}

}  // namespace lapsmith
