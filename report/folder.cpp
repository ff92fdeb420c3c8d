/*
 * Turns finished tracks into HTML pages on disk and keeps the record that links them from the
 * index. Workers enter through the sink, which stores a page's file name and thumbnail, or an
 * error text, under the folder's lock. index_rows later looks those entries up by track path, and
 * write_index saves the rendered index. The folder's dir must be set before the first page, since
 * pages and index are written below it.
 */
#include "report/folder.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "files/bytes.h"
#include "files/text.h"
#include "report/scale.h"
#include "report/svg.h"

namespace lapsmith::report {

namespace {

Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace

void open_report_folder(ReportFolder& folder, const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // create_directories returns false for a folder that already exists, so ec and the folder test
    // decide instead.
    if (ec || !std::filesystem::is_directory(dir))
        throw Error("can't create the report folder " + narrow(dir));
    folder.dir = dir;
}

namespace {

// Digits, '-' and '_' only: a folder that new_run_folder made, never one of the user's.
bool is_run_folder_name(const std::string& name) {
    // all_of is true for an empty range, hence the separate test for an empty name.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

void remove_old_runs(const std::filesystem::path& reports) {
    std::vector<std::filesystem::path> runs;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(reports, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        if (it->is_directory(entry_ec) && is_run_folder_name(it->path().filename().string()))
            runs.push_back(it->path());
    }
    if (runs.size() <= kKeptRuns) return;
    std::sort(runs.begin(), runs.end());
    // Oldest first: with 23 runs, i + 20 < 23 holds for 0, 1 and 2, so three go. A failed removal
    // is ignored and doesn't stop the new run.
    for (std::size_t i = 0; i + kKeptRuns < runs.size(); ++i) std::filesystem::remove_all(runs[i], ec);
}

}  // namespace

std::filesystem::path new_run_folder(const std::filesystem::path& reports, const std::string& stamp) {
    std::error_code ec;
    std::filesystem::create_directories(reports, ec);
    for (int attempt = 1; attempt < 100; ++attempt) {
        const std::filesystem::path dir =
            reports / (attempt == 1 ? stamp : stamp + "-" + std::to_string(attempt));
        // False with ec clear means the name is taken, so the next suffix is tried, up to -99; a
        // real error ends the loop. The call also resets ec, so a failure to create the parents
        // shows up here.
        if (std::filesystem::create_directory(dir, ec)) {
            remove_old_runs(reports);
            return dir;
        }
        if (ec) break;
    }
    throw Error("can't create the report folder " + narrow(reports / stamp));
}

FiguresSink report_sink(ReportFolder& folder) {
    return [&folder](const TrackFigures& figures) { write_track_page(folder, figures); };
}

void write_track_page(ReportFolder& folder, const TrackFigures& figures) {
    WrittenPage page;
    page.file = page_file_name(figures.result.path);
    const std::filesystem::path target = folder.dir / page.file;
    try {
        write_whole_file(target, bytes_of(track_page(figures)));
        const RoadFigures& now = figures.after ? *figures.after : figures.before;
        const double tol = figures.result.before_road ? figures.result.before_road->tol : 0.25;
        page.thumbnail = thumbnail_svg(now, figures.trk, run_scale(tol));
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> guard(folder.lock);
        folder.errors.push_back(e.what());
        return;
    }
    std::lock_guard<std::mutex> guard(folder.lock);
    folder.pages[figures.result.path] = std::move(page);
}

std::vector<IndexRow> index_rows(ReportFolder& folder, const std::vector<std::string>& names,
                                 const std::vector<const JobResult*>& results) {
    std::lock_guard<std::mutex> guard(folder.lock);
    std::vector<IndexRow> rows;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // results may be shorter than names or hold nulls; such a track keeps its row, without
        // page or thumbnail.
        IndexRow row{names[i], i < results.size() ? results[i] : nullptr, "", ""};
        if (row.result) {
            const auto page = folder.pages.find(row.result->path);
            if (page != folder.pages.end()) {
                row.page = page->second.file;
                row.thumbnail = page->second.thumbnail;
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::filesystem::path write_index(const ReportFolder& folder, const RunOverview& run) {
    const std::filesystem::path index = folder.dir / "index.html";
    write_whole_file(index, bytes_of(index_page(run)));
    return index;
}

}  // namespace lapsmith::report
