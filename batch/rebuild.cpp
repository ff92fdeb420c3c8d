#include "batch/rebuild.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "batch/paths.h"
#include "files/text.h"
#include "files/work_share.h"
#include "retessellation/retessellate.h"
#include "retessellation/walk.h"
#include "surface/deviation.h"

namespace lapsmith {

namespace fs = std::filesystem;

namespace {

int kilobytes(const Bytes& bytes) {
    return static_cast<int>(bytes.size() / 1024);
}

bool replaces_any(const Retess& retess) {
    return std::any_of(retess.polys.begin(), retess.polys.end(), [](const PolyRef& p) { return p.replaced; });
}

// Settles the model when the run asks for it, recording what moved in result; the settled model, or
// nothing when the run does not settle or nothing moved (the model as found is then rebuilt).
std::optional<O3D> settled_model(const O3D& model, const TRK& trk, Inverse& inverse,
                                 const JobOptions& options, const RebuildSteps& steps, JobResult& result) {
    if (!options.settle) return std::nullopt;
    // Neighbours of a settled vertex follow it from the tolerance on, but never from further off than
    // the rebuild takes road to be on the surface.
    Settled settled = steps.settle(model, trk, inverse, options.reach * kUnitsPerInch,
                                   std::min(options.tol * kUnitsPerInch, kOnSurface));
    result.settle = settled.summary;
    result.settled = settle_text(settled.summary, options.reach);
    if (settled.bytes == model.bytes) return std::nullopt;
    // Only heights changed, so the settled bytes parse as the model's did.
    std::optional<O3D> parsed;
    parsed.emplace(std::move(settled.bytes));
    return parsed;
}

}  // namespace

std::optional<fs::path> link_out_of(const fs::path& tree, const fs::path& file) {
    const fs::path real_tree = fs::weakly_canonical(tree);
    if (path_within(fs::weakly_canonical(file), real_tree)) return std::nullopt;
    fs::path walked = tree;
    for (const fs::path& element : file.lexically_relative(tree)) {
        walked /= element;
        if (fs::is_symlink(fs::symlink_status(walked))) return walked;
    }
    return file;
}

void rebuild_track(const Track& track, const TRK& trk, const O3D& model, Inverse& inverse,
                   const JobOptions& options, JobResult& result, RoadFigures* after_figures,
                   ModelWalk* walk) {
    rebuild_track(track, trk, model, inverse, options, result, RebuildSteps{}, after_figures, walk);
}

void rebuild_track(const Track& track, const TRK& trk, const O3D& model, Inverse& inverse,
                   const JobOptions& options, JobResult& result, const RebuildSteps& steps,
                   RoadFigures* after_figures, ModelWalk* walk) {
    const fs::path& replaced = track.replaced_path;
    if (options.in_place && !options.tree.empty()) {
        if (const auto link = link_out_of(options.tree, replaced)) {
            set_status(result, TrackOutcome::link_left_alone,
                       narrow(*link) + " is a link out of the input tree, left alone");
            return;
        }
    }

    // Read before the work: a backup that is not one fails the track at once, and a dry run says so too.
    std::optional<Backup> backup;
    if (options.in_place) backup = inspect_backup(replaced, track.model_path.empty());

    // From here on the rebuild works on the settled model when there is one. The walk handed over
    // serves it too: settling changes no pointer, and refuses a height that lies inside another record.
    const std::optional<O3D> settled = settled_model(model, trk, inverse, options, steps, result);
    const O3D& source = settled ? *settled : model;

    Bytes rebuilt;
    // On a share the Retess is freed by a task beside the verification (its thousands of small
    // buffers take longer to free than the check takes); without one, before it as ever.
    std::optional<Retess> spent;
    {
        Retess retess;
        if (walk) {
            retess.nodes = std::move(walk->nodes);
            retess.refs = std::move(walk->refs);
        }
        retessellate(source, trk, inverse, options.tol * kUnitsPerInch, options.asphalt_only, options.walls,
                     retess, options.share);
        // Rewriting the model unchanged (and backing it up) would report a rebuild that did not happen.
        if (!replaces_any(retess)) {
            set_status(result, TrackOutcome::nothing_to_rebuild,
                       "nothing to rebuild: no road within half an inch of the surface");
            if (std::optional<std::string> advice = nothing_to_rebuild_advice(result, options))
                result.notes.push_back(std::move(*advice));
            return;
        }
        rebuilt = steps.build(source, retess, options.share);
        if (options.share) spent.emplace(std::move(retess));
    }

    // The pointer check and the re-measurement share one model of the new bytes, which takes them
    // over instead of copying them. A failure to parse them is the check's.
    std::optional<O3D> fresh;
    std::exception_ptr unparsed;
    try {
        fresh.emplace(std::move(rebuilt));
    } catch (...) {
        unparsed = std::current_exception();
    }
    const Bytes& bytes = fresh ? fresh->bytes : rebuilt;

    // The pointer check and the re-measurement read the new bytes only, so they run side by side on
    // a share. The check is the first task: a model with bad offsets fails with their message,
    // whatever the re-measurement found, as it does when the check comes first. Freeing the Retess
    // cannot fail, and comes before the re-measurement when the tasks run one after the other.
    std::optional<DeviationStats> after;
    std::optional<LevelCounts> after_levels;
    share_tasks(options.share, 3, [&](std::size_t task) {
        if (task == 0) {
            if (unparsed) std::rethrow_exception(unparsed);
            const std::uint32_t bad = steps.count_bad(*fresh);
            if (bad != 0) {
                throw Error(format_message("%d bad offsets in the rebuilt 3DO, nothing written",
                                           static_cast<int>(bad)));
            }
            return;
        }
        if (task == 1) {
            spent.reset();
            return;
        }
        if (unparsed) std::rethrow_exception(unparsed);
        // A lookup's answer depends only on its rounded point, so the Inverse of the first measurement
        // gives the rebuilt model exactly the figures a new one would, and the points both models
        // share (most of the road) are not looked up again. Its search counts start again: whether the
        // rebuilt model lies too far from the track to look up is judged on its own searches.
        inverse.searched = 0;
        inverse.searches = 0;
        // So do its level counts, which the first measurement and the rebuild's own lookups have
        // raised; nothing else looks up while the rebuilt model is measured.
        inverse.resolved = 0;
        inverse.changed = 0;
        inverse.ambiguous = 0;
        after = after_figures ? measure_road(*fresh, trk, inverse, *after_figures, options.share)
                              : measure_road(*fresh, trk, inverse, options.share);
        after_levels = level_counts(inverse);
    });
    result.after = deviation_text(*after);
    result.after_stats = after;
    result.after_levels = after_levels;

    if (options.dry_run) {
        set_status(
            result, TrackOutcome::would_rebuild,
            format_message("would rebuild, 3DO %d -> %d KB", kilobytes(track.model_bytes), kilobytes(bytes)));
        return;
    }
    if (options.in_place) {
        if (backup->rebuilt() && options.force && !options.from_orig)
            result.notes.push_back(
                "rebuilding a model that was rebuilt before; --from-orig starts from the original");
        // The new content is on disk beside the file before the backup is made: a file that cannot be
        // replaced (read-only, no temporary name free) fails the track with no backup left behind.
        const Bytes content = track.replaced_content(bytes);
        PendingWrite replacement(replaced, content);
        for (std::string& note : prepare_replacement(*backup, identity_of(content)))
            result.notes.push_back(std::move(note));
        replacement.commit();
    } else {
        track.write_3do(bytes);
    }
    set_status(result, TrackOutcome::rebuilt,
               format_message("rebuilt, 3DO %d -> %d KB", kilobytes(track.model_bytes), kilobytes(bytes)));
}

}  // namespace lapsmith
