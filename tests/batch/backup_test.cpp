// Backups that know what they back up: a backup is taken for one only when its record says that the
// file beside it is what a run wrote there, or (made before records were kept) when it reads as the
// same kind of file. A new version of a model is never lost, and a stranger under a backup's name is
// never written over the model.

#include "batch/backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "batch/run.h"
#include "files/text.h"
#include "tests/support/runs.h"
#include "tests/support/tracks.h"

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using testing::get_file;
using testing::put_file;
using testing::TempFolder;

using Outcome = testing::RunOutcome;

Outcome run(const fs::path& input, int mode, bool from_orig = false, bool dry_run = false) {
    JobOptions options;
    options.force = true;
    options.from_orig = from_orig;
    options.dry_run = dry_run;
    return testing::run_to_end(input, mode, options, 1);
}

std::string record_of(const fs::path& model) {
    const Bytes bytes = get_file(backup_record_path(model));
    return {bytes.begin(), bytes.end()};
}

TEST(BackupRecord, RoundTripsAndRefusesWhatIsNotOne) {
    const BackupRecord record{identity_of(Bytes{1, 2, 3}), {identity_of(Bytes{4}), identity_of(Bytes{})}};
    const std::string text = record_text(record);
    EXPECT_EQ(text,
              "lapsmith backup record 1\n"
              "backup 3 039058c6f2c0cb492c533b0a4d14ef77cc0f78abccced5287d84a1a2011cfb81\n"
              "written 1 e52d9c508c502347344d8c07ad91cbd6068afc75ff6292f062a09ca381c89e71\n"
              "written 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n");
    const auto back = parse_record(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->backup, record.backup);
    EXPECT_EQ(back->written, record.written);

    const std::string line = "backup 3 039058c6f2c0cb492c533b0a4d14ef77cc0f78abccced5287d84a1a2011cfb81\n";
    const std::string written =
        "written 1 e52d9c508c502347344d8c07ad91cbd6068afc75ff6292f062a09ca381c89e71\n";
    for (const std::string& bad :
         {std::string(), "lapsmith backup record 2\n" + line + written,
          "lapsmith backup record 1\n" + line,  // nothing written
          "lapsmith backup record 1\nbackup -3 " + line.substr(9) + written,
          "lapsmith backup record 1\n" + line.substr(0, 70) + "\n" + written,
          "lapsmith backup record 1\n" + line + written + "written 1 xyz\n",
          "lapsmith backup record 1\n" + line + "written 1 E52D" + written.substr(14)})
        EXPECT_FALSE(parse_record(bad)) << bad;
}

// A track rebuilt in place once: its folder, its model as found, and the model as rebuilt.
struct Rebuilt {
    fs::path folder;
    fs::path model;
    Bytes original;
    Bytes written;
};

Rebuilt rebuilt_once(const TempFolder& tmp) {
    Rebuilt r;
    r.folder = tmp / "TRACKS" / "oval";
    testing::write_track_folder(r.folder, "oval", {100, 200});
    r.model = r.folder / "oval.3do";
    r.original = get_file(r.model);
    const Outcome first = run(tmp / "TRACKS", mode::in_place);
    EXPECT_EQ(first.tracks.at(0).notes, std::vector<std::string>{"backup: oval.3do.orig"});
    r.written = get_file(r.model);
    EXPECT_NE(r.written, r.original);
    EXPECT_EQ(record_of(r.model), record_text({identity_of(r.original), {identity_of(r.written)}}));
    return r;
}

// The everyday loss: the author ships a new model, the modder unpacks it over the folder and runs again.
TEST(Backups, ANewVersionBecomesTheOriginalAndTheEarlierBackupIsKept) {
    TempFolder tmp;
    const Rebuilt r = rebuilt_once(tmp);
    const Bytes new_version = testing::raised_road({150, 50, 120});
    put_file(r.model, new_version);

    // --from-orig and restore refuse: the backup is of an older version than the model.
    const std::string changed =
        narrow(r.model) + " changed since it was rebuilt: oval.3do.orig is the backup of an older version; ";
    const Outcome from_orig = run(tmp / "TRACKS", mode::in_place, true);
    EXPECT_EQ(from_orig.tracks.at(0).status, "FAILED");
    EXPECT_EQ(
        from_orig.tracks.at(0).error,
        "error: " + changed + "nothing written (rebuild without --from-orig to back up the new version)");
    const Outcome refused = run(tmp / "TRACKS", mode::restore);
    EXPECT_EQ(refused.tracks.at(0).error, "error: " + changed + "nothing restored");
    EXPECT_EQ(get_file(r.model), new_version);
    EXPECT_EQ(get_file(backup_path(r.model)), r.original);

    // An in-place rebuild takes the new version for the original.
    const Outcome again = run(tmp / "TRACKS", mode::in_place);
    EXPECT_EQ(again.tracks.at(0).notes,
              (std::vector<std::string>{
                  "oval.3do changed since it was rebuilt: the earlier backup is kept as oval.3do.orig.1",
                  "backup: oval.3do.orig"}));
    EXPECT_EQ(get_file(backup_path(r.model)), new_version);
    EXPECT_EQ(get_file(r.folder / "oval.3do.orig.1"), r.original);
    EXPECT_EQ(record_of(r.model), record_text({identity_of(new_version), {identity_of(get_file(r.model))}}));

    // A second new version keeps both earlier ones, each under a name of its own.
    const Bytes third = testing::raised_road({30});
    put_file(r.model, third);
    run(tmp / "TRACKS", mode::in_place);
    EXPECT_EQ(get_file(r.folder / "oval.3do.orig.1"), r.original);
    EXPECT_EQ(get_file(r.folder / "oval.3do.orig.2"), new_version);
    EXPECT_EQ(get_file(backup_path(r.model)), third);

    // restore brings back the latest version and takes its backup and record away.
    const Outcome restored = run(tmp / "TRACKS", mode::restore);
    EXPECT_EQ(restored.tracks.at(0).status, "restored from oval.3do.orig");
    EXPECT_EQ(get_file(r.model), third);
    EXPECT_FALSE(fs::exists(backup_path(r.model)));
    EXPECT_FALSE(fs::exists(backup_record_path(r.model)));
    EXPECT_TRUE(fs::exists(r.folder / "oval.3do.orig.1"));
}

TEST(Backups, ARebuildOfARebuildKeepsTheBackupAndRecordsBothStates) {
    TempFolder tmp;
    const Rebuilt r = rebuilt_once(tmp);
    const Outcome stacked = run(tmp / "TRACKS", mode::in_place);
    EXPECT_EQ(stacked.tracks.at(0).notes,
              (std::vector<std::string>{
                  "rebuilding a model that was rebuilt before; --from-orig starts from the original",
                  "backup: oval.3do.orig (kept from an earlier rebuild)"}));
    const Bytes second = get_file(r.model);
    // Until the model is replaced it still holds the first rebuild, which the record therefore keeps.
    EXPECT_EQ(record_of(r.model),
              record_text({identity_of(r.original), {identity_of(second), identity_of(r.written)}}));
    // The report is handed the notes the log shows, the original's among them.
    JobOptions options;
    options.force = true;
    options.from_orig = true;
    std::vector<std::string> reported;
    options.figures_sink = [&reported](const TrackFigures& figures) { reported = figures.result.notes; };
    const Outcome from_orig = testing::run_to_end(tmp / "TRACKS", mode::in_place, options, 1);
    EXPECT_EQ(get_file(r.model), r.written);
    EXPECT_EQ(from_orig.tracks.at(0).notes.front(), "rebuilt from oval.3do.orig");
    EXPECT_EQ(reported, from_orig.tracks.at(0).notes);
    EXPECT_EQ(run(tmp / "TRACKS", mode::restore).tracks.at(0).status, "restored from oval.3do.orig");
    EXPECT_EQ(get_file(r.model), r.original);
}

// A run stopped between writing its record and replacing the model leaves the model as it was before;
// the backup is still taken for the model's.
TEST(Backups, ARecordAheadOfTheModelStillVouchesForTheBackup) {
    TempFolder tmp;
    const Rebuilt r = rebuilt_once(tmp);
    const std::string ahead =
        record_text({identity_of(r.original), {identity_of(Bytes{7}), identity_of(r.written)}});
    put_file(backup_record_path(r.model), Bytes(ahead.begin(), ahead.end()));
    EXPECT_EQ(run(tmp / "TRACKS", mode::restore).tracks.at(0).status, "restored from oval.3do.orig");
    EXPECT_EQ(get_file(r.model), r.original);
}

// What lies under a backup's name without a record, made by an earlier version of the program or by
// someone else, and what each run does with it.
TEST(Backups, ABackupWithoutARecordIsTakenOnlyWhenItReadsAsOne) {
    struct Case {
        const char* what;
        Bytes backup;
        bool taken;
    };
    const Bytes model = testing::raised_road({100, 200});
    const std::vector<Case> cases = {
        {"zero bytes", Bytes{}, false},
        {"a foreign file", Bytes{'n', 'o', 't', 'e', 's'}, false},
        {"a TRK", testing::straight_trk(), false},
        {"a model", testing::raised_road({40}), true},
    };
    for (const Case& c : cases) {
        for (const bool restore : {false, true}) {
            TempFolder tmp;
            const fs::path folder = tmp / "TRACKS" / "oval";
            testing::write_track_folder(folder, "oval", {100, 200});
            const fs::path file = folder / "oval.3do";
            put_file(backup_path(file), c.backup);
            const std::string trial = std::string(c.what) + (restore ? ", restore" : ", in place");
            const JobResult result =
                run(tmp / "TRACKS", restore ? mode::restore : mode::in_place).tracks.at(0);
            if (!c.taken) {
                EXPECT_EQ(result.error, "error: " + narrow(backup_path(file)) +
                                            " is not a backup of oval.3do, nothing written")
                    << trial;
                EXPECT_EQ(get_file(file), model) << trial;
                EXPECT_EQ(get_file(backup_path(file)), c.backup) << trial;
                EXPECT_FALSE(fs::exists(backup_record_path(file))) << trial;
            } else if (restore) {
                EXPECT_EQ(result.status, "restored from oval.3do.orig") << trial;
                EXPECT_EQ(get_file(file), c.backup) << trial;
            } else {
                EXPECT_EQ(result.notes.back(), "backup: oval.3do.orig (kept from an earlier rebuild)")
                    << trial;
                EXPECT_EQ(get_file(backup_path(file)), c.backup) << trial;
                EXPECT_EQ(record_of(file), record_text({identity_of(c.backup),
                                                        {identity_of(get_file(file)), identity_of(model)}}))
                    << trial;
            }
        }
    }
}

// A record whose backup is not the file under the backup's name: someone replaced the backup.
TEST(Backups, ABackupThatIsNotTheOneRecordedIsRefused) {
    TempFolder tmp;
    const Rebuilt r = rebuilt_once(tmp);
    put_file(backup_path(r.model), testing::raised_road({60}));
    const JobResult result = run(tmp / "TRACKS", mode::restore).tracks.at(0);
    EXPECT_EQ(result.error,
              "error: " + narrow(backup_path(r.model)) + " is not a backup of oval.3do, nothing written");
    EXPECT_EQ(get_file(r.model), r.written);
}

TEST(Backups, AnArchiveBackupWithoutARecordMustHoldATrack) {
    TempFolder tmp;
    const fs::path archive = tmp / "TRACKS" / "OVAL.DAT";
    const Bytes original = testing::track_archive("OVAL", {100, 200});
    put_file(archive, original);
    // An archive, but of no track.
    support::DatMember readme;
    readme.name = "README.TXT";
    readme.data = Bytes{'h', 'i'};
    put_file(backup_path(archive), support::build_dat_bytes({readme}));
    EXPECT_EQ(run(tmp / "TRACKS", mode::in_place).tracks.at(0).error,
              "error: " + narrow(backup_path(archive)) + " is not a backup of OVAL.DAT, nothing written");
    put_file(backup_path(archive), original);
    const Outcome rebuilt = run(tmp / "TRACKS", mode::in_place);
    EXPECT_EQ(rebuilt.tracks.at(0).notes.back(), "backup: OVAL.DAT.orig (kept from an earlier rebuild)");
    EXPECT_EQ(record_of(archive), record_text({identity_of(original), {identity_of(get_file(archive))}}));
    EXPECT_EQ(run(tmp / "TRACKS", mode::restore).tracks.at(0).status, "restored from OVAL.DAT.orig");
    EXPECT_EQ(get_file(archive), original);
}

// A model that cannot be replaced once left its backup behind: the backup was made first, then the
// write failed. The new content now goes to disk beside the model before anything else is written.
TEST(Backups, AModelThatCannotBeReplacedGetsNoBackup) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& model)> block;
    };
    const std::vector<Case> cases = {
        {"a read-only model",
         [](const fs::path& model) {
             fs::permissions(model, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                             fs::perm_options::remove);
         }},
        {"every temporary name taken by a folder",
         [](const fs::path& model) {
             for (int n = 0; n < 100; ++n) fs::create_directory(temp_name(model, n));
         }},
    };
    for (const Case& c : cases) {
        TempFolder tmp;
        const fs::path folder = tmp / "TRACKS" / "oval";
        testing::write_track_folder(folder, "oval", {100, 200});
        const fs::path model = folder / "oval.3do";
        const Bytes original = get_file(model);
        c.block(model);
        const JobResult result = run(tmp / "TRACKS", mode::in_place).tracks.at(0);
        EXPECT_EQ(result.error, "error: can't write " + narrow(model)) << c.what;
        EXPECT_EQ(get_file(model), original) << c.what;
        EXPECT_FALSE(fs::exists(backup_path(model))) << c.what;
        EXPECT_FALSE(fs::exists(backup_record_path(model))) << c.what;
    }
}

}  // namespace
}  // namespace lapsmith
