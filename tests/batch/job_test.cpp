/*
 * Runs track jobs on small tracks written to a temporary folder and checks both the result they
 * hand back and what is left on disk. Most tests write a folder, call run_track_job with chosen
 * options, then compare status, figures and error, and where nothing may be written also a
 * snapshot taken before the job. guarded_job and levels_text are tested directly, without files.
 * Lifts are in track units, 500 to the inch, while the reported figures are in inches.
 */
#include "batch/job.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <utility>

#include "files/o3d.h"
#include "files/text.h"
#include "surface/deviation.h"
#include "surface/inverse.h"
#include "tests/support/dat_fixtures.h"
#include "tests/support/tracks.h"
#include "tools/support/synth.h"

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::snapshot;
using testing::TempFolder;
using testing::write_track_folder;

JobOptions options(bool check_only, bool force, double skip_below) {
    JobOptions o;
    o.check_only = check_only;
    o.force = force;
    o.skip_below = skip_below;
    return o;
}

TEST(TrackJob, MeasuresThenChecksLeavesAloneOrRebuilds) {
    struct Case {
        const char* what;
        std::vector<std::int32_t> lifts;  // track units above the surface, per asphalt quad
        JobOptions options;
        const char* before;
        const char* status;  // null: the job must rebuild
    };
    // With 500 units to the inch, a lift of 400 is 400 / 500 = 0.80 in, and with a single quad the
    // median, p90 and max are that one figure. The limit is strict: 0.80 is below a skip of 1.0
    // and the track is left alone, but 1.00 is not below 1.0 and the job goes on to the rebuild.
    // For the five lifts p90 sits at position 0.9 * 4 = 3.6 of the sorted figures, so 2 + 0.6 * (4
    // - 2) = 3.20.
    const std::vector<Case> cases = {
        {"check only", {400}, options(true, false, 1.0), "median 0.80 / p90 0.80 / max 0.80 in", "checked"},
        {"check only ignores force",
         {400},
         options(true, true, 1.0),
         "median 0.80 / p90 0.80 / max 0.80 in",
         "checked"},
        {"p90 below skip",
         {400},
         options(false, false, 1.0),
         "median 0.80 / p90 0.80 / max 0.80 in",
         "already matches (p90 0.80 in), left alone"},
        // Lifted 0.8 and 1 in, the quads are no road: the rebuild branch finds nothing to rebuild.
        {"p90 below skip, forced",
         {400},
         options(false, true, 1.0),
         "median 0.80 / p90 0.80 / max 0.80 in",
         "nothing to rebuild: no road within half an inch of the surface"},
        {"p90 equal to skip",
         {500},
         options(false, false, 1.0),
         "median 1.00 / p90 1.00 / max 1.00 in",
         "nothing to rebuild: no road within half an inch of the surface"},
        {"skip 0 never leaves alone",
         {0},
         options(false, false, 0.0),
         "median 0.00 / p90 0.00 / max 0.00 in",
         nullptr},
        // Lifts of 0.1, 0.2, 0.3, 2 and 4 inches: p90 interpolates between the two largest.
        {"p90 from several quads",
         {50, 100, 150, 1000, 2000},
         options(false, false, 3.5),
         "median 0.30 / p90 3.20 / max 4.00 in",
         "already matches (p90 3.20 in), left alone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        write_track_folder(tmp / "oval", "oval", c.lifts);
        // Taken over the whole temporary folder once the track is written, so a changed file and a
        // stray new one both show up in the comparison.
        auto files_before = snapshot(tmp.path());

        JobResult r = run_track_job(tmp / "oval", c.options);
        EXPECT_EQ(r.path, tmp / "oval");
        EXPECT_EQ(r.before, c.before);
        ASSERT_TRUE(r.before_stats.has_value());
        EXPECT_EQ(deviation_text(*r.before_stats), c.before);
        // With a status given, the job must not have written anything, whether it checked, left
        // the track alone or found no road to rebuild; there is then no after figure either.
        if (c.status) {
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.after, "");
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(snapshot(tmp.path()), files_before);
        } else {
            // Quads smaller than the cutting grid come back as they were: same size, same figures.
            EXPECT_EQ(r.status, "rebuilt, 3DO 0 -> 0 KB") << r.error;
            EXPECT_EQ(r.after, c.before);
            EXPECT_EQ(r.error, "");
        }
    }
}

// Whole kilobytes, rounded down: 1023 bytes are 0 KB, 1024 and 2047 bytes 1 KB.
TEST(TrackJob, SizesInTheStatusAreWholeKilobytesRoundedDown) {
    const std::size_t base = testing::raised_road({0}).size();
    for (const auto& [size, kb] : std::vector<std::pair<std::size_t, std::string>>{
             {1023, "0"}, {1024, "1"}, {2047, "1"}, {2048, "2"}}) {
        TempFolder tmp;
        put_file(tmp / "oval" / "oval.trk", testing::straight_trk());
        // An argument of 4 stands for a model of base bytes, so 4 + size - base gives exactly size
        // bytes. The assertion after it keeps the test from checking the rounding on a model of
        // another size.
        const Bytes model = testing::raised_road({0}, 4 + size - base);
        ASSERT_EQ(model.size(), size);
        put_file(tmp / "oval" / "oval.3do", model);
        JobOptions o;
        // Forced, since a flat road on the surface could otherwise be left alone and its status
        // would name no sizes.
        o.force = true;
        const JobResult r = run_track_job(tmp / "oval", o);
        EXPECT_TRUE(r.status.starts_with("rebuilt, 3DO " + kb + " -> "))
            << size << ": " << r.status << r.error;
    }
}

// What the job turns a failure into, whatever step it comes from.
TEST(TrackJob, GuardTurnsEveryFailureIntoFailed) {
    struct Case {
        const char* what;
        std::function<void(JobResult&)> steps;
        const char* error;
    };
    // Running out of memory gets a fixed text without the "error: " prefix, an Error gets the
    // prefix and its own message, and the thrown int, which has no message to read, gets a general
    // text.
    const std::vector<Case> cases = {
        {"memory", [](JobResult&) { throw std::bad_alloc(); }, "out of memory"},
        {"a rebuilt model that fails its check",
         [](JobResult&) { throw Error("3 bad offsets in the rebuilt 3DO, nothing written"); },
         "error: 3 bad offsets in the rebuilt 3DO, nothing written"},
        {"something else", [](JobResult&) { throw 7; }, "error: unexpected failure"},
    };
    for (const Case& c : cases) {
        const JobResult r = guarded_job("TRACKS/oval", c.steps);
        EXPECT_EQ(r.status, "FAILED") << c.what;
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_EQ(r.path, std::filesystem::path("TRACKS/oval")) << c.what;
    }
}

// The broken folders sit side by side in one temporary folder, and the job must return normally
// for each of them instead of letting the exception out.
TEST(TrackJob, FailuresBecomeFailedWithTheMessage) {
    TempFolder tmp;
    put_file(tmp / "badtrk" / "oval.trk", Bytes{'T', 'R', 'A', 'K'});
    put_file(tmp / "badtrk" / "oval.3do", testing::raised_road({100}));
    put_file(tmp / "two" / "a.trk", testing::straight_trk());
    put_file(tmp / "two" / "b.trk", testing::straight_trk());
    write_track_folder(tmp / "noasphalt", "oval", {});
    put_file(tmp / "badmodel" / "oval.trk", testing::straight_trk());
    put_file(tmp / "badmodel" / "oval.3do", Bytes{1, 2, 3});

    struct Case {
        fs::path path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {tmp / "badtrk", "error: not an Apexa TRK file"},
        {tmp / "two", "error: need exactly one .trk in " + narrow(tmp / "two")},
        {tmp / "missing.dat", "error: can't open " + narrow(tmp / "missing.dat")},
        {tmp / "noasphalt", "error: no textured asphalt polygons found in the 3DO"},
    };
    for (const Case& c : cases) {
        JobResult r = run_track_job(c.path, options(false, false, 1.0));
        EXPECT_EQ(r.status, "FAILED") << c.path;
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.path, c.path);
        // These failures come before there are any figures, so before and before_stats stay empty.
        EXPECT_EQ(r.before, "") << c.path;
        EXPECT_FALSE(r.before_stats.has_value());
        EXPECT_EQ(r.after, "");
    }

    // The 3DO parser's own message comes through the same way.
    JobResult bad_model = run_track_job(tmp / "badmodel", options(true, false, 1.0));
    // Three bytes are too short for a model. The parser's wording is left open here: the test asks
    // for the prefix and for some text after it.
    EXPECT_EQ(bad_model.status, "FAILED");
    EXPECT_TRUE(bad_model.error.starts_with("error: ")) << bad_model.error;
    EXPECT_GT(bad_model.error.size(), std::string("error: ").size());
}

// A polygon list whose second entry leads through 202 nested flavor-8 nodes to a second quad: the
// measurement reaches it (it walks the whole graph), the re-tessellation refuses the depth.
Bytes too_deep_road() {
    support::O3dBuilder b;
    b.add_bytes(Bytes(4, 0));
    // Both quads lie 400 units up, which is 0.80 in, so the median, p90 and max measured over them
    // are all 0.80.
    auto quad = [&](std::int32_t x0) {
        std::vector<std::int32_t> corners = {b.vertex(x0, -1000, 400), b.vertex(x0 + 1000, -1000, 400),
                                             b.vertex(x0 + 1000, 1000, 400), b.vertex(x0, 1000, 400)};
        return b.polygon2(support::kTexturedAsphalt, 0, corners);
    };
    std::int32_t direct = quad(1000);
    std::int32_t nested = quad(3000);
    // Each pass wraps the node made by the last one, so the quad ends up innermost and the list
    // refers to the outermost node.
    for (int level = 0; level < 202; ++level) nested = b.node8(nested, 0, 0);
    return b.build(b.list({direct, nested}));
}

TEST(TrackJob, AFailureAfterMeasuringKeepsBeforeAndWritesNothing) {
    TempFolder tmp;
    put_file(tmp / "oval" / "oval.trk", testing::straight_trk());
    put_file(tmp / "oval" / "oval.3do", too_deep_road());
    auto files_before = snapshot(tmp.path());

    // force is needed: p90 is 0.80, below the skip of 1.0, and without it the job would stop
    // before the re-tessellation. With in_place set, a backup made too early would show in the
    // snapshot.
    JobOptions o = options(false, true, 1.0);
    o.in_place = true;
    JobResult r = run_track_job(tmp / "oval", o);
    EXPECT_EQ(r.status, "FAILED");
    EXPECT_EQ(r.error, "error: 3DO nesting too deep");
    EXPECT_EQ(r.before, "median 0.80 / p90 0.80 / max 0.80 in");
    EXPECT_EQ(r.after, "");
    EXPECT_EQ(snapshot(tmp.path()), files_before);  // no backup, no new model
}

TEST(TrackJob, LevelsTextCountsTheLookupsHeightsDecided) {
    struct Case {
        LevelCounts levels;
        const char* text;
    };
    // The values are crossings, resolved, changed and ambiguous lookups, then the places, left
    // empty here. Counts of one take the singular, the midway part appears when ambiguous is above
    // zero, and 4000000000 does not fit a signed 32-bit integer, so a narrower count would print
    // wrongly.
    const Case cases[] = {
        {{1, 260, 35, 0, {}},
         "1 crossing: 260 lookups chose a level by height (35 away from the ground-plane answer)"},
        {{2, 260, 0, 0, {}},
         "2 crossings: 260 lookups chose a level by height (0 away from the ground-plane answer)"},
        {{3, 1, 1, 1, {}},
         "3 crossings: 1 lookup chose a level by height (1 away from the ground-plane answer); 1 lookup lay "
         "midway between two levels"},
        {{1, 4000000000, 12, 7, {}},
         "1 crossing: 4000000000 lookups chose a level by height (12 away from the ground-plane answer); 7 "
         "lookups lay midway between two levels"},
    };
    for (const Case& c : cases) EXPECT_EQ(levels_text(c.levels), c.text);
}

// Each measurement reports its own lookups: the re-measurement shares the first one's Inverse, whose
// counts the first measurement and the rebuild raised, yet reports what a new Inverse measuring the
// rebuilt model counts. A track without crossings reports no levels and no note.
TEST(TrackJob, ReportsTheLevelsOfEachMeasurementOfATrackThatCrossesItself) {
    TempFolder tmp;
    const support::SynthTrack eight = support::synthesize(support::figure_eight());
    support::write_track_folder(tmp / "TRACKS" / "eight", eight);
    support::write_track_folder(tmp / "TRACKS" / "oval", support::synthesize(support::small_oval()));

    // The yardstick: parses the bytes again and measures with a new Inverse, so its counters hold
    // the lookups of this one measurement and nothing from earlier work.
    const auto counts_of = [](const Bytes& model_bytes, const TRK& trk) {
        const O3D model(model_bytes);
        Inverse inverse(trk);
        measure_road(model, trk, inverse);
        return std::optional<LevelCounts>(LevelCounts{inverse.crossings, inverse.resolved, inverse.changed,
                                                      inverse.ambiguous, inverse.crossing_places});
    };
    // An ASSERT that fails returns from this lambda, not from the test. The sizes are asserted
    // before the loop because it indexes both lists.
    const auto expect_counts = [](const std::optional<LevelCounts>& got,
                                  const std::optional<LevelCounts>& want, const char* what) {
        ASSERT_TRUE(got.has_value()) << what;
        EXPECT_EQ(got->crossings, want->crossings) << what;
        EXPECT_EQ(got->resolved, want->resolved) << what;
        EXPECT_EQ(got->changed, want->changed) << what;
        EXPECT_EQ(got->ambiguous, want->ambiguous) << what;
        ASSERT_EQ(got->places.size(), want->places.size()) << what;
        for (std::size_t i = 0; i < want->places.size(); ++i) {
            EXPECT_EQ(got->places[i].min_x, want->places[i].min_x) << what;
            EXPECT_EQ(got->places[i].min_y, want->places[i].min_y) << what;
            EXPECT_EQ(got->places[i].max_x, want->places[i].max_x) << what;
            EXPECT_EQ(got->places[i].max_y, want->places[i].max_y) << what;
        }
    };

    // Worked out from the bytes in memory, so the in-place rebuild further down does not affect
    // it. changed must be above zero, or the track would not show that heights pick another level
    // than the ground plane does.
    const std::optional<LevelCounts> before = counts_of(eight.model_bytes, eight.trk);
    EXPECT_EQ(before->crossings, 1);
    EXPECT_GT(before->changed, 0);

    // The check runs first because the rebuild below replaces the model it reads.
    const JobResult checked = run_track_job(tmp / "TRACKS" / "eight", options(true, false, 1.0));
    EXPECT_EQ(checked.status, "checked");
    expect_counts(checked.levels, before, "checked");
    EXPECT_FALSE(checked.after_levels.has_value());
    EXPECT_EQ(checked.notes, std::vector<std::string>{levels_text(*before)});

    JobOptions rebuild = options(false, true, 1.0);
    rebuild.in_place = true;
    const JobResult rebuilt = run_track_job(tmp / "TRACKS" / "eight", rebuild);
    ASSERT_EQ(rebuilt.status.rfind("rebuilt, ", 0), 0u) << rebuilt.status << rebuilt.error;
    expect_counts(rebuilt.levels, before, "rebuilt, before");
    // The expected counts come from the file on disk, so they describe the model that was written.
    expect_counts(rebuilt.after_levels,
                  counts_of(read_whole_file(tmp / "TRACKS" / "eight" / "eight.3do"), eight.trk),
                  "rebuilt, after");

    // Other notes are allowed on this track, so the loop looks just for the word "crossing".
    for (const bool check_only : {true, false}) {
        const JobResult plain = run_track_job(tmp / "TRACKS" / "oval", options(check_only, true, 1.0));
        EXPECT_FALSE(plain.levels.has_value()) << plain.status;
        EXPECT_FALSE(plain.after_levels.has_value()) << plain.status;
        for (const std::string& note : plain.notes)
            EXPECT_EQ(note.find("crossing"), std::string::npos) << note;
    }
}

}  // namespace
}  // namespace lapsmith
