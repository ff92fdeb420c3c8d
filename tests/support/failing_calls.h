#pragma once
// Faults of the disk for a forked child: a system call filter makes chosen calls fail with a chosen
// error (a full device is ENOSPC on write, fsync or mkdir) wherever they come from, the standard
// library's own calls included. Linux only.

#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace lapsmith::testing {

/// From now on, each system call numbered in calls fails with error in this process, unless its first
/// argument is a standard stream (0, 1 or 2), so that the process can still say what went wrong. It
/// cannot be undone: call it only in a forked child. False when the filter could not be installed.
inline bool fail_system_calls(const std::vector<long>& calls, int error) {
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    // One test per call: a match jumps to the test of the first argument, the rest fall through to
    // the next call; none matched, the call goes through. The process makes only native calls, so
    // the architecture is not tested.
    const auto count = static_cast<unsigned char>(calls.size());
    for (unsigned char k = 0; k < count; ++k) {
        const auto to_argument = static_cast<unsigned char>(count - k);
        program.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(calls[k]), to_argument, 0));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 3, 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

/// The calls that make a folder: mkdir, and mkdirat where the C library uses that instead.
inline std::vector<long> folder_making_calls() {
#ifdef __NR_mkdir
    return {__NR_mkdir, __NR_mkdirat};
#else
    return {__NR_mkdirat};
#endif
}

/// Runs f in a forked child whose calls fail as fail_system_calls makes them, and returns the text f
/// returned there (through the child's standard output, which the filter leaves alone).
inline std::string text_with_failing_calls(const std::vector<long>& calls, int error,
                                           const std::function<std::string()>& f) {
    int ends[2];
    if (pipe(ends) != 0) return "(no pipe)";
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], 1);
        close(ends[0]);
        close(ends[1]);
        const std::string text = fail_system_calls(calls, error) ? f() : "(no filter)";
        const ssize_t written = write(1, text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(ends[1]);
    std::string text;
    char chunk[512];
    ssize_t got = 0;
    while (child > 0 && (got = read(ends[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(got));
    close(ends[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return "(no child)";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(the child failed)";
    return text;
}

}  // namespace lapsmith::testing
#endif
