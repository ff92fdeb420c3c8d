#include "batch/run.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "batch/backup.h"
#include "batch/discovery.h"
#include "batch/paths.h"
#include "batch/rebuild.h"
#include "batch/restore.h"
#include "batch/run_lock.h"
#include "batch/tree_copy.h"
#include "files/bytes.h"
#include "files/file_id.h"
#include "files/text.h"
#include "files/track.h"

namespace lapsmith {
namespace fs = std::filesystem;

namespace {

std::unique_ptr<ProgressEvent> make_event(EventKind kind) {
    auto event = std::make_unique<ProgressEvent>();
    event->kind = kind;
    return event;
}

std::unique_ptr<ProgressEvent> try_make_event(EventKind kind) noexcept {
    try {
        return make_event(kind);
    } catch (...) {
        return nullptr;
    }
}

// The run's last words: nothing may escape run_batch, so a post that fails for lack of memory is
// dropped rather than thrown.
void post_noexcept(ProgressQueue& queue, std::unique_ptr<ProgressEvent> event, const char* text) noexcept {
    if (!event) return;
    try {
        event->text = text;
        queue.post_event(std::move(event));
    } catch (...) {
    }
}

// A recursive copy into a folder below its own source would copy its own output again and again, so
// a copy run refuses such an output before copying anything. Both sides are resolved through links
// as far as they exist.
bool lies_inside(const fs::path& out, const fs::path& in) {
    return path_within(fs::weakly_canonical(fs::absolute(out)), fs::weakly_canonical(fs::absolute(in)));
}

// shown_root is the folder the user picked: a copy run lists its tracks in the copy, but a root that is
// itself a track is still named after the input. The relative path is std::filesystem::relative's,
// with the folders that the tracks share resolved once.
std::string display_name(const fs::path& track, const fs::path& root, const fs::path& shown_root,
                         CanonicalFolders& folders) {
    std::error_code ec;
    fs::path relative = weakly_canonical(track, folders, ec);
    if (!ec) relative = relative.lexically_relative(weakly_canonical(root, folders, ec));
    if (!ec && !relative.empty() && relative != fs::path(".")) return narrow(relative);
    fs::path full = fs::absolute(track == root ? shown_root : track).lexically_normal();
    // A root given with a trailing separator ends in an empty element; its folder is the one before.
    if (full.filename().empty()) full = full.parent_path();
    return full.filename().empty() ? narrow(full) : narrow(full.filename());
}

struct Listing {
    std::vector<fs::path> tracks;
    std::vector<std::string> names;
    fs::path in;
    fs::path changed;   // where the tracks are changed: the copy in a copy run, else the input
    int leftovers = 0;  // temporary files and folders of killed runs removed on the way
};

fs::path folder_of(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// What a killed in-place run can have left beside the files this run may replace: temporary files in
// a track folder, and those of an archive, of its backup and of the backup's record. A track another run
// is working on keeps its files: they may be that run's writes in progress. run_lock is the lock this run
// holds already, which covers a track whose lock it is.
int remove_leftovers(const std::vector<fs::path>& tracks, const fs::path& run_lock) {
    int removed = 0;
    for (const fs::path& track : tracks) {
        std::optional<RunLock> held;
        const fs::path lock_file = track_lock_file(track);
        if (lock_file != run_lock) {
            try {
                held.emplace(lock_file, track);
            } catch (const Error&) {
                continue;
            }
        }
        std::error_code ec;
        if (fs::is_directory(fs::status(track, ec))) {
            removed += remove_temp_files(track);
        } else {
            removed += remove_temp_files(folder_of(track), track.filename());
            removed += remove_temp_files(folder_of(track), backup_path(track).filename());
            removed += remove_temp_files(folder_of(track), backup_record_path(track).filename());
        }
    }
    return removed;
}

// A file given as the input is taken for a track archive. The likeliest mistake, a track's own .trk
// or .3do, would otherwise fail as a damaged archive; an archive under another name still passes.
void refuse_non_archive(const fs::path& in) {
    const std::string extension = lower_ascii(narrow(in.extension()));
    if (extension == ".dat") return;
    if (extension == ".trk" || extension == ".3do")
        throw Error(narrow(in) + " is a " + extension +
                    " file: give its track folder or the TRACKS folder above it");
    if (!dat_holds_trk(in))
        throw Error(
            narrow(in) +
            " is not a track archive: give a track folder, the TRACKS folder above it, or a track .DAT");
}

// The copy is made in out's folder, which must be there: a copy run makes one folder, not a path.
void refuse_missing_folder(const fs::path& out) {
    const fs::path parent = folder_of(fs::absolute(out).lexically_normal());
    if (!fs::is_directory(fs::status(parent)))
        throw Error(narrow(out) + "'s folder " + narrow(parent) + " does not exist");
}

// What a run does to the files: in place it replaces files of the input (a rebuild or a restore), a
// copy run first makes its copy and works on that. A dry run does neither.
struct Writes {
    bool in_place = false;
    bool copy = false;
};

Writes writes_of(const RunRequest& request) {
    if (request.options.dry_run) return {};
    return {request.mode == mode::in_place || request.mode == mode::restore, request.mode == mode::copy};
}

// In place, the input folder is locked; a run working on a folder above it would work on the same
// tracks, so this run is refused at once, as a second run on the same folder is.
void take_in_place_lock(const fs::path& folder, std::optional<RunLock>& lock) {
    if (const auto above = held_lock_above(folder))
        throw Error("another Lapsmith run is working on " + narrow(*above));
    lock.emplace(folder);
}

// A single archive: in place it is its own track; a copy run copies it to a new file first (into an
// output folder under its own name) and works on the copy.
void copy_archive(const RunRequest& request, const fs::path& in, fs::path out, std::optional<RunLock>& lock,
                  Listing& listing, ProgressQueue& queue) {
    const Writes writes = writes_of(request);
    fs::path track = in;
    if (request.mode == mode::copy) {
        if (fs::is_directory(out)) out /= in.filename();
        // An output folder holding the archive itself names the input again, under another
        // spelling; copying a file onto itself could only destroy it.
        if (fs::exists(out) && fs::equivalent(in, out))
            throw Error("the output is the same as the input - use " + request.options.names.in_place);
        // Like a folder output: a rebuilt copy never replaces a file that is already there.
        if (fs::exists(fs::symlink_status(out)))
            throw Error(narrow(out) + " already exists - pick a new file (it becomes a copy of " +
                        narrow(in) + ")");
        refuse_missing_folder(out);
        listing.changed = out;
    }
    if (writes.copy) {
        lock.emplace(folder_of(fs::absolute(out)));
        listing.leftovers += remove_temp_files(folder_of(out), out.filename());
        queue.post_line(printable("copying " + narrow(in) + " -> " + narrow(out)));
        write_whole_file(out, read_whole_file(in));
        track = out;
    } else if (writes.in_place) {
        take_in_place_lock(folder_of(fs::absolute(in)), lock);
    }
    listing.tracks.push_back(track);
    listing.names.push_back(narrow(in.filename()));
    if (writes.in_place) listing.leftovers += remove_leftovers(listing.tracks, lock->file());
}

// The lock a run holds lives in the caller's frame, so it lasts until the workers are done.
Listing copy_and_discover(const RunRequest& request, ProgressQueue& queue, std::optional<RunLock>& lock) {
    Listing listing;
    fs::path in = normalised_path(request.input);
    if (request.input.empty() || !fs::exists(in)) throw Error("input not found: " + request.input);
    listing.in = in;

    fs::path out;
    if (request.mode == mode::copy) {
        if (request.output.empty())
            throw Error("choose an output (or pick " + request.options.names.in_place + " / " +
                        request.options.names.check_only + ")");
        out = normalised_path(request.output);
        // Normalised again once absolute: a relative output such as ../x/TRACKS only shows that it
        // names the input after it has been joined to the current folder.
        if (fs::absolute(in).lexically_normal() == fs::absolute(out).lexically_normal())
            throw Error("the output is the same as the input - use " + request.options.names.in_place);
    }
    listing.changed = request.mode == mode::copy ? out : in;

    if (fs::is_regular_file(fs::status(in))) {
        refuse_non_archive(in);
        copy_archive(request, in, out, lock, listing, queue);
        return listing;
    }

    const Writes writes = writes_of(request);
    fs::path root = in;
    if (writes.in_place) take_in_place_lock(in, lock);
    if (request.mode == mode::copy) {
        if (fs::exists(out))
            throw Error(narrow(out) + " already exists - pick a new folder (it becomes a copy of " +
                        narrow(in) + ")");
        if (lies_inside(out, in))
            throw Error(narrow(out) + " is inside " + narrow(in) + " - pick a folder outside the input");
        refuse_missing_folder(out);
        // The copy is made beside out, so that folder is where runs must be kept apart. Should another
        // run make out meanwhile, the copy refuses to replace it.
        if (writes.copy) {
            lock.emplace(folder_of(fs::absolute(out).lexically_normal()));
            listing.leftovers += remove_temp_copies(out);
        }
    }
    if (writes.copy) {
        queue.post_line(printable("copying " + narrow(in) + " -> " + narrow(out) + " ..."));
        copy_tree(in, out);
        root = out;
    }
    CanonicalFolders folders;
    if (fs::is_regular_file(fs::status(root))) {
        listing.tracks.push_back(root);
    } else {
        std::vector<SkippedArchive> skipped;
        find_tracks(root, listing.tracks, skipped);
        // Named before the count, and before a run that found nothing ends: an archive missing from
        // the list says why.
        for (const SkippedArchive& archive : skipped)
            queue.post_line(printable("skipped " + display_name(archive.path, root, in, folders) + ": " +
                                      archive.reason));
    }
    if (listing.tracks.empty())
        throw Error("no tracks found in " + narrow(in) +
                    " (looked for loose .trk files and .DAT archives holding one)");
    if (writes.in_place) listing.leftovers += remove_leftovers(listing.tracks, lock->file());
    for (const fs::path& track : listing.tracks)
        listing.names.push_back(display_name(track, root, in, folders));
    return listing;
}

// Two tracks whose models or archives are one file (a link, or a second name, to another track's
// model) would have that file rebuilt twice, and its two backups would each restore a different
// version: the first track in track order works on it, the others are left alone. A track whose file
// cannot be found is left to its job, which fails it with its own message.
std::vector<std::string> same_files(const Listing& listing) {
    std::vector<std::string> left_alone(listing.tracks.size());
    std::map<FileId, std::size_t> first;
    for (std::size_t i = 0; i < listing.tracks.size(); ++i) {
        std::optional<FileId> id;
        try {
            id = file_id(replaced_file(listing.tracks[i]));
        } catch (const std::exception&) {
        }
        if (!id) continue;
        const auto [it, fresh] = first.emplace(*id, i);
        if (!fresh) left_alone[i] = "same file as " + listing.names[it->second];
    }
    return left_alone;
}

// Runs the pool and returns once every worker has been joined. A worker that cannot be started, or
// one that fails outside its job, ends the hand-out: next_index is pushed past the end, so every
// worker returns after the track it holds (a job cannot be interrupted), and the failure is rethrown
// only after all started threads are joined. No thread is ever left running or detached.
void run_pool(WorkerShared& shared, std::size_t worker_count, const RunSeams& seams) {
    std::mutex failure_lock;
    std::exception_ptr failure;
    auto fail = [&](std::exception_ptr e) {
        {
            std::lock_guard<std::mutex> lock(failure_lock);
            if (!failure) failure = std::move(e);
        }
        shared.next_index.store(shared.tracks.size());
    };
    auto body = [&] {
        try {
            worker_loop(shared);
        } catch (...) {
            fail(std::current_exception());
        }
    };

    std::vector<std::thread> workers;
    // Reserved up front: a thread that started must never be lost to a failing push_back.
    workers.reserve(worker_count);
    for (std::size_t k = 0; k < worker_count; ++k) {
        try {
            workers.push_back(seams.start_thread ? seams.start_thread(body) : std::thread(body));
        } catch (...) {
            fail(std::current_exception());
            break;
        }
    }
    // The workers that never started must not be waited for by those helping.
    if (shared.share)
        for (std::size_t k = workers.size(); k < worker_count; ++k) shared.share->leave();
    for (std::thread& worker : workers) {
        if (worker.joinable()) worker.join();
    }
    if (failure) std::rethrow_exception(failure);
}

std::string summary_line(const RunRequest& request, const Listing& listing, const WorkerShared& shared,
                         int& failed_out) {
    const bool dry = request.options.dry_run;
    int done = 0, failed = 0, changed = 0;
    for (std::size_t i = 0; i < listing.tracks.size(); ++i) {
        if (!shared.done[i]) continue;
        ++done;
        const TrackOutcome outcome = shared.results[i].outcome;
        if (outcome == TrackOutcome::failed) ++failed;
        // A dry run's "would rebuild" and "would restore" count where the real run's changes would.
        if (outcome == TrackOutcome::rebuilt || outcome == TrackOutcome::restored ||
            outcome == TrackOutcome::would_rebuild || outcome == TrackOutcome::would_restore)
            ++changed;
    }
    int total = static_cast<int>(listing.tracks.size());
    std::string stopped = done < total ? format_message(" (stopped, %d not done)", total - done) : "";
    failed_out = failed;
    if (request.mode == mode::check)
        return format_message("%d track(s): %d checked, %d failed", done, done - failed, failed) + stopped;
    const char* counted = request.mode == mode::restore ? (dry ? "would be restored" : "restored")
                                                        : (dry ? "would be rebuilt" : "rebuilt");
    return format_message("%d track(s): %d %s, %d left alone, %d failed", done, changed, counted,
                          done - changed - failed, failed) +
           stopped + "  ->  " + (dry ? std::string("nothing written (dry run)") : narrow(listing.changed));
}

void run_steps(const RunRequest& request, ProgressQueue& queue, const StopFlag& stop, const RunSeams& seams) {
    JobOptions options = request.options;
    options.check_only = request.mode == mode::check;
    options.in_place = request.mode == mode::in_place || request.mode == mode::restore;

    std::optional<RunLock> lock;
    Listing listing = copy_and_discover(request, queue, lock);
    if (options.in_place) options.tree = listing.in;
    if (listing.leftovers > 0)
        queue.post_line(
            format_message("removed %d leftover temporary file(s) of an earlier run", listing.leftovers));
    queue.post_line(std::to_string(listing.tracks.size()) + " track(s) found");
    auto list = make_event(EventKind::TrackList);
    list->names = listing.names;
    queue.post_event(std::move(list));

    std::size_t count = listing.tracks.size();
    // A worker left without a track helps the tracks still running. One job is the plain serial run,
    // and a restore has nothing to share.
    const bool sharing = request.jobs > 1 && request.mode != mode::restore;
    const std::size_t workers =
        pool_size(count, request.jobs, sharing,
                  seams.hardware_threads ? seams.hardware_threads() : std::thread::hardware_concurrency());
    std::optional<WorkShare> share;
    if (sharing) share.emplace(workers);
    options.share = share ? &*share : nullptr;
    WorkerShared shared{.next_index = {0},
                        .tracks = listing.tracks,
                        .options = options,
                        .stop = stop,
                        .queue = queue,
                        .results_lock = {},
                        .results = std::vector<JobResult>(count),
                        .done = std::vector<std::uint8_t>(count, 0),
                        .job = request.mode == mode::restore ? TrackJob(restore_track_job) : seams.job,
                        .share = options.share,
                        .lock_tracks = writes_of(request).in_place,
                        .run_lock = lock ? lock->file() : fs::path(),
                        .left_alone = options.in_place ? same_files(listing) : std::vector<std::string>()};
    run_pool(shared, workers, seams);

    auto summary = make_event(EventKind::RunSummary);
    summary->text = summary_line(request, listing, shared, summary->failed);
    queue.post_event(std::move(summary));
}

}  // namespace

namespace {

// The job of track i, run holding the track's lock when the run writes in place, so that no other run
// works on its files meanwhile. A track reached through a link out of the input tree is not locked: the
// job leaves it alone, and no lock file is made outside the tree.
JobResult run_job(WorkerShared& shared, std::size_t i) {
    const fs::path& track = shared.tracks[i];
    if (i < shared.left_alone.size() && !shared.left_alone[i].empty()) {
        JobResult same;
        same.path = track;
        set_status(same, TrackOutcome::same_file, shared.left_alone[i]);
        return same;
    }
    if (!shared.lock_tracks) return shared.job(track, shared.options);
    std::optional<RunLock> held;
    JobResult refused = guarded_job(track, [&](JobResult&) {
        if (!shared.options.tree.empty() && link_out_of(shared.options.tree, track)) return;
        const fs::path lock_file = track_lock_file(track);
        if (lock_file != shared.run_lock) held.emplace(lock_file, track);
    });
    if (refused.outcome == TrackOutcome::failed) return refused;
    return shared.job(track, shared.options);
}

void take_tracks(WorkerShared& shared) {
    const std::uint64_t count = shared.tracks.size();
    while (shared.stop.load() == 0) {
        std::uint64_t i = shared.next_index.fetch_add(1);
        if (i >= count) return;
        auto index = static_cast<std::int32_t>(i);

        auto started = make_event(EventKind::TrackStarted);
        started->index = index;
        shared.queue.post_event(std::move(started));

        JobResult result = run_job(shared, static_cast<std::size_t>(i));
        JobResult stored = result;
        {
            std::lock_guard<std::mutex> lock(shared.results_lock);
            shared.results[i] = std::move(stored);
            shared.done[i] = 1;
        }
        // Posted after the results lock is released: the queue has its own lock, and the two are
        // never held together.
        auto finished = make_event(EventKind::TrackDone);
        finished->index = index;
        finished->result = std::move(result);
        shared.queue.post_event(std::move(finished));
    }
}

}  // namespace

void worker_loop(WorkerShared& shared) {
    try {
        take_tracks(shared);
    } catch (...) {
        if (shared.share) shared.share->leave();
        throw;
    }
    if (shared.share) shared.share->help_until_all_idle();
}

std::size_t pool_size(std::size_t count, std::int32_t jobs, bool sharing, unsigned hardware_threads) {
    const std::size_t most = jobs > 0 ? static_cast<std::size_t>(jobs) : 1;
    const std::size_t per_track = std::max<std::size_t>(1, std::min(count, most));
    // Helpers beyond the hardware threads would only take turns with the others.
    return sharing ? std::max(per_track, std::min<std::size_t>(most, hardware_threads)) : per_track;
}

void run_batch(const RunRequest& request, ProgressQueue& queue, const StopFlag& stop) {
    run_batch(request, queue, stop, RunSeams{});
}

void run_batch(const RunRequest& request, ProgressQueue& queue, const StopFlag& stop, const RunSeams& seams) {
    // Made before anything can fail, so that the last event still goes out when memory has run out.
    std::unique_ptr<ProgressEvent> ended = try_make_event(EventKind::RunEnded);
    try {
        run_steps(request, queue, stop, seams);
    } catch (const std::bad_alloc&) {
        post_noexcept(queue, try_make_event(EventKind::RunError), "out of memory");
    } catch (const std::exception& e) {
        std::string message;
        try {
            message = printable(e.what());
        } catch (...) {
            message = "out of memory";
        }
        post_noexcept(queue, try_make_event(EventKind::RunError), message.c_str());
    } catch (...) {
        post_noexcept(queue, try_make_event(EventKind::RunError), "unexpected failure");
    }
    if (!ended) ended = try_make_event(EventKind::RunEnded);
    post_noexcept(queue, std::move(ended), "");
}

}  // namespace lapsmith
