#include "cli/console_run.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/progress.h"
#include "cli/report.h"
#include "cli/terminal.h"
#include "files/bytes.h"
#include "files/text.h"
#include "report/folder.h"
#include "report/overview.h"

namespace lapsmith::cli {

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
                    if (!quiet_ || event.result.status == "FAILED") {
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
                print(stderr, "ERROR: " + event.text);
                break;
            case EventKind::RunEnded:
                return false;
        }
        return true;
    }

    void announce_stop() {
        print(stderr, "Stopping after the current track... (Ctrl-C again quits at once)");
    }

  private:
    bool valid(std::int32_t index) const {
        return index >= 0 && static_cast<std::size_t>(index) < record_.names.size();
    }

    // Flushed line by line so that a reader of a pipe sees each track as it finishes.
    void print(std::FILE* out, const std::string& text) {
        bar_.clear();
        std::fputs(text.c_str(), out);
        std::fputc('\n', out);
        std::fflush(out);
        bar_.draw();
    }

    std::FILE* log_;
    bool quiet_;
    bool verbose_;
    ProgressBar& bar_;
    RunRecord& record_;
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

// The HTML pages and the CSV, once the run has ended; returns the index's path, or empty.
std::filesystem::path write_reports(const ConsoleRun& run, const RunRecord& record,
                                    const report::RunFacts& facts, report::ReportFolder* folder) {
    std::vector<const JobResult*> results;
    for (const auto& result : record.results) results.push_back(result ? &*result : nullptr);
    report::RunOverview overview =
        report::run_overview(run.request.mode, run.request.input, record.summary, record.run_error, facts);
    std::filesystem::path index;
    if (folder) {
        overview.rows = report::index_rows(*folder, record.names, results);
        index = report::write_index(*folder, overview);
    } else {
        for (std::size_t i = 0; i < record.names.size(); ++i)
            overview.rows.push_back({record.names[i], i < results.size() ? results[i] : nullptr, "", ""});
    }
    if (!run.csv_path.empty()) {
        const std::string csv = report::stretches_csv(overview);
        write_whole_file(path_from_narrow(run.csv_path), Bytes(csv.begin(), csv.end()));
    }
    return index;
}

void write_report(const ConsoleRun& run, const RunRecord& record) {
    std::string text = json_report(run.request, record)
                           .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                       "\n";
    if (run.json_path == "-") {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    } else {
        write_whole_file(run.json_path, Bytes(text.begin(), text.end()));
    }
}

}  // namespace

int run_console(const ConsoleRun& run) {
    std::FILE* log = run.json_path == "-" ? stderr : stdout;
    const bool terminal = stderr_is_terminal();
    ProgressBar bar(stderr, terminal, terminal ? stderr_terminal_width() : 80);
    RunRecord record;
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
        report::RunFacts facts = report::run_facts(request);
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
        facts.ended = report::time_text(std::chrono::system_clock::now());
        bar.clear();
        if (!run.json_path.empty()) write_report(run, record);
        if (folder || !run.csv_path.empty()) {
            const std::filesystem::path index =
                write_reports(run, record, facts, folder ? &*folder : nullptr);
            if (folder) {
                for (const std::string& error : folder->errors)
                    std::fprintf(stderr, "report: %s\n", error.c_str());
                const std::string line = "report: " + narrow(index);
                std::fprintf(log, "%s\n", line.c_str());
            }
        }
    } catch (const std::exception& error) {
        bar.clear();
        std::fprintf(stderr, "ERROR: %s\n", error.what());
        return 2;
    }
    return exit_status(record);
}

}  // namespace lapsmith::cli
