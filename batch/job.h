#pragma once
// Everything the system does to one track.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "retessellation/settle.h"
#include "surface/deviation.h"
#include "surface/inverse.h"
#include "surface/stretches.h"
#include "surface/trk.h"

namespace lapsmith {

struct JobResult;
class Inverse;
class WorkShare;

/// How the lookups of one measurement of a track that passes over itself chose among the levels of
/// road under their points.
struct LevelCounts {
    std::int32_t crossings = 0;  // places where the road passes over itself
    std::int64_t resolved = 0;   // lookups of a point over two or more levels, which its height decided
    std::int64_t changed = 0;    // of those, answered by a level other than the ground-plane answer
    std::int64_t ambiguous = 0;  // of those, lying midway between two levels
    std::vector<CrossingPlace> places;  // where the crossings lie, one per crossing
};

/// The Inverse's counts since they were last zeroed; nothing for a track without crossings.
std::optional<LevelCounts> level_counts(const Inverse& inverse);

/// "1 crossing: 260 lookups chose a level by height (35 away from the ground-plane answer)",
/// followed by "; 3 lookups lay midway between two levels" when some did.
std::string levels_text(const LevelCounts& levels);

/// What a finished track hands to a report; everything is valid only during the call.
struct TrackFigures {
    const JobResult& result;
    const TRK& trk;
    const RoadFigures& before;
    const RoadFigures* after;  // the rebuilt model's, or null
};

/// Called by the worker that did the track, once its result is complete and before its per-polygon
/// records are dropped; several workers call it at the same time. It must not throw (what it throws
/// is dropped, so that a report can never fail a track).
using FiguresSink = std::function<void(const TrackFigures&)>;

/// The reach a run may settle with, inches, and the one it settles with unless told otherwise.
inline constexpr double kLeastReach = 1;
inline constexpr double kMostReach = 72;
inline constexpr double kUsualReach = 12;

/// How the messages that both front ends show name the controls they point at; each front end names
/// its own (the console its options). The defaults are the window's.
struct ControlNames {
    std::string in_place = "\"rebuild in place\"";
    std::string check_only = "\"check only\"";
    std::string skip = "\"Skip if 90% within\"";
    std::string force = "\"Rebuild even tracks that already match\"";
};

struct JobOptions {
    bool check_only = false;
    bool force = false;
    bool asphalt_only = false;
    bool walls = true;
    bool in_place = false;
    double tol = 0.25;           // inches, > 0
    double skip_below = 1.0;     // inches
    bool dry_run = false;        // every step up to the re-measurement, then nothing written
    bool from_orig = false;      // in place: rebuild from the *.orig where there is one
    bool settle = false;         // put road modelled up to `reach` off on the surface before the rebuild
    double reach = kUsualReach;  // inches, kLeastReach to kMostReach
    // In place: the input tree. A model or archive that is reached through a link leading out of it
    // is left alone, since replacing it would change a file outside what the user picked.
    std::filesystem::path tree;
    FiguresSink figures_sink;  // empty: the per-polygon records are only summarised
    // The run's idle workers, who help with the track's measurements and re-tessellation; null: the
    // job runs on its own thread alone.
    WorkShare* share = nullptr;
    ControlNames names;
};

/// What became of a track, for readers that must not parse the status sentence. Set together with the
/// status; its words (outcome_name) are part of the reports' format.
enum class TrackOutcome {
    waiting,             // not begun (a run stopped before it), or not finished yet
    checked,             // measured, nothing else asked for
    rebuilt,             // a rebuilt model was written
    would_rebuild,       // a dry run that would have written one
    left_alone,          // the skip rule kept it: it already matches
    nothing_to_rebuild,  // no road close enough to the surface to rebuild
    link_left_alone,     // reached through a link leading out of the input tree, so not touched
    same_file,           // the same file as a track listed before it, worked on there
    restored,            // its original was put back from the backup
    would_restore,       // a dry run that would have done so
    no_backup,           // a restore found nothing to put back
    failed,              // the status is "FAILED" and error says why
};

/// The outcome's word in the reports: "checked", "would_rebuild", ...
const char* outcome_name(TrackOutcome outcome);

/// Every outcome, in declaration order.
inline constexpr TrackOutcome kTrackOutcomes[] = {
    TrackOutcome::waiting,         TrackOutcome::checked,    TrackOutcome::rebuilt,
    TrackOutcome::would_rebuild,   TrackOutcome::left_alone, TrackOutcome::nothing_to_rebuild,
    TrackOutcome::link_left_alone, TrackOutcome::same_file,  TrackOutcome::restored,
    TrackOutcome::would_restore,   TrackOutcome::no_backup,  TrackOutcome::failed,
};

struct JobResult {
    std::filesystem::path path;
    std::string status;  // "checked", "already matches (...)", "rebuilt, 3DO ...", "FAILED"
    TrackOutcome outcome = TrackOutcome::waiting;
    std::string before;
    std::string after;
    std::string error;
    std::vector<std::string> notes;  // further lines of the track's log entry (where its backup is, ...)
    // The figures behind `before` and `after`, for reports that want full precision.
    std::optional<DeviationStats> before_stats;
    std::optional<DeviationStats> after_stats;
    // Where the measured models are off, judged by the job's tol.
    std::optional<RoadSummary> before_road;
    std::optional<RoadSummary> after_road;
    // What settling did, when the run settles and the track reached the rebuild, and its log text
    // (settle_text), shown after `before`.
    std::optional<SettleSummary> settle;
    std::string settled;
    // How the measurements of a track that passes over itself chose their levels (of the model as
    // found, and of the rebuilt one); nothing for a track without crossings.
    std::optional<LevelCounts> levels;
    std::optional<LevelCounts> after_levels;
};

/// Sets the result's status and outcome together.
void set_status(JobResult& result, TrackOutcome outcome, std::string status);

/// Never throws: every failure becomes status "FAILED" with the message in `error`.
JobResult run_track_job(const std::filesystem::path& track_path, const JobOptions& options);

/// Runs the steps of a job on a result whose path is track_path, turning every failure into status
/// "FAILED" with the message in `error` ("out of memory", or "error: " and the message).
JobResult guarded_job(const std::filesystem::path& track_path, const std::function<void(JobResult&)>& steps);

/// "median %.2f / p90 %.2f / max %.2f in"
std::string deviation_text(const DeviationStats& stats);

/// "130 vertices (78 road, 52 attached), up 2.00 in, down 0.00 in", followed by "; 186 road vertices
/// more than 12.00 in off left" when some lie beyond the reach (inches); "no road vertex 0.50 to 12.00
/// in off" when nothing moved.
std::string settle_text(const SettleSummary& summary, double reach);

/// The note for a track whose rebuild found no road within half an inch of the surface ("nothing to
/// rebuild"): settle first, or settle with a larger reach when the stretches of the model as found (or,
/// in a run that settled, the road it left) lie further off than the reach. Nothing when neither helps.
std::optional<std::string> nothing_to_rebuild_advice(const JobResult& result, const JobOptions& options);

/// The note for a track that was settled and still has road further off than the reach (counted by
/// the settle, or, where it moved nothing, shown by the stretches): settle with the largest reach.
/// Nothing when the reach is the largest already, or for a track that was not settled.
std::optional<std::string> larger_reach_advice(const JobResult& result, const JobOptions& options);

/// The note for a track left alone by the skip rule although less than 90 % of its road lies within
/// the tolerance: "p90 0.48 in is under the skip threshold 1.00 in; 0% of the road is within 0.25 in:
/// lower --skip or use --force", with the controls as options.names names them. Nothing otherwise.
std::optional<std::string> skip_advice(const JobResult& result, const JobOptions& options);

/// The note for a track left alone by the skip rule whose worst polygon lies further off than half an
/// inch, which a forced rebuild alone would keep: force it, settling first. Nothing otherwise.
std::optional<std::string> left_alone_advice(const JobResult& result, const JobOptions& options);

}  // namespace lapsmith
