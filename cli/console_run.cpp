#include "cli/console_run.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>

#include "cli/progress.h"
#include "cli/report.h"
#include "cli/terminal.h"
#include "files/bytes.h"
#include "files/file_sync.h"
#include "files/text.h"
#include "report/folder.h"
#include "report/overview.h"

namespace lapsmith::cli {

void print_error(const std::string& message) {
    put_text(stderr, kErrorLead + message + "\n");
    std::fflush(stderr);
}

namespace {

// Ctrl-C only sets the stop flag (a signal handler can do nothing else safely), so the main thread
// also wakes on its own this often to notice it.
constexpr std::chrono::milliseconds kStopPoll{200};

std::string worst_line(const char* label, const RoadSummary& road) {
    if (road.stretches.empty())
        return format_message("\n    %s: none off by more than %.2f in", label, road.tol);
    return std::string("\n    ") + label + ": " + stretch_text(road.stretches.front());
}

// Where a track is worst, for --verbose: the model as found and, after a rebuild, the new one.
std::string worst_lines(const JobResult& result) {
    std::string lines;
    if (result.before_road) lines += worst_line("worst", *result.before_road);
    if (result.after_road) lines += worst_line("worst after", *result.after_road);
    return lines;
}

class EventPrinter {
  public:
    EventPrinter(std::FILE* log, bool quiet, bool verbose, ProgressBar& bar, RunRecord& record)
        : log_(log), quiet_(quiet), verbose_(verbose), bar_(bar), record_(record) {}

    /// Returns false once the run has ended.
    bool handle(ProgressEvent& event) {
        switch (event.kind) {
            case EventKind::LogLine:
                if (!quiet_) print(log_, event.text);
                break;
            case EventKind::TrackList:
                record_.names = std::move(event.names);
                record_.results.assign(record_.names.size(), std::nullopt);
                bar_.set_tracks(record_.names);
                bar_.draw();
                break;
            case EventKind::TrackStarted:
                if (valid(event.index)) {
                    bar_.started(static_cast<std::size_t>(event.index));
                    bar_.draw();
                }
                break;
            case EventKind::TrackDone:
                if (valid(event.index)) {
                    auto index = static_cast<std::size_t>(event.index);
                    bar_.finished(index);
                    if (!quiet_ || event.result.outcome == TrackOutcome::failed) {
                        std::string entry = track_log_entry(record_.names[index], event.result);
                        if (verbose_) entry += worst_lines(event.result);
                        print(log_, entry);
                    }
                    record_.results[index] = std::move(event.result);
                }
                break;
            case EventKind::RunSummary:
                record_.summary = event.text;
                print(log_, "\n" + event.text);
                break;
            case EventKind::RunError:
                record_.run_error = event.text;
                print(stderr, kErrorLead + event.text);
                break;
            case EventKind::RunEnded:
                return false;
        }
        return true;
    }

    void announce_stop() {
        print(stderr, "Stopping after the current track... (Ctrl-C again quits at once)");
    }

    /// The errno of the first write of the log that failed, or 0.
    int log_error() const { return log_error_; }

  private:
    bool valid(std::int32_t index) const {
        return index >= 0 && static_cast<std::size_t>(index) < record_.names.size();
    }

    // Flushed line by line so that a reader of a pipe sees each track as it finishes.
    void print(std::FILE* out, const std::string& text) {
        bar_.clear();
        errno = 0;
        put_text(out, text + "\n");
        if (std::fflush(out) != 0 && out == log_ && log_error_ == 0) log_error_ = errno;
        bar_.draw();
    }

    std::FILE* log_;
    bool quiet_;
    bool verbose_;
    ProgressBar& bar_;
    RunRecord& record_;
    int log_error_ = 0;
};

// Whatever ends the console's loop early, the run thread is asked to stop and joined before the
// queue, the wake-up and the flag it uses go away.
class RunThread {
  public:
    RunThread(const RunRequest& request, ProgressQueue& queue, StopFlag& stop)
        : stop_(stop), thread_([&request, &queue, &stop] { run_batch(request, queue, stop); }) {}
    ~RunThread() {
        if (thread_.joinable()) {
            stop_.store(1);
            thread_.join();
        }
    }
    RunThread(const RunThread&) = delete;
    RunThread& operator=(const RunThread&) = delete;

    void join() { thread_.join(); }

  private:
    StopFlag& stop_;
    std::thread thread_;
};

// A write that failed, named after where it went: a full device, or anything else.
[[noreturn]] void refuse_write(const std::string& shown, int error) {
    if (sync::is_no_space(std::error_code(error, std::generic_category())))
        throw Error("no space left on the device holding " + shown);
    throw Error("error writing " + shown);
}

// A report's text into the file the user named: "-" is standard output, a device or pipe (which
// cannot be replaced by a renamed file) is written straight through and closed, and a file is replaced
// whole, as every file the system writes. A device that is full may say so only on the flush or the
// close, so both are checked.
void write_output(const std::string& name, const std::string& text) {
    if (name == "-") {
        errno = 0;
        put_text(stdout, text);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) refuse_write("standard output", errno);
        return;
    }
    const std::filesystem::path path = path_from_narrow(name);
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) {
        write_whole_file(path, Bytes(text.begin(), text.end()));
        return;
    }
    errno = 0;
    std::ofstream out(path, std::ios::binary);
    if (!out) throw Error("can't write " + name);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) refuse_write(name, errno);
}

// The HTML pages and the CSV, once the run has ended; returns the index's path, or empty.
std::filesystem::path write_reports(const ConsoleRun& run, const RunRecord& record,
                                    report::ReportFolder* folder) {
    std::vector<const JobResult*> results;
    for (const auto& result : record.results) results.push_back(result ? &*result : nullptr);
    report::RunOverview overview =
        report::run_overview(run.request.input, record.summary, record.run_error, record.stamp);
    std::filesystem::path index;
    if (folder) {
        overview.rows = report::index_rows(*folder, record.names, results);
        index = report::write_index(*folder, overview);
    } else {
        for (std::size_t i = 0; i < record.names.size(); ++i)
            overview.rows.push_back({record.names[i], i < results.size() ? results[i] : nullptr, "", ""});
    }
    if (!run.csv_path.empty()) write_output(run.csv_path, report::stretches_csv(overview));
    return index;
}

void write_report(const ConsoleRun& run, const RunRecord& record) {
    write_output(run.json_path,
                 json_report(run.request, record)
                         .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                     "\n");
}

}  // namespace

int run_console(const ConsoleRun& run) {
    std::FILE* log = run.json_path == "-" ? stderr : stdout;
    const bool terminal = stderr_is_terminal();
    ProgressBar bar(stderr, terminal, terminal ? stderr_terminal_width() : 80);
    RunRecord record;
    record.stamp = run_stamp(run.request);
    EventPrinter printer(log, run.quiet, run.verbose, bar, record);

    WakeSignal wake;
    ProgressQueue queue;
    queue.set_wakeup([&wake] { wake.notify(); });

    StopFlag stop{0};
    InterruptCatcher interrupts(stop);
    auto notice_stop = [&] {
        if (!record.stop_requested && stop.load() != 0) {
            record.stop_requested = true;
            printer.announce_stop();
        }
    };
    try {
        // The folder outlives the run thread: its workers write into it until they are joined.
        std::optional<report::ReportFolder> folder;
        RunRequest request = run.request;
        if (!run.report_dir.empty()) {
            folder.emplace();
            report::open_report_folder(*folder, path_from_narrow(run.report_dir));
            request.options.figures_sink = report::report_sink(*folder);
        }
        RunThread runner(request, queue, stop);
        bool running = true;
        while (running) {
            wake.wait(kStopPoll);
            notice_stop();
            queue.drain([&](ProgressEvent& event) {
                // Looked at before every event: a stop that ends the run is set before the events
                // that say so, so its notice always comes ahead of the summary.
                notice_stop();
                running = printer.handle(event) && running;
            });
        }
        runner.join();
        record.stamp.ended = std::chrono::system_clock::now();
        bar.clear();
        if (!run.json_path.empty()) write_report(run, record);
        if (folder || !run.csv_path.empty()) {
            const std::filesystem::path index = write_reports(run, record, folder ? &*folder : nullptr);
            if (folder) {
                for (const std::string& error : folder->errors) print_error(error);
                put_text(log, "report: " + narrow(index) + "\n");
                // A page that could not be written leaves a report with holes, as a failed index does.
                if (!folder->errors.empty()) return 2;
            }
        }
        // The log on standard output is a report too: one that a full disk swallowed fails the run.
        errno = 0;
        if (log == stdout && (std::fflush(stdout) != 0 || std::ferror(stdout)))
            refuse_write("standard output", printer.log_error() != 0 ? printer.log_error() : errno);
    } catch (const std::exception& error) {
        bar.clear();
        print_error(error.what());
        return 2;
    }
    return exit_status(record);
}

}  // namespace lapsmith::cli
