/*
 * Starts a program directly through the Win32 API and hands back its exit status and both outputs
 * as text. The arguments are quoted into one command line, and the child inherits handles to NUL
 * and to two temporary files, which are read and removed once it has ended. Because files take the
 * output instead of pipes, the parent can simply wait: a long output never fills a pipe that
 * nobody is reading.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <system_error>

#include "files/text.h"
#include "tests/cli/process.h"

namespace lapsmith::testing {

namespace {

// One argument quoted the way the C runtime splits a command line again: backslashes are literal
// except before a double quote, where each must be doubled.
std::wstring quoted(const std::wstring& arg) {
    // An empty argument still needs its quotes, or it would vanish from the command line and shift
    // the ones after it.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A run of n backslashes before a quote becomes 2n + 1, the last one escaping the quote
        // itself: one backslash and a quote come out as three backslashes and a quote. Before
        // other characters the run is copied unchanged.
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote comes next, so a trailing run is doubled as well; otherwise its last
    // backslash would escape that quote.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

HANDLE open_for_child(const std::filesystem::path& path, bool write) {
    // The TRUE makes the handle inheritable, without which the child could not use it as a
    // standard stream.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE handle =
        CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateFileW");
    return handle;
}

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Only a pair loses its carriage return; a lone one stays in the text.
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text += raw[i];
    }
    return text;
}

}  // namespace

Finished run_program(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // The process id keeps file names apart between test programs running together, the counter
    // between calls within one.
    static std::atomic<int> counter{0};
    std::string stem =
        "lapsmith_cli_capture_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++);
    std::filesystem::path out_path = std::filesystem::temp_directory_path() / (stem + ".out");
    std::filesystem::path err_path = std::filesystem::temp_directory_path() / (stem + ".err");

    std::wstring command = quoted(program.wstring());
    for (const std::string& arg : args) command += L" " + quoted(wide_from_utf8(arg));

    HANDLE in = open_for_child(L"NUL", false);
    HANDLE out = open_for_child(out_path, true);
    HANDLE err = open_for_child(err_path, true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // Under wine, with several programs starting at once, process creation now and then fails with
    // an internal error that a second try does not meet; a real failure fails every try.
    BOOL created = FALSE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 5 && !created; ++attempt) {
        if (attempt > 0) Sleep(200);
        created = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup, &process);
        // Read before the CloseHandle calls below, which could replace the error.
        error = GetLastError();
    }
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!created) throw std::system_error(static_cast<int>(error), std::system_category(), "CreateProcessW");

    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    Finished finished;
    finished.status = static_cast<int>(code);
    finished.out = slurp(out_path);
    finished.err = slurp(err_path);
    std::error_code ignored;
    std::filesystem::remove(out_path, ignored);
    std::filesystem::remove(err_path, ignored);
    return finished;
}

std::filesystem::path this_program() {
    std::wstring buffer(32768, L'\0');
    DWORD size = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(size);
    return buffer;
}

}  // namespace lapsmith::testing
