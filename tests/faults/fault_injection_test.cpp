// Kill -9 and full disks during an in-place rebuild and a copy run: lapsmith-cli runs with a preloaded
// library that fails, or kills the process at, one call that changes a file, in turn for every such
// call of the run; a normal run follows each time. Afterwards every original is still on disk byte for
// byte (in place as the model or as its backup), and no temporary file, folder or lock file is left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "batch/run_lock.h"
#include "files/bytes.h"
#include "tests/support/temp_folder.h"
#include "tools/support/synth.h"

extern char** environ;

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

fs::path bin_folder() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

struct Fault {
    long at = 0;  // 0: none
    const char* kind = "fail";
    fs::path count_file;
    fs::path trace_file;      // receives each call's name and the file it changes
    fs::path output;          // where standard output goes; empty: nowhere
    std::string stop_before;  // the process stops before it renames onto a path ending so
};

bool preloaded(const Fault& fault) {
    return fault.at > 0 || !fault.count_file.empty() || !fault.trace_file.empty() ||
           !fault.stop_before.empty();
}

// Starts lapsmith-cli with args, the fault library preloaded when fault.at is set or its calls are to be
// counted, traced or stopped at. Returns its process id, or -1.
pid_t start_cli(const std::vector<std::string>& cli_args, const Fault& fault) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    if (preloaded(fault)) {
        env.push_back(std::string("LD_PRELOAD=") + LAPSMITH_FAULT_SHIM);
        env.push_back("LAPSMITH_FAULT_AT=" + std::to_string(fault.at));
        env.push_back(std::string("LAPSMITH_FAULT_KIND=") + fault.kind);
        if (!fault.count_file.empty()) env.push_back("LAPSMITH_FAULT_COUNT=" + fault.count_file.string());
        if (!fault.trace_file.empty()) env.push_back("LAPSMITH_FAULT_TRACE=" + fault.trace_file.string());
        if (!fault.stop_before.empty()) env.push_back("LAPSMITH_FAULT_STOP_BEFORE=" + fault.stop_before);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string program = (bin_folder() / "lapsmith-cli").string();
    std::vector<std::string> args = {program};
    args.insert(args.end(), cli_args.begin(), cli_args.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string output = fault.output.empty() ? "/dev/null" : fault.output.string();
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// The wait status of pid once it has ended (options 0) or stopped (WUNTRACED).
int wait_for(pid_t pid, int options = 0) {
    int status = 0;
    while (waitpid(pid, &status, options) < 0) {
    }
    return status;
}

// Runs lapsmith-cli to its end; returns the wait status.
int run_cli(const std::vector<std::string>& cli_args, const Fault& fault) {
    const pid_t pid = start_cli(cli_args, fault);
    return pid < 0 ? -1 : wait_for(pid);
}

// An in-place rebuild of everything; on one job when faulted, so that the calls come in the same order
// every time.
int rebuild_in_place(const fs::path& tree, const Fault& fault) {
    return run_cli(
        {"rebuild", tree.string(), "--in-place", "--force", "--jobs", preloaded(fault) ? "1" : "4"}, fault);
}

std::string text_of(const fs::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using Files = std::map<std::string, Bytes>;

Files files_below(const fs::path& root) {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(root).generic_string()] = read_whole_file(entry.path());
    return files;
}

bool leftover(const std::string& name) {
    const fs::path file = fs::path(name).filename();
    return is_temp_file_name(file) || is_lock_file_name(file);
}

// Every original file is there unchanged, or its backup holds it; nothing else is in the tree but, when
// allowed, what a run cut short leaves (temporary files and its lock file).
void expect_originals_kept(const Files& originals, const Files& now, const std::string& trial,
                           bool leftovers_allowed) {
    for (const auto& [name, bytes] : originals) {
        const auto as_is = now.find(name);
        const auto backup = now.find(name + ".orig");
        const bool kept = (as_is != now.end() && as_is->second == bytes) ||
                          (backup != now.end() && backup->second == bytes);
        EXPECT_TRUE(kept) << trial << ": the original " << name << " is lost";
    }
    for (const auto& [name, bytes] : now) {
        const bool known =
            originals.count(name) > 0 || (leftovers_allowed && leftover(name)) ||
            (name.ends_with(".orig") && originals.count(name.substr(0, name.size() - 5)) > 0) ||
            (name.ends_with(".orig.lapsmith") && originals.count(name.substr(0, name.size() - 14)) > 0);
        EXPECT_TRUE(known) << trial << ": " << name << " was left in the tree";
    }
}

TEST(FaultInjection, EveryFailedOrKilledFileChangeKeepsEveryOriginal) {
#ifdef LAPSMITH_SANITIZED
    GTEST_SKIP() << "the sanitizer's own interceptors of these calls come before a preloaded library";
#endif
    TempFolder tmp;
    const fs::path pristine = tmp / "pristine";
    support::write_sample_tree(pristine);
    const Files originals = files_below(pristine);

    // A clean run under the library counts the calls there are to fault.
    const fs::path counted = tmp / "counted";
    fs::copy(pristine, counted, fs::copy_options::recursive);
    Fault count;
    count.count_file = tmp / "calls.txt";
    const int clean = rebuild_in_place(counted, count);
    ASSERT_TRUE(WIFEXITED(clean)) << "the clean run did not exit";
    long calls = 0;
    std::ifstream(count.count_file) >> calls;
    ASSERT_GT(calls, 10) << "the library saw too few calls: is it preloaded?";

    int injected = 0;
    bool full_disk_named = false;
    for (const char* kind : {"fail", "kill"}) {
        for (long at = 1; at <= calls; ++at) {
            const std::string trial = std::string(kind) + " at call " + std::to_string(at);
            const fs::path work = tmp / "work";
            fs::remove_all(work);
            fs::copy(pristine, work, fs::copy_options::recursive);
            Fault fault;
            fault.at = at;
            fault.kind = kind;
            fault.output = tmp / "log.txt";
            const int faulted = rebuild_in_place(work, fault);
            if (std::string(kind) == "kill")
                EXPECT_TRUE(WIFSIGNALED(faulted) && WTERMSIG(faulted) == SIGKILL) << trial;
            else
                EXPECT_TRUE(WIFEXITED(faulted)) << trial;
            ++injected;
            if (text_of(fault.output).find("no space left on the device holding " + work.string()) !=
                std::string::npos)
                full_disk_named = true;
            expect_originals_kept(originals, files_below(work), trial + ", before the rerun", true);

            const int rerun = rebuild_in_place(work, Fault{});
            EXPECT_TRUE(WIFEXITED(rerun) && WEXITSTATUS(rerun) == 1) << trial << ": the rerun";
            expect_originals_kept(originals, files_below(work), trial + ", after the rerun", false);
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_TRUE(full_disk_named) << "no failed write was reported as a full device";
    std::cout << injected << " faults injected over " << calls << " file-changing calls\n";
}

struct Call {
    std::string name;
    std::string path;  // of the file it changes
};

std::vector<Call> calls_in(const fs::path& trace) {
    std::vector<Call> calls;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        const auto blank = line.find(' ');
        calls.push_back({line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1)});
    }
    return calls;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A copy that a run cut short left: either none, or every file of the input, each as it was or as
// the uncut run rebuilt it, never torn; beside them only, when allowed, a killed write's temporary file.
void expect_whole_copy(const fs::path& out, const Files& originals, const Files& finished,
                       const std::string& trial, bool leftovers_allowed) {
    if (!fs::exists(out)) return;
    const Files now = files_below(out);
    for (const auto& [name, bytes] : originals) {
        const auto copied = now.find(name);
        EXPECT_TRUE(copied != now.end() && (copied->second == bytes || copied->second == finished.at(name)))
            << trial << ": the copy of " << name << " is missing or torn";
    }
    for (const auto& [name, bytes] : now)
        EXPECT_TRUE(originals.count(name) > 0 || (leftovers_allowed && leftover(name)))
            << trial << ": " << name << " was left in the copy";
}

// A copy run failed and killed at each of its file-changing calls in turn, through the copy step (each
// file written and flushed, each folder flushed, the copy renamed into place) and the rebuilds of the
// copy after it. The input never changes; the copy is there whole or not at all; a failed write of the
// copy step says the device is full; and a normal rerun leaves no temporary folder, file or lock and
// makes the copy that an uncut run makes, byte for byte. A copy is never made over one that is there,
// so before the rerun the user removes the copy that a run cut short after the copy step left.
TEST(FaultInjection, EveryFailedOrKilledCallOfACopyRunKeepsTheInputAndLetsARerunCopyIt) {
#ifdef LAPSMITH_SANITIZED
    GTEST_SKIP() << "the sanitizer's own interceptors of these calls come before a preloaded library";
#endif
    TempFolder tmp;
    const fs::path runs = tmp / "runs";
    const fs::path input = runs / "TRACKS";
    support::write_sample_tree(input);
    const Files originals = files_below(input);
    const fs::path out = runs / "COPY";
    // On one job when faulted, so that the calls come in the same order every time.
    auto copy_run = [&](const Fault& fault) {
        return run_cli({"rebuild", input.string(), "--out", out.string(), "--force", "--jobs",
                        preloaded(fault) ? "1" : "4"},
                       fault);
    };

    Fault count;
    count.count_file = tmp / "calls.txt";
    count.trace_file = tmp / "trace.txt";
    const int clean = copy_run(count);
    ASSERT_TRUE(WIFEXITED(clean));
    long counted = 0;
    std::ifstream(count.count_file) >> counted;
    const std::vector<Call> calls = calls_in(count.trace_file);
    ASSERT_EQ(static_cast<long>(calls.size()), counted) << "the trace lacks calls";
    const Files finished = files_below(out);
    ASSERT_EQ(finished.size(), originals.size());

    // The copy step ends with the rename that gives the copy its name.
    const auto placed = std::find_if(calls.begin(), calls.end(), [&](const Call& c) {
        return c.name == "renameat2" && c.path == out.string();
    });
    ASSERT_NE(placed, calls.end()) << "the copy was not renamed into place";
    const auto copy_calls = static_cast<long>(placed - calls.begin()) + 1;
    // Each file of the copy goes through the library's write, so a write of every one of them is faulted.
    const fs::path temp = fs::canonical(runs) / "COPY.lapsmith-tmp0";
    for (const auto& [name, bytes] : originals) {
        if (bytes.empty()) continue;
        const std::string copied = (temp / name).string();
        EXPECT_TRUE(std::any_of(calls.begin(), placed,
                                [&](const Call& c) { return c.name == "write" && c.path == copied; }))
            << "no write of " << copied << " was seen";
    }
    if (::testing::Test::HasFailure()) return;

    int injected = 0;
    for (const char* kind : {"fail", "kill"}) {
        const bool killed = std::string(kind) == "kill";
        for (long at = 1; at <= counted; ++at) {
            const Call& call = calls[static_cast<std::size_t>(at - 1)];
            const std::string trial = std::string(kind) + " at call " + std::to_string(at) + " (" +
                                      call.name + " " + call.path + ")";
            fs::remove_all(out);
            Fault fault;
            fault.at = at;
            fault.kind = kind;
            fault.output = tmp / "log.txt";
            const int faulted = copy_run(fault);
            if (killed)
                EXPECT_TRUE(WIFSIGNALED(faulted) && WTERMSIG(faulted) == SIGKILL) << trial;
            else
                EXPECT_TRUE(WIFEXITED(faulted)) << trial;
            ++injected;
            const std::string log = text_of(fault.output);
            if (!killed && at <= copy_calls && call.name == "write") {
                EXPECT_NE(log.find("lapsmith-cli: error: no space left on the device holding " + out.string()),
                          std::string::npos)
                    << trial << ": " << log;
            }
            EXPECT_TRUE(files_below(input) == originals) << trial << ": the input changed";
            if (at <= copy_calls) {
                EXPECT_FALSE(fs::exists(out)) << trial << ": a copy cut short was placed";
            }
            expect_whole_copy(out, originals, finished, trial, killed);
            // A failed run cleans up after itself; only a killed one leaves its temporary copy or files.
            if (!killed) {
                for (const std::string& name : names_in(runs))
                    EXPECT_FALSE(is_temp_file_name(name)) << trial << ": " << name << " left";
            }

            fs::remove_all(out);
            const int rerun = copy_run(Fault{});
            EXPECT_TRUE(WIFEXITED(rerun) && WEXITSTATUS(rerun) == WEXITSTATUS(clean))
                << trial << ": the rerun";
            EXPECT_EQ(names_in(runs), (std::vector<std::string>{"COPY", "TRACKS"}))
                << trial << ", after the rerun";
            EXPECT_TRUE(files_below(out) == finished) << trial << ": the rerun's copy differs";
            EXPECT_TRUE(files_below(input) == originals) << trial << ": the rerun changed the input";
            if (::testing::Test::HasFailure()) return;
        }
    }
    std::cout << injected << " faults injected over " << counted << " file-changing calls of a copy run, "
              << copy_calls << " of them in the copy step\n";
}

// One run caught between reading a backup and replacing its model (stopped there) while a second run,
// whose input overlaps the first's, tries the same track: the second names the first and changes
// nothing of that track; once the first goes on, every original is still there, and a restore brings
// each one back byte for byte.
TEST(FaultInjection, ARunCaughtBeforeReplacingAModelKeepsOverlappingRunsOffIt) {
#ifdef LAPSMITH_SANITIZED
    GTEST_SKIP() << "the sanitizer's own interceptors of these calls come before a preloaded library";
#endif
    TempFolder tmp;
    const fs::path pristine = tmp / "pristine";
    support::write_sample_tree(pristine);
    const Files originals = files_below(pristine);
    const fs::path work = tmp / "TRACKS";
    const std::string tree = work.string(), oval = (work / "Oval").string();
    struct Case {
        std::vector<std::string> first, second;
        int exit;             // the second run's
        std::string refusal;  // in the second run's output
    };
    const std::string on = "another Lapsmith run is working on ";
    const std::vector<std::string> from_orig = {"--in-place", "--force", "--from-orig", "--jobs", "1"};
    auto rebuild = [&](const std::string& input) {
        std::vector<std::string> args = {"rebuild", input};
        args.insert(args.end(), from_orig.begin(), from_orig.end());
        return args;
    };
    const std::vector<Case> cases = {
        {rebuild(tree), {"restore", oval}, 2, "lapsmith-cli: error: " + on + tree},
        {rebuild(tree), {"rebuild", oval, "--in-place", "--force"}, 2, "lapsmith-cli: error: " + on + tree},
        {rebuild(tree), {"restore", tree}, 2, "lapsmith-cli: error: " + on + tree},
        {rebuild(oval), {"restore", tree}, 1, "error: " + on + oval},
        {rebuild(oval), {"rebuild", tree, "--in-place", "--force"}, 1, "error: " + on + oval},
    };
    for (const Case& c : cases) {
        const std::string trial = c.first[1] + " caught, then " + c.second[0] + " " + c.second[1];
        fs::remove_all(work);
        fs::copy(pristine, work, fs::copy_options::recursive);
        ASSERT_TRUE(WIFEXITED(rebuild_in_place(work, Fault{}))) << trial;

        Fault caught;
        caught.stop_before = "/Oval/OVAL.3DO";
        const pid_t first = start_cli(c.first, caught);
        ASSERT_GT(first, 0);
        const int stopped = wait_for(first, WUNTRACED);
        ASSERT_TRUE(WIFSTOPPED(stopped)) << trial << ": the first run ended before replacing the model";
        const Bytes held = read_whole_file(work / "Oval" / "OVAL.3DO");

        Fault second;
        second.output = tmp / "second.txt";
        const int status = run_cli(c.second, second);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit)
            << trial << ": " << text_of(second.output);
        EXPECT_NE(text_of(second.output).find(c.refusal), std::string::npos)
            << trial << ": " << text_of(second.output);
        EXPECT_EQ(read_whole_file(work / "Oval" / "OVAL.3DO"), held) << trial;
        EXPECT_TRUE(fs::exists(work / "Oval" / "OVAL.3DO.orig")) << trial;

        kill(first, SIGCONT);
        EXPECT_TRUE(WIFEXITED(wait_for(first))) << trial;
        expect_originals_kept(originals, files_below(work), trial, false);
        ASSERT_TRUE(WIFEXITED(run_cli({"restore", tree}, Fault{}))) << trial;
        EXPECT_TRUE(files_below(work) == originals)
            << trial << ": the restore did not bring back every original";
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
}  // namespace lapsmith
