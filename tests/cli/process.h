#pragma once
// Running lapsmith-cli as a child process, with its outputs captured.

#include <filesystem>
#include <string>
#include <vector>

namespace lapsmith::testing {

struct Finished {
    int status = -1;  // the exit status; -1 when the program did not exit normally
    std::string out;  // standard output, with Windows line ends turned into "\n"
    std::string err;  // standard error, likewise
};

/// Runs program with args (no shell in between), standard input empty, standard output and error
/// captured in files, so neither is a terminal; waits for it to end.
Finished run_program(const std::filesystem::path& program, const std::vector<std::string>& args);

/// The path of the running test program.
std::filesystem::path this_program();

/// lapsmith-cli of the same build: it is built into the same folder as the tests.
inline std::filesystem::path cli_program() {
    return this_program().parent_path() / ("lapsmith-cli" + this_program().extension().string());
}

}  // namespace lapsmith::testing
