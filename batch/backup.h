#pragma once
// The backups of in-place runs, and what tells a backup of the file beside it from a stranger: a record,
// beside each backup, of the backup's bytes and of the bytes the run wrote over the file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/bytes.h"
#include "files/sha256.h"

namespace lapsmith {

/// Where the backup of a replaced file goes: beside it, its name with ".orig" appended.
std::filesystem::path backup_path(const std::filesystem::path& file);

/// Where the record of that backup goes: beside it, the backup's name with ".lapsmith" appended.
std::filesystem::path backup_record_path(const std::filesystem::path& file);

/// What a file held: its size and its SHA-256.
struct FileIdentity {
    std::int64_t size = 0;
    Sha256 digest{};
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const Bytes& bytes);

/// The record: the identity of the backup, and of what runs wrote over the file since, the latest
/// first. The one before the latest is kept too: a run cut short between writing its record and
/// replacing the file leaves the file as that earlier run wrote it.
struct BackupRecord {
    FileIdentity backup;
    std::vector<FileIdentity> written;
};

/// The record as the text of its file:
///   lapsmith backup record 1
///   backup SIZE SHA256
///   written SIZE SHA256        (one line per identity, the latest first)
std::string record_text(const BackupRecord& record);
/// Nothing when the text is not such a record.
std::optional<BackupRecord> parse_record(const std::string& text);

enum class BackupState {
    none,     // no backup: the file is still the original, as far as any run knows
    ours,     // the backup is the original of what the file holds now
    changed,  // the file is not what a run wrote there: a newer version replaced it
};

/// The backup of one file and what it says about the file.
struct Backup {
    BackupState state = BackupState::none;
    std::filesystem::path file;    // the model or archive
    std::filesystem::path backup;  // file + ".orig"
    FileIdentity original;         // of the backup, when there is one
    FileIdentity current;          // of the file as found, when there is a backup
    bool rebuilt() const { return state == BackupState::ours && !(current == original); }
};

/// Looks at the backup of file (a loose model, or an archive when archive is set). A backup without a
/// record (made before runs kept one) is taken only when it reads as the same kind of file: a model
/// that parses, an archive that holds a track. Throws Error NAME.orig + " is not a file, nothing
/// written" or NAME.orig + " is not a backup of " + NAME + ", nothing written".
Backup inspect_backup(const std::filesystem::path& file, bool archive);

/// The refusal of --from-orig and restore when the file changed since it was rebuilt: FILE + " changed
/// since it was rebuilt: " + NAME.orig + " is the backup of an older version; " + then.
std::string changed_message(const Backup& backup, const std::string& then);

/// Before a file is replaced in place: makes its backup when there is none, or when the file changed
/// since it was rebuilt (the earlier backup is first kept as NAME.orig.1, .2, ..., never replaced), and
/// then records that written is what the file is about to hold. Returns the lines for the track's log.
std::vector<std::string> prepare_replacement(const Backup& backup, const FileIdentity& written);

/// After a restore: the backup and its record go, the backup first (the file already holds it).
void remove_backup(const Backup& backup);

}  // namespace lapsmith
