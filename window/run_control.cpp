#include "window/run_control.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "batch/paths.h"
#include "files/text.h"

namespace fs = std::filesystem;

namespace lapsmith {

int selected_mode(bool in_place_checked, bool check_only_checked) {
    if (in_place_checked) return mode::in_place;
    if (check_only_checked) return mode::check;
    return mode::copy;
}

bool output_enabled(int mode) {
    return mode == mode::copy;
}

bool rebuild_options_enabled(int mode) {
    return mode != mode::check;
}

Enabling enabling_for(bool running, int mode) {
    if (running) return {false, true, false, false, false};
    return {true, false, true, output_enabled(mode), rebuild_options_enabled(mode)};
}

namespace {

RequestTexts typed_texts(const Settings& form) {
    RequestTexts typed;
    typed.input = form.input;
    typed.output = form.output;
    typed.mode = form.mode;
    typed.tol = form.tol;
    typed.skip = form.skip_below;
    typed.jobs = form.jobs;
    typed.switches.force = form.force;
    typed.switches.asphalt_only = form.asphalt_only;
    typed.switches.walls = !form.no_walls;
    typed.switches.settle = form.settle;
    typed.reach = form.reach;
    typed.numbers_off_when_checking = true;
    return typed;
}

}  // namespace

std::optional<RunRequest> make_run_request(const Settings& form) {
    return request_from_texts(typed_texts(form)).request;
}

std::string numbers_message(const Settings& form) {
    for (const std::string* text : {&form.tol, &form.skip_below, &form.jobs}) {
        if (std::optional<std::string> fixed = with_decimal_point(*text))
            return std::string(kNumbersMessage) + kDecimalPointHint + *fixed;
    }
    return kNumbersMessage;
}

std::string refusal_message(const Settings& form) {
    if (request_from_texts(typed_texts(form)).refused != Refused::reach) return numbers_message(form);
    // Offer the point only where the number it makes would be taken.
    if (std::optional<std::string> fixed = with_decimal_point(form.reach)) {
        Settings pointed = form;
        pointed.reach = *fixed;
        if (make_run_request(pointed)) return std::string(kReachMessage) + kDecimalPointHint + *fixed;
    }
    return kReachMessage;
}

PathKind path_kind(const std::string& path) {
    if (path.empty()) return PathKind::Absent;
    try {
        std::error_code ec;
        fs::file_status st = fs::status(path_from_narrow(path), ec);
        if (st.type() == fs::file_type::not_found) return PathKind::Absent;
        if (ec) return PathKind::Unknown;
        return st.type() == fs::file_type::regular ? PathKind::RegularFile : PathKind::Other;
    } catch (const std::exception&) {
        return PathKind::Unknown;  // text that is no path in this code page
    }
}

std::optional<std::string> suggest_output(const std::string& input, PathKind kind) {
    if (input.empty()) return std::nullopt;
    try {
        if (kind == PathKind::RegularFile) {
            fs::path p = path_from_narrow(input);
            fs::path name = p.stem();
            name += "_z";
            name += p.extension();
            return narrow(p.parent_path() / name);
        }
        // A folder, nothing yet, or a status we cannot learn: a folder copy is the likelier wish.
        std::string text = narrow(normalised_path(input));
        while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
        return text + "_rebuilt";
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string copy_output_in(const std::string& parent, const std::string& input) {
    fs::path name = normalised_path(input).filename();
    if (name.empty()) name = "TRACKS";
    name += "_rebuilt";
    return narrow(path_from_narrow(parent) / name);
}

std::string open_folder_target(int mode, const std::string& input, const std::string& output) {
    return mode == mode::copy ? output : input;
}

bool open_folder_available(const std::string& target) {
    PathKind kind = path_kind(target);
    return kind == PathKind::RegularFile || kind == PathKind::Other;
}

std::optional<std::string> folder_to_open(const std::string& target) {
    try {
        fs::path folder = path_from_narrow(target);
        if (path_kind(target) == PathKind::RegularFile) folder = folder.parent_path();
        if (folder.empty()) return std::nullopt;
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) return std::nullopt;
        return narrow(folder);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

DisplayUpdate display_update(const ProgressEvent& event, RunProgress& progress, const std::string& row_name) {
    DisplayUpdate u;
    switch (event.kind) {
        case EventKind::LogLine:
            u.log = event.text;
            break;
        case EventKind::TrackList:
            // The previous run's rows stay until now, so a run refused before it lists anything
            // leaves them on screen.
            progress.total = static_cast<int>(event.names.size());
            u.progress_max = std::max(progress.total, 1);
            u.progress_pos = 0;
            u.add_rows = event.names;
            break;
        case EventKind::TrackStarted:
            u.row = event.index;
            u.status_cell = kWorking;
            u.scroll_to_row = true;
            u.status_text = "Track " + std::to_string(event.index + 1) + " of " +
                            std::to_string(progress.total) + ": " + row_name;
            break;
        case EventKind::TrackDone: {
            const JobResult& r = event.result;
            u.row = event.index;
            u.status_cell = r.status;
            u.before_cell = r.before;
            u.after_cell = r.error.empty() ? r.after : r.error;
            progress.finished += 1;
            u.progress_pos = progress.finished;
            u.log = track_log_entry(row_name, r);
            break;
        }
        case EventKind::RunSummary:
            u.log = "\n" + event.text;
            u.status_text = summary_status(progress, event.failed);
            break;
        case EventKind::RunError:
            u.log = "ERROR: " + event.text;
            u.status_text = "Error";
            u.error_box = event.text;
            break;
        case EventKind::RunEnded:
            u.run_ended = true;
            break;
    }
    return u;
}

std::string summary_status(const RunProgress& progress, int failed) {
    int not_done = progress.total - progress.finished;
    if (progress.stop_requested && not_done > 0) return "Stopped - " + std::to_string(not_done) + " not done";
    return failed > 0 ? "Done - " + std::to_string(failed) + " failed" : "Done";
}

namespace {

std::string two_digits(int n) {
    std::string text = std::to_string(n);
    return text.size() < 2 ? "0" + text : text;
}

}  // namespace

std::string run_separator(const LocalTime& t, const std::string& input, bool log_empty) {
    std::string line = "---- " + std::to_string(t.year) + "-" + two_digits(t.month) + "-" +
                       two_digits(t.day) + " " + two_digits(t.hour) + ":" + two_digits(t.minute) + ":" +
                       two_digits(t.second) + "  " + input + " ----";
    return log_empty ? line : "\n" + line;
}

bool accepts_as_input(const std::string& path, PathKind kind) {
    if (kind == PathKind::Other) return true;
    if (kind != PathKind::RegularFile) return false;
    return path.size() > 4 && lower_ascii(path.substr(path.size() - 4)) == ".dat";
}

std::optional<std::string> dialog_folder_for(const std::string& path) {
    if (path.empty()) return std::nullopt;
    try {
        fs::path p = path_from_narrow(path);
        std::error_code ec;
        if (fs::is_directory(p, ec)) return narrow(p);
        fs::path parent = p.parent_path();
        if (!parent.empty() && fs::is_directory(parent, ec)) return narrow(parent);
    } catch (const std::exception&) {
        // Text that is no path in this code page: no starting folder.
    }
    return std::nullopt;
}

std::string log_append_text(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    out += "\r\n";
    return out;
}

std::size_t log_chars_to_drop(std::size_t length) {
    return length > kLogTrimAbove ? kLogTrimCount : 0;
}

LogBatch start_log_batch(std::size_t length) {
    return {length, 0, {}};
}

void add_to_log_batch(LogBatch& batch, const std::wstring& entry) {
    if (std::size_t drop = log_chars_to_drop(batch.kept + batch.pending.size())) {
        std::size_t from_log = std::min(drop, batch.kept);
        batch.kept -= from_log;
        batch.drop += from_log;
        batch.pending.erase(0, drop - from_log);
    }
    batch.pending += entry;
}

}  // namespace lapsmith
