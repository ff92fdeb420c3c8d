#include "report/folder.h"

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
    if (ec || !std::filesystem::is_directory(dir))
        throw Error("can't create the report folder " + narrow(dir));
    folder.dir = dir;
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
        page.thumbnail = thumbnail_svg(now, figures.trk, scale_for(figures.before, tol));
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
