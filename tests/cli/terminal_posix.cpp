// What only a terminal shows: Ctrl-C stopping a run, and the progress bar on standard error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cli/process.h"
#include "tests/support/temp_folder.h"
#include "tools/support/synth.h"

extern char** environ;

namespace lapsmith::testing {
namespace {

namespace fs = std::filesystem;

// lapsmith-cli started with the given descriptors as its standard output and error.
pid_t spawn_cli(const std::vector<std::string>& args, int out_fd, int err_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    std::string program = cli_program().string();
    std::vector<std::string> copies = args;
    std::vector<char*> argv{program.data()};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Ctrl-C at its default even when these tests run as a background job, which ignores it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &interrupt);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0 ? pid : -1;
}

// Everything the descriptor yields until its other end is closed (a pty's master reports EIO then).
std::string read_to_end(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            return text;
    }
}

int wait_for(pid_t pid, int& signal_number) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void put_tracks(const fs::path& tracks, int count) {
    support::SynthTrack track = support::synthesize(support::small_oval());
    for (int i = 0; i < count; ++i) {
        fs::path folder = tracks / std::to_string(1000 + i);
        folder += "t";
        put_file(folder / "oval.trk", track.trk_bytes);
        put_file(folder / "oval.3do", track.model_bytes);
    }
}

// A redrawn bar with `filled` of its 20 cells filled, followed by rest.
std::string bar(std::size_t filled, const std::string& rest) {
    std::string text = "\r[";
    text.append(filled, '#');
    text.append(20 - filled, ' ');
    text += rest;
    return text;
}

struct Interrupted {
    int status = -1;
    int signal_number = 0;
    std::string out;
    std::string err;
};

// Starts a one-job check, waits for the first finished track on standard output, presses Ctrl-C.
Interrupted interrupt_after_first_track(const fs::path& tracks, const fs::path& report) {
    int out_pipe[2];
    if (pipe(out_pipe) != 0) return {};
    fs::path err_path = report.parent_path() / "stderr.txt";
    int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid =
        spawn_cli({"check", tracks.string(), "--jobs", "1", "--json", report.string()}, out_pipe[1], err_fd);
    close(out_pipe[1]);
    close(err_fd);
    Interrupted result;
    if (pid < 0) {
        close(out_pipe[0]);
        return result;
    }
    char c = 0;
    bool signalled = false;
    int lines = 0;
    while (read(out_pipe[0], &c, 1) == 1) {
        result.out += c;
        // Line 1 is " track(s) found"; line 2 ends the first track's "NAME: STATUS".
        if (c == '\n' && ++lines == 2 && !signalled) {
            kill(pid, SIGINT);
            signalled = true;
        }
    }
    close(out_pipe[0]);
    result.status = wait_for(pid, result.signal_number);
    result.err = get_text(err_path);
    return result;
}

TEST(CliTerminal, CtrlCFinishesTheTrackInProgressAndStartsNoOther) {
    constexpr int kTracks = 60;
    TempFolder scratch;
    put_tracks(scratch / "TRACKS", kTracks);
    const fs::path report_path = scratch / "report.json";

    // A run that outpaces the signal shows nothing; it is tried again with a fresh start.
    Interrupted run;
    for (int attempt = 0; attempt < 5; ++attempt) {
        run = interrupt_after_first_track(scratch / "TRACKS", report_path);
        if (run.status != 0) break;
    }
    ASSERT_EQ(run.signal_number, 0) << "a single Ctrl-C must not kill the program";
    EXPECT_EQ(run.status, 130) << run.out << run.err;
    EXPECT_NE(run.err.find("Stopping after the current track..."), std::string::npos) << run.err;

    nlohmann::ordered_json report = nlohmann::ordered_json::parse(get_text(report_path));
    int done = 0;
    for (const auto& track : report["tracks"]) done += track["status"] == "checked" ? 1 : 0;
    EXPECT_GE(done, 1);
    EXPECT_LT(done, kTracks);
    EXPECT_EQ(report["stopped"], true);
    // Tracks finish in list order with one job: a stopped run is a prefix of the list.
    for (int i = 0; i < kTracks; ++i)
        EXPECT_EQ(report["tracks"][i]["status"], i < done ? "checked" : "waiting") << i;

    const std::string summary = std::to_string(done) + " track(s): " + std::to_string(done) +
                                " checked, 0 failed (stopped, " + std::to_string(kTracks - done) +
                                " not done)";
    EXPECT_EQ(report["summary"], summary);
    ASSERT_GE(run.out.size(), summary.size() + 2);
    EXPECT_EQ(run.out.substr(run.out.size() - summary.size() - 2), "\n" + summary + "\n");
}

// The two ends of a new pseudo-terminal, its width set when columns is given; false where none can
// be had.
bool open_pseudo_terminal(int& master, int& terminal, unsigned short columns = 0) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return false;
    terminal = -1;
    if (grantpt(master) == 0 && unlockpt(master) == 0) terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    if (terminal < 0 || (columns > 0 && ioctl(terminal, TIOCSWINSZ, &size) != 0)) {
        if (terminal >= 0) close(terminal);
        close(master);
        return false;
    }
    return true;
}

TEST(CliTerminal, ProgressBarIsDrawnOnATerminalAndWipedAtTheEnd) {
    TempFolder scratch;
    put_tracks(scratch / "TRACKS", 2);
    int master = -1, terminal = -1;
    if (!open_pseudo_terminal(master, terminal)) GTEST_SKIP() << "no pseudo-terminal to be had here";
    fs::path out_path = scratch / "stdout.txt";
    int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = spawn_cli({"check", (scratch / "TRACKS").string(), "--jobs", "1"}, out_fd, terminal);
    close(out_fd);
    close(terminal);
    ASSERT_GT(pid, 0);
    std::string shown = read_to_end(master);
    close(master);
    int signal_number = 0;
    EXPECT_EQ(wait_for(pid, signal_number), 0);

    EXPECT_NE(shown.find(bar(10, "] 1/2 1001t")), std::string::npos) << shown;
    EXPECT_NE(shown.find(bar(20, "] 2/2")), std::string::npos) << shown;
    // The last thing on the terminal wipes the bar: carriage return, blanks, carriage return.
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.back(), '\r');
    std::size_t wipe = shown.rfind('\r', shown.size() - 2);
    ASSERT_NE(wipe, std::string::npos);
    EXPECT_EQ(shown.substr(wipe + 1, shown.size() - wipe - 2).find_first_not_of(' '), std::string::npos);
    // Standard output is the plain log, whatever standard error is.
    EXPECT_EQ(get_text(out_path).find('\r'), std::string::npos);
    EXPECT_NE(get_text(out_path).find("\n2 track(s): 2 checked, 0 failed\n"), std::string::npos);
}

// On a narrow terminal every drawn bar is cut one column short of its width, and no count is drawn
// before the number of tracks is known.
TEST(CliTerminal, ProgressBarFitsTheTerminalWidth) {
    TempFolder scratch;
    put_tracks(scratch / "TRACKS", 2);
    int master = -1, terminal = -1;
    if (!open_pseudo_terminal(master, terminal, 30)) GTEST_SKIP() << "no pseudo-terminal to be had here";
    const int out_fd = open("/dev/null", O_WRONLY);
    pid_t pid = spawn_cli({"check", (scratch / "TRACKS").string(), "--jobs", "1"}, out_fd, terminal);
    close(out_fd);
    close(terminal);
    ASSERT_GT(pid, 0);
    const std::string shown = read_to_end(master);
    close(master);
    int signal_number = 0;
    EXPECT_EQ(wait_for(pid, signal_number), 0);

    EXPECT_NE(shown.find(bar(20, "] 2/2")), std::string::npos) << shown;
    EXPECT_EQ(shown.find("0/0"), std::string::npos) << shown;
    std::size_t from = 0;
    while (from < shown.size()) {
        std::size_t to = shown.find_first_of("\r\n", from);
        if (to == std::string::npos) to = shown.size();
        EXPECT_LE(to - from, 29u) << shown.substr(from, to - from);
        from = to + 1;
    }
}

}  // namespace
}  // namespace lapsmith::testing
