#pragma once
// What the window does around a run, without the window: validating the inputs into a request,
// suggesting outputs, which controls are enabled, and what each progress event changes on screen.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "batch/events.h"
#include "batch/run.h"
#include "window/settings.h"

namespace lapsmith {

inline constexpr const char* kCaption = "Lapsmith";
/// What Start says of a field it refuses; the focus then goes to that field.
inline constexpr const char* kInputMessage =
    "Choose an Input first: a TRACKS folder, one track folder, or a single track .DAT (Folder..., "
    ".DAT..., or drop it on the window).";
inline constexpr const char* kTolMessage = "Tolerance must be a number greater than 0 (inches).";
inline constexpr const char* kSkipMessage = "Skip must be a number (inches).";
inline constexpr const char* kJobsMessage = "Parallel jobs must be a number of at least 1.";
inline constexpr const char* kReachMessage = "Reach must be a number from 1 to 72 (inches).";
/// Follows a field's message when the number was typed with a decimal comma and the field takes it with
/// a point, then the number meant.
inline constexpr const char* kDecimalPointHint = "\n\nUse a decimal point: ";
inline constexpr const char* kInPlaceQuestion =
    "Rebuild the tracks in place?\n\nThe original files are kept next to them as *.orig.";
inline constexpr const char* kRestoreQuestion =
    "Restore the originals?\n\nEvery file with a *.orig beside it gets its original back, and the *.orig "
    "is removed.";
/// Closing stops the run, but a job cannot be interrupted: what a job is writing is written whole.
inline constexpr const char* kQuitWritingQuestion =
    "A run is still going. Quit anyway?\n(The tracks being written are finished first.)";
inline constexpr const char* kQuitQuestion = "A run is still going. Quit anyway?\n(The run stops.)";
inline constexpr const char* kFolderBrowserTitle = "TRACKS folder, or one track folder";
inline constexpr const char* kParentBrowserTitle =
    "Parent folder for the copy (a new sub-folder is created in it)";

inline constexpr const char* kStatusReady = "Ready";
inline constexpr const char* kStatusWorking = "Working...";
inline constexpr const char* kStatusStopping = "Stopping after the current track...";

/// The mode the radio buttons select: mode::in_place when in place is checked, else mode::check when
/// check only is checked, else mode::restore when restore is checked, else mode::copy (also when none
/// is checked).
int selected_mode(bool in_place_checked, bool check_only_checked, bool restore_checked);

/// The Output edit and its Browse button are enabled only for copy runs.
bool output_enabled(int mode);

/// Which controls are enabled. `inputs` stands for the Input edit, Folder..., .DAT..., the four
/// mode buttons and the Jobs edit; `rebuild_options` for what only a rebuild uses: the Tolerance and
/// Skip edits, the four check boxes and the reach edit (disabled for check-only and restore runs,
/// their values kept). The dry run is off for a check, which writes nothing anyway; starting from the
/// originals is for in-place rebuilds only.
struct Enabling {
    bool start;
    bool stop;
    bool inputs;
    bool output;  // the Output edit and Browse...
    bool rebuild_options;
    bool dry_run;
    bool from_orig;
    bool operator==(const Enabling&) const = default;
};
Enabling enabling_for(bool running, int mode);

/// Whether the rebuild-only controls are enabled for this mode while idle.
bool rebuild_options_enabled(int mode);

/// The request for the inputs on screen by the rules both front ends share (request_from_texts), or
/// nothing when the tolerance, skip or jobs text is refused, or the settle box is checked and the
/// reach text is refused. In check-only and restore runs the tolerance, skip and reach are disabled
/// on screen, so a text there that is no number does not refuse the run; the defaults stand in. A
/// switch disabled on screen keeps its value but is off in the request, as the console's would be
/// without its flag: the four rebuild switches in a check or a restore, the dry run in a check,
/// starting from the originals outside in-place rebuilds.
std::optional<RunRequest> make_run_request(const Settings& form);

/// Why Start refuses a form: the message and the field (a ControlId) the focus goes to.
struct Refusal {
    int control = 0;
    std::string message;
    bool operator==(const Refusal&) const = default;
};

/// What Start refuses in the form, fields in the order of the window: an Input of nothing but blanks
/// (kInputMessage), then the field make_run_request refuses, with its message and, for a number typed
/// with a decimal comma that the field takes with a point, kDecimalPointHint and the number meant.
/// Nothing for a form that starts a run.
std::optional<Refusal> start_refusal(const Settings& form);

/// Whether a run of the form changes files: anything but a check or a dry run.
bool form_writes(const Settings& form);

/// What Start asks before a run that changes the input's own files: kInPlaceQuestion for an in-place
/// rebuild, kRestoreQuestion for a restore; nothing for a dry run, a check or a copy.
std::optional<std::string> start_question(const Settings& form);

/// What closing the window asks while the run of the form is going: kQuitWritingQuestion for a run
/// that writes, kQuitQuestion for a check or a dry run.
std::string quit_question(const Settings& form);

/// How a path's status query came out, for the rules that depend on it.
enum class PathKind { Absent, RegularFile, Other, Unknown };
/// The status of the narrow path text (following links); Unknown when the query itself fails.
PathKind path_kind(const std::string& path);

/// The Output proposed after Folder... or .DAT... set the Input; nothing for an empty Input.
/// A regular file gets a sibling stem + "_z" + extension; anything else the normalised path with
/// its trailing separators removed plus "_rebuilt".
std::optional<std::string> suggest_output(const std::string& input, PathKind kind);

/// The Output for a copy into the chosen parent folder: parent joined with the last element of the
/// normalised Input ("TRACKS" when that is empty) followed by "_rebuilt".
std::string copy_output_in(const std::string& parent, const std::string& input);

/// What "Open folder" shows after a run: the Output for copy runs that write, the Input for all others.
std::string open_folder_target(const Settings& form);

/// Whether "Open folder" is enabled once a run ended: the target is set and something exists there.
bool open_folder_available(const std::string& target);

/// The folder "Open folder" opens: the target, or its parent when the target is a regular file.
/// Nothing unless the result is an existing folder, so a vanished path is never handed to the
/// shell's "open" verb (which would go looking for a program of that name).
std::optional<std::string> folder_to_open(const std::string& target);

/// Counters of the run on screen; all reset at Start.
struct RunProgress {
    int total = 0;
    int finished = 0;
    bool stop_requested = false;  // Stop was pressed during this run
};

/// What one progress event changes on screen. Unset members leave their control alone.
struct DisplayUpdate {
    std::optional<std::vector<std::string>> add_rows;  // rows replacing all rows, "waiting" each
    int row = -1;                                      // the row the cells below belong to
    std::optional<std::string> status_cell;
    std::optional<std::string> before_cell;
    std::optional<std::string> after_cell;
    std::optional<std::string> error;  // the row's error, shown in its Status tip
    bool scroll_to_row = false;
    std::optional<int> progress_max;  // range 0 .. progress_max
    std::optional<int> progress_pos;
    std::optional<std::string> status_text;
    std::optional<std::string> log;        // appended through log_append_text
    std::optional<std::string> error_box;  // shown in an error message box
    bool run_ended = false;
};

inline constexpr const char* kWaiting = "waiting";
inline constexpr const char* kWorking = "working...";

/// The changes for event. row_name is the "Track" text of the event's row as the list shows it
/// (TrackStarted and TrackDone only). Advances progress as the event says.
DisplayUpdate display_update(const ProgressEvent& event, RunProgress& progress, const std::string& row_name);

/// The status text once a run has summarised: "Done", "Done - N failed", or after a Stop that left
/// tracks undone "Stopped - N not done".
std::string summary_status(const RunProgress& progress, int failed);

/// A moment of local time, as the log's run separator names it.
struct LocalTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

/// The log line that opens a run: "---- YYYY-MM-DD HH:MM:SS  INPUT ----", after an empty line unless
/// the log is empty.
std::string run_separator(const LocalTime& time, const std::string& input, bool log_empty);

/// What a path dropped on the window (or given on the command line) makes the Input: a folder or a
/// regular file named *.dat itself, a regular file named *.trk or *.3do (a track's own file, which a
/// user sees and drags) its folder; the extensions in any case. Nothing for anything else.
std::optional<std::string> dropped_input(const std::string& path, PathKind kind);

/// The status line for a drop that is not taken: during a run, and for a path dropped_input refuses.
inline constexpr const char* kDropDuringRun = "Drop not taken: a run is going";
std::string not_a_track_status(const std::string& path);

/// The folder a file or folder dialog opens in for the path: the path when it is a folder, else its
/// parent when that is one; nothing when neither exists.
std::optional<std::string> dialog_folder_for(const std::string& path);

/// The log's text for one appended entry: every "\n" as "\r\n", plus a final "\r\n".
std::string log_append_text(const std::string& text);

inline constexpr std::size_t kLogTrimAbove = 400000;
inline constexpr std::size_t kLogTrimCount = 100000;

/// How many characters to drop from the front of a log of length characters before appending.
std::size_t log_chars_to_drop(std::size_t length);

/// The log entries of one drain slice, gathered so the log is changed once per slice, with the
/// text that appending them one by one (each after its trim) would leave.
struct LogBatch {
    std::size_t kept = 0;  // characters of the log as it was that stay
    std::size_t drop = 0;  // characters to delete from the front of the log first
    std::wstring pending;  // then appended, each entry already through log_append_text
};
/// A batch for a log holding length characters.
LogBatch start_log_batch(std::size_t length);
void add_to_log_batch(LogBatch& batch, const std::wstring& entry);

}  // namespace lapsmith
