/*
 * Starts a program directly with posix_spawn, waits for it to end and returns its exit status with
 * both output streams. The streams go to two files in the temporary folder, which are read back
 * only once the child is gone and are then removed.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "tests/cli/process.h"

extern char** environ;

namespace lapsmith::testing {

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Finished run_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
    static std::atomic<int> counter{0};
    // The process id keeps test programs running side by side apart, and the counter does the same
    // for calls within one program.
    std::string stem = "lapsmith_cli_capture_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    std::filesystem::path out_path = std::filesystem::temp_directory_path() / (stem + ".out");
    std::filesystem::path err_path = std::filesystem::temp_directory_path() / (stem + ".err");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<char*> argv;
    std::string program_text = program.string();
    argv.push_back(program_text.data());
    // argv holds pointers into these strings, so copies must neither grow nor shrink until the
    // spawn is done.
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, so the exception is built
    // from spawned.
    int spawned = posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::system_error(spawned, std::generic_category(), "posix_spawn " + program_text);

    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
    }
    Finished finished;
    // A child killed by a signal has no exit status and gives -1, which no normal exit can give.
    finished.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    finished.out = slurp(out_path);
    finished.err = slurp(err_path);
    std::error_code ignored;
    std::filesystem::remove(out_path, ignored);
    std::filesystem::remove(err_path, ignored);
    return finished;
}

std::filesystem::path this_program() {
    return std::filesystem::read_symlink("/proc/self/exe");
}

}  // namespace lapsmith::testing
