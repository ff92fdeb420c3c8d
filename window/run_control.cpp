/*
 * Turns the form's settings, paths and progress events into plain values that the caller can apply
 * to its controls. Before a run, the form passes through typed_texts into request_from_texts, both
 * to find a refused field and to build the request, so the two answers agree. During a run,
 * display_update translates one event at a time and counts in a RunProgress the caller keeps; the
 * track list has to come before the track events, because it sets the total. The log helpers work
 * out trimming from lengths alone, without reading the log.
 */
#include "window/run_control.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "batch/paths.h"
#include "files/text.h"
#include "window/controls.h"

namespace fs = std::filesystem;

namespace lapsmith {

// Tested in a fixed order, so if several flags are set the first match wins, and copy is the
// fallback when none is.
int selected_mode(bool in_place_checked, bool check_only_checked, bool restore_checked) {
    if (in_place_checked) return mode::in_place;
    if (check_only_checked) return mode::check;
    if (restore_checked) return mode::restore;
    return mode::copy;
}

bool output_enabled(int mode) {
    return mode == mode::copy;
}

bool rebuild_options_enabled(int mode) {
    return mode == mode::copy || mode == mode::in_place;
}

// The braces fill Enabling by position, in the order start, stop, inputs, output, rebuild_options,
// dry_run, from_orig, so reordering the struct's fields would silently change meanings. While
// running, only stop is true, whatever the mode.
Enabling enabling_for(bool running, int mode) {
    if (running) return {false, true, false, false, false, false, false};
    return {true,
            false,
            true,
            output_enabled(mode),
            rebuild_options_enabled(mode),
            mode != mode::check,
            mode == mode::in_place};
}

namespace {

// The switches follow what the idle form would enable: a box that is checked but disabled in this
// mode must not reach the request. The number texts are passed on in every mode, and
// numbers_off_unless_rebuilding leaves their handling to request_from_texts.
RequestTexts typed_texts(const Settings& form) {
    RequestTexts typed;
    typed.input = form.input;
    typed.output = form.output;
    typed.mode = form.mode;
    typed.tol = form.tol;
    typed.skip = form.skip_below;
    typed.jobs = form.jobs;
    const Enabling shown = enabling_for(false, form.mode);
    if (shown.rebuild_options) {
        typed.switches.force = form.force;
        typed.switches.asphalt_only = form.asphalt_only;
        // The form stores the negative and the request the positive, hence the inversion.
        typed.switches.walls = !form.no_walls;
        typed.switches.settle = form.settle;
    }
    typed.switches.dry_run = form.dry_run && shown.dry_run;
    typed.switches.from_orig = form.from_orig && shown.from_orig;
    typed.reach = form.reach;
    typed.numbers_off_unless_rebuilding = true;
    return typed;
}

Refused refused_field(const Settings& form) {
    return request_from_texts(typed_texts(form)).refused;
}

// Gives a pointer into the form passed in, so a caller can edit the refused text in place. It is
// null only when nothing is refused.
std::string* field_text(Settings& form, Refused field) {
    switch (field) {
        case Refused::tol:
            return &form.tol;
        case Refused::skip:
            return &form.skip_below;
        case Refused::jobs:
            return &form.jobs;
        case Refused::reach:
            return &form.reach;
        case Refused::nothing:
            break;
    }
    return nullptr;
}

Refusal field_refusal(Refused field) {
    switch (field) {
        case Refused::tol:
            return {kTolEdit, kTolMessage};
        case Refused::skip:
            return {kSkipEdit, kSkipMessage};
        case Refused::jobs:
            return {kJobsEdit, kJobsMessage};
        // Stands for the reach field: start_refusal returns before this call when nothing is
        // refused, and the other fields have their own cases.
        default:
            return {kReachEdit, kReachMessage};
    }
}

bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

}  // namespace

std::optional<RunRequest> make_run_request(const Settings& form) {
    return request_from_texts(typed_texts(form)).request;
}

// The blank Input is tested first, so its message wins over a bad number further down the form.
std::optional<Refusal> start_refusal(const Settings& form) {
    if (blank(form.input)) return Refusal{kInputEdit, kInputMessage};
    const Refused field = refused_field(form);
    if (field == Refused::nothing) return std::nullopt;
    Refusal refusal = field_refusal(field);
    // Offer the point only where the number it makes would be taken.
    Settings pointed = form;
    // Points into the copy, so the trial correction never alters the caller's form. It can't be
    // null here, because Refused::nothing has already returned.
    std::string* text = field_text(pointed, field);
    if (std::optional<std::string> fixed = with_decimal_point(*text)) {
        *text = *fixed;
        // The corrected form is checked again, and the hint is added only if this field is no
        // longer the one refused. If a tolerance of "0,5" becomes "0.5" and passes, the message
        // ends with that number; a different field being refused next doesn't suppress the hint.
        if (refused_field(pointed) != field) refusal.message += kDecimalPointHint + *fixed;
    }
    return refusal;
}

bool form_writes(const Settings& form) {
    return form.mode != mode::check && !form.dry_run;
}

std::optional<std::string> start_question(const Settings& form) {
    // Comes before the mode tests so that a dry run in place or of a restore starts without a
    // question.
    if (!form_writes(form)) return std::nullopt;
    if (form.mode == mode::in_place) return kInPlaceQuestion;
    if (form.mode == mode::restore) return kRestoreQuestion;
    return std::nullopt;
}

std::string quit_question(const Settings& form) {
    return form_writes(form) ? kQuitWritingQuestion : kQuitQuestion;
}

PathKind path_kind(const std::string& path) {
    if (path.empty()) return PathKind::Absent;
    std::error_code ec;
    fs::file_status st = fs::status(path_from_narrow(path), ec);
    // Tested before ec, because a library may report a missing path through both the type and the
    // error code; the other order could turn Absent into Unknown.
    if (st.type() == fs::file_type::not_found) return PathKind::Absent;
    if (ec) return PathKind::Unknown;
    return st.type() == fs::file_type::regular ? PathKind::RegularFile : PathKind::Other;
}

std::optional<std::string> suggest_output(const std::string& input, PathKind kind) {
    if (input.empty()) return std::nullopt;
    // The suffix goes between stem and extension: "mid.dat" becomes "mid_z.dat" in the same
    // folder.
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
}

std::string copy_output_in(const std::string& parent, const std::string& input) {
    fs::path name = normalised_path(input).filename();
    // A path that ends at a root, such as "D:\", has no last element to build the name from.
    if (name.empty()) name = "TRACKS";
    name += "_rebuilt";
    return narrow(path_from_narrow(parent) / name);
}

std::string open_folder_target(const Settings& form) {
    // A dry copy leaves no output to show, so it falls back to the input like the other modes.
    return form.mode == mode::copy && form_writes(form) ? form.output : form.input;
}

bool open_folder_available(const std::string& target) {
    PathKind kind = path_kind(target);
    // Unknown counts as unavailable along with Absent, so a failed status query keeps the command
    // off.
    return kind == PathKind::RegularFile || kind == PathKind::Other;
}

std::optional<std::string> folder_to_open(const std::string& target) {
    fs::path folder = path_from_narrow(target);
    if (path_kind(target) == PathKind::RegularFile) folder = folder.parent_path();
    // A bare file name has an empty parent, which names no folder to open.
    if (folder.empty()) return std::nullopt;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    return narrow(folder);
}

// Fills only the members this event changes. The caller keeps one RunProgress for the whole run,
// since the totals from earlier events feed the later texts.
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
            // At least 1, so an empty list still gives the bar a range that isn't zero.
            u.progress_max = std::max(progress.total, 1);
            u.progress_pos = 0;
            u.add_rows = event.names;
            break;
        case EventKind::TrackStarted:
            u.row = event.index;
            u.status_cell = kWorking;
            u.scroll_to_row = true;
            // The index counts from 0 and the text from 1: index 4 of 12 tracks reads "Track 5 of
            // 12: " and the name.
            u.status_text = "Track " + std::to_string(event.index + 1) + " of " +
                            std::to_string(progress.total) + ": " + row_name;
            break;
        case EventKind::TrackDone: {
            const JobResult& r = event.result;
            u.row = event.index;
            u.status_cell = r.status;
            u.before_cell = r.before;
            u.after_cell = r.after;
            u.error = r.error;
            // The bar follows the number of finished tracks, not the event's index, so it moves
            // forward by one even if tracks finish out of order.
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
    // Takes precedence over the failure count. With 10 tracks, 7 finished and a stop requested,
    // the text is "Stopped - 3 not done"; if the stop came too late to leave any undone, the usual
    // "Done" texts apply.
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

std::optional<std::string> dropped_input(const std::string& path, PathKind kind) {
    if (kind == PathKind::Other) return path;
    // Requires more than the four characters of an extension, which also keeps the substr below
    // within the text.
    if (kind != PathKind::RegularFile || path.size() <= 4) return std::nullopt;
    const std::string extension = lower_ascii(path.substr(path.size() - 4));
    if (extension == ".dat") return path;
    if (extension != ".trk" && extension != ".3do") return std::nullopt;
    const fs::path folder = path_from_narrow(path).parent_path();
    // A track file given without a folder has no parent to use as the Input, so it is refused.
    if (folder.empty()) return std::nullopt;
    return narrow(folder);
}

std::string not_a_track_status(const std::string& path) {
    const std::string name = narrow(path_from_narrow(path).filename());
    return "Not a track: " + name + " (drop a folder, a .DAT, a .trk or a .3do)";
}

std::optional<std::string> dialog_folder_for(const std::string& path) {
    if (path.empty()) return std::nullopt;
    fs::path p = path_from_narrow(path);
    std::error_code ec;
    if (fs::is_directory(p, ec)) return narrow(p);
    fs::path parent = p.parent_path();
    // Lets a path that doesn't exist yet, such as a proposed output, still open the dialog beside
    // where it would go.
    if (!parent.empty() && fs::is_directory(parent, ec)) return narrow(parent);
    return std::nullopt;
}

std::string log_append_text(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (char c : text) {
        // The carriage return goes in ahead of the newline, which the next statement then copies
        // like any other character.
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

// Trims before appending, from the old log first and then from the oldest pending text. With kept
// at 50000 and pending at 360000, the sum passes 400000, so 100000 characters go: 50000 from the
// log, leaving kept at 0 and drop up by 50000, and 50000 from the front of pending. The new entry
// isn't counted until the next call, so the total may stand above the limit in between.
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
