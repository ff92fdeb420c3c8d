#include "window/main_window_win32.h"

#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <exception>
#include <optional>
#include <string>

#include "window/layout.h"
#include "window/settings_file.h"

namespace lapsmith {

namespace {

constexpr const char* kClassName = "LapsmithWnd";

// ---- controls --------------------------------------------------------------------------------

struct ControlClass {
    const char* window_class;
    DWORD style;
    DWORD ex_style;
};

ControlClass control_class(const ControlSpec& spec) {
    const DWORD child = WS_CHILD | WS_VISIBLE;
    switch (spec.id) {
        case kInputEdit:
            return {"EDIT", child | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
        case kOutputEdit:
            return {"EDIT", child | WS_GROUP | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
        case kTolEdit:
        case kSkipEdit:
            return {"EDIT", child | WS_TABSTOP, WS_EX_CLIENTEDGE};
        case kJobsEdit:
            return {"EDIT", child | WS_TABSTOP | ES_NUMBER, WS_EX_CLIENTEDGE};
        case kModeCopy:
            return {"BUTTON", child | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0};
        case kModeInPlace:
        case kModeCheck:
            return {"BUTTON", child | BS_AUTORADIOBUTTON, 0};
        case kForceBox:
        case kAsphaltBox:
        case kNoWallsBox:
            return {"BUTTON", child | BS_AUTOCHECKBOX | WS_TABSTOP, 0};
        case kStartButton:
            return {"BUTTON", child | BS_DEFPUSHBUTTON | WS_TABSTOP, 0};
        case kProgressBar:
            return {PROGRESS_CLASSA, child, 0};
        case kStatusText:
            return {"STATIC", child | SS_LEFT | SS_ENDELLIPSIS | SS_NOPREFIX, 0};
        case kTrackList:
            return {WC_LISTVIEWA, child | WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS,
                    WS_EX_CLIENTEDGE};
        case kLogEdit:
            return {"EDIT", child | WS_VSCROLL | ES_READONLY | ES_MULTILINE | ES_AUTOVSCROLL,
                    WS_EX_CLIENTEDGE};
        default:
            break;
    }
    if (spec.kind == ControlKind::PushButton) return {"BUTTON", child | BS_PUSHBUTTON | WS_TABSTOP, 0};
    return {"STATIC", child | SS_LEFT, 0};
}

HWND item(const MainWindow& w, int id) {
    return GetDlgItem(w.hwnd, id);
}

std::string text_of(HWND control) {
    int length = GetWindowTextLengthA(control);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, '\0');
    int got = GetWindowTextA(control, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return text;
}

bool checked(const MainWindow& w, int id) {
    return SendMessageA(item(w, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void set_checked(const MainWindow& w, int id, bool on) {
    SendMessageA(item(w, id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void create_controls(MainWindow& w) {
    for (int i = 0; i < kControlCount; ++i) {
        const ControlSpec& spec = kControls[i];
        ControlClass cls = control_class(spec);
        DWORD style = cls.style;
        if (i == 0) style |= SS_NOPREFIX;  // "Input:"
        HWND control =
            CreateWindowExA(cls.ex_style, cls.window_class, spec.text, style, 0, 0, 10, 10, w.hwnd,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), w.ui->instance, nullptr);
        SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(w.ui->font), FALSE);
        w.controls[i] = control;
    }

    HWND list = item(w, kTrackList);
    DWORD ex = LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES;
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, ex, ex);
    for (int c = 0; c < static_cast<int>(kColumns.size()); ++c) {
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = const_cast<char*>(kColumns[c].title);
        column.cx = scale(kColumns[c].width, w.ui->dpi);
        SendMessageA(list, LVM_INSERTCOLUMNA, c, reinterpret_cast<LPARAM>(&column));
    }
    SendMessageA(item(w, kLogEdit), EM_SETLIMITTEXT, 0, 0);
}

void lay_out(MainWindow& w) {
    RECT client{};
    GetClientRect(w.hwnd, &client);
    auto rects = layout_controls(client.right - client.left, client.bottom - client.top, w.ui->dpi);
    for (int i = 0; i < kControlCount; ++i)
        MoveWindow(w.controls[i], rects[i].x, rects[i].y, rects[i].width, rects[i].height, TRUE);
}

// ---- form and enabling --------------------------------------------------------------------------

int mode_on_screen(const MainWindow& w) {
    return selected_mode(checked(w, kModeInPlace), checked(w, kModeCheck));
}

Settings read_form(const MainWindow& w) {
    Settings s;
    s.input = text_of(item(w, kInputEdit));
    s.output = text_of(item(w, kOutputEdit));
    s.mode = mode_on_screen(w);
    s.tol = text_of(item(w, kTolEdit));
    s.skip_below = text_of(item(w, kSkipEdit));
    s.jobs = text_of(item(w, kJobsEdit));
    s.force = checked(w, kForceBox);
    s.asphalt_only = checked(w, kAsphaltBox);
    s.no_walls = checked(w, kNoWallsBox);
    return s;
}

void show_form(const MainWindow& w, const Settings& s) {
    SetWindowTextA(item(w, kInputEdit), s.input.c_str());
    SetWindowTextA(item(w, kOutputEdit), s.output.c_str());
    SetWindowTextA(item(w, kTolEdit), s.tol.c_str());
    SetWindowTextA(item(w, kSkipEdit), s.skip_below.c_str());
    SetWindowTextA(item(w, kJobsEdit), s.jobs.c_str());
    set_checked(w, kModeCopy, s.mode != 1 && s.mode != 2);
    set_checked(w, kModeInPlace, s.mode == 1);
    set_checked(w, kModeCheck, s.mode == 2);
    set_checked(w, kForceBox, s.force);
    set_checked(w, kAsphaltBox, s.asphalt_only);
    set_checked(w, kNoWallsBox, s.no_walls);
}

void apply_output_enabling(const MainWindow& w, bool enabled) {
    EnableWindow(item(w, kOutputEdit), enabled);
    EnableWindow(item(w, kBrowseButton), enabled);
}

void apply_enabling(const MainWindow& w, const Enabling& e) {
    EnableWindow(item(w, kStartButton), e.start);
    EnableWindow(item(w, kStopButton), e.stop);
    for (int id : {kInputEdit, kFolderButton, kDatButton, kModeCopy, kModeInPlace, kModeCheck, kTolEdit,
                   kSkipEdit, kJobsEdit, kForceBox, kAsphaltBox, kNoWallsBox})
        EnableWindow(item(w, id), e.inputs);
    apply_output_enabling(w, e.output);
}

int message_box(const MainWindow& w, const std::string& text, UINT type) {
    return MessageBoxA(w.hwnd, text.c_str(), kCaption, type);
}

// ---- the list and the log -----------------------------------------------------------------------

void set_cell(const MainWindow& w, int row, int column, const std::string& text) {
    LVITEMA cell{};
    cell.iSubItem = column;
    cell.pszText = const_cast<char*>(text.c_str());
    SendMessageA(item(w, kTrackList), LVM_SETITEMTEXTA, row, reinterpret_cast<LPARAM>(&cell));
}

void add_rows(const MainWindow& w, const std::vector<std::string>& names) {
    HWND list = item(w, kTrackList);
    for (std::size_t i = 0; i < names.size(); ++i) {
        LVITEMA row{};
        row.mask = LVIF_TEXT;
        row.iItem = static_cast<int>(i);
        row.pszText = const_cast<char*>(names[i].c_str());
        int at = static_cast<int>(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&row)));
        if (at >= 0) set_cell(w, at, 1, kWaiting);
    }
}

std::string row_name(const MainWindow& w, int row) {
    char text[512] = {};
    LVITEMA cell{};
    cell.iSubItem = 0;
    cell.pszText = text;
    cell.cchTextMax = sizeof text;
    SendMessageA(item(w, kTrackList), LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&cell));
    return text;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// In wide characters, so the limit counts characters whatever the code page.
void append_log(const MainWindow& w, const std::string& text) {
    HWND log = item(w, kLogEdit);
    std::wstring entry = widen(log_append_text(text));
    int length = GetWindowTextLengthW(log);
    if (std::size_t drop = log_chars_to_drop(static_cast<std::size_t>(length > 0 ? length : 0))) {
        SendMessageW(log, EM_SETSEL, 0, static_cast<LPARAM>(drop));
        SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
        length = GetWindowTextLengthW(log);
    }
    SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(length), length);
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(entry.c_str()));
}

// ---- the run ------------------------------------------------------------------------------------

void end_run(MainWindow& w) {
    w.running.exchange(0);
    if (w.run_thread.joinable()) w.run_thread.join();
    apply_enabling(w, enabling_for(false, mode_on_screen(w)));
    EnableWindow(item(w, kOpenButton), open_folder_available(w.open_target));
}

void show_event(MainWindow& w, const ProgressEvent& event) {
    bool has_row = event.kind == EventKind::TrackStarted || event.kind == EventKind::TrackDone;
    std::string name = has_row ? row_name(w, event.index) : std::string();
    DisplayUpdate u = display_update(event, w.progress, name);

    if (u.add_rows) add_rows(w, *u.add_rows);
    if (u.progress_max) SendMessageA(item(w, kProgressBar), PBM_SETRANGE32, 0, *u.progress_max);
    if (u.row >= 0) {
        if (u.status_cell) set_cell(w, u.row, 1, *u.status_cell);
        if (u.before_cell) set_cell(w, u.row, 2, *u.before_cell);
        if (u.after_cell) set_cell(w, u.row, 3, *u.after_cell);
        if (u.scroll_to_row) SendMessageA(item(w, kTrackList), LVM_ENSUREVISIBLE, u.row, FALSE);
    }
    if (u.progress_pos) SendMessageA(item(w, kProgressBar), PBM_SETPOS, *u.progress_pos, 0);
    if (u.log) append_log(w, *u.log);
    if (u.status_text) SetWindowTextA(item(w, kStatusText), u.status_text->c_str());
    if (u.error_box) message_box(w, *u.error_box, MB_ICONERROR | MB_OK);
    if (u.run_ended) end_run(w);
}

// The queue's lock is held only inside take(), never while an event is shown, so senders on the run's
// threads wait at most for one removal. Showing a RunError opens a modal box whose own message loop
// delivers further wake-ups: the nested drain takes the events after it (RunEnded, which joins the
// run thread, whose last act was that post), and the outer loop then finds the queue empty. Events
// are thus started in queue order, and each is freed here once shown.
void drain(MainWindow& w) {
    while (std::unique_ptr<ProgressEvent> event = w.queue.take()) {
        show_event(w, *event);
        if (w.after_event) w.after_event(*event);
    }
}

void start_run(MainWindow& w) {
    if (w.running.load()) return;
    Settings form = read_form(w);
    std::optional<RunRequest> request = make_run_request(form);
    if (!request) {
        message_box(w, kNumbersMessage, MB_ICONERROR | MB_OK);
        return;
    }
    if (mode_unavailable(form.mode)) {
        message_box(w, kRebuildUnavailableMessage, MB_ICONINFORMATION | MB_OK);
        return;
    }
    if (form.mode == 1 && message_box(w, kInPlaceQuestion, MB_ICONQUESTION | MB_OKCANCEL) != IDOK) return;

    write_settings_file(form);
    SendMessageA(item(w, kTrackList), LVM_DELETEALLITEMS, 0, 0);
    SendMessageA(item(w, kProgressBar), PBM_SETPOS, 0, 0);
    w.open_target = open_folder_target(form.mode, form.input, form.output);
    w.progress = {};
    EnableWindow(item(w, kOpenButton), FALSE);
    SetWindowTextA(item(w, kStatusText), kStatusWorking);
    w.stop.exchange(0);
    w.running.exchange(1);
    apply_enabling(w, enabling_for(true, form.mode));
    if (w.run_thread.joinable()) w.run_thread.join();
    try {
        w.run_thread =
            std::thread([&queue = w.queue, &stop = w.stop, run = *request] { run_batch(run, queue, stop); });
    } catch (const std::exception& e) {
        // No thread means no RunEnded will come: report it like a run that failed at once.
        ProgressEvent failed;
        failed.kind = EventKind::RunError;
        failed.text = e.what();
        show_event(w, failed);
        failed.kind = EventKind::RunEnded;
        show_event(w, failed);
    }
}

void stop_run(MainWindow& w) {
    w.stop.exchange(1);
    EnableWindow(item(w, kStopButton), FALSE);
    SetWindowTextA(item(w, kStatusText), kStatusStopping);
}

// ---- dialogs ------------------------------------------------------------------------------------

int CALLBACK preselect_folder(HWND dialog, UINT message, LPARAM, LPARAM data) {
    if (message == BFFM_INITIALIZED && data != 0) SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, data);
    return 0;
}

std::optional<std::string> browse_folder(const MainWindow& w, const char* title,
                                         const std::string& preselect) {
    BROWSEINFOA info{};
    info.hwndOwner = w.hwnd;
    info.lpszTitle = title;
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    if (!preselect.empty()) {
        info.lpfn = preselect_folder;
        info.lParam = reinterpret_cast<LPARAM>(preselect.c_str());
    }
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderA(&info);
    if (!chosen) return std::nullopt;
    char path[MAX_PATH] = {};
    BOOL ok = SHGetPathFromIDListA(chosen, path);
    CoTaskMemFree(chosen);
    if (!ok || path[0] == '\0') return std::nullopt;
    return std::string(path);
}

constexpr char kArchiveFilter[] = "Track archives (*.dat)\0*.dat\0All files\0*.*\0";

std::optional<std::string> choose_file(const MainWindow& w, bool save, const std::string& initial) {
    char path[MAX_PATH] = {};
    initial.copy(path, MAX_PATH - 1);
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = w.hwnd;
    ofn.lpstrFilter = kArchiveFilter;
    ofn.lpstrFile = path;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrDefExt = "DAT";
    if (save) {
        ofn.Flags = OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
        if (!GetSaveFileNameA(&ofn)) return std::nullopt;
    } else {
        ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
        if (!GetOpenFileNameA(&ofn)) return std::nullopt;
    }
    return std::string(path);
}

void input_chosen(const MainWindow& w, const std::string& input) {
    SetWindowTextA(item(w, kInputEdit), input.c_str());
    if (auto output = suggest_output(input, path_kind(input)))
        SetWindowTextA(item(w, kOutputEdit), output->c_str());
}

void on_browse_output(const MainWindow& w) {
    std::string input = text_of(item(w, kInputEdit));
    if (path_kind(input) == PathKind::RegularFile) {
        if (auto chosen = choose_file(w, true, text_of(item(w, kOutputEdit))))
            SetWindowTextA(item(w, kOutputEdit), chosen->c_str());
        return;
    }
    auto parent = browse_folder(w, kParentBrowserTitle, "");
    if (!parent) return;
    try {
        SetWindowTextA(item(w, kOutputEdit), copy_output_in(*parent, input).c_str());
    } catch (const std::exception&) {
        // A name the code page cannot hold: keep the Output as it was.
    }
}

void on_open_folder(const MainWindow& w) {
    if (auto folder = folder_to_open(w.open_target))
        ShellExecuteA(w.hwnd, "open", folder->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void on_command(MainWindow& w, int id) {
    switch (id) {
        case kFolderButton:
            if (auto folder = browse_folder(w, kFolderBrowserTitle, text_of(item(w, kInputEdit))))
                input_chosen(w, *folder);
            break;
        case kDatButton:
            if (auto file = choose_file(w, false, "")) input_chosen(w, *file);
            break;
        case kModeCopy:
        case kModeInPlace:
        case kModeCheck:
            apply_output_enabling(w, output_enabled(mode_on_screen(w)));
            break;
        case kBrowseButton:
            on_browse_output(w);
            break;
        case kStartButton:
            start_run(w);
            break;
        case kStopButton:
            stop_run(w);
            break;
        case kOpenButton:
            on_open_folder(w);
            break;
        default:
            break;
    }
}

// ---- the window procedure -----------------------------------------------------------------------

void on_create(MainWindow& w) {
    create_controls(w);
    HWND hwnd = w.hwnd;
    // Runs on the run's threads: only posts, never touches the window.
    w.queue.set_wakeup([hwnd] { PostMessageA(hwnd, kProgressMessage, 0, 0); });
    Settings settings = read_settings_file();
    show_form(w, settings);
    EnableWindow(item(w, kStopButton), FALSE);
    EnableWindow(item(w, kOpenButton), FALSE);
    apply_output_enabling(w, output_enabled(mode_on_screen(w)));
}

void on_close(MainWindow& w) {
    if (w.running.load() && message_box(w, kQuitQuestion, MB_ICONWARNING | MB_OKCANCEL) != IDOK) return;
    write_settings_file(read_form(w));
    DestroyWindow(w.hwnd);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* created = reinterpret_cast<CREATESTRUCTA*>(lparam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created->lpCreateParams));
    }
    auto* w = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!w) return DefWindowProcA(hwnd, message, wparam, lparam);

    switch (message) {
        case WM_CREATE:
            w->hwnd = hwnd;
            on_create(*w);
            return 0;
        case WM_SIZE:
            lay_out(*w);
            return 0;
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            WindowSize least = minimum_window_size(w->ui->dpi);
            info->ptMinTrackSize.x = least.width;
            info->ptMinTrackSize.y = least.height;
            return 0;
        }
        case WM_CLOSE:
            on_close(*w);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY:
            w->hwnd = nullptr;
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
            break;
        case WM_CTLCOLORSTATIC:
            if (GetDlgCtrlID(reinterpret_cast<HWND>(lparam)) == kHintId) {
                HDC dc = reinterpret_cast<HDC>(wparam);
                SetTextColor(dc, RGB(110, 110, 110));
                SetBkMode(dc, TRANSPARENT);
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            }
            break;
        case DM_GETDEFID:
            // Enter in the keyboard navigation presses Start, the default button.
            return MAKELRESULT(kStartButton, DC_HASDEFID);
        case WM_COMMAND:
            if (HIWORD(wparam) == BN_CLICKED) on_command(*w, LOWORD(wparam));
            return 0;
        case kProgressMessage:
            drain(*w);
            return 0;
        default:
            break;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

}  // namespace

Ui start_ui(HINSTANCE instance) {
    Ui ui;
    ui.instance = instance;
    SetProcessDPIAware();
    ui.com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);

    HDC screen = GetDC(nullptr);
    ui.dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    if (ui.dpi <= 0) ui.dpi = 96;

    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    ui.font = CreateFontIndirectA(&metrics.lfMessageFont);

    WNDCLASSA wc{};
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);  // a second start in one process finds it registered already
    return ui;
}

void end_ui(Ui& ui) {
    if (ui.font) DeleteObject(ui.font);
    ui.font = nullptr;
    if (ui.com) CoUninitialize();
    ui.com = false;
}

HWND create_main_window(const Ui& ui, MainWindow& window, int show) {
    window.ui = &ui;
    WindowSize size = initial_window_size(ui.dpi);
    HWND hwnd =
        CreateWindowExA(0, kClassName, kCaption, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                        CW_USEDEFAULT, size.width, size.height, nullptr, nullptr, ui.instance, &window);
    if (!hwnd) return nullptr;
    ShowWindow(hwnd, show);
    UpdateWindow(hwnd);
    return hwnd;
}

void dispatch_message(MainWindow& window, MSG& msg) {
    if (window.hwnd && IsDialogMessageA(window.hwnd, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
}

void run_message_loop(MainWindow& window) {
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) dispatch_message(window, msg);
}

void finish_window(MainWindow& window) {
    if (window.run_thread.joinable()) {
        window.stop.exchange(1);
        window.run_thread.join();
    }
}

int run_lapsmith(HINSTANCE instance, int show) {
    Ui ui = start_ui(instance);
    {
        MainWindow window;
        if (create_main_window(ui, window, show)) run_message_loop(window);
        finish_window(window);
    }
    end_ui(ui);
    return 0;
}

}  // namespace lapsmith
