#include "window/main_window_win32.h"

#include <commctrl.h>
#include <commdlg.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windowsx.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "files/text.h"
#include "window/layout.h"
#include "window/settings_file.h"

namespace lapsmith {

namespace {

constexpr const wchar_t* kClassName = L"LapsmithWnd";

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
        case kReachEdit:
            return {"EDIT", child | WS_TABSTOP, WS_EX_CLIENTEDGE};
        case kJobsEdit:
            return {"EDIT", child | WS_TABSTOP | ES_NUMBER, WS_EX_CLIENTEDGE};
        case kModeCopy:
            return {"BUTTON", child | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0};
        case kModeInPlace:
        case kModeCheck:
        case kModeRestore:
            return {"BUTTON", child | BS_AUTORADIOBUTTON, 0};
        case kDryRunBox:
            // Ends the radio buttons' group, so the arrow keys stay among the modes.
            return {"BUTTON", child | BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP, 0};
        case kFromOrigBox:
        case kForceBox:
        case kAsphaltBox:
        case kNoWallsBox:
        case kSettleBox:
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
            // The selection stays shown without the focus: a failed row opened in the list marks its entry.
            return {
                "EDIT",
                child | WS_TABSTOP | WS_VSCROLL | ES_READONLY | ES_MULTILINE | ES_AUTOVSCROLL | ES_NOHIDESEL,
                WS_EX_CLIENTEDGE};
        default:
            break;
    }
    if (spec.kind == ControlKind::PushButton) return {"BUTTON", child | BS_PUSHBUTTON | WS_TABSTOP, 0};
    if (spec.kind == ControlKind::Hint) return {"STATIC", child | SS_LEFT | SS_NOPREFIX, 0};
    // A label starts a group, so the radio buttons' group ends before the "Output:" label; its
    // access key moves the focus to the control created after it.
    return {"STATIC", child | SS_LEFT | WS_GROUP, 0};
}

// From the window's own table rather than GetDlgItem, which asks the system to walk the children:
// a slice of events asks for controls many times. Only the identifiers of one control each.
HWND item(const MainWindow& w, int id) {
    if (!w.hwnd) return nullptr;
    for (int i = 0; i < kControlCount; ++i)
        if (kControls[static_cast<std::size_t>(i)].id == id) return w.controls[static_cast<std::size_t>(i)];
    return nullptr;
}

// The window's text is UTF-8 inside and UTF-16 at every call: the ANSI code page holds few names.
std::string text_of(HWND control) {
    int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    int got = GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return utf8_from_wide(text);
}

void set_text(HWND control, const std::string& text) {
    SetWindowTextW(control, wide_from_utf8(text).c_str());
}

bool checked(const MainWindow& w, int id) {
    return SendMessageW(item(w, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void set_checked(const MainWindow& w, int id, bool on) {
    SendMessageW(item(w, id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

void create_controls(MainWindow& w) {
    for (int i = 0; i < kControlCount; ++i) {
        const ControlSpec& spec = kControls[i];
        ControlClass cls = control_class(spec);
        HWND control =
            CreateWindowExW(cls.ex_style, wide_from_utf8(cls.window_class).c_str(),
                            wide_from_utf8(spec.text).c_str(), cls.style, 0, 0, 10, 10, w.hwnd,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), w.ui->instance, nullptr);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(w.ui->font), FALSE);
        w.controls[i] = control;
    }

    HWND list = item(w, kTrackList);
    DWORD ex = LVS_EX_DOUBLEBUFFER | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES;
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, ex, ex);
    for (int c = 0; c < static_cast<int>(kColumns.size()); ++c) {
        std::wstring title = wide_from_utf8(kColumns[c].title);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = title.data();
        column.cx = scale(kColumns[c].width, w.ui->dpi);
        SendMessageW(list, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&column));
    }
    SendMessageW(item(w, kLogEdit), EM_SETLIMITTEXT, 0, 0);
}

// The last column takes what the others leave of the list's client width (which loses the
// vertical scroll bar once the rows need one), so the list scrolls sideways only when the user
// widens a column.
void fit_last_column(const MainWindow& w) {
    HWND list = item(w, kTrackList);
    RECT client{};
    GetClientRect(list, &client);
    int others = 0;
    const int last = static_cast<int>(kColumns.size()) - 1;
    for (int c = 0; c < last; ++c) others += static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, c, 0));
    SendMessageW(list, LVM_SETCOLUMNWIDTH, last,
                 MAKELPARAM(last_column_width(client.right - client.left, others, w.ui->dpi), 0));
}

void lay_out(MainWindow& w) {
    RECT client{};
    GetClientRect(w.hwnd, &client);
    auto rects = layout_controls(client.right - client.left, client.bottom - client.top, w.ui->dpi);
    for (int i = 0; i < kControlCount; ++i)
        MoveWindow(w.controls[i], rects[i].x, rects[i].y, rects[i].width, rects[i].height, TRUE);
    fit_last_column(w);
}

// ---- form and enabling --------------------------------------------------------------------------

int mode_on_screen(const MainWindow& w) {
    return selected_mode(checked(w, kModeInPlace), checked(w, kModeCheck), checked(w, kModeRestore));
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
    s.settle = checked(w, kSettleBox);
    s.reach = text_of(item(w, kReachEdit));
    s.dry_run = checked(w, kDryRunBox);
    s.from_orig = checked(w, kFromOrigBox);
    return s;
}

void show_form(const MainWindow& w, const Settings& s) {
    set_text(item(w, kInputEdit), s.input);
    set_text(item(w, kOutputEdit), s.output);
    set_text(item(w, kTolEdit), s.tol);
    set_text(item(w, kSkipEdit), s.skip_below);
    set_text(item(w, kJobsEdit), s.jobs);
    set_text(item(w, kReachEdit), s.reach);
    set_checked(w, kModeCopy, s.mode != mode::in_place && s.mode != mode::check && s.mode != mode::restore);
    set_checked(w, kModeInPlace, s.mode == mode::in_place);
    set_checked(w, kModeCheck, s.mode == mode::check);
    set_checked(w, kModeRestore, s.mode == mode::restore);
    set_checked(w, kDryRunBox, s.dry_run);
    set_checked(w, kFromOrigBox, s.from_orig);
    set_checked(w, kForceBox, s.force);
    set_checked(w, kAsphaltBox, s.asphalt_only);
    set_checked(w, kNoWallsBox, s.no_walls);
    set_checked(w, kSettleBox, s.settle);
}

void apply_output_enabling(const MainWindow& w, bool enabled) {
    EnableWindow(item(w, kOutputEdit), enabled);
    EnableWindow(item(w, kBrowseButton), enabled);
}

void apply_rebuild_options_enabling(const MainWindow& w, bool enabled) {
    for (int id : {kTolEdit, kSkipEdit, kForceBox, kAsphaltBox, kNoWallsBox, kSettleBox, kReachEdit})
        EnableWindow(item(w, id), enabled);
}

void apply_switch_enabling(const MainWindow& w, const Enabling& e) {
    EnableWindow(item(w, kDryRunBox), e.dry_run);
    EnableWindow(item(w, kFromOrigBox), e.from_orig);
}

// What the mode alone decides while idle: the Output controls, the rebuild-only options and the
// switches of the mode.
void apply_mode_enabling(const MainWindow& w, int mode) {
    const Enabling e = enabling_for(false, mode);
    apply_output_enabling(w, e.output);
    apply_rebuild_options_enabling(w, e.rebuild_options);
    apply_switch_enabling(w, e);
}

// A control that loses its enabling with the focus on it would leave the keyboard stranded (some
// systems take the focus away altogether): the focus moves on from where it was to the next
// control that takes it.
void keep_focus_usable(const MainWindow& w, HWND before) {
    HWND focus = GetFocus();
    if (focus && IsWindowEnabled(focus)) return;
    if (!before || GetParent(before) != w.hwnd) return;
    if (HWND next = GetNextDlgTabItem(w.hwnd, before, FALSE)) SetFocus(next);
}

void apply_enabling(const MainWindow& w, const Enabling& e) {
    HWND focus = GetFocus();
    EnableWindow(item(w, kStartButton), e.start);
    EnableWindow(item(w, kStopButton), e.stop);
    for (int id : {kInputEdit, kFolderButton, kDatButton, kModeCopy, kModeInPlace, kModeCheck, kModeRestore,
                   kJobsEdit})
        EnableWindow(item(w, id), e.inputs);
    apply_output_enabling(w, e.output);
    apply_rebuild_options_enabling(w, e.rebuild_options);
    apply_switch_enabling(w, e);
    keep_focus_usable(w, focus);
}

int message_box(const MainWindow& w, const std::string& text, UINT type) {
    return MessageBoxW(w.hwnd, wide_from_utf8(text).c_str(), wide_from_utf8(kCaption).c_str(), type);
}

// ---- the list and the log -----------------------------------------------------------------------

void set_cell(const MainWindow& w, int row, int column, const std::string& text) {
    std::wstring wide = wide_from_utf8(text);
    LVITEMW cell{};
    cell.iSubItem = column;
    cell.pszText = wide.data();
    SendMessageW(item(w, kTrackList), LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&cell));
}

void show_sort_arrows(const MainWindow& w) {
    HWND header = reinterpret_cast<HWND>(SendMessageW(item(w, kTrackList), LVM_GETHEADER, 0, 0));
    for (int c = 0; c < static_cast<int>(kColumns.size()); ++c) {
        HDITEMW column{};
        column.mask = HDI_FORMAT;
        SendMessageW(header, HDM_GETITEMW, c, reinterpret_cast<LPARAM>(&column));
        column.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (c == w.sort.column) column.fmt |= w.sort.descending ? HDF_SORTDOWN : HDF_SORTUP;
        SendMessageW(header, HDM_SETITEMW, c, reinterpret_cast<LPARAM>(&column));
    }
}

// A new run's rows come in the run's order; the previous sort goes with the previous rows. The list
// paints once when all rows are in: it would otherwise redo its scroll bar for every row.
void replace_rows(MainWindow& w, const std::vector<std::string>& names) {
    HWND list = item(w, kTrackList);
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    w.sort = {};
    show_sort_arrows(w);
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::wstring name = wide_from_utf8(names[i]);
        LVITEMW row{};
        row.mask = LVIF_TEXT | LVIF_PARAM;
        row.iItem = static_cast<int>(i);
        row.lParam = static_cast<LPARAM>(i);
        row.pszText = name.data();
        int at = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&row)));
        if (at >= 0) set_cell(w, at, 1, kWaiting);
    }
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(list, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

// The list position of a track: its index until the list is sorted, then wherever the sort put it.
int list_row(const MainWindow& w, int index) {
    if (w.sort.column < 0) return index;
    LVFINDINFOW find{};
    find.flags = LVFI_PARAM;
    find.lParam = index;
    return static_cast<int>(SendMessageW(item(w, kTrackList), LVM_FINDITEMW, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(&find)));
}

// The track index a list item stands for.
int track_of(const MainWindow& w, int row) {
    LVITEMW it{};
    it.mask = LVIF_PARAM;
    it.iItem = row;
    if (!SendMessageW(item(w, kTrackList), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it))) return -1;
    int index = static_cast<int>(it.lParam);
    return index >= 0 && index < static_cast<int>(w.rows.size()) ? index : -1;
}

int CALLBACK compare_rows(LPARAM a, LPARAM b, LPARAM data) {
    const auto* w = reinterpret_cast<const MainWindow*>(data);
    int ia = static_cast<int>(a), ib = static_cast<int>(b);
    int n = static_cast<int>(w->rows.size());
    if (ia < 0 || ib < 0 || ia >= n || ib >= n) return 0;
    if (row_before(w->rows, ia, ib, w->sort)) return -1;
    return row_before(w->rows, ib, ia, w->sort) ? 1 : 0;
}

void sort_by(MainWindow& w, int column) {
    if (column < 0 || column >= static_cast<int>(kColumns.size())) return;
    w.sort = next_sort(w.sort, column);
    SendMessageW(item(w, kTrackList), LVM_SORTITEMS, reinterpret_cast<WPARAM>(&w),
                 reinterpret_cast<LPARAM>(compare_rows));
    show_sort_arrows(w);
}

constexpr COLORREF kFailedText = RGB(160, 0, 0);
constexpr COLORREF kFailedBack = RGB(255, 228, 228);

LRESULT on_list_custom_draw(const MainWindow& w, NMLVCUSTOMDRAW& draw) {
    switch (draw.nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT: {
            auto index = static_cast<std::size_t>(draw.nmcd.lItemlParam);
            if (index < w.rows.size() && row_failed(w.rows[index])) {
                draw.clrText = kFailedText;
                draw.clrTextBk = kFailedBack;
                return CDRF_NEWFONT;
            }
            return CDRF_DODEFAULT;
        }
        default:
            return CDRF_DODEFAULT;
    }
}

// ---- hover tips over the list ----------------------------------------------------------------

void set_tip(MainWindow& w, const std::string& text) {
    std::wstring wide = wide_from_utf8(text);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = w.hwnd;
    tool.uId = reinterpret_cast<UINT_PTR>(item(w, kTrackList));
    tool.lpszText = wide.data();
    SendMessageW(w.tooltip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageW(w.tooltip, TTM_ACTIVATE, !text.empty(), 0);
}

// The tip follows the cell under the pointer: the full text of a cell that does not fit, else none.
void track_tip(MainWindow& w, POINT at) {
    HWND list = item(w, kTrackList);
    LVHITTESTINFO hit{};
    hit.pt = at;
    int row = static_cast<int>(SendMessageW(list, LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    int column = row >= 0 ? hit.iSubItem : -1;
    if (row == w.tip_row && column == w.tip_column) return;
    w.tip_row = row;
    w.tip_column = column;
    SendMessageW(w.tooltip, TTM_POP, 0, 0);
    int index = row >= 0 ? track_of(w, row) : -1;
    std::optional<std::string> tip;
    if (index >= 0 && column >= 0 && column < static_cast<int>(kColumns.size())) {
        const TrackRow& cells = w.rows[static_cast<std::size_t>(index)];
        const std::string& text = cell_text(cells, column);
        int text_width = static_cast<int>(SendMessageW(
            list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(wide_from_utf8(text).c_str())));
        int column_width = static_cast<int>(SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0));
        tip = row_tip(cells, column, text_width, column_width, scale(12, w.ui->dpi));
    }
    set_tip(w, tip.value_or(""));
}

// Enter on a row opens its page, so the keyboard navigation must hand it to the list (which tells
// the window of it with NM_RETURN) instead of pressing Start; with no row focused it is Start's.
bool list_takes_enter(HWND list, LPARAM lparam) {
    const auto* msg = reinterpret_cast<const MSG*>(lparam);
    return msg && msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN &&
           SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED) >= 0;
}

LRESULT CALLBACK list_proc(HWND list, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR data) {
    auto* w = reinterpret_cast<MainWindow*>(data);
    if (message == WM_GETDLGCODE && list_takes_enter(list, lparam))
        return DefSubclassProc(list, message, wparam, lparam) | DLGC_WANTALLKEYS;
    if (message == WM_MOUSEMOVE) track_tip(*w, {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)});
    if (message == WM_MOUSELEAVE) {
        w->tip_row = w->tip_column = -1;
        set_tip(*w, "");
    }
    if (message == WM_NCDESTROY) RemoveWindowSubclass(list, list_proc, 1);
    return DefSubclassProc(list, message, wparam, lparam);
}

// The log is read-only, so it has no use for Tab or Enter: they move on and press Start as
// everywhere else in the window, and the log keeps only the arrows and paging for scrolling.
LRESULT CALLBACK log_proc(HWND log, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
    if (message == WM_NCDESTROY) RemoveWindowSubclass(log, log_proc, 1);
    LRESULT result = DefSubclassProc(log, message, wparam, lparam);
    if (message == WM_GETDLGCODE) result &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB);
    return result;
}

// What a dialog does with WM_NEXTDLGCTL, which the keyboard navigation sends for a label's access
// key: to the given control (lparam set), or to the next or previous one that takes the focus.
void next_control(MainWindow& w, WPARAM wparam, LPARAM lparam) {
    HWND target =
        LOWORD(lparam) ? reinterpret_cast<HWND>(wparam) : GetNextDlgTabItem(w.hwnd, GetFocus(), wparam != 0);
    if (!target) return;
    SetFocus(target);
    if (SendMessageW(target, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(target, EM_SETSEL, 0, -1);
}

void create_tooltip(MainWindow& w) {
    HWND list = item(w, kTrackList);
    w.tooltip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, w.hwnd, nullptr, w.ui->instance, nullptr);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = w.hwnd;
    tool.uId = reinterpret_cast<UINT_PTR>(list);
    tool.lpszText = const_cast<wchar_t*>(L"");
    SendMessageW(w.tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    SendMessageW(w.tooltip, TTM_SETMAXTIPWIDTH, 0, scale(600, w.ui->dpi));
    SendMessageW(w.tooltip, TTM_ACTIVATE, FALSE, 0);
    SetWindowSubclass(list, list_proc, 1, reinterpret_cast<DWORD_PTR>(&w));
}

std::string row_name(const MainWindow& w, int row) {
    wchar_t text[512] = {};
    LVITEMW cell{};
    cell.iSubItem = 0;
    cell.pszText = text;
    cell.cchTextMax = static_cast<int>(std::size(text));
    SendMessageW(item(w, kTrackList), LVM_GETITEMTEXTW, row, reinterpret_cast<LPARAM>(&cell));
    return utf8_from_wide(text);
}

// In wide characters, so the limit counts characters, not bytes.
void append_log(MainWindow& w, const std::string& text) {
    std::wstring entry = wide_from_utf8(log_append_text(text));
    if (w.log_batch) {
        add_to_log_batch(*w.log_batch, entry);
        return;
    }
    HWND log = item(w, kLogEdit);
    int length = GetWindowTextLengthW(log);
    if (std::size_t drop = log_chars_to_drop(static_cast<std::size_t>(length > 0 ? length : 0))) {
        SendMessageW(log, EM_SETSEL, 0, static_cast<LPARAM>(drop));
        SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
        length = GetWindowTextLengthW(log);
    }
    SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(length), length);
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(entry.c_str()));
}

// The edit control recounts its lines on every change, so a slice's entries go in as one change.
void flush_log(MainWindow& w) {
    if (!w.log_batch) return;
    LogBatch batch = std::move(*w.log_batch);
    w.log_batch.reset();
    HWND log = item(w, kLogEdit);
    if (batch.drop > 0) {
        SendMessageW(log, EM_SETSEL, 0, static_cast<LPARAM>(batch.drop));
        SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    }
    if (batch.pending.empty()) return;
    int length = GetWindowTextLengthW(log);
    SendMessageW(log, EM_SETSEL, static_cast<WPARAM>(length), length);
    SendMessageW(log, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(batch.pending.c_str()));
}

// ---- the run ------------------------------------------------------------------------------------

// The next tick `in` from now (SetTimer on a running timer starts its count again).
void arm_tick(MainWindow& w, std::chrono::milliseconds in) {
    w.ticking = SetTimer(w.hwnd, kDrainTimer, static_cast<UINT>(in.count()), nullptr) != 0;
}

void start_ticking(MainWindow& w) {
    if (!w.ticking) arm_tick(w, kProgressTick);
}

void stop_ticking(MainWindow& w) {
    if (!w.ticking) return;
    KillTimer(w.hwnd, kDrainTimer);
    w.ticking = false;
}

// The index is written only now: its workers, which wrote the pages, are joined.
void end_run(MainWindow& w) {
    w.running.exchange(0);
    stop_ticking(w);
    if (w.run_thread.joinable()) w.run_thread.join();
    for (const std::string& line : finish_run_report(w.report)) append_log(w, line);
    apply_enabling(w, enabling_for(false, mode_on_screen(w)));
    HWND focus = GetFocus();
    EnableWindow(item(w, kOpenButton), open_folder_available(w.open_target));
    EnableWindow(item(w, kReportButton), report_available(false, w.report.index));
    keep_focus_usable(w, focus);
}

// The pages a row opens, kept with the rows: a run refused before it lists its tracks leaves the
// previous run's table, and its pages, on screen.
void note_row_page(MainWindow& w, const ProgressEvent& event) {
    record_event(w.report, event);
    if (event.kind == EventKind::TrackList) w.row_pages.assign(event.names.size(), {});
    if (event.kind == EventKind::TrackDone && event.index >= 0 &&
        static_cast<std::size_t>(event.index) < w.row_pages.size())
        w.row_pages[static_cast<std::size_t>(event.index)] = page_of(w.report, event.result.path);
}

// While a slice is shown the bar, the status line and the log paint nothing, and the log and the
// list's scrolling wait for its end: a slice of many events costs one change of each instead of one
// per event. The list is left to paint itself: its cells only mark their rows for painting, and
// holding all of it would repaint every visible row after each slice. Nothing is painted here: what
// changed is marked for painting, which the system does once no input is waiting.
constexpr int kHeldControls[] = {kLogEdit, kProgressBar, kStatusText};

void hold_painting(MainWindow& w) {
    if (w.painting_held) return;
    w.painting_held = true;
    for (int id : kHeldControls) SendMessageA(item(w, id), WM_SETREDRAW, FALSE, 0);
    int length = GetWindowTextLengthW(item(w, kLogEdit));
    w.log_batch = start_log_batch(static_cast<std::size_t>(length > 0 ? length : 0));
    w.row_to_show = -1;
}

void release_painting(MainWindow& w) {
    if (!w.painting_held) return;
    w.painting_held = false;
    flush_log(w);
    if (w.row_to_show >= 0) SendMessageA(item(w, kTrackList), LVM_ENSUREVISIBLE, w.row_to_show, FALSE);
    w.row_to_show = -1;
    for (int id : kHeldControls) {
        SendMessageA(item(w, id), WM_SETREDRAW, TRUE, 0);
        RedrawWindow(item(w, id), nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN);
    }
}

void show_event(MainWindow& w, const ProgressEvent& event) {
    bool has_row = event.kind == EventKind::TrackStarted || event.kind == EventKind::TrackDone;
    int row = has_row ? list_row(w, event.index) : -1;
    std::string name = has_row ? row_name(w, row) : std::string();
    DisplayUpdate u = display_update(event, w.progress, name);
    apply_update(w.rows, u);
    note_row_page(w, event);

    if (u.add_rows) {
        replace_rows(w, *u.add_rows);
        fit_last_column(w);
    }
    if (u.progress_max) SendMessageA(item(w, kProgressBar), PBM_SETRANGE32, 0, *u.progress_max);
    if (u.row >= 0 && row >= 0) {
        if (u.status_cell) set_cell(w, row, 1, *u.status_cell);
        if (u.before_cell) set_cell(w, row, 2, *u.before_cell);
        if (u.after_cell) set_cell(w, row, 3, *u.after_cell);
        if (u.scroll_to_row) {
            if (w.painting_held)
                w.row_to_show = row;
            else
                SendMessageA(item(w, kTrackList), LVM_ENSUREVISIBLE, row, FALSE);
        }
    }
    if (u.progress_pos) SendMessageA(item(w, kProgressBar), PBM_SETPOS, *u.progress_pos, 0);
    if (u.log) append_log(w, *u.log);
    if (u.status_text) set_text(item(w, kStatusText), *u.status_text);
    if (u.error_box) {
        release_painting(w);  // the box shows over what the run had reached
        message_box(w, *u.error_box, MB_ICONERROR | MB_OK);
    }
    if (u.run_ended) end_run(w);
}

// One slice of the queue, shown. A slice that spent its budget leaves the rest to the ticks, which
// the system delivers only when no input is waiting; a tick that finds the queue empty after the run
// ended stops them. Each tick sets when the next one comes (next_tick_in), so however long a slice
// takes the window's queue runs dry between two.
//
// The queue's lock is held only inside take(), never while an event is shown, so senders on the run's
// threads wait at most for one removal. Showing a RunError opens a modal box whose own message loop
// delivers further ticks: the nested drain takes the events after it (RunEnded, which joins the
// run thread), and the outer slice then finds the queue empty. Events are thus started in queue
// order, and each is freed once shown.
void drain(MainWindow& w, DrainCall call) {
    if (!drains_now(call, w.ticking)) return;
    const auto began = std::chrono::steady_clock::now();
    DrainEnd end = drain_slice(
        w.queue,
        [&w](const ProgressEvent& event) {
            hold_painting(w);
            show_event(w, event);
            if (w.after_event) w.after_event(event);
        },
        w.budget, [] { return std::chrono::steady_clock::now(); });
    if (!w.hwnd) return;
    release_painting(w);
    if (end == DrainEnd::Budget)
        start_ticking(w);
    else if (!w.running.load())
        stop_ticking(w);
    if (call == DrainCall::Tick && w.ticking)
        arm_tick(w, next_tick_in(std::chrono::steady_clock::now() - began));
}

LocalTime local_time_now() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

// The previous run's folder is let go only here, once its thread has been joined; the new one
// lives until the next run, past the join in end_run. A folder that cannot be made costs the run
// its report, not the run itself.
void open_report(MainWindow& w, RunRequest& request, const Settings& form, const LocalTime& now) {
    w.report = RunReport{};
    w.report.input = form.input;
    w.report.stamp = run_stamp(request);
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    const std::string failure =
        open_run_report(w.report, ec ? std::filesystem::path() : reports_folder(temp), report_stamp(now));
    if (!failure.empty()) append_log(w, failure);
    if (w.report.folder) request.options.figures_sink = report::report_sink(*w.report.folder);
}

void start_run(MainWindow& w) {
    if (w.running.load()) return;
    Settings form = read_form(w);
    if (std::optional<Refusal> refused = start_refusal(form)) {
        message_box(w, refused->message, MB_ICONERROR | MB_OK);
        next_control(w, reinterpret_cast<WPARAM>(item(w, refused->control)), TRUE);
        return;
    }
    std::optional<RunRequest> request = make_run_request(form);  // set whenever nothing is refused
    if (!request) return;
    if (std::optional<std::string> question = start_question(form);
        question && message_box(w, *question, MB_ICONQUESTION | MB_OKCANCEL) != IDOK)
        return;

    write_settings_file(form);
    // The rows and the bar stay until the run lists its tracks: a run refused before that (an
    // output that already exists, a missing input) leaves the previous results to compare with.
    const LocalTime now = local_time_now();
    append_log(w, run_separator(now, form.input, GetWindowTextLengthW(item(w, kLogEdit)) == 0));
    w.open_target = open_folder_target(form);
    w.progress = {};
    EnableWindow(item(w, kOpenButton), FALSE);
    EnableWindow(item(w, kReportButton), FALSE);
    set_text(item(w, kStatusText), kStatusWorking);
    w.stop.exchange(0);
    w.running.exchange(1);
    start_ticking(w);
    apply_enabling(w, enabling_for(true, form.mode));
    if (w.run_thread.joinable()) w.run_thread.join();
    open_report(w, *request, form, now);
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
    if (!w.running.load()) return;
    w.stop.exchange(1);
    w.progress.stop_requested = true;
    HWND focus = GetFocus();
    EnableWindow(item(w, kStopButton), FALSE);
    keep_focus_usable(w, focus);
    set_text(item(w, kStatusText), kStatusStopping);
}

// ---- dialogs ------------------------------------------------------------------------------------

int CALLBACK preselect_folder(HWND dialog, UINT message, LPARAM, LPARAM data) {
    if (message == BFFM_INITIALIZED && data != 0) SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

// The old tree browser, for a system without the file dialog's folder mode.
std::optional<std::string> browse_folder_tree(const MainWindow& w, const char* title,
                                              const std::optional<std::string>& start) {
    const std::wstring wide_title = wide_from_utf8(title);
    const std::wstring wide_start = start ? wide_from_utf8(*start) : std::wstring();
    BROWSEINFOW info{};
    info.hwndOwner = w.hwnd;
    info.lpszTitle = wide_title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    if (start) {
        info.lpfn = preselect_folder;
        info.lParam = reinterpret_cast<LPARAM>(wide_start.c_str());
    }
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    if (!chosen) return std::nullopt;
    wchar_t path[MAX_PATH] = {};
    BOOL ok = SHGetPathFromIDListW(chosen, path);
    CoTaskMemFree(chosen);
    if (!ok || path[0] == L'\0') return std::nullopt;
    return utf8_from_wide(path);
}

// Releases a COM interface when it goes out of scope.
template <class T>
struct ComRef {
    T* p = nullptr;
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (p) p->Release();
    }
};

std::optional<std::string> narrow_path(const wchar_t* wide) {
    std::string path = narrow(std::filesystem::path(wide));
    if (path.empty()) return std::nullopt;
    return path;
}

// The file dialog in folder mode, opening in start.
std::optional<std::string> browse_folder(const MainWindow& w, const char* title,
                                         const std::optional<std::string>& start) {
    ComRef<IFileOpenDialog> dialog;
    if (FAILED(
            CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog.p))))
        return browse_folder_tree(w, title, start);
    FILEOPENDIALOGOPTIONS options = 0;
    dialog.p->GetOptions(&options);
    dialog.p->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog.p->SetTitle(wide_from_utf8(title).c_str());
    if (start) {
        ComRef<IShellItem> folder;
        if (SUCCEEDED(SHCreateItemFromParsingName(wide_from_utf8(*start).c_str(), nullptr,
                                                  IID_PPV_ARGS(&folder.p))))
            dialog.p->SetFolder(folder.p);
    }
    if (FAILED(dialog.p->Show(w.hwnd))) return std::nullopt;
    ComRef<IShellItem> chosen;
    if (FAILED(dialog.p->GetResult(&chosen.p))) return std::nullopt;
    wchar_t* path = nullptr;
    if (FAILED(chosen.p->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
    std::optional<std::string> result = narrow_path(path);
    CoTaskMemFree(path);
    return result;
}

constexpr wchar_t kArchiveFilter[] = L"Track archives (*.dat)\0*.dat\0All files\0*.*\0";

std::optional<std::string> choose_file(const MainWindow& w, bool save, const std::string& initial,
                                       const std::optional<std::string>& folder) {
    wchar_t path[MAX_PATH] = {};
    wide_from_utf8(initial).copy(path, MAX_PATH - 1);
    const std::wstring initial_dir = folder ? wide_from_utf8(*folder) : std::wstring();
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = w.hwnd;
    ofn.lpstrFilter = kArchiveFilter;
    ofn.lpstrFile = path;
    ofn.nMaxFile = MAX_PATH;
    ofn.lpstrDefExt = L"DAT";
    if (folder) ofn.lpstrInitialDir = initial_dir.c_str();
    if (save) {
        ofn.Flags = OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
        if (!GetSaveFileNameW(&ofn)) return std::nullopt;
    } else {
        // The archive is opened for reading and, in place, rewritten: a read-only choice means nothing.
        ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
        if (!GetOpenFileNameW(&ofn)) return std::nullopt;
    }
    return utf8_from_wide(path);
}

void input_chosen(const MainWindow& w, const std::string& input) {
    set_text(item(w, kInputEdit), input);
    if (auto output = suggest_output(input, path_kind(input))) set_text(item(w, kOutputEdit), *output);
}

void on_browse_output(const MainWindow& w) {
    std::string input = text_of(item(w, kInputEdit));
    std::string output = text_of(item(w, kOutputEdit));
    if (path_kind(input) == PathKind::RegularFile) {
        if (auto chosen = choose_file(w, true, output, std::nullopt)) set_text(item(w, kOutputEdit), *chosen);
        return;
    }
    // A copy's folder is new, so the dialog usually opens in the folder it would go into.
    auto parent = browse_folder(w, kParentBrowserTitle, dialog_folder_for(output));
    if (!parent) return;
    set_text(item(w, kOutputEdit), copy_output_in(*parent, input));
}

void on_open_folder(const MainWindow& w) {
    if (auto folder = folder_to_open(w.open_target))
        ShellExecuteW(w.hwnd, L"open", wide_from_utf8(*folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void open_page(const MainWindow& w, const std::filesystem::path& page) {
    if (w.open_page)
        w.open_page(page);
    else
        ShellExecuteW(w.hwnd, L"open", page.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void on_report(const MainWindow& w) {
    if (report_available(w.running.load() != 0, w.report.index)) open_page(w, w.report.index);
}

// The error on the status line, and the entry marked in the log and scrolled into view.
void show_failed_entry(const MainWindow& w, const TrackRow& row) {
    set_text(item(w, kStatusText), failed_row_status(row));
    HWND log = item(w, kLogEdit);
    int length = GetWindowTextLengthW(log);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    int got = GetWindowTextW(log, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    if (std::optional<TextRange> entry = failed_entry_in_log(text, wide_from_utf8(printable(row.name)))) {
        SendMessageW(log, EM_SETSEL, entry->begin, static_cast<LPARAM>(entry->end));
        SendMessageW(log, EM_SCROLLCARET, 0, 0);
    }
}

// Double-click or Enter on a row: a failed track's log entry and error, and the track's page when the
// run wrote one.
void on_row_activated(const MainWindow& w, int row) {
    if (row < 0) return;
    const int index = track_of(w, row);
    if (index >= 0 && row_failed(w.rows[static_cast<std::size_t>(index)]))
        show_failed_entry(w, w.rows[static_cast<std::size_t>(index)]);
    if (auto page = page_to_open(w.row_pages, index)) open_page(w, *page);
}

void on_command(MainWindow& w, int id) {
    switch (id) {
        case kFolderButton:
            if (auto folder =
                    browse_folder(w, kFolderBrowserTitle, dialog_folder_for(text_of(item(w, kInputEdit)))))
                input_chosen(w, *folder);
            break;
        case kDatButton:
            if (auto file = choose_file(w, false, "", dialog_folder_for(text_of(item(w, kInputEdit)))))
                input_chosen(w, *file);
            break;
        case kModeCopy:
        case kModeInPlace:
        case kModeCheck:
        case kModeRestore:
            if (!w.running.load()) apply_mode_enabling(w, mode_on_screen(w));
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
        case kReportButton:
            on_report(w);
            break;
        default:
            break;
    }
}

// ---- the window procedure -----------------------------------------------------------------------

// Only the first path counts. A drop while a run is going changes nothing, like typing would not; it
// says so on the status line, as does a drop of something that is no track.
void on_drop(MainWindow& w, HDROP drop) {
    if (w.running.load()) {
        set_text(item(w, kStatusText), kDropDuringRun);
    } else if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) > 0) {
        UINT length = DragQueryFileW(drop, 0, nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length) + 1, L'\0');
        DragQueryFileW(drop, 0, wide.data(), length + 1);
        wide.resize(length);
        std::optional<std::string> path = narrow_path(wide.c_str());
        std::optional<std::string> input = path ? dropped_input(*path, path_kind(*path)) : std::nullopt;
        if (input)
            input_chosen(w, *input);
        else if (path)
            set_text(item(w, kStatusText), not_a_track_status(*path));
    }
    DragFinish(drop);
}

void on_create(MainWindow& w) {
    create_controls(w);
    create_tooltip(w);
    SetWindowSubclass(item(w, kLogEdit), log_proc, 1, 0);
    HWND hwnd = w.hwnd;
    // Runs on the run's threads: only posts, never touches the window.
    w.queue.set_wakeup([hwnd, &latch = w.wakeup] {
        if (claim_wakeup(latch)) PostMessageA(hwnd, kProgressMessage, 0, 0);
    });
    Settings settings = read_settings_file();
    show_form(w, settings);
    if (!w.start_input.empty())
        input_chosen(w, dropped_input(w.start_input, path_kind(w.start_input)).value_or(w.start_input));
    EnableWindow(item(w, kStopButton), FALSE);
    EnableWindow(item(w, kOpenButton), FALSE);
    EnableWindow(item(w, kReportButton), FALSE);
    apply_mode_enabling(w, mode_on_screen(w));
    w.focus = item(w, kInputEdit);
    DragAcceptFiles(hwnd, TRUE);
}

Rect work_area_of(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!monitor || !GetMonitorInfoW(monitor, &info))
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &info.rcWork, 0);
    const RECT& r = info.rcWork;
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Asked with the ticks held: a modal box shows itself only once its queue runs dry, so a tick due
// meanwhile would come first. The run goes on; its progress is shown after the answer.
bool quit_confirmed(MainWindow& w, const Settings& form) {
    KillTimer(w.hwnd, kDrainTimer);
    const bool quit = message_box(w, quit_question(form), MB_ICONWARNING | MB_OKCANCEL) == IDOK;
    if (w.ticking) arm_tick(w, kProgressTick);
    return quit;
}

void on_close(MainWindow& w) {
    const Settings form = read_form(w);  // the run's own: its inputs are locked while it goes
    if (w.running.load() && !quit_confirmed(w, form)) return;
    write_settings_file(form);
    DestroyWindow(w.hwnd);
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* created = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created->lpCreateParams));
    }
    auto* w = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!w) return DefWindowProcW(hwnd, message, wparam, lparam);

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
            WindowSize least =
                fitted_minimum(w->ui->dpi, work_area_of(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST)));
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
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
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
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lparam);
            if (header->idFrom != static_cast<UINT_PTR>(kTrackList)) break;
            if (header->code == NM_CUSTOMDRAW)
                return on_list_custom_draw(*w, *reinterpret_cast<NMLVCUSTOMDRAW*>(lparam));
            if (header->code == LVN_COLUMNCLICK) sort_by(*w, reinterpret_cast<NMLISTVIEW*>(lparam)->iSubItem);
            // Not LVN_ITEMACTIVATE: what it carries about the row differs between list versions
            // (some send a bare header for Enter), while these two say it plainly.
            if (header->code == NM_DBLCLK)
                on_row_activated(*w, reinterpret_cast<NMITEMACTIVATE*>(lparam)->iItem);
            if (header->code == NM_RETURN)
                on_row_activated(*w, static_cast<int>(SendMessageW(item(*w, kTrackList), LVM_GETNEXTITEM,
                                                                   static_cast<WPARAM>(-1), LVNI_FOCUSED)));
            return 0;
        }
        case WM_DROPFILES:
            on_drop(*w, reinterpret_cast<HDROP>(wparam));
            return 0;
        case WM_ACTIVATE:
            // Focus comes back to where it was, like in a dialog, instead of to the frame.
            if (LOWORD(wparam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus && GetParent(focus) == hwnd) w->focus = focus;
            }
            break;
        case WM_SETFOCUS:
            SetFocus(w->focus && IsWindow(w->focus) && IsWindowEnabled(w->focus) ? w->focus
                                                                                 : item(*w, kInputEdit));
            return 0;
        case WM_NEXTDLGCTL:
            next_control(*w, wparam, lparam);
            return 0;
        case WM_TIMER:
            if (wparam == kDrainTimer) {
                drain(*w, DrainCall::Tick);
                return 0;
            }
            break;
        case kProgressMessage:
            wakeup_taken(w->wakeup);
            drain(*w, DrainCall::Wakeup);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

HICON load_icon(HINSTANCE instance, int size) {
    auto icon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    return icon ? icon : LoadIcon(nullptr, IDI_APPLICATION);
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

    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    ui.font = CreateFontIndirectW(&metrics.lfMessageFont);

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hIcon = load_icon(instance, GetSystemMetrics(SM_CXICON));
    wc.hIconSm = load_icon(instance, GetSystemMetrics(SM_CXSMICON));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // a second start in one process finds it registered already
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
    // On the monitor that holds the mouse, where the user is looking.
    POINT cursor{};
    GetCursorPos(&cursor);
    Rect place = fitted_window(ui.dpi, work_area_of(MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY)));
    HWND hwnd = CreateWindowExW(WS_EX_ACCEPTFILES, kClassName, wide_from_utf8(kCaption).c_str(),
                                WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, place.x, place.y, place.width,
                                place.height, nullptr, nullptr, ui.instance, &window);
    if (!hwnd) return nullptr;
    ShowWindow(hwnd, show);
    SetFocus(GetDlgItem(hwnd, kInputEdit));
    UpdateWindow(hwnd);
    return hwnd;
}

void dispatch_message(MainWindow& window, MSG& msg) {
    if (window.hwnd && IsDialogMessageW(window.hwnd, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

void run_message_loop(MainWindow& window) {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) dispatch_message(window, msg);
}

void finish_window(MainWindow& window) {
    if (window.run_thread.joinable()) {
        window.stop.exchange(1);
        window.run_thread.join();
    }
}

std::string command_line_input(const wchar_t* command_line) {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(command_line, &count);
    if (!args) return {};
    std::string input;
    if (count >= 2) input = narrow_path(args[1]).value_or("");
    LocalFree(args);
    return input;
}

int run_lapsmith(HINSTANCE instance, int show) {
    Ui ui = start_ui(instance);
    {
        MainWindow window;
        window.start_input = command_line_input(GetCommandLineW());
        if (create_main_window(ui, window, show)) run_message_loop(window);
        finish_window(window);
    }
    end_ui(ui);
    return 0;
}

}  // namespace lapsmith
