/*
 * Puts a track's original file back from its backup. The checks come before the file is replaced,
 * and each ends the job with either a status or an Error, which guarded_job turns into a failed
 * result. When a tree is set, a file reached through a link out of it is not touched.
 */
#include "batch/restore.h"

#include "batch/backup.h"
#include "batch/rebuild.h"
#include "files/bytes.h"
#include "files/text.h"
#include "files/track.h"

namespace lapsmith {

namespace fs = std::filesystem;

namespace {

void restore_steps(const fs::path& track_path, const JobOptions& options, JobResult& result) {
    const Track track = load_track(track_path);
    const fs::path& file = track.replaced_path;
    // Looks at the name itself without following it, so a link there, even a dangling one, counts
    // as existing and is refused below as not a file.
    const fs::file_status status = fs::symlink_status(backup_path(file));
    if (!fs::exists(status)) {
        set_status(result, TrackOutcome::no_backup, "no backup to restore");
        return;
    }
    if (!fs::is_regular_file(status))
        throw Error(narrow(backup_path(file)) + " is not a file, nothing written");
    if (!options.tree.empty()) {
        if (const auto link = link_out_of(options.tree, file)) {
            set_status(result, TrackOutcome::link_left_alone,
                       narrow(*link) + " is a link out of the input tree, left alone");
            return;
        }
    }
    const Backup backup = inspect_backup(file, track.model_path.empty());
    if (backup.state == BackupState::changed) throw Error(changed_message(backup, "nothing restored"));
    const std::string name = narrow(backup.backup.filename());
    // Tested after the checks above, so a dry run reports a missing or changed backup just as a
    // real run would.
    if (options.dry_run) {
        set_status(result, TrackOutcome::would_restore, "would restore from " + name);
        return;
    }
    // Replaced whole and on disk before the backup goes: at any moment one of the two holds the original.
    write_whole_file(file, read_whole_file(backup.backup));
    remove_backup(backup);
    set_status(result, TrackOutcome::restored, "restored from " + name);
}

}  // namespace

JobResult restore_track_job(const fs::path& track_path, const JobOptions& options) {
    return guarded_job(track_path, [&](JobResult& result) { restore_steps(track_path, options, result); });
}

}  // namespace lapsmith
