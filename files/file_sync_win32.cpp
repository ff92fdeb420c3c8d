/*
 * Creates, copies, flushes and moves files through Win32 calls. Writing and moving are separate
 * steps: write_new_file or copy_new_file puts flushed bytes into a file that did not exist before,
 * then replace_file or place_new renames a file over or beside what is there. Win32 error codes
 * are turned into the callers' result enums, with a full disk kept apart from other write
 * failures. Each error code has to be fetched before the next system call, since that call may
 * overwrite it.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <vector>

#include "files/file_sync.h"

namespace lapsmith::sync {

namespace {

bool is_disk_full(DWORD error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

// Large enough that the calls cost nothing beside the disk, small enough to hold for any file.
constexpr DWORD kCopyChunk = DWORD{1} << 18;

// Writes all of data; returns 0 or the failure's error.
DWORD write_all(HANDLE file, const std::uint8_t* data, std::size_t left) {
    // Empty data skips the loop and counts as success.
    while (left > 0) {
        // WriteFile takes a 32-bit count, so a larger buffer goes out in pieces of at most 1 GiB:
        // 2.5 GiB takes calls of 1, 1 and 0.5 GiB.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(file, data, want, &done, nullptr)) return GetLastError();
        // A write that succeeds without progress would otherwise repeat forever.
        if (done == 0) return ERROR_WRITE_FAULT;
        data += done;
        left -= done;
    }
    return 0;
}

TempWrite write_failure(DWORD error) {
    return is_disk_full(error) ? TempWrite::no_space : TempWrite::failed;
}

// Copies what is left of in to out, keeps the read-only mark of the source (the one permission a
// Windows file has) and forces out to disk; error receives the failure's error.
TempWrite fill(HANDLE in, HANDLE out, DWORD attributes, DWORD& error) {
    std::vector<std::uint8_t> chunk(kCopyChunk);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(in, chunk.data(), kCopyChunk, &got, nullptr)) {
            error = GetLastError();
            return TempWrite::cannot_read;
        }
        // A successful read of zero bytes is the end of the file.
        if (got == 0) break;
        error = write_all(out, chunk.data(), got);
        if (error != 0) return write_failure(error);
    }
    // Setting the mark through the open handle does not take away the write access already
    // granted, so the flush below still works. Other attributes of the source, such as hidden, are
    // not carried over.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};  // times of zero stay as they are
        basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
        if (!SetFileInformationByHandle(out, FileBasicInfo, &basic, sizeof basic)) {
            error = GetLastError();
            return TempWrite::failed;
        }
    }
    // Writes may sit in the cache until now, so a full disk can first show up here and is sorted
    // like a write error.
    if (!FlushFileBuffers(out)) {
        error = GetLastError();
        return write_failure(error);
    }
    return TempWrite::written;
}

std::error_code system_code(DWORD error) {
    return {static_cast<int>(error), std::system_category()};
}

}  // namespace

TempWrite write_new_file(const std::filesystem::path& path, const Bytes& bytes) {
    // CREATE_NEW makes the test for an existing file and the creation one step. Share mode 0 keeps
    // others from opening the file while it is being written.
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? TempWrite::exists
                                                                           : TempWrite::cannot_create;
    }
    DWORD error = write_all(file, bytes.data(), bytes.size());
    if (error == 0 && !FlushFileBuffers(file)) error = GetLastError();
    // The handle is closed on every path, but a close error counts only when nothing failed before
    // it. A file whose writing failed stays on disk for the caller to deal with.
    if (!CloseHandle(file) && error == 0) error = GetLastError();
    return error == 0 ? TempWrite::written : write_failure(error);
}

TempWrite copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::error_code& error) {
    error.clear();
    HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    BY_HANDLE_FILE_INFORMATION source{};
    if (in == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(in, &source)) {
        // The code is taken before CloseHandle, which could replace it.
        error = system_code(GetLastError());
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        return TempWrite::cannot_read;
    }
    HANDLE out =
        CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        const DWORD failure = GetLastError();
        CloseHandle(in);
        error = system_code(failure);
        return failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS ? TempWrite::exists
                                                                               : TempWrite::cannot_create;
    }
    DWORD failure = 0;
    TempWrite result = fill(in, out, source.dwFileAttributes, failure);
    // A failed close turns success into failure, but never hides an earlier result from fill.
    if (!CloseHandle(out) && result == TempWrite::written) {
        failure = GetLastError();
        result = write_failure(failure);
    }
    CloseHandle(in);
    if (result != TempWrite::written) error = system_code(failure);
    return result;
}

// Reports success without any work; both moves below ask for write-through themselves.
std::error_code flush_folder(const std::filesystem::path&) {
    // Windows documents no flush of a folder's entries; NTFS keeps them in its journal.
    return {};
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_COPY_ALLOWED the move fails between volumes instead of turning into a copy
    // and delete.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

Placed place_new(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Leaving out the replace flag lets the move itself detect an existing target, so no separate
    // check can go stale in between.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0) return Placed::placed;
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? Placed::exists : Placed::failed;
}

bool is_no_space(const std::error_code& error) {
    if (error == std::errc::no_space_on_device) return true;
    // The raw codes are compared as well, so the answer does not hang on how the library maps them
    // to std::errc.
    return error.category() == std::system_category() && is_disk_full(static_cast<DWORD>(error.value()));
}

}  // namespace lapsmith::sync
