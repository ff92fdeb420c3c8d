/*
 * Runs rebuild_track on small tracks written to disk and compares the files, the backup and the
 * job result with what the rebuild should leave. load does by hand what comes before a rebuild: it
 * reads and parses the track and prepares the model and the Inverse; rebuild_track then fills in
 * the result. A Loaded holds the bytes as they were read, so a second rebuild needs a new load.
 * Some tests replace single steps through RebuildSteps, to force a failure or to stand in for
 * settling, and the round trip at the end compares whole jobs with the same rebuild done in
 * memory.
 */
#include "batch/rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/dat.h"
#include "retessellation/retessellate.h"
#include "surface/deviation.h"
#include "tests/support/helpers.h"
#include "tests/support/tracks.h"
#include "tools/support/builders.h"
#include "tools/support/rewrite_check.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using support::O3dBuilder;
using testing::TempFolder;

// Textured asphalt quads across the road, 200 units (0.4 in) above the flat surface.
Bytes road_model(std::int32_t height = 200) {
    O3dBuilder b;
    std::vector<std::int32_t> quads;
    // Ten quads, each 2000 units long and 3800 wide, lie end to end from x 10000 to 30000. height
    // goes into the vertex values alone, so models built at different heights have the same size,
    // which the settling tests rely on.
    for (std::int32_t x = 10000; x < 30000; x += 2000) {
        const std::int32_t v0 = b.vertex(x, -1900, height, 0, 0),
                           v1 = b.vertex(x + 2000, -1900, height, 64, 0);
        const std::int32_t v2 = b.vertex(x + 2000, 1900, height, 64, 64),
                           v3 = b.vertex(x, 1900, height, 0, 64);
        quads.push_back(b.polygon2(support::kTexturedAsphalt, 0, {v0, v1, v2, v3}));
    }
    return b.build(b.list(quads));
}

struct Loaded {
    Track track;
    TRK trk;
    std::unique_ptr<O3D> model;
    std::unique_ptr<Inverse> inverse;
    JobResult result;
};

// Takes a folder or an archive. The order matters: the Inverse is built from the parsed track and
// the model from the loaded bytes. Nothing is measured here, so result holds the path and no
// figures from before the rebuild.
Loaded load(const fs::path& path) {
    Loaded l;
    l.track = load_track(path);
    l.trk = parse_trk(l.track.trk_bytes);
    l.model = std::make_unique<O3D>(l.track.model_bytes);
    l.inverse = std::make_unique<Inverse>(l.trk);
    l.result.path = path;
    return l;
}

JobOptions options(bool in_place) {
    JobOptions o;
    o.in_place = in_place;
    return o;
}

fs::path make_folder(const fs::path& root, const Bytes& model) {
    const fs::path folder = root / "oval";
    fs::create_directories(folder);
    write_whole_file(folder / "oval.trk", testing::straight_trk());
    write_whole_file(folder / "oval.3do", model);
    return folder;
}

// The name is copied without a length check, so it must not be longer than the fixed e.name. The
// copy adds no terminator; bytes after the name keep what DatEntry starts them with.
DatEntry entry(std::uint16_t tag, const std::string& name, Bytes data) {
    DatEntry e;
    e.tag = tag;
    std::copy(name.begin(), name.end(), e.name.begin());
    e.data = std::move(data);
    return e;
}

// Integer division gives whole kilobytes rounded down, so a model that grows from 1000 to 3000
// bytes reads "0 -> 2 KB".
std::string rebuilt_status(const Bytes& before, const Bytes& after) {
    return format_message("rebuilt, 3DO %d -> %d KB", static_cast<int>(before.size() / 1024),
                          static_cast<int>(after.size() / 1024));
}

TEST(RebuildTrack, InPlaceFolderKeepsTheFirstBackupOnly) {
    TempFolder tmp;
    const Bytes original = road_model();
    const fs::path folder = make_folder(tmp.path(), original);

    Loaded first = load(folder);
    rebuild_track(first.track, first.trk, *first.model, *first.inverse, options(true), first.result);
    const Bytes written = read_whole_file(folder / "oval.3do");
    EXPECT_NE(written, original);
    EXPECT_EQ(read_whole_file(folder / "oval.3do.orig"), original);
    EXPECT_EQ(first.result.status, rebuilt_status(original, written));
    ASSERT_TRUE(first.result.after_stats.has_value());
    EXPECT_EQ(first.result.after, deviation_text(*first.result.after_stats));

    // The re-measurement is of exactly the bytes that were written.
    const O3D reread(written);
    Inverse fresh(first.trk);
    EXPECT_EQ(deviation_text(measure_road(reread, first.trk, fresh)), first.result.after);

    // The second run starts from the file already rebuilt. Were it to make a backup again,
    // oval.3do.orig would hold rebuilt bytes and the original would be lost.
    Loaded second = load(folder);
    rebuild_track(second.track, second.trk, *second.model, *second.inverse, options(true), second.result);
    EXPECT_EQ(read_whole_file(folder / "oval.3do.orig"), original);
    // The track's two files, the backup and its record.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
}

TEST(RebuildTrack, InPlaceArchiveIsBackedUpWholeAndKeepsItsOtherMembers) {
    TempFolder tmp;
    const Bytes original = road_model();
    const Bytes readme{'h', 'i'};
    // The tags are all different and the model sits between other members. Z.BIN follows it, and
    // members' data lie back to back, so its data has to move when the model changes size; reading
    // it back unchanged shows that its directory entry was adjusted.
    const std::vector<DatEntry> entries{entry(7, "README.TXT", readme),
                                        entry(3, "OVAL.TRK", testing::straight_trk()),
                                        entry(9, "OVAL.3DO", original), entry(1, "Z.BIN", Bytes(5000, 0x5A))};
    const fs::path archive = tmp.path() / "OVAL.DAT";
    const Bytes archive_bytes = build_dat(entries);
    write_whole_file(archive, archive_bytes);

    Loaded l = load(archive);
    rebuild_track(l.track, l.trk, *l.model, *l.inverse, options(true), l.result);
    EXPECT_EQ(read_whole_file(tmp.path() / "OVAL.DAT.orig"), archive_bytes);

    const std::vector<DatEntry> after = read_dat_directory(read_whole_file(archive));
    ASSERT_EQ(after.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(after[i].name, entries[i].name) << i;
        EXPECT_EQ(after[i].tag, entries[i].tag) << i;
        // Member 2 is OVAL.3DO, the one whose data must change; its name and tag are still
        // compared above.
        if (i != 2) {
            EXPECT_EQ(after[i].data, entries[i].data) << i;
        }
    }
    EXPECT_NE(after[2].data, original);
    EXPECT_EQ(count_bad_offsets(after[2].data), 0u);
    EXPECT_EQ(l.result.status, rebuilt_status(original, after[2].data));
}

// With in_place false the model is still replaced where it lies; what is left out is the backup,
// so the folder passed in has to be a copy the caller can afford to lose.
TEST(RebuildTrack, CopyRunMakesNoBackup) {
    TempFolder tmp;
    const Bytes original = road_model();
    const fs::path folder = make_folder(tmp.path(), original);
    Loaded l = load(folder);
    rebuild_track(l.track, l.trk, *l.model, *l.inverse, options(false), l.result);
    EXPECT_FALSE(fs::exists(folder / "oval.3do.orig"));
    EXPECT_NE(read_whole_file(folder / "oval.3do"), original);
}

TEST(RebuildTrack, NothingReplacedWritesNothing) {
    // Every quad is listed twice, so none is rebuilt: writing would only copy the old bytes.
    O3dBuilder b;
    std::vector<std::int32_t> quads;
    for (std::int32_t x = 10000; x < 20000; x += 2000) {
        const std::int32_t v0 = b.vertex(x, -1900, 0), v1 = b.vertex(x + 2000, -1900, 0);
        const std::int32_t v2 = b.vertex(x + 2000, 1900, 0), v3 = b.vertex(x, 1900, 0);
        quads.push_back(b.polygon2(support::kTexturedAsphalt, 0, {v0, v1, v2, v3}));
    }
    // The same quads hang under two lists that are both reached from the root. They lie at height
    // 0, right on the surface, so being shared is what keeps them from being rebuilt, not their
    // height.
    const std::int32_t first = b.list(quads), second = b.list(quads);
    const Bytes original = b.build(b.list({first, second}));

    TempFolder tmp;
    const fs::path folder = make_folder(tmp.path(), original);
    Loaded l = load(folder);
    // With in_place set a backup would be allowed, so its absence shows that the rebuild stopped
    // before the backup step and not just before the write.
    rebuild_track(l.track, l.trk, *l.model, *l.inverse, options(true), l.result);
    EXPECT_EQ(read_whole_file(folder / "oval.3do"), original);
    EXPECT_FALSE(fs::exists(folder / "oval.3do.orig"));
    EXPECT_EQ(l.result.status, "nothing to rebuild: no road within half an inch of the surface");
    EXPECT_TRUE(l.result.after.empty());
}

TEST(RebuildTrack, FailedVerificationOrRemeasurementWritesNothing) {
    O3dBuilder untextured;
    const std::int32_t v = untextured.vertex(20000, 0, 0);
    // One polygon without textured asphalt, its three corners on the same vertex: a model that
    // parses but has nothing to measure, which makes the re-measurement fail.
    const Bytes no_asphalt = untextured.build(untextured.list({untextured.polygon1(0, {v, v, v})}));

    struct Case {
        const char* name;
        RebuildSteps steps;
        std::string message;
    };
    // The first two cases break one step and keep the real other one; the last breaks both. There
    // the message about the 2 bad offsets must come out whichever step finishes first, so a
    // failure reads the same with and without helpers.
    const Case cases[] = {
        {"3 bad offsets",
         {build_3do, [](const O3D&) { return 3u; }},
         "3 bad offsets in the rebuilt 3DO, nothing written"},
        {"no textured asphalt left",
         {[&](const O3D&, const Retess&, WorkShare*) { return no_asphalt; }, RebuildSteps{}.count_bad},
         "no textured asphalt polygons found in the 3DO"},
        // The check and the re-measurement may run side by side: the check's failure still wins.
        {"bad offsets and no textured asphalt",
         {[&](const O3D&, const Retess&, WorkShare*) { return no_asphalt; }, [](const O3D&) { return 2u; }},
         "2 bad offsets in the rebuilt 3DO, nothing written"},
    };
    for (const Case& c : cases) {
        for (const bool in_place : {true, false}) {
            // With 0 helpers o.share stays unset; with 3 the steps may share their work. That
            // makes 3 cases times 2 times 2, or 12 runs, each on a folder of its own.
            for (const std::size_t helpers : {0u, 3u}) {
                testing::Helpers h(helpers);
                TempFolder tmp;
                const Bytes original = road_model();
                const fs::path folder = make_folder(tmp.path(), original);
                Loaded l = load(folder);
                JobOptions o = options(in_place);
                if (helpers > 0) o.share = h.share();
                try {
                    rebuild_track(l.track, l.trk, *l.model, *l.inverse, o, l.result, c.steps);
                    ADD_FAILURE() << c.name << ": expected an error";
                } catch (const Error& e) {
                    EXPECT_EQ(e.what(), c.message) << c.name;
                }
                // The new model is checked and measured before the first write, so the file stays
                // as it was even without in_place, where there would be no backup to go back to.
                // status and after stay empty as well: a caller must not find a success text on a
                // track that failed.
                EXPECT_EQ(read_whole_file(folder / "oval.3do"), original) << c.name;
                EXPECT_FALSE(fs::exists(folder / "oval.3do.orig")) << c.name;
                EXPECT_TRUE(l.result.after.empty()) << c.name;
                EXPECT_TRUE(l.result.status.empty()) << c.name;
            }
        }
    }
}

TEST(RebuildTrack, TrackJobReportsTheRebuildAndItsFigures) {
    TempFolder tmp;
    const Bytes original = road_model();
    const fs::path folder = make_folder(tmp.path(), original);
    JobOptions o = options(true);
    // p90 here is about 200 / 500 = 0.40 in and cannot be below 0, so the job does not leave the
    // track alone.
    o.skip_below = 0;
    const JobResult result = run_track_job(folder, o);
    ASSERT_EQ(result.status, rebuilt_status(original, read_whole_file(folder / "oval.3do"))) << result.error;
    EXPECT_TRUE(result.error.empty());
    ASSERT_TRUE(result.before_stats.has_value());
    EXPECT_NEAR(result.before_stats->p90, 0.4, 0.01);

    const O3D written(read_whole_file(folder / "oval.3do"));
    const TRK trk = parse_trk(read_whole_file(folder / "oval.trk"));
    // A new Inverse measures the files as they are on disk, so the figure the job reports must
    // belong to the written bytes.
    Inverse fresh(trk);
    EXPECT_EQ(result.after, deviation_text(measure_road(written, trk, fresh)));
    EXPECT_EQ(read_whole_file(folder / "oval.3do.orig"), original);
}

// Stands in for settling: hands back the bytes of the same quads at another height (settling only
// ever changes heights) and records what it was asked for.
struct FakeSettle {
    std::optional<Bytes> settled;  // nothing: the model's own bytes, as when nothing moves
    SettleSummary summary;
    std::vector<std::pair<double, double>> calls;  // reach_u, grow_u

    // The lambda keeps a pointer to this object, so the FakeSettle must outlive the steps and stay
    // where it is. The other steps are the real ones.
    RebuildSteps steps() {
        RebuildSteps s;
        s.settle = [this](const O3D& model, const TRK&, Inverse&, double reach_u, double grow_u) {
            calls.emplace_back(reach_u, grow_u);
            return Settled{settled ? *settled : model.bytes, summary};
        };
        return s;
    }
};

// The 44 moved vertices are 40 of the road and 4 attached ones. Down is negative: going from 1000
// to 200 units is -800 / 500 = -1.6 in, printed as "down 1.60 in". Fields not set here, such as
// max_up_in, keep their defaults.
SettleSummary some_moves() {
    SettleSummary s;
    s.moved_vertices = 44;
    s.moved_records = 46;
    s.road_vertices = 40;
    s.attached_vertices = 4;
    s.max_down_in = -1.6;
    return s;
}

// The figures are passed through, not worked out again, so the doubles are compared exactly. The
// function returns void because ASSERT_TRUE needs that, and a failed ASSERT leaves this function
// but not the test.
void expect_summary(const std::optional<SettleSummary>& got, const SettleSummary& want) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->moved_vertices, want.moved_vertices);
    EXPECT_EQ(got->moved_records, want.moved_records);
    EXPECT_EQ(got->road_vertices, want.road_vertices);
    EXPECT_EQ(got->attached_vertices, want.attached_vertices);
    EXPECT_EQ(got->held_junctions, want.held_junctions);
    EXPECT_EQ(got->max_up_in, want.max_up_in);
    EXPECT_EQ(got->max_down_in, want.max_down_in);
    EXPECT_EQ(got->beyond_reach, want.beyond_reach);
}

// Quads 2 in above the road have no road to rebuild; settled to 0.4 in, they are rebuilt exactly as
// a model found at 0.4 in would be, whichever way the result goes, and a backup in place is of the
// file as found.
TEST(RebuildTrack, TheSettledModelIsRebuiltAndTheFileAsFoundBackedUp) {
    // 1000 units is 2 in, beyond the half inch within which road is rebuilt; 200 units is 0.4 in
    // and inside it. Equal sizes are asserted since settling changes heights but not the layout.
    const Bytes original = road_model(1000);
    const Bytes settled = road_model(200);
    ASSERT_EQ(settled.size(), original.size());
    TempFolder reference_tmp;
    const fs::path reference_folder = make_folder(reference_tmp.path(), settled);
    Loaded reference = load(reference_folder);
    // The reference is a plain rebuild of a model found at 0.4 in. Its bytes and its after figure
    // are what each of the six runs below must reach by way of settling.
    rebuild_track(reference.track, reference.trk, *reference.model, *reference.inverse, options(false),
                  reference.result);
    const Bytes rebuilt = read_whole_file(reference_folder / "oval.3do");
    ASSERT_EQ(reference.result.status, rebuilt_status(settled, rebuilt));

    enum class Path { dry_run, copy, in_place };
    for (const Path path : {Path::dry_run, Path::copy, Path::in_place}) {
        for (const std::size_t helpers : {0u, 3u}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(path)) + ", helpers " + std::to_string(helpers));
            testing::Helpers h(helpers);
            TempFolder tmp;
            const fs::path folder = make_folder(tmp.path(), original);
            Loaded l = load(folder);
            JobOptions o = options(path == Path::in_place);
            o.dry_run = path == Path::dry_run;
            o.settle = true;
            if (helpers > 0) o.share = h.share();
            FakeSettle fake{settled, some_moves(), {}};
            // The walk of the model as found, as a job on a share hands it over.
            ModelWalk walk;
            // The walk belongs to the model as found, while the bytes that get rebuilt are the
            // settled ones. The outcome must still match the reference, which was rebuilt without
            // a walk handed over.
            l.model->collect_nodes(walk.nodes, walk.refs);
            rebuild_track(l.track, l.trk, *l.model, *l.inverse, o, l.result, fake.steps(), nullptr, &walk);

            EXPECT_EQ(fake.calls.size(), 1u);
            expect_summary(l.result.settle, some_moves());
            EXPECT_EQ(l.result.settled, "44 vertices (40 road, 4 attached), up 0.00 in, down 1.60 in");
            EXPECT_EQ(l.result.after, reference.result.after);
            EXPECT_TRUE(l.result.notes.empty() || path == Path::in_place);
            const Bytes written = read_whole_file(folder / "oval.3do");
            switch (path) {
                case Path::dry_run:
                    // substr(7) drops the word "rebuilt", seven letters, and leaves the part from
                    // ", 3DO" on to go behind "would rebuild". A dry run thus reports the sizes a
                    // real run would.
                    EXPECT_EQ(l.result.status, "would rebuild" + rebuilt_status(original, rebuilt).substr(7));
                    EXPECT_EQ(written, original);
                    EXPECT_FALSE(fs::exists(folder / "oval.3do.orig"));
                    break;
                case Path::copy:
                    EXPECT_EQ(l.result.status, rebuilt_status(original, rebuilt));
                    EXPECT_EQ(written, rebuilt);
                    EXPECT_FALSE(fs::exists(folder / "oval.3do.orig"));
                    break;
                case Path::in_place:
                    EXPECT_EQ(l.result.status, rebuilt_status(original, rebuilt));
                    EXPECT_EQ(written, rebuilt);
                    // The backup holds the quads at 1000 units as they were found, not the settled
                    // bytes, or restoring would bring back a model other than the one that was on
                    // disk.
                    EXPECT_EQ(read_whole_file(folder / "oval.3do.orig"), original);
                    EXPECT_EQ(l.result.notes, std::vector<std::string>{"backup: oval.3do.orig"});
                    break;
            }
        }
    }
}

// The reach and the tolerance reach settling in track units, the growth capped at half an inch; a
// settle that moves nothing leaves the rebuild exactly what it is without settling.
TEST(RebuildTrack, SettlingIsAskedInTrackUnitsAndNothingMovedChangesNothing) {
    struct Case {
        bool settle;
        double reach, tol;
        double reach_u, grow_u;
    };
    // Both are inches times 500: a reach of 30.5 gives 15250, a tolerance of 0.25 gives 125. The
    // growth stops at 250 units, so 0.6 (300) and 1.0 (500) both come out as 250.
    const Case cases[] = {
        {true, 12, 0.25, 6000, 125},  {true, 72, 1.0, 36000, 250}, {true, 1, 0.6, 500, 250},
        {true, 30.5, 0.1, 15250, 50}, {false, 12, 0.25, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("settle " + std::to_string(c.settle) + ", reach " + std::to_string(c.reach) + ", tol " +
                     std::to_string(c.tol));
        const Bytes original = road_model();
        TempFolder plain_tmp;
        const fs::path plain_folder = make_folder(plain_tmp.path(), original);
        Loaded plain = load(plain_folder);
        JobOptions o = options(true);
        o.tol = c.tol;
        // The plain run and the settling run share o, so tol and in_place are the same in both,
        // and settle and reach are what differs.
        rebuild_track(plain.track, plain.trk, *plain.model, *plain.inverse, o, plain.result);

        TempFolder tmp;
        const fs::path folder = make_folder(tmp.path(), original);
        Loaded l = load(folder);
        o.settle = c.settle;
        o.reach = c.reach;
        FakeSettle fake;
        rebuild_track(l.track, l.trk, *l.model, *l.inverse, o, l.result, fake.steps());
        EXPECT_EQ(l.result.status, plain.result.status);
        EXPECT_EQ(l.result.after, plain.result.after);
        EXPECT_EQ(l.result.notes, plain.result.notes);
        EXPECT_EQ(read_whole_file(folder / "oval.3do"), read_whole_file(plain_folder / "oval.3do"));
        EXPECT_EQ(read_whole_file(folder / "oval.3do.orig"), original);
        if (!c.settle) {
            EXPECT_TRUE(fake.calls.empty());
            EXPECT_FALSE(l.result.settle.has_value());
            EXPECT_EQ(l.result.settled, "");
            continue;
        }
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_EQ(fake.calls[0].first, c.reach_u);
        EXPECT_EQ(fake.calls[0].second, c.grow_u);
        expect_summary(l.result.settle, SettleSummary{});
        // The range begins at 0.50 in because road within half an inch can be rebuilt as it is,
        // and it ends at the reach: "no road vertex 0.50 to 12.00 in off" for a reach of 12.
        EXPECT_EQ(l.result.settled, format_message("no road vertex 0.50 to %.2f in off", c.reach));
    }
}

// Settled road that is still no road leaves the file as found, with no backup, and points at a
// larger reach when settling left road beyond it.
TEST(RebuildTrack, SettledButStillNothingToRebuildWritesNothing) {
    struct Case {
        double reach;
        std::int64_t beyond_reach;
        std::vector<std::string> notes;
    };
    // The note appears when road was left beyond the reach and 72 in would go further than the
    // reach in use. So 12 and 24 get it, 72 does not, and neither does 12 with nothing beyond it.
    const std::vector<Case> cases = {
        {12, 3, {"settle road off by up to 72 in instead: rebuild --settle --reach 72"}},
        {24, 3, {"settle road off by up to 72 in instead: rebuild --settle --reach 72"}},
        {72, 3, {}},
        {12, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("reach " + std::to_string(c.reach) + ", beyond " + std::to_string(c.beyond_reach));
        TempFolder tmp;
        const Bytes original = road_model(1000);
        const fs::path folder = make_folder(tmp.path(), original);
        Loaded l = load(folder);
        JobOptions o = options(true);
        o.settle = true;
        o.reach = c.reach;
        SettleSummary summary = some_moves();
        summary.beyond_reach = c.beyond_reach;
        // 700 units is 1.4 in, less than the 2 in found but still more than half an inch, so there
        // is no road to rebuild after settling either.
        FakeSettle fake{road_model(700), summary, {}};
        rebuild_track(l.track, l.trk, *l.model, *l.inverse, o, l.result, fake.steps());
        EXPECT_EQ(l.result.status, "nothing to rebuild: no road within half an inch of the surface");
        EXPECT_EQ(l.result.notes, c.notes);
        EXPECT_EQ(l.result.settled, settle_text(summary, c.reach));
        EXPECT_EQ(read_whole_file(folder / "oval.3do"), original);
        EXPECT_FALSE(fs::exists(folder / "oval.3do.orig"));
    }
}

// What settling throws fails the track before anything is backed up or written.
TEST(RebuildTrack, ASettleFailureWritesNothing) {
    TempFolder tmp;
    const Bytes original = road_model(1000);
    const fs::path folder = make_folder(tmp.path(), original);
    Loaded l = load(folder);
    JobOptions o = options(true);
    o.settle = true;
    RebuildSteps steps;
    // The return type has to be spelled out because a body that just throws would be deduced as
    // void, which does not convert to Settled.
    steps.settle = [](const O3D&, const TRK&, Inverse&, double, double) -> Settled {
        throw Error("settle: vertex record at 40 overlaps another record");
    };
    try {
        rebuild_track(l.track, l.trk, *l.model, *l.inverse, o, l.result, steps);
        ADD_FAILURE() << "expected an error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "settle: vertex record at 40 overlaps another record");
    }
    EXPECT_EQ(read_whole_file(folder / "oval.3do"), original);
    EXPECT_FALSE(fs::exists(folder / "oval.3do.orig"));
    // No summary is stored when settling throws, and status stays empty for the caller to fill in.
    EXPECT_FALSE(l.result.settle.has_value());
    EXPECT_TRUE(l.result.status.empty());
}

struct RoundTrip {
    const char* name;
    support::SynthOptions options;
};

std::vector<RoundTrip> synthesized_tracks() {
    std::vector<RoundTrip> tracks{{"small oval", support::small_oval()},
                                  {"banked oval", support::banked_oval()},
                                  {"hilly course", support::hilly_course()},
                                  {"coarse hills", support::coarse_hills()}};
    // Banking that eases in and out over the straights, under coarse rows there.
    support::SynthOptions coarse_banking = support::banked_oval();
    coarse_banking.deviation = support::Deviation::coarse;
    tracks.push_back({"coarse banking", coarse_banking});
    support::SynthOptions flat_banking = support::banked_oval();
    flat_banking.deviation = support::Deviation::flat_banking;
    tracks.push_back({"flat banking", flat_banking});
    support::SynthOptions lowered = support::hilly_course();
    lowered.deviation = support::Deviation::offset;
    lowered.offset = -200;
    lowered.line_count = 2;
    tracks.push_back({"lowered, 2 lines", lowered});
    return tracks;
}

// Rebuilds each track twice, in memory step by step and through run_track_job on a copy on disk.
// The two must agree byte for byte.
TEST(RebuildRoundTrip, SynthesizedTracksRebuildFaithfullyAndReportWhatWasWritten) {
    for (const RoundTrip& t : synthesized_tracks()) {
        SCOPED_TRACE(std::string(t.name) + ", seed " + std::to_string(t.options.seed));
        const support::SynthTrack track = support::synthesize(t.options);
        const O3D model(track.model_bytes);

        Retess retess;
        Inverse inverse(track.trk);
        // 0.25 in * 500 = 125 units of tolerance. These arguments have to match what a job with
        // default options uses, or the bytes compared below would differ.
        retessellate(model, track.trk, inverse, 0.25 * 500.0, false, true, retess);
        const Bytes bytes = build_3do(model, retess);
        const O3D rebuilt(bytes);
        EXPECT_EQ(count_bad_offsets(bytes), 0u);
        for (const std::string& p : support::compare_rewrite(model, retess, rebuilt)) ADD_FAILURE() << p;

        TempFolder tmp;
        const fs::path folder = tmp.path() / track.name;
        fs::create_directories(folder);
        write_whole_file(folder / (track.name + ".trk"), track.trk_bytes);
        write_whole_file(folder / (track.name + ".3do"), track.model_bytes);
        JobOptions o;
        o.force = true;
        const JobResult result = run_track_job(folder, o);
        const bool replaced = std::any_of(retess.polys.begin(), retess.polys.end(),
                                          [](const PolyRef& p) { return p.replaced; });
        // A track without a replaced polygon must be left untouched and say so; there are no after
        // figures to compare then, hence the continue.
        if (!replaced) {
            EXPECT_EQ(result.status, "nothing to rebuild: no road within half an inch of the surface");
            EXPECT_EQ(read_whole_file(folder / (track.name + ".3do")), track.model_bytes);
            continue;
        }
        ASSERT_EQ(result.status, rebuilt_status(track.model_bytes, bytes)) << result.error;
        EXPECT_EQ(read_whole_file(folder / (track.name + ".3do")), bytes);
        Inverse fresh(track.trk);
        const DeviationStats after = measure_road(rebuilt, track.trk, fresh);
        EXPECT_EQ(result.after, deviation_text(after));
        ASSERT_TRUE(result.before_stats && result.after_stats);
        std::printf("[ %-16s ] before p90 %.3f in, after p90 %.3f in (max %.3f -> %.3f)\n", t.name,
                    result.before_stats->p90, result.after_stats->p90, result.before_stats->max,
                    result.after_stats->max);

        const std::string name = t.name;
        if (name == "coarse hills") {
            // The road starts out more than 1 in off at p90 and has to end within the tolerance of
            // 0.25 in plus a margin of 0.02 in.
            EXPECT_GT(result.before_stats->p90, 1.0);
            EXPECT_LE(result.after_stats->p90, 0.25 + 0.02);
        }
        // Only the coarse rows on the straights lie off the surface here, and each of them becomes
        // many pieces, each one figure: the percentiles count polygons, so the worst polygon is
        // what shows the banking changes mended.
        if (name == "coarse banking") {
            // A worst polygon 1.5 in off, for example, must come down to 0.5 in or less.
            EXPECT_LE(result.after_stats->max, result.before_stats->max / 3);
        }
    }
}

}  // namespace
}  // namespace lapsmith
