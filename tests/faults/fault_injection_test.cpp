// Kill -9 and full disks during an in-place rebuild: lapsmith-cli runs with a preloaded library that
// fails, or kills the process at, one call that changes a file, in turn for every such call of the
// run; a normal run follows each time. Afterwards every original is still on disk byte for byte, as
// the model or as its backup, and no temporary file or lock file is left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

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
    fs::path output;  // where standard output goes; empty: nowhere
};

// Runs lapsmith-cli with args, the fault library preloaded when fault.at is set or its calls are to be
// counted. Returns the wait status.
int run_cli(const std::vector<std::string>& cli_args, const Fault& fault) {
    const bool preloaded = fault.at > 0 || !fault.count_file.empty();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    if (preloaded) {
        env.push_back(std::string("LD_PRELOAD=") + LAPSMITH_FAULT_SHIM);
        env.push_back("LAPSMITH_FAULT_AT=" + std::to_string(fault.at));
        env.push_back(std::string("LAPSMITH_FAULT_KIND=") + fault.kind);
        if (!fault.count_file.empty()) env.push_back("LAPSMITH_FAULT_COUNT=" + fault.count_file.string());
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
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

bool preloaded(const Fault& fault) {
    return fault.at > 0 || !fault.count_file.empty();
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
        const bool known = originals.count(name) > 0 || (leftovers_allowed && leftover(name)) ||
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

// A copy run failed at each of its file-changing calls in turn: the input never changes, and the
// output is either there whole or not at all, with no temporary folder beside it.
TEST(FaultInjection, EveryFailedCallOfACopyRunLeavesACompleteCopyOrNone) {
#ifdef LAPSMITH_SANITIZED
    GTEST_SKIP() << "the sanitizer's own interceptors of these calls come before a preloaded library";
#endif
    TempFolder tmp;
    const fs::path input = tmp / "TRACKS";
    support::write_sample_tree(input);
    const Files originals = files_below(input);
    const fs::path out = tmp / "COPY";
    auto copy_run = [&](const Fault& fault) {
        return run_cli({"rebuild", input.string(), "--out", out.string(), "--force", "--jobs", "1"}, fault);
    };

    Fault count;
    count.count_file = tmp / "calls.txt";
    ASSERT_TRUE(WIFEXITED(copy_run(count)));
    long calls = 0;
    std::ifstream(count.count_file) >> calls;
    ASSERT_GT(calls, 10) << "the library saw too few calls: is it preloaded?";
    const Files finished = files_below(out);

    bool full_disk_named = false;
    for (long at = 1; at <= calls; ++at) {
        const std::string trial = "fail at call " + std::to_string(at);
        fs::remove_all(out);
        Fault fault;
        fault.at = at;
        fault.output = tmp / "log.txt";
        EXPECT_TRUE(WIFEXITED(copy_run(fault))) << trial;
        const std::string log = text_of(fault.output);
        if (log.find("ERROR: no space left on the device holding " + out.string()) != std::string::npos)
            full_disk_named = true;
        EXPECT_TRUE(files_below(input) == originals) << trial << ": the input changed";
        for (const auto& entry : fs::directory_iterator(tmp.path()))
            EXPECT_FALSE(is_temp_file_name(entry.path().filename()))
                << trial << ": " << entry.path() << " left";
        // Once the copy is there it is complete: every file of the input, each one either as it was or
        // rebuilt, and nothing torn.
        if (fs::exists(out)) {
            for (const auto& [name, bytes] : originals)
                EXPECT_TRUE(fs::exists(out / name)) << trial << ": the copy lacks " << name;
            for (const auto& [name, bytes] : files_below(out))
                EXPECT_FALSE(is_temp_file_name(fs::path(name).filename()))
                    << trial << ": " << name << " left";
        }
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_TRUE(full_disk_named) << "no failed copy was reported as a full device";
    std::cout << calls << " faults injected into a copy run\n";
}

}  // namespace
}  // namespace lapsmith
