#include "batch/job.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "batch/backup.h"
#include "batch/rebuild.h"
#include "files/bytes.h"
#include "files/o3d.h"
#include "files/text.h"
#include "files/track.h"
#include "files/work_share.h"
#include "retessellation/walk.h"
#include "surface/inverse.h"
#include "surface/trk.h"

namespace lapsmith {

const char* outcome_name(TrackOutcome outcome) {
    switch (outcome) {
        case TrackOutcome::waiting:
            return "waiting";
        case TrackOutcome::checked:
            return "checked";
        case TrackOutcome::rebuilt:
            return "rebuilt";
        case TrackOutcome::would_rebuild:
            return "would_rebuild";
        case TrackOutcome::left_alone:
            return "left_alone";
        case TrackOutcome::nothing_to_rebuild:
            return "nothing_to_rebuild";
        case TrackOutcome::link_left_alone:
            return "link_left_alone";
        case TrackOutcome::same_file:
            return "same_file";
        case TrackOutcome::restored:
            return "restored";
        case TrackOutcome::would_restore:
            return "would_restore";
        case TrackOutcome::no_backup:
            return "no_backup";
        case TrackOutcome::failed:
            return "failed";
    }
    return "failed";
}

void set_status(JobResult& result, TrackOutcome outcome, std::string status) {
    result.outcome = outcome;
    result.status = std::move(status);
}

std::string deviation_text(const DeviationStats& stats) {
    return format_message("median %.2f / p90 %.2f / max %.2f in", stats.median, stats.p90, stats.max);
}

std::string settle_text(const SettleSummary& summary, double reach) {
    std::string text;
    if (summary.moved_vertices == 0) {
        text = format_message("no road vertex 0.50 to %.2f in off", reach);
    } else {
        text = format_message("%lld vertices (%lld road, %lld attached), up %.2f in, down %.2f in",
                              static_cast<long long>(summary.moved_vertices),
                              static_cast<long long>(summary.road_vertices),
                              static_cast<long long>(summary.attached_vertices), summary.max_up_in,
                              summary.max_down_in < 0 ? -summary.max_down_in : 0.0);
    }
    if (summary.beyond_reach > 0) {
        text += format_message("; %lld road vertices more than %.2f in off left",
                               static_cast<long long>(summary.beyond_reach), reach);
    }
    return text;
}

std::optional<LevelCounts> level_counts(const Inverse& inverse) {
    if (inverse.crossings == 0) return std::nullopt;
    return LevelCounts{inverse.crossings, inverse.resolved.load(), inverse.changed.load(),
                       inverse.ambiguous.load(), inverse.crossing_places};
}

std::string levels_text(const LevelCounts& levels) {
    std::string text =
        format_message("%d %s: %lld %s chose a level by height (%lld away from the ground-plane answer)",
                       static_cast<int>(levels.crossings), levels.crossings == 1 ? "crossing" : "crossings",
                       static_cast<long long>(levels.resolved), levels.resolved == 1 ? "lookup" : "lookups",
                       static_cast<long long>(levels.changed));
    if (levels.ambiguous > 0) {
        text +=
            format_message("; %lld %s midway between two levels", static_cast<long long>(levels.ambiguous),
                           levels.ambiguous == 1 ? "lookup lay" : "lookups lay");
    }
    return text;
}

namespace {

// Inches: road further off than this is not rebuilt unless it is settled first.
constexpr double kRebuiltWithin = kOnSurface / kUnitsPerInch;

// A track left alone with less of its road within the tolerance than this is worth a word: the skip
// rule looks at the p90 alone, so 90 % is where its threshold and the tolerance agree.
constexpr double kMostWithin = 0.9;

// The stretches of the model as found show road further off than reach inches.
bool stretches_beyond(const JobResult& result, double reach) {
    if (!result.before_road) return false;
    return std::any_of(result.before_road->stretches.begin(), result.before_road->stretches.end(),
                       [reach](const Stretch& stretch) { return std::abs(stretch.worst) > reach; });
}

// The console's flags for settling with reach, "--settle" alone for the usual one. The text before
// them reads like the window's switch, so that its log points there just as well.
std::string settle_flags(double reach) {
    if (reach == kUsualReach) return "--settle";
    return format_message("--settle --reach %g", reach);
}

}  // namespace

std::optional<std::string> nothing_to_rebuild_advice(const JobResult& result, const JobOptions& options) {
    if (!options.settle) {
        const double reach = stretches_beyond(result, kUsualReach) ? kMostReach : kUsualReach;
        return format_message("settle road off by up to %g in onto the surface first: rebuild ", reach) +
               settle_flags(reach);
    }
    return larger_reach_advice(result, options);
}

std::optional<std::string> larger_reach_advice(const JobResult& result, const JobOptions& options) {
    if (!result.settle || !(options.reach < kMostReach)) return std::nullopt;
    // A settle that moved nothing counts nothing, not even the road beyond its reach: the stretches of
    // the model as found tell whether there is some.
    const SettleSummary& settled = *result.settle;
    const bool beyond =
        settled.beyond_reach > 0 || (settled.moved_vertices == 0 && stretches_beyond(result, options.reach));
    if (!beyond) return std::nullopt;
    return format_message("settle road off by up to %g in instead: rebuild ", kMostReach) +
           settle_flags(kMostReach);
}

std::optional<std::string> skip_advice(const JobResult& result, const JobOptions& options) {
    if (!result.before_stats || !result.before_road || !(result.before_road->within_tol < kMostWithin))
        return std::nullopt;
    return format_message(
               "p90 %.2f in is under the skip threshold %.2f in; %.0f%% of the road is within "
               "%.2f in: lower ",
               result.before_stats->p90, options.skip_below, result.before_road->within_tol * 100,
               options.tol) +
           options.names.skip + " or use " + options.names.force;
}

std::optional<std::string> left_alone_advice(const JobResult& result, const JobOptions& options) {
    if (!result.before_stats || !(result.before_stats->max > kRebuiltWithin)) return std::nullopt;
    double reach = options.settle ? options.reach : kUsualReach;
    if (reach < kMostReach && stretches_beyond(result, reach)) reach = kMostReach;
    return format_message("rebuild it anyway, settling road off by up to %g in first: rebuild --force ",
                          reach) +
           settle_flags(reach);
}

namespace {

void hand_over(const JobOptions& options, const TrackFigures& figures) {
    if (!options.figures_sink) return;
    try {
        options.figures_sink(figures);
    } catch (...) {
    }
}

// What a run from the original (named original; empty: the model as found) says about it, once the
// track's outcome is known and before a report sees it: the figures are the original's, and it was
// rebuilt from only when something was written.
void note_original(const std::string& original, JobResult& result) {
    if (original.empty()) return;
    switch (result.outcome) {
        case TrackOutcome::rebuilt:
            result.notes.insert(result.notes.begin(), "rebuilt from " + original);
            break;
        case TrackOutcome::would_rebuild:
            result.notes.insert(result.notes.begin(), "would rebuild from " + original);
            break;
        case TrackOutcome::left_alone:
            break;  // its status names the original
        default:
            result.notes.insert(result.notes.begin(),
                                "measured " + original + ", the original; nothing written");
            break;
    }
}

// Measures the model, then checks it, leaves it alone or rebuilds it; original names the backup the
// model was read from, or is empty.
void measure_and_decide(Track& track, const std::string& original, const JobOptions& options,
                        JobResult& result) {
    TRK trk = parse_trk(track.trk_bytes);
    // The rebuild still needs the model bytes as found (their size goes into its status).
    const O3D model(track.model_bytes);
    // On a share the model is walked beside the building of the Inverse, which keeps few of the
    // workers busy; a rebuild needs the pointers too. Its failure is the Inverse's when both fail,
    // as when the measurement walks after the Inverse is built.
    std::optional<Inverse> built;
    ModelWalk walk;
    const bool walk_beside = options.share != nullptr;
    share_tasks(options.share, walk_beside ? 2 : 1, [&](std::size_t task) {
        if (task == 0) {
            built.emplace(trk, options.share);
        } else if (options.check_only) {
            model.collect_nodes(walk.nodes);
        } else {
            model.collect_nodes(walk.nodes, walk.refs);
        }
    });
    Inverse& inverse = *built;

    RoadFigures before;
    DeviationStats stats = walk_beside ? measure_road(model, walk.nodes, trk, inverse, before, options.share)
                                       : measure_road(model, trk, inverse, before, options.share);
    result.before = deviation_text(stats);
    result.before_stats = stats;
    result.before_road = summarize_road(before, trk, options.tol);
    // The Inverse is new here, so its counts are this measurement's alone.
    result.levels = level_counts(inverse);
    if (result.levels) result.notes.push_back(levels_text(*result.levels));

    // The rebuilt model's figures, when a rebuild got as far as measuring it again.
    RoadFigures after;
    if (options.check_only) {
        set_status(result, TrackOutcome::checked, "checked");
    } else if (stats.p90 < options.skip_below && !options.force) {
        const std::string matches = format_message("already matches (p90 %.2f in), left alone", stats.p90);
        set_status(result, TrackOutcome::left_alone,
                   original.empty() ? matches : "the original " + original + " " + matches);
        if (std::optional<std::string> advice = skip_advice(result, options))
            result.notes.push_back(std::move(*advice));
        if (std::optional<std::string> advice = left_alone_advice(result, options))
            result.notes.push_back(std::move(*advice));
    } else {
        // The Inverse of the first measurement goes on: its memoised lookups serve the rebuild too.
        rebuild_track(track, trk, model, inverse, options, result, &after, walk_beside ? &walk : nullptr);
        // A rebuild that stopped short of the re-measurement (nothing to replace, a link left alone)
        // has no after model.
        if (result.after_stats) {
            if (std::optional<std::string> advice = larger_reach_advice(result, options))
                result.notes.push_back(std::move(*advice));
            result.after_road = summarize_road(after, trk, options.tol);
        }
    }
    note_original(original, result);
    hand_over(options, {result, trk, before, result.after_stats ? &after : nullptr});
}

void run_steps(const std::filesystem::path& track_path, const JobOptions& options, JobResult& result) {
    Track track = load_track(track_path);
    std::string original;  // the backup's name when the model was read from it
    if (options.in_place && options.from_orig) {
        // Another tolerance tried on a rebuilt model starts again from the original, instead of cutting
        // the earlier rebuild once more; but never from the backup of a version the model no longer is.
        const Backup backup = inspect_backup(track.replaced_path, track.model_path.empty());
        if (backup.state == BackupState::changed)
            throw Error(changed_message(
                backup, "nothing written (rebuild without --from-orig to back up the new version)"));
        if (backup.state == BackupState::ours) {
            track = load_track(track_path, backup.backup);
            original = narrow(backup.backup.filename());
        }
    }
    measure_and_decide(track, original, options, result);
}

}  // namespace

JobResult guarded_job(const std::filesystem::path& track_path, const std::function<void(JobResult&)>& steps) {
    JobResult result;
    result.path = track_path;
    try {
        steps(result);
    } catch (const std::bad_alloc&) {
        set_status(result, TrackOutcome::failed, "FAILED");
        result.error = "out of memory";
    } catch (const std::exception& e) {
        set_status(result, TrackOutcome::failed, "FAILED");
        result.error = std::string("error: ") + e.what();
    } catch (...) {
        set_status(result, TrackOutcome::failed, "FAILED");
        result.error = "error: unexpected failure";
    }
    return result;
}

JobResult run_track_job(const std::filesystem::path& track_path, const JobOptions& options) {
    return guarded_job(track_path, [&](JobResult& result) { run_steps(track_path, options, result); });
}

}  // namespace lapsmith
