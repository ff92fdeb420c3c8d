/*
 * Opens the real main window on the calling thread, reads and changes its controls with the
 * messages Windows defines for them, and passes queued messages through the window's own
 * dispatch_message. A sent message has been handled by the time the call returns, while a posted
 * one waits for pump() or pump_until(). A modal box holds the calling thread inside its own loop,
 * so answer_next_box() has to be started before the action that opens the box; its helper thread
 * then finds and answers it.
 */
#include "gui_driver_win32.h"

#include <commctrl.h>
#include <shlobj.h>

#include <thread>
#include <vector>

#include "window/controls.h"
#include "window/run_control.h"
#include "window/settings.h"

namespace lapsmith::gui {

Driver::Driver(const Ui& ui, const std::string& start_input) : window_(std::make_unique<MainWindow>()) {
    window_->start_input = start_input;
    create_main_window(ui, *window_, SW_SHOWNORMAL);
    pump();
}

Driver::~Driver() {
    if (open()) {
        // A close during a run asks a question and blocks in it, so the watcher starts before
        // close(). Without a run no question comes, and the empty future spares waiting for one.
        auto box = window_->running.load() ? answer_next_box(IDOK) : std::future<SeenBox>();
        close();
        if (box.valid()) box.wait();
    }
    finish_window(*window_);
    // Wake-ups posted after the window went are dropped by the system; nothing else refers to it.
}

void Driver::set_text(int id, const std::string& text) {
    SetWindowTextA(control(id), text.c_str());
}

std::string Driver::text(int id) const {
    char buffer[4096] = {};
    GetWindowTextA(control(id), buffer, sizeof buffer);
    return buffer;
}

void Driver::click(int id) {
    SendMessageA(control(id), BM_CLICK, 0, 0);
}

bool Driver::checked(int id) const {
    return SendMessageA(control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool Driver::enabled(int id) const {
    return IsWindowEnabled(control(id)) != FALSE;
}

int Driver::rows() const {
    return static_cast<int>(SendMessageA(control(kTrackList), LVM_GETITEMCOUNT, 0, 0));
}

std::string Driver::cell(int row, int column) const {
    char buffer[1024] = {};
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = sizeof buffer;
    SendMessageA(control(kTrackList), LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&item));
    return buffer;
}

int Driver::progress_pos() const {
    return static_cast<int>(SendMessageA(control(kProgressBar), PBM_GETPOS, 0, 0));
}

int Driver::progress_max() const {
    return static_cast<int>(SendMessageA(control(kProgressBar), PBM_GETRANGE, FALSE, 0));
}

std::string Driver::log() const {
    HWND edit = control(kLogEdit);
    // One character more than the length leaves room for the terminator, and the resize cuts to
    // what was copied: a log of 3 characters gets a buffer of 4 and ends as 3.
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(edit)) + 1, '\0');
    text.resize(static_cast<std::size_t>(GetWindowTextA(edit, text.data(), static_cast<int>(text.size()))));
    return text;
}

POINT Driver::cell_middle(int row, int column) const {
    RECT r{};
    // LVM_GETSUBITEMRECT takes its input in the rectangle it fills: the column in top and the kind
    // of rectangle in left.
    r.top = column;
    r.left = LVIR_LABEL;
    SendMessageA(control(kTrackList), LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&r));
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

std::string Driver::tip() const {
    char text[2048] = {};
    TOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = window_->hwnd;
    // The tooltip finds a tool by hwnd and uId together, so both must match what the window
    // registered.
    tool.uId = reinterpret_cast<UINT_PTR>(control(kTrackList));
    tool.lpszText = text;
    SendMessageA(window_->tooltip, TTM_GETTEXTA, sizeof text, reinterpret_cast<LPARAM>(&tool));
    return text;
}

void Driver::pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // A quit message left by one window is dropped, so that it does not reach a window opened
        // later on this thread.
        if (msg.message == WM_QUIT) continue;
        dispatch_message(*window_, msg);
    }
}

bool Driver::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump();
        // The wait ends after 10 ms even without a message, because done() may depend on something
        // another thread changed silently.
        if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

void Driver::close() {
    if (!open()) return;
    SendMessageA(hwnd(), WM_CLOSE, 0, 0);
    pump();
}

namespace {

std::string class_of(HWND hwnd) {
    char name[64] = {};
    GetClassNameA(hwnd, name, sizeof name);
    return name;
}

BOOL CALLBACK collect_text(HWND child, LPARAM data) {
    auto* texts = reinterpret_cast<std::vector<std::string>*>(data);
    char text[2048] = {};
    GetWindowTextA(child, text, sizeof text);
    std::string name = class_of(child);
    if (text[0] != '\0' && (name == "Static" || name == "STATIC")) texts->push_back(text);
    return TRUE;
}

}  // namespace

std::future<SeenBox> answer_next_box(int answer, std::chrono::milliseconds limit) {
    return std::async(std::launch::async, [answer, limit] {
        SeenBox seen;
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            // The main window shares the caption; a message box is a dialog.
            HWND box = FindWindowA("#32770", kCaption);
            if (box && IsWindowVisible(box)) {
                std::vector<std::string> texts;
                EnumChildWindows(box, collect_text, reinterpret_cast<LPARAM>(&texts));
                // A box can hold several static texts; the longest is taken as its message.
                for (const std::string& t : texts)
                    if (t.size() > seen.text.size()) seen.text = t;
                seen.found = true;
                // Posted, so this thread does not wait inside the box's handling of the button and
                // the limit still holds.
                PostMessageA(box, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), 0);
                // Wait until it is gone, so the next watcher cannot find this one again.
                while (IsWindow(box) && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return seen;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return seen;
    });
}

HDROP drop_of(const std::filesystem::path& path) {
    std::wstring name = path.wstring();
    // The two extra characters end the name and the list: a path of 4 characters takes 6 wide
    // characters, 12 bytes, after the header.
    std::size_t bytes = sizeof(DROPFILES) + (name.size() + 2) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GHND, bytes);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    // The list of names ends with an empty one; GHND zeroed both terminators.
    name.copy(reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES)), name.size());
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

std::filesystem::path ini_file() {
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    return settings_file_path(exe);
}

void write_track_folder(const std::filesystem::path& folder, const std::string& name, const Bytes& trk,
                        const Bytes& model) {
    std::filesystem::create_directories(folder / name);
    write_whole_file(folder / name / (name + ".trk"), trk);
    write_whole_file(folder / name / (name + ".3do"), model);
}

}  // namespace lapsmith::gui
