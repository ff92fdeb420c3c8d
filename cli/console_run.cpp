#include "cli/console_run.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cli/progress.h"
#include "cli/report.h"
#include "cli/terminal.h"
#include "files/bytes.h"

namespace lapsmith::cli {

namespace {

// Ctrl-C only sets the stop flag (a signal handler can do nothing else safely), so the main thread
// also wakes on its own this often to notice it.
constexpr std::chrono::milliseconds kStopPoll{200};

class EventPrinter {
  public:
    EventPrinter(std::FILE* log, bool quiet, ProgressBar& bar, RunRecord& record)
        : log_(log), quiet_(quiet), bar_(bar), record_(record) {}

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
                    if (!quiet_ || event.result.status == "FAILED")
                        print(log_, track_log_entry(record_.names[index], event.result));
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
    EventPrinter printer(log, run.quiet, bar, record);

    // The wake-up is called by the run's threads after each push; the flag keeps a push that lands
    // between two waits from being missed.
    std::mutex wake_mutex;
    std::condition_variable wake;
    bool woken = false;
    ProgressQueue queue;
    queue.set_wakeup([&] {
        {
            std::lock_guard lock(wake_mutex);
            woken = true;
        }
        wake.notify_one();
    });

    StopFlag stop{0};
    InterruptCatcher interrupts(stop);
    auto notice_stop = [&] {
        if (!record.stop_requested && stop.load() != 0) {
            record.stop_requested = true;
            printer.announce_stop();
        }
    };
    try {
        RunThread runner(run.request, queue, stop);
        bool running = true;
        while (running) {
            {
                std::unique_lock lock(wake_mutex);
                wake.wait_for(lock, kStopPoll, [&] { return woken; });
                woken = false;
            }
            notice_stop();
            queue.drain([&](ProgressEvent& event) {
                // Looked at before every event: a stop that ends the run is set before the events
                // that say so, so its notice always comes ahead of the summary.
                notice_stop();
                running = printer.handle(event) && running;
            });
        }
        runner.join();
        bar.clear();
        if (!run.json_path.empty()) write_report(run, record);
    } catch (const std::exception& error) {
        bar.clear();
        std::fprintf(stderr, "ERROR: %s\n", error.what());
        return 2;
    }
    return exit_status(record);
}

}  // namespace lapsmith::cli
