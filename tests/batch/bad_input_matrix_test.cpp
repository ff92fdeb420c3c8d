// Whole runs over a TRACKS folder where broken tracks of every kind stand next to good ones: each
// broken track fails with its own message, the good ones still go through, and nothing on disk
// changes except the models that were rebuilt and their backups.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch/backup.h"
#include "batch/run.h"
#include "batch/run_lock.h"
#include "files/o3d.h"
#include "files/text.h"
#include "tests/support/dat_fixtures.h"
#include "tests/support/tracks.h"
#include "tools/support/builders.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using testing::get_file;
using testing::put_file;
using testing::snapshot;
using testing::TempFolder;

const support::SynthTrack& good_track() {
    static const support::SynthTrack track = support::synthesize(support::small_oval());
    return track;
}

Bytes cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k)
        bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
}

// 100,000 straight sections of 400 units whose cubics carry the largest second derivatives that
// 32-bit fields hold (c3 = c2 = 2^31 - 1 on both lines): 8 (2^31 - 1) per section.
Bytes steepest_trk() {
    constexpr std::int32_t kSections = 100000;
    constexpr std::int32_t kStep = 400;
    TRK trk;
    trk.length = kSections * kStep;
    trk.line_count = 2;
    trk.section_count = kSections;
    trk.lines = {-2000, 2000};
    for (std::int32_t k = 0; k < kSections; ++k) {
        for (std::int32_t w : trk.lines) {
            TrkLine line;
            line.c3 = 2147483647;
            line.c2 = 2147483647;
            line.px = k * kStep;
            line.py = w;
            trk.line_records.push_back(line);
        }
        TrkSection sec;
        sec.kind = 1;
        sec.start = k * kStep;
        sec.length = kStep;
        sec.ax = 1 << 30;
        sec.by = 1 << 30;
        sec.first_line = 2 * k;
        trk.sections.push_back(sec);
        trk.starts.push_back(sec.start);
    }
    return support::build_trk(trk);
}

// The straight road of the batch fixtures with its only section made zero-length.
Bytes zero_length_section_trk() {
    TRK trk = parse_trk(testing::straight_trk());
    trk.sections[0].length = 0;
    return support::build_trk(trk);
}

// A model whose root node carries flavor word 0x80000020, one past the last valid flavor.
Bytes bad_flavor_model() {
    support::O3dBuilder b;
    b.add({0x80000020u, 0, 0});
    return b.build(0);
}

// A polygon list whose second entry points at body offset -16.
Bytes bad_offset_model() {
    support::O3dBuilder b;
    b.add_bytes(Bytes(4, 0));
    const std::int32_t v = b.vertex(1000, 0, 0);
    const std::int32_t triangle = b.polygon2(support::kTexturedAsphalt, 0, {v, v, v});
    return b.build(b.list({triangle, -16}));
}

support::DatMember member(const std::string& name, Bytes data) {
    support::DatMember m;
    m.name = name;
    m.data = std::move(data);
    return m;
}

// 1,000 entries beside the track's two members, each over the whole archive.
constexpr std::size_t kOverlapCopies = 1000;
const char* const kOverlapError =
    "error: DAT members overlap (55416332 bytes of members in a 55388-byte archive)";

Bytes self_overlapping_dat(const Bytes& trk, const Bytes& model) {
    std::vector<support::DatMember> members{member("OVERLAP.TRK", trk), member("OVERLAP.3DO", model)};
    const std::size_t size = 2 + 27 * (members.size() + kOverlapCopies) + trk.size() + model.size();
    for (std::size_t k = 0; k < kOverlapCopies; ++k) {
        support::DatMember copy = member("COPY.BIN", {});
        copy.offset = 0;
        copy.length = static_cast<std::uint32_t>(size);
        members.push_back(copy);
    }
    return support::build_dat_bytes(members);
}

// The good track's .trk with one byte more than its header allows.
Bytes trailing_trk() {
    Bytes trk = good_track().trk_bytes;
    trk.push_back(0);
    return trk;
}

std::string trailing_trk_error() {
    const auto size = static_cast<long long>(good_track().trk_bytes.size());
    return format_message("error: TRK larger than its header allows (%lld bytes, at most %lld)", size + 1,
                          size);
}

// The good model with a body size word of 2^31 - 1: declared far past what is there, and past what a
// model may hold.
Bytes declares_2gb_model() {
    Bytes model = good_track().model_bytes;
    put_u32(model, 0, 0x7FFFFFFFu);
    return model;
}

std::string declares_2gb_error() {
    return format_message("error: 3DO header declares %lld bytes, more than the %lld allowed",
                          static_cast<long long>(declared_3do_size(declares_2gb_model())),
                          static_cast<long long>(kLargest3doSize));
}

/// One track of the matrix: its path below TRACKS and the message each kind of run ends it with
/// ("" when it goes through). A message ending in " in " is completed with the track's own path;
/// "{root}" followed by a path below TRACKS (up to the next blank) stands for that path in full.
struct Case {
    std::string path;
    std::string check_error;
    std::string rebuild_error;  // copy and in-place runs at 0.25 in
    // In-place runs, where they differ: an error, or the status of a track that is left alone.
    std::optional<std::string> in_place = std::nullopt;
};

const std::vector<Case>& matrix() {
    static const std::vector<Case> cases = {
        {"good_loose", "", ""},
        {"GOOD.DAT", "", ""},
        {"nested/good_deep", "", ""},
        {"short_trk", "error: not an Apexa TRK file", "error: not an Apexa TRK file"},
        {"bad_magic", "error: not an Apexa TRK file", "error: not an Apexa TRK file"},
        {"truncated_trk", "error: read past end of data at 68", "error: read past end of data at 68"},
        {"TRUNCATED.DAT", "error: not an Apexa TRK file", "error: not an Apexa TRK file"},
        {"short_3do", "error: 3DO too short", "error: 3DO too short"},
        {"tagged_3do",
         "error: 3DO is in the tagged '3OD3' format, not Apexa's plain binary 3DO - not supported",
         "error: 3DO is in the tagged '3OD3' format, not Apexa's plain binary 3DO - not supported"},
        {"body_mismatch", "error: 3DO body size mismatch", "error: 3DO body size mismatch"},
        {"bad_flavor", "error: bad flavor at 0", "error: bad flavor at 0"},
        {"bad_offset", "error: bad offset -16", "error: bad offset -16"},
        {"no_asphalt", "error: no textured asphalt polygons found in the 3DO",
         "error: no textured asphalt polygons found in the 3DO"},
        {"zero_section", "error: zero-length TRK section", "error: zero-length TRK section"},
        // Both files broken: the track's message comes first, as the model is walked only after it
        // (or beside it, on a shared run).
        {"zero_section_bad_model", "error: zero-length TRK section", "error: zero-length TRK section"},
        {"two_trk", "error: need exactly one .trk in ", "error: need exactly one .trk in "},
        {"TWO.DAT", "error: need exactly one .trk in ", "error: need exactly one .trk in "},
        {"missing_model", "error: no missing_model.3do in ", "error: no missing_model.3do in "},
        {"NOMODEL.DAT", "error: no nomodel.3do in ", "error: no nomodel.3do in "},
        // 100,000 sections of 4,145 stations each at 0.25 in: measured fine, refused before cutting.
        {"steep", "", "error: too many cross-track stations for this tolerance (414500000)"},
        // A folder where the backup would go: the model must not be replaced without one.
        {"orig_folder", "", "",
         "error: {root}orig_folder/orig_folder.3do.orig is not a file, nothing written"},
        // A torn temporary file that a killed run left beside the model: an in-place run removes it.
        {"leftover_tmp", "", ""},
#ifndef _WIN32
        // Linked from outside TRACKS: checked and copied through the links, never replaced in place.
        {"linked_folder", "", "", "{root}linked_folder is a link out of the input tree, left alone"},
        {"linked_model", "", "",
         "{root}linked_model/linked_model.3do is a link out of the input tree, left alone"},
#endif
        // The model's header declares the size it had; the file runs on for 8 MB of hole.
        {"oversized_3do", "error: 3DO body size mismatch", "error: 3DO body size mismatch"},
        {"OVERLAP.DAT", kOverlapError, kOverlapError},
        {"trailing_trk", trailing_trk_error(), trailing_trk_error()},
        {"declares_2gb_3do", declares_2gb_error(), declares_2gb_error()},
    };
    return cases;
}

enum class RunKind { check, copy, in_place };

// What a run of that kind ends the case with: "" (checked or rebuilt), "error: ..." or a status.
std::string expected(const Case& c, RunKind kind, const fs::path& root) {
    std::string want = kind == RunKind::check                    ? c.check_error
                       : kind == RunKind::in_place && c.in_place ? *c.in_place
                                                                 : c.rebuild_error;
    if (want.ends_with(" in ")) want += narrow(root / fs::path(c.path).make_preferred());
    const auto at = want.find("{root}");
    if (at != std::string::npos) {
        const auto end = want.find(' ', at);
        const std::string below = want.substr(at + 6, end - at - 6);
        want.replace(at, end - at, narrow(root / fs::path(below).make_preferred()));
    }
    return want;
}

// The models a rebuild run replaces, relative to TRACKS: in place, and in a copy (which also rebuilds
// the tracks whose in-place runs leave them alone or fail on the backup).
const std::set<std::string> kRebuiltInPlace = {"good_loose/good_loose.3do", "GOOD.DAT",
                                               "nested/good_deep/good_deep.3do",
                                               "leftover_tmp/leftover_tmp.3do"};
std::set<std::string> rebuilt_in_copy() {
    std::set<std::string> models = kRebuiltInPlace;
    models.insert("orig_folder/orig_folder.3do");
#ifndef _WIN32
    models.insert("linked_folder/linked_folder.3do");
    models.insert("linked_model/linked_model.3do");
#endif
    return models;
}
const char kLeftover[] = "leftover_tmp/leftover_tmp.3do.lapsmith-tmp0";

void folder(const fs::path& dir, const Bytes& trk, const Bytes& model) {
    const std::string name = dir.filename().string();
    put_file(dir / (name + ".trk"), trk);
    put_file(dir / (name + ".3do"), model);
}

// A directory that promises two entries and ends inside the second one.
Bytes truncated_directory_dat() {
    const Bytes whole = support::build_dat_bytes(
        {member("OVAL.TRK", testing::straight_trk()), member("OVAL.3DO", testing::raised_road({100}))});
    return cut(whole, 2 + 27 + 20);
}

void build_matrix(const fs::path& root) {
    const support::SynthTrack& good = good_track();
    const Bytes& trk = good.trk_bytes;
    const Bytes& model = good.model_bytes;

    Bytes mismatch = model;
    put_u32(mismatch, 0, read_u32_at(model, 0) + 1);  // the body size word
    Bytes tagged = model;
    tagged[0] = '3', tagged[1] = 'D', tagged[2] = 'O', tagged[3] = '3';
    Bytes bad_magic = trk;
    bad_magic[0] = 'X';

    folder(root / "good_loose", trk, model);
    put_file(root / "GOOD.DAT",
             support::build_dat_bytes({member("README.TXT", Bytes{'h', 'i'}), member("GOOD.TRK", trk),
                                       member("GOOD.3DO", model)}));
    folder(root / "nested" / "good_deep", trk, model);
    folder(root / "short_trk", cut(trk, 67), model);
    folder(root / "bad_magic", bad_magic, model);
    folder(root / "truncated_trk", cut(trk, 68), model);
    // The archive ends 67 bytes into its last member, the TRK.
    const Bytes truncated = support::build_dat_bytes({member("OVAL.3DO", model), member("OVAL.TRK", trk)});
    put_file(root / "TRUNCATED.DAT", cut(truncated, truncated.size() - trk.size() + 67));
    folder(root / "short_3do", trk, cut(model, 19));
    folder(root / "tagged_3do", trk, tagged);
    folder(root / "body_mismatch", trk, mismatch);
    folder(root / "bad_flavor", trk, bad_flavor_model());
    folder(root / "bad_offset", trk, bad_offset_model());
    folder(root / "no_asphalt", testing::straight_trk(), testing::raised_road({}));
    folder(root / "zero_section", zero_length_section_trk(), testing::raised_road({100}));
    folder(root / "zero_section_bad_model", zero_length_section_trk(), bad_offset_model());
    folder(root / "two_trk", trk, model);
    put_file(root / "two_trk" / "other.trk", trk);
    put_file(root / "missing_model" / "missing_model.trk", trk);
    put_file(root / "TWO.DAT",
             support::build_dat_bytes({member("A.TRK", trk), member("B.TRK", trk), member("A.3DO", model)}));
    put_file(root / "NOMODEL.DAT", support::build_dat_bytes({member("NOMODEL.TRK", trk)}));
    folder(root / "steep", steepest_trk(), testing::raised_road({100}));
    folder(root / "orig_folder", trk, model);
    put_file(root / "orig_folder" / "orig_folder.3do.orig" / "notes.txt", Bytes{'h', 'i'});
    folder(root / "leftover_tmp", trk, model);
    put_file(root / kLeftover, cut(model, model.size() / 2));
#ifndef _WIN32
    const fs::path outside = root.parent_path() / "outside";
    folder(outside / "linked_folder", trk, model);
    fs::create_directory_symlink(outside / "linked_folder", root / "linked_folder");
    put_file(outside / "model.3do", model);
    put_file(root / "linked_model" / "linked_model.trk", trk);
    fs::create_symlink(outside / "model.3do", root / "linked_model" / "linked_model.3do");
#endif
    folder(root / "oversized_3do", trk, model);
    fs::resize_file(root / "oversized_3do" / "oversized_3do.3do", model.size() + (std::uintmax_t{8} << 20));
    put_file(root / "OVERLAP.DAT", self_overlapping_dat(trk, model));
    folder(root / "trailing_trk", trailing_trk(), model);
    folder(root / "declares_2gb_3do", trk, declares_2gb_model());
    // Not tracks at all, so never listed: they must come out of every run untouched.
    put_file(root / "BROKEN.DAT", truncated_directory_dat());
    put_file(root / "EMPTY.DAT", Bytes{});
    put_file(root / "readme.txt", Bytes{'h', 'i'});
}

struct Outcome {
    std::vector<std::string> kinds;            // one letter per event, in order
    std::vector<std::string> lines;            // the log lines
    std::map<std::string, JobResult> results;  // keyed by the track path relative to the run's root
    std::string summary;
    std::string error;
};

// Runs on this thread and drains the queue afterwards, as a console consumer does.
Outcome run(const fs::path& input, int mode, const fs::path& output, double tol, const fs::path& root) {
    RunRequest q;
    q.input = narrow(input);
    q.output = narrow(output);
    q.mode = mode;
    q.jobs = 3;
    q.options.force = true;
    q.options.tol = tol;
    ProgressQueue queue;
    StopFlag stop{0};
    run_batch(q, queue, stop);
    Outcome o;
    queue.drain([&](ProgressEvent& e) {
        o.kinds.push_back(std::to_string(static_cast<int>(e.kind)));
        if (e.kind == EventKind::TrackDone)
            o.results[e.result.path.lexically_relative(root).generic_string()] = e.result;
        if (e.kind == EventKind::RunSummary) o.summary = e.text;
        if (e.kind == EventKind::LogLine) o.lines.push_back(e.text);
        if (e.kind == EventKind::RunError) o.error = e.text;
    });
    return o;
}

// Every broken track failed with its message, every good one got through, and the run summarised;
// changed names where rebuild runs wrote (the input in place, the copy otherwise).
void expect_outcome(const Outcome& o, const fs::path& root, RunKind kind, const fs::path& changed = {}) {
    EXPECT_EQ(o.error, "");
    ASSERT_FALSE(o.kinds.empty());
    EXPECT_EQ(o.kinds.back(), std::to_string(static_cast<int>(EventKind::RunEnded)));
    EXPECT_EQ(o.results.size(), matrix().size());
    int failed = 0, left_alone = 0;
    for (const Case& c : matrix()) {
        const auto it = o.results.find(c.path);
        ASSERT_NE(it, o.results.end()) << c.path;
        const JobResult& r = it->second;
        const std::string want = expected(c, kind, root);
        if (want.empty()) {
            if (kind == RunKind::check)
                EXPECT_EQ(r.status, "checked") << c.path;
            else
                EXPECT_TRUE(r.status.starts_with("rebuilt, 3DO ")) << c.path << ": " << r.error;
            EXPECT_EQ(r.error, "") << c.path;
        } else if (want.starts_with("error: ")) {
            ++failed;
            EXPECT_EQ(r.status, "FAILED") << c.path;
            EXPECT_EQ(r.error, want) << c.path;
        } else {
            ++left_alone;
            EXPECT_EQ(r.status, want) << c.path;
            EXPECT_EQ(r.error, "") << c.path;
        }
    }
    const int done = static_cast<int>(matrix().size());
    if (kind == RunKind::check) {
        EXPECT_EQ(o.summary,
                  format_message("%d track(s): %d checked, %d failed", done, done - failed, failed));
    } else {
        EXPECT_EQ(o.summary, format_message("%d track(s): %d rebuilt, %d left alone, %d failed", done,
                                            done - failed - left_alone, left_alone, failed) +
                                 "  ->  " + narrow(fs::path(changed).make_preferred()));
    }
}

}  // namespace

TEST(BadInputMatrix, CheckRunFailsEachBrokenTrackAndWritesNothing) {
    TempFolder tmp;
    const fs::path root = tmp / "TRACKS";
    build_matrix(root);
    const auto before = snapshot(tmp.path());
    const Outcome o = run(root, 2, {}, 0.25, root);
    expect_outcome(o, root, RunKind::check);
    // The archives that are no tracks are named with why, before the count.
    ASSERT_GE(o.lines.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(o.lines.begin(), o.lines.begin() + 3),
        (std::vector<std::string>{"skipped BROKEN.DAT: its directory runs past the end of the file",
                                  "skipped EMPTY.DAT: too short to be an archive",
                                  format_message("%d track(s) found", static_cast<int>(matrix().size()))}));
    EXPECT_TRUE(snapshot(tmp.path()) == before) << "a check run changed files";
}

using Tree = std::vector<std::pair<std::string, Bytes>>;

// after differs from before exactly in the rebuilt models (changed), the files removed and, in
// place, the backups of the rebuilt models (added, holding each model as it was) and their records
// (naming the backup and the model as written).
void expect_only_models_changed(const Tree& before, const Tree& after, const std::set<std::string>& models,
                                const std::set<std::string>& removed, bool in_place) {
    std::map<std::string, const Bytes*> old, now;
    for (const auto& [name, bytes] : before) old[name] = &bytes;
    for (const auto& [name, bytes] : after) now[name] = &bytes;
    std::set<std::string> changed, added, kept;
    for (const auto& [name, bytes] : after) {
        const auto it = old.find(name);
        if (it == old.end() && name.ends_with(".orig.lapsmith")) {
            added.insert(name);
            const std::string model = name.substr(0, name.size() - 14);
            const auto record = parse_record(std::string(bytes.begin(), bytes.end()));
            ASSERT_TRUE(record && old.count(model) && now.count(model)) << name;
            EXPECT_EQ(record->backup, identity_of(*old[model])) << name;
            EXPECT_EQ(record->written.front(), identity_of(*now[model])) << name;
        } else if (it == old.end()) {
            added.insert(name);
            const auto original = old.find(name.substr(0, name.size() - 5));
            EXPECT_TRUE(name.ends_with(".orig") && original != old.end() && *original->second == bytes)
                << name << " is not a backup of the file as it was";
        } else {
            kept.insert(name);
            if (*it->second != bytes) changed.insert(name);
        }
    }
    std::set<std::string> gone;
    for (const auto& [name, bytes] : before)
        if (!kept.count(name)) gone.insert(name);
    EXPECT_EQ(gone, removed);
    EXPECT_EQ(changed, models);
    std::set<std::string> backups;
    if (in_place)
        for (const std::string& model : models) {
            backups.insert(model + ".orig");
            backups.insert(model + ".orig.lapsmith");
        }
    EXPECT_EQ(added, backups);
}

std::set<std::string> below(const std::string& folder, const std::set<std::string>& names) {
    std::set<std::string> out;
    for (const std::string& name : names) out.insert(folder + "/" + name);
    return out;
}

// The input as a copy of it must look: every file reached through links, temporary files left out.
Tree expected_copy(const fs::path& root) {
    Tree files;
    for (const auto& entry :
         fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink)) {
        if (entry.is_regular_file() && !is_temp_file_name(entry.path().filename()))
            files.emplace_back(entry.path().lexically_relative(root).generic_string(),
                               get_file(entry.path()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(BadInputMatrix, CopyRunRebuildsTheGoodTracksOnlyAndLeavesTheInputAlone) {
    TempFolder tmp;
    const fs::path root = tmp / "TRACKS";
    const fs::path out = tmp / "OUT";
    build_matrix(root);
    const auto before = snapshot(tmp.path());
    const Outcome o = run(root, 0, out, 0.25, out);
    expect_outcome(o, out, RunKind::copy, out);
    auto input_after = snapshot(tmp.path());
    std::erase_if(input_after, [](const auto& file) { return file.first.starts_with("OUT/"); });
    EXPECT_TRUE(input_after == before) << "a copy run changed its input";
    expect_only_models_changed(expected_copy(root), snapshot(out), rebuilt_in_copy(), {}, false);
}

TEST(BadInputMatrix, InPlaceRunChangesOnlyTheRebuiltModelsAndTheirBackups) {
    TempFolder tmp;
    const fs::path root = tmp / "TRACKS";
    build_matrix(root);
    const auto before = snapshot(tmp.path());
    const Outcome o = run(root, 1, {}, 0.25, root);
    expect_outcome(o, root, RunKind::in_place, root);
    EXPECT_TRUE(std::count(o.lines.begin(), o.lines.end(),
                           "removed 1 leftover temporary file(s) of an earlier run") == 1);
    expect_only_models_changed(before, snapshot(tmp.path()), below("TRACKS", kRebuiltInPlace),
                               below("TRACKS", {kLeftover}), true);
}

// A second run on a tree that a live run holds does nothing at all: the whole matrix stays as it is.
TEST(BadInputMatrix, RunsOnATreeThatAnotherRunHoldsDoNothing) {
    TempFolder tmp;
    const fs::path root = tmp / "TRACKS";
    build_matrix(root);
    const auto before = snapshot(tmp.path());
    {
        const RunLock held(root);
        const Outcome o = run(root, 1, {}, 0.25, root);
        EXPECT_EQ(o.error, "another Lapsmith run is working on " + narrow(root));
        EXPECT_EQ(o.kinds, (std::vector<std::string>{"5", "6"}));
    }
    {
        const RunLock held(tmp.path());
        const Outcome o = run(root, 0, tmp / "OUT", 0.25, tmp / "OUT");
        EXPECT_EQ(o.error, "another Lapsmith run is working on " + narrow(tmp.path()));
        EXPECT_EQ(o.kinds, (std::vector<std::string>{"5", "6"}));
    }
    EXPECT_TRUE(snapshot(tmp.path()) == before) << "a refused run changed files";
}

// The station limit ends such a track within seconds at any tolerance, before anything is cut, as
// the bound on cutting does for a tolerance far too fine for the model; a damaged archive directory
// is reported when the archive is the input.
TEST(BadInputMatrix, SingleTracksThatFailInPlace) {
    struct Single {
        std::string file;
        Bytes bytes;
        double tol;
        std::string error;
    };
    const Bytes steep = support::build_dat_bytes(
        {member("STEEP.TRK", steepest_trk()), member("STEEP.3DO", testing::raised_road({100}))});
    const Bytes oval = support::build_dat_bytes(
        {member("OVAL.TRK", good_track().trk_bytes), member("OVAL.3DO", good_track().model_bytes)});
    const std::vector<Single> cases = {
        {"STEEP.DAT", steep, 0.25, "error: too many cross-track stations for this tolerance (414500000)"},
        // 65,536 stations a section at 0.001 in.
        {"STEEP.DAT", steep, 0.001, "error: too many cross-track stations for this tolerance (6553600000)"},
        {"BROKEN.DAT", truncated_directory_dat(), 0.25, "error: truncated DAT directory"},
        // The good oval at 1e-8 in would be cut for minutes into a 3DO of hundreds of megabytes.
        {"OVAL.DAT", oval, 1e-8,
         "error: too much to cut at tolerance 1e-08 in (2297791256 cut steps, 489737 new polygons)"},
    };
    for (const Single& c : cases) {
        TempFolder tmp;
        const fs::path file = tmp / c.file;
        put_file(file, c.bytes);
        const Outcome o = run(file, 1, {}, c.tol, tmp.path());
        ASSERT_EQ(o.results.size(), 1u) << c.file << ": " << o.error;
        const JobResult& r = o.results.begin()->second;
        EXPECT_EQ(r.status, "FAILED") << c.file << " at " << c.tol;
        EXPECT_EQ(r.error, c.error) << c.file << " at " << c.tol;
        EXPECT_EQ(o.summary, "1 track(s): 0 rebuilt, 0 left alone, 1 failed  ->  " +
                                 narrow(fs::path(file).make_preferred()));
        EXPECT_EQ(get_file(file), c.bytes) << c.file;
        EXPECT_FALSE(fs::exists(tmp / (c.file + ".orig"))) << c.file;
    }
}

}  // namespace lapsmith
