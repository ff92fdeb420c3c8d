/* Preloaded into lapsmith-cli by the fault-injection test: counts the calls that change files (writes
   to anything but the standard streams, file copies, flushes, renames, links, removals) and makes the one
   numbered LAPSMITH_FAULT_AT fail as a full or broken disk would, or kills the process right there
   (LAPSMITH_FAULT_KIND=kill). A write that fails or is killed first writes half of its bytes, so the
   file is left torn. LAPSMITH_FAULT_COUNT names a file that receives the number of calls at exit;
   LAPSMITH_FAULT_TRACE one that receives a line per call as it is made: its name and the file it changes
   (the file a descriptor leads to, or the path it names: for a rename or a link, the new name).
   LAPSMITH_FAULT_STOP_BEFORE stops the process (SIGSTOP) before the first rename, link or removal whose
   path, the new name for a rename, ends with that text, so that a test can run another process while
   this one is caught between two steps; it goes on when sent SIGCONT. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <unistd.h>

static long calls;

static long fault_at(void) {
    const char* at = getenv("LAPSMITH_FAULT_AT");
    return at ? atol(at) : 0;
}

static int killing(void) {
    const char* kind = getenv("LAPSMITH_FAULT_KIND");
    return kind && strcmp(kind, "kill") == 0;
}

static void* next(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

static void trace(const char* name, const char* path) {
    static int file = -1;
    const char* trace_file = getenv("LAPSMITH_FAULT_TRACE");
    if (!trace_file) return;
    if (file < 0) file = open(trace_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) return;
    char line[PATH_MAX + 64];
    const int length = snprintf(line, sizeof line, "%s %s\n", name, path);
    if (length <= 0 || (size_t)length >= sizeof line) return;
    ssize_t (*real)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))next("write");
    while (real(file, line, (size_t)length) < 0 && errno == EINTR) {
    }
}

static void trace_fd(const char* name, int fd) {
    if (!getenv("LAPSMITH_FAULT_TRACE")) return;
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    trace(name, path);
}

/* 0: go on; 1: fail this call; 2: kill the process in it (after a write's half). */
static int faulty(void) {
    ++calls;
    if (calls != fault_at()) return 0;
    if (killing()) return 2;
    return 1;
}

static void die(void) {
    raise(SIGKILL);
}

ssize_t write(int fd, const void* data, size_t size) {
    ssize_t (*real)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))next("write");
    if (fd <= 2) return real(fd, data, size);
    trace_fd("write", fd);
    const int fault = faulty();
    if (fault == 0) return real(fd, data, size);
    if (size > 1) real(fd, data, size / 2);
    if (fault == 2) die();
    errno = ENOSPC;
    return -1;
}

/* How the standard library copies files: the same faults, half the bytes going through first. */
ssize_t sendfile(int to, int from, off_t* offset, size_t size) {
    ssize_t (*real)(int, int, off_t*, size_t) = (ssize_t(*)(int, int, off_t*, size_t))next("sendfile");
    trace_fd("sendfile", to);
    const int fault = faulty();
    if (fault == 0) return real(to, from, offset, size);
    if (size > 1) real(to, from, offset, size / 2);
    if (fault == 2) die();
    errno = ENOSPC;
    return -1;
}

ssize_t copy_file_range(int from, off_t* from_at, int to, off_t* to_at, size_t size, unsigned flags) {
    ssize_t (*real)(int, off_t*, int, off_t*, size_t, unsigned) =
        (ssize_t(*)(int, off_t*, int, off_t*, size_t, unsigned))next("copy_file_range");
    trace_fd("copy_file_range", to);
    const int fault = faulty();
    if (fault == 0) return real(from, from_at, to, to_at, size, flags);
    if (size > 1) real(from, from_at, to, to_at, size / 2, flags);
    if (fault == 2) die();
    errno = ENOSPC;
    return -1;
}

int fsync(int fd) {
    int (*real)(int) = (int (*)(int))next("fsync");
    trace_fd("fsync", fd);
    const int fault = faulty();
    if (fault == 2) die();
    if (fault == 1) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

static void stop_before(const char* path) {
    static int stopped;
    const char* ending = getenv("LAPSMITH_FAULT_STOP_BEFORE");
    if (stopped || !ending || !path) return;
    const size_t length = strlen(path), end = strlen(ending);
    if (length < end || strcmp(path + length - end, ending) != 0) return;
    stopped = 1;
    raise(SIGSTOP);
}

#define PATH_CALL(name, params, args, changed)          \
    int name params {                                   \
        int(*real) params = (int(*) params)next(#name); \
        stop_before(changed);                           \
        trace(#name, changed);                          \
        const int fault = faulty();                     \
        if (fault == 2) die();                          \
        if (fault == 1) {                               \
            errno = EIO;                                \
            return -1;                                  \
        }                                               \
        return real args;                               \
    }

PATH_CALL(rename, (const char* from, const char* to), (from, to), to)
PATH_CALL(renameat2, (int from_dir, const char* from, int to_dir, const char* to, unsigned flags),
          (from_dir, from, to_dir, to, flags), to)
PATH_CALL(link, (const char* from, const char* to), (from, to), to)
PATH_CALL(unlink, (const char* path), (path), path)

static void report(void) __attribute__((destructor));
static void report(void) {
    const char* file = getenv("LAPSMITH_FAULT_COUNT");
    if (!file) return;
    FILE* out = fopen(file, "w");
    if (!out) return;
    fprintf(out, "%ld\n", calls);
    fclose(out);
}
