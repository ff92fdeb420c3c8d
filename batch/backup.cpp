/*
 * Keeps a copy of a file that is about to be replaced in place, and later decides whether that
 * copy still belongs to the file beside it. inspect_backup compares the sizes and SHA-256 digests
 * of both files with a small text record on disk and returns the verdict as a Backup.
 * prepare_replacement acts on that verdict and has to run before the caller overwrites the file,
 * since it copies the bytes found there. remove_backup ends the cycle after a restore. Nothing is
 * remembered between calls except on disk, so a Backup describes only the moment it was taken.
 */
#include "batch/backup.h"

#include <sstream>
#include <system_error>

#include "files/file_sync.h"
#include "files/o3d.h"
#include "files/text.h"
#include "files/track.h"

namespace lapsmith {

namespace fs = std::filesystem;

namespace {

constexpr char kRecordHeader[] = "lapsmith backup record 1";

std::string identity_line(const char* label, const FileIdentity& identity) {
    return std::string(label) + " " + std::to_string(identity.size) + " " + to_hex(identity.digest) + "\n";
}

std::optional<Sha256> parse_hex(const std::string& hex) {
    if (hex.size() != 64) return std::nullopt;
    Sha256 digest{};
    for (std::size_t i = 0; i < 64; ++i) {
        const char c = hex[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) return std::nullopt;
        // Two digits fill one byte, the high half first: for "a3" the byte is 0x0a after the first
        // digit and 0x0a << 4 | 3 = 0xa3 after the second. Upper-case digits were already rejected
        // above.
        digest[i / 2] = static_cast<std::uint8_t>(digest[i / 2] << 4 | v);
    }
    return digest;
}

std::optional<FileIdentity> parse_identity(std::istringstream& line, const std::string& label) {
    std::string word, hex, rest;
    long long size = -1;
    // The last read is meant to fail: a further word after the digest makes the line invalid.
    if (!(line >> word) || word != label || !(line >> size) || size < 0 || !(line >> hex) || line >> rest)
        return std::nullopt;
    const auto digest = parse_hex(hex);
    if (!digest) return std::nullopt;
    return FileIdentity{size, *digest};
}

std::optional<BackupRecord> read_record(const fs::path& path) {
    std::error_code ec;
    // The status is that of the name itself, so a link here counts as no record. A missing,
    // unreadable or malformed record gives the same empty result, which sends inspect_backup to
    // its test of the contents.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
    try {
        const Bytes bytes = read_whole_file(path);
        return parse_record(std::string(bytes.begin(), bytes.end()));
    } catch (const Error&) {
        return std::nullopt;
    }
}

// A backup made before runs kept records is trusted only when it is the same kind of file as the one
// it backs up: an empty or foreign file under that name would otherwise be written over the model.
bool reads_as_backup(const fs::path& file, const fs::path& backup, const Bytes& bytes, bool archive) {
    try {
        // What is loaded here is dropped at once; only whether loading throws matters.
        if (archive) {
            load_track(file, backup);
        } else {
            const O3D model(bytes);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

[[noreturn]] void refuse_stranger(const Backup& backup) {
    throw Error(narrow(backup.backup) + " is not a backup of " + narrow(backup.file.filename()) +
                ", nothing written");
}

// The earlier backup goes to the first free NAME.orig.N; nothing is ever replaced on the way.
fs::path keep_earlier_backup(const fs::path& backup) {
    for (int n = 1; n < 1000; ++n) {
        const fs::path kept = path_from_narrow(narrow(backup) + "." + std::to_string(n));
        std::error_code ec;
        // Looks at the name without following it, so even a link to nowhere counts as taken.
        if (fs::exists(fs::symlink_status(kept, ec))) continue;
        const sync::Placed placed = sync::place_new(backup, kept);
        if (placed == sync::Placed::placed) return kept;
        // Any other outcome moves on to the next number; only a failure ends the search early.
        if (placed == sync::Placed::failed) break;
    }
    throw Error("can't keep " + narrow(backup) + " under a new name, nothing written");
}

}  // namespace

fs::path backup_path(const fs::path& file) {
    return path_from_narrow(narrow(file) + ".orig");
}

fs::path backup_record_path(const fs::path& file) {
    return path_from_narrow(narrow(file) + ".orig.lapsmith");
}

FileIdentity identity_of(const Bytes& bytes) {
    return {static_cast<std::int64_t>(bytes.size()), sha256(bytes)};
}

std::string record_text(const BackupRecord& record) {
    std::string text = std::string(kRecordHeader) + "\n" + identity_line("backup", record.backup);
    for (const FileIdentity& written : record.written) text += identity_line("written", written);
    return text;
}

std::optional<BackupRecord> parse_record(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    // The second getline fetches the backup line, which has to follow the header directly.
    if (!std::getline(lines, line) || line != kRecordHeader || !std::getline(lines, line))
        return std::nullopt;
    BackupRecord record;
    std::istringstream first(line);
    const auto backup = parse_identity(first, "backup");
    if (!backup) return std::nullopt;
    record.backup = *backup;
    while (std::getline(lines, line)) {
        std::istringstream next(line);
        const auto written = parse_identity(next, "written");
        // One bad line, even a blank one, voids the whole record instead of shortening the list.
        if (!written) return std::nullopt;
        record.written.push_back(*written);
    }
    if (record.written.empty()) return std::nullopt;
    return record;
}

Backup inspect_backup(const fs::path& file, bool archive) {
    Backup found;
    found.file = file;
    found.backup = backup_path(file);
    const fs::file_status status = fs::symlink_status(found.backup);
    // The state stays none here and both identities keep their defaults, so callers must not
    // compare them.
    if (!fs::exists(status)) return found;
    if (!fs::is_regular_file(status)) throw Error(narrow(found.backup) + " is not a file, nothing written");

    const Bytes backup_bytes = read_whole_file(found.backup);
    found.original = identity_of(backup_bytes);
    found.current = identity_of(read_whole_file(file));
    const auto record = read_record(backup_record_path(file));
    // With no record there is nothing to hold the file's present bytes against, so a backup that
    // parses counts as ours and changed is not reported.
    if (!record) {
        if (!reads_as_backup(file, found.backup, backup_bytes, archive)) refuse_stranger(found);
        found.state = BackupState::ours;
        return found;
    }
    if (!(record->backup == found.original)) refuse_stranger(found);
    // The file may hold the original again, or still, if a run stopped after writing its record
    // but before replacing the file. Otherwise one match among the written identities is enough.
    bool ours = found.current == found.original;
    for (const FileIdentity& written : record->written) ours = ours || written == found.current;
    found.state = ours ? BackupState::ours : BackupState::changed;
    return found;
}

std::string changed_message(const Backup& backup, const std::string& then) {
    return narrow(backup.file) + " changed since it was rebuilt: " + narrow(backup.backup.filename()) +
           " is the backup of an older version; " + then;
}

std::vector<std::string> prepare_replacement(const Backup& backup, const FileIdentity& written) {
    std::vector<std::string> notes;
    const std::string name = narrow(backup.backup.filename());
    BackupRecord record;
    if (backup.state == BackupState::ours) {
        notes.push_back("backup: " + name + " (kept from an earlier rebuild)");
        record.backup = backup.original;
        record.written.push_back(written);
        // Say the original is A, the file holds B and C comes next: the record lists C, then B, so
        // a run stopped before the replacement still finds B known. A itself needs no entry,
        // because inspect_backup compares the file with the original anyway.
        if (!(backup.current == written) && !(backup.current == backup.original))
            record.written.push_back(backup.current);
    } else {
        if (backup.state == BackupState::changed) {
            // The old backup has to give up its name before the new one is created under it.
            const fs::path kept = keep_earlier_backup(backup.backup);
            notes.push_back(narrow(backup.file.filename()) +
                            " changed since it was rebuilt: the earlier backup is kept as " +
                            narrow(kept.filename()));
        }
        // A record left without its backup would disown the new backup if the run stopped before its
        // own record is written; without one, the new backup is still taken for what it is.
        std::error_code ec;
        fs::remove(backup_record_path(backup.file), ec);
        // Reads the file afresh, because backup.current is unset when there was no backup; the
        // recorded identity is then that of the very bytes copied.
        const Bytes original = read_whole_file(backup.file);
        create_whole_file(backup.backup, original);
        notes.push_back("backup: " + name);
        record.backup = identity_of(original);
        record.written.push_back(written);
    }
    const std::string text = record_text(record);
    write_whole_file(backup_record_path(backup.file), Bytes(text.begin(), text.end()));
    return notes;
}

void remove_backup(const Backup& backup) {
    // A failure here throws and leaves the record beside its backup. A record left behind by the
    // second removal does no harm: inspect_backup stops at the absent backup before reading it,
    // and prepare_replacement tries to remove it before making a new one.
    fs::remove(backup.backup);
    std::error_code ec;
    fs::remove(backup_record_path(backup.file), ec);
}

}  // namespace lapsmith
