#pragma once
// Faults of the disk for a forked child: a system call filter makes chosen calls on files, folders and
// paths fail with a chosen error (a full device is ENOSPC on write, fsync or mkdir) wherever they come
// from, the standard library's own calls included. Linux only.

#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace lapsmith::testing {

namespace detail {

// Installs the filter that hands each of calls to a listener, and returns the listener (or -1).
inline int listen_to_calls(const std::vector<long>& calls) {
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    // One test per call: a match jumps to the hand-over at the end, the rest fall through to the next
    // call; none matched, the call goes through. The process makes only native calls, so the
    // architecture is not tested.
    const auto count = static_cast<unsigned char>(calls.size());
    for (unsigned char k = 0; k < count; ++k) {
        const auto to_listener = static_cast<unsigned char>(count - k);
        program.push_back(
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(calls[k]), to_listener, 0));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return static_cast<int>(
        syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
}

// Answers the calls the filter hands over: one on a descriptor of a pipe, a terminal or a socket goes
// through, so that the process (and a sanitizer, which probes memory by writing it to a pipe) can
// still talk; one on a file, a folder or a path fails with error.
inline void answer_calls(int listener, int error) {
    for (;;) {
        seccomp_notif call{};
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
            if (errno == EINTR || errno == ENOENT) continue;
            return;
        }
        // No allocation here: the calling thread may hold the allocator's lock while it waits.
        char descriptor[64];
        std::snprintf(descriptor, sizeof descriptor, "/proc/%u/fd/%llu", call.pid,
                      static_cast<unsigned long long>(call.data.args[0]));
        struct stat target {};
        const bool stream =
            stat(descriptor, &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode);
        seccomp_notif_resp answer{};
        answer.id = call.id;
        if (stream)
            answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        else
            answer.error = -error;
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
}

}  // namespace detail

/// Runs f in a forked child in which each system call numbered in calls fails with error when it is
/// made on a file, a folder or a path, and returns the text f returned there (through the child's
/// standard output, a pipe, which the calls still reach).
inline std::string text_with_failing_calls(const std::vector<long>& calls, int error,
                                           const std::function<std::string()>& f) {
    int ends[2];
    if (pipe(ends) != 0) return "(no pipe)";
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], 1);
        close(ends[0]);
        close(ends[1]);
        // The thread that answers starts before the filter, which then holds for the calling thread
        // and the threads it starts, not for it.
        std::promise<int> listener;
        std::thread answering([&, future = listener.get_future()]() mutable {
            const int fd = future.get();
            if (fd >= 0) detail::answer_calls(fd, error);
        });
        const int fd = detail::listen_to_calls(calls);
        listener.set_value(fd);
        const std::string text = fd >= 0 ? f() : "(no filter)";
        const ssize_t written = write(1, text.data(), text.size());
        // The answering thread never ends; the child leaves without waiting for it.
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

/// The calls that make a folder: mkdir, and mkdirat where the C library uses that instead.
inline std::vector<long> folder_making_calls() {
#ifdef __NR_mkdir
    return {__NR_mkdir, __NR_mkdirat};
#else
    return {__NR_mkdirat};
#endif
}

}  // namespace lapsmith::testing
#endif
