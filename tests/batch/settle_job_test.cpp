// Settling in the track job: which tracks are settled, what the rebuild of a settled model writes, and
// the notes that point a track the rebuild could not fix at settling.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/job.h"
#include "batch/request.h"
#include "files/text.h"
#include "tests/support/runs.h"
#include "tests/support/tracks.h"
#include "tools/support/sample_tree.h"

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using testing::snapshot;
using testing::TempFolder;
using testing::write_track_folder;

const std::string kNothingToRebuild = "nothing to rebuild: no road within half an inch of the surface";

RoadSummary stretches_of(const std::vector<double>& worst) {
    RoadSummary road;
    road.tol = 0.25;
    for (const double figure : worst) {
        Stretch stretch;
        stretch.worst = figure;
        road.stretches.push_back(stretch);
    }
    return road;
}

TEST(SettleAdvice, NothingToRebuildPointsAtSettlingOrAtALargerReach) {
    struct Case {
        const char* what;
        std::vector<double> worst;  // of the stretches of the model as found
        bool settle;
        double reach;
        std::int64_t beyond_reach;  // of the settle that ran
        std::optional<std::string> note;
        std::int64_t moved = 0;  // vertices the settle moved
    };
    const std::vector<Case> cases = {
        {"no stretches",
         {},
         false,
         12,
         0,
         "settle road off by up to 12 in onto the surface first: rebuild --settle"},
        {"within 12 in",
         {1.7, -12.0},
         false,
         12,
         0,
         "settle road off by up to 12 in onto the surface first: rebuild --settle"},
        {"a stretch high beyond 12 in",
         {2.0, 12.01},
         false,
         12,
         0,
         "settle road off by up to 72 in onto the surface first: rebuild --settle --reach 72"},
        {"a stretch low beyond 12 in",
         {-30.0},
         false,
         12,
         0,
         "settle road off by up to 72 in onto the surface first: rebuild --settle --reach 72"},
        {"settled, road left beyond the reach",
         {},
         true,
         12,
         186,
         "settle road off by up to 72 in instead: rebuild --settle --reach 72"},
        {"settled at 30, road left beyond",
         {-40.0},
         true,
         30,
         5,
         "settle road off by up to 72 in instead: rebuild --settle --reach 72"},
        {"settled at 72, road left beyond", {-80.0}, true, 72, 5, std::nullopt},
        // Settling had all the road in reach: a larger one would find none, whatever the stretches.
        {"settled, nothing beyond", {-30.0}, true, 12, 0, std::nullopt, 40},
        // A settle that moved nothing counts nothing, not even what lies beyond its reach: the
        // stretches tell.
        {"nothing settled, a stretch beyond the reach",
         {-30.0},
         true,
         12,
         0,
         "settle road off by up to 72 in instead: rebuild --settle --reach 72"},
        {"nothing settled, every stretch within the reach", {-3.0}, true, 12, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JobResult result;
        result.status = kNothingToRebuild;
        result.before_stats = DeviationStats{1.5, 1.7, 2.0};
        result.before_road = stretches_of(c.worst);
        JobOptions options;
        options.settle = c.settle;
        options.reach = c.reach;
        if (c.settle) {
            SettleSummary summary;
            summary.beyond_reach = c.beyond_reach;
            summary.moved_vertices = c.moved;
            result.settle = summary;
        }
        EXPECT_EQ(nothing_to_rebuild_advice(result, options), c.note);
    }
}

TEST(SettleAdvice, ALeftAloneTrackOffByMoreThanHalfAnInchPointsAtForceAndSettling) {
    struct Case {
        const char* what;
        double max;
        std::vector<double> worst;
        bool settle;
        double reach;
        std::optional<std::string> note;
    };
    const std::vector<Case> cases = {
        {"within half an inch", 0.5, {0.5}, false, 12, std::nullopt},
        {"just beyond half an inch",
         0.51,
         {0.51},
         false,
         12,
         "rebuild it anyway, settling road off by up to 12 in first: rebuild --force --settle"},
        {"a stretch beyond 12 in",
         30.03,
         {30.03},
         false,
         12,
         "rebuild it anyway, settling road off by up to 72 in first: rebuild --force --settle --reach 72"},
        {"settling at 24 reaches it",
         20,
         {-20},
         true,
         24,
         "rebuild it anyway, settling road off by up to 24 in first: rebuild --force --settle --reach 24"},
        {"settling at 24 does not",
         30,
         {-30},
         true,
         24,
         "rebuild it anyway, settling road off by up to 72 in first: rebuild --force --settle --reach 72"},
        {"settling at 72 already",
         90,
         {-90},
         true,
         72,
         "rebuild it anyway, settling road off by up to 72 in first: rebuild --force --settle --reach 72"},
        {"settling at 12.5",
         2,
         {2},
         true,
         12.5,
         "rebuild it anyway, settling road off by up to 12.5 in first: rebuild --force --settle --reach "
         "12.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        JobResult result;
        result.status = "already matches (p90 0.40 in), left alone";
        result.before_stats = DeviationStats{0.04, 0.40, c.max};
        result.before_road = stretches_of(c.worst);
        JobOptions options;
        options.settle = c.settle;
        options.reach = c.reach;
        EXPECT_EQ(left_alone_advice(result, options), c.note);
    }
}

JobOptions settling(bool settle, bool force = false) {
    JobOptions options;
    options.settle = settle;
    options.force = force;
    return options;
}

// As the console runs it: its messages name its options.
JobOptions console_names(JobOptions options) {
    options.names.skip = "--skip";
    options.names.force = "--force";
    return options;
}

// The job adds the notes to what it found, and a track the skip rule leaves alone is never settled.
TEST(SettleJob, TracksTheRebuildCannotFixGetTheNoteAndLeftAloneOnesAreNotSettled) {
    struct Case {
        const char* what;
        std::vector<std::int32_t> lifts;
        JobOptions options;
        std::string status;
        std::vector<std::string> notes;
    };
    const std::vector<Case> cases = {
        {"0.8 in high, forced",
         {400},
         settling(false, true),
         kNothingToRebuild,
         {"settle road off by up to 12 in onto the surface first: rebuild --settle"}},
        {"14 in high, forced",
         {7000, 7000},
         settling(false, true),
         kNothingToRebuild,
         {"settle road off by up to 72 in onto the surface first: rebuild --settle --reach 72"}},
        // Beyond the reach everywhere, so the settle moves and counts nothing.
        {"14 in high, forced, settling",
         {7000, 7000},
         settling(true, true),
         kNothingToRebuild,
         {"settle road off by up to 72 in instead: rebuild --settle --reach 72"}},
        {"on the surface but one quad",
         {100, 100, 100, 100, 100, 100, 100, 100, 100, 300},
         settling(false),
         "already matches (p90 0.24 in), left alone",
         {"rebuild it anyway, settling road off by up to 12 in first: rebuild --force --settle"}},
        {"on the surface but one quad, settling",
         {100, 100, 100, 100, 100, 100, 100, 100, 100, 300},
         settling(true),
         "already matches (p90 0.24 in), left alone",
         {"rebuild it anyway, settling road off by up to 12 in first: rebuild --force --settle"}},
        // Left alone with half of its road off by more than the tolerance: the skip threshold is why.
        {"half off by 0.47 in",
         {100, 250},
         settling(true),
         "already matches (p90 0.47 in), left alone",
         {"p90 0.47 in is under the skip threshold 1.00 in; 50% of the road is within 0.25 in: lower "
          "\"Skip if 90% within\" or use \"Rebuild even tracks that already match\""}},
        {"half off by 0.47 in, from the console",
         {100, 250},
         console_names(settling(false)),
         "already matches (p90 0.47 in), left alone",
         {"p90 0.47 in is under the skip threshold 1.00 in; 50% of the road is within 0.25 in: lower --skip "
          "or use --force"}},
        {"on the surface", {100, 100}, settling(true), "already matches (p90 0.20 in), left alone", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        write_track_folder(tmp / "oval", "oval", c.lifts);
        const auto files_before = snapshot(tmp.path());
        const JobResult result = run_track_job(tmp / "oval", c.options);
        EXPECT_EQ(result.status, c.status) << result.error;
        EXPECT_EQ(result.notes, c.notes);
        if (c.status != kNothingToRebuild || !c.options.settle) {
            EXPECT_FALSE(result.settle.has_value());
            EXPECT_EQ(result.settled, "");
        }
        EXPECT_EQ(snapshot(tmp.path()), files_before);
    }
}

// Road in reach is settled and rebuilt; what lies beyond the reach stays, and the note says how to
// reach it.
TEST(SettleJob, ARebuiltTrackWithRoadLeftBeyondTheReachPointsAtTheLargestReach) {
    TempFolder tmp;
    write_track_folder(tmp / "oval", "oval", {400, 400, 400, 7000});
    JobOptions options = settling(true, true);
    options.dry_run = true;
    const JobResult result = run_track_job(tmp / "oval", options);
    ASSERT_TRUE(result.status.starts_with("would rebuild, 3DO ")) << result.status << result.error;
    ASSERT_TRUE(result.settle.has_value());
    EXPECT_GT(result.settle->beyond_reach, 0);
    EXPECT_EQ(result.notes,
              std::vector<std::string>{"settle road off by up to 72 in instead: rebuild --settle --reach 72"});
}

// A model whose road lies within half an inch everywhere has nothing to settle: the rebuild is the
// one without settling, byte for byte, and the log says that nothing moved.
TEST(SettleJob, NothingToSettleRebuildsAsWithoutSettling) {
    TempFolder tmp;
    write_track_folder(tmp / "plain", "oval", {0, 100, 200});
    write_track_folder(tmp / "settled", "oval", {0, 100, 200});
    JobOptions plain_options;
    plain_options.skip_below = 0;
    JobOptions settle_options = plain_options;
    settle_options.settle = true;
    const JobResult plain = run_track_job(tmp / "plain", plain_options);
    const JobResult settled = run_track_job(tmp / "settled", settle_options);
    ASSERT_TRUE(plain.status.starts_with("rebuilt, 3DO ")) << plain.status << plain.error;
    EXPECT_EQ(settled.status, plain.status);
    EXPECT_EQ(settled.before, plain.before);
    EXPECT_EQ(settled.after, plain.after);
    EXPECT_EQ(settled.notes, plain.notes);
    EXPECT_EQ(read_whole_file(tmp / "settled" / "oval.3do"), read_whole_file(tmp / "plain" / "oval.3do"));
    EXPECT_FALSE(plain.settle.has_value());
    EXPECT_EQ(plain.settled, "");
    ASSERT_TRUE(settled.settle.has_value());
    EXPECT_EQ(settled.settle->moved_vertices, 0);
    EXPECT_EQ(settled.settle->moved_records, 0);
    EXPECT_EQ(settled.settled, "no road vertex 0.50 to 12.00 in off");
}

// The sample tree's Raised is modelled 1.5 to 2 in above its surface: the plain rebuild finds no
// road to rebuild, settling at the usual reach puts it on the surface and rebuilds it to the
// tolerance. A dry run, a copy and a rebuild in place (with one thread and with helpers) agree on
// every figure and byte, and the backup in place is the model as found.
class SettleRaised : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const support::SampleFile& file : support::sample_tree()) {
            if (!file.path.starts_with("Raised/")) continue;
            const fs::path path = tmp_ / "TRACKS" / fs::path(file.path).make_preferred();
            fs::create_directories(path.parent_path());
            write_whole_file(path, file.bytes);
        }
        original_ = read_whole_file(model_in(tmp_ / "TRACKS"));
        fs::copy(tmp_ / "TRACKS", tmp_ / "PRISTINE", fs::copy_options::recursive);
    }

    static fs::path model_in(const fs::path& tracks) { return tracks / "Raised" / "raised.3do"; }

    testing::RunOutcome run(int mode, const fs::path& output, bool settle, bool dry_run, int jobs) {
        RunRequest request;
        request.input = narrow(tmp_ / "TRACKS");
        request.output = narrow(output);
        request.mode = mode;
        request.jobs = jobs;
        request.options.settle = settle;
        request.options.dry_run = dry_run;
        testing::RunOutcome outcome = testing::run_to_end(request);
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(outcome.tracks.size(), 1u);
        return outcome;
    }

    TempFolder tmp_;
    Bytes original_;
};

TEST_F(SettleRaised, ThePlainRebuildPointsAtSettling) {
    const testing::RunOutcome plain = run(mode::copy, tmp_ / "PLAIN", false, false, 1);
    ASSERT_EQ(plain.tracks.size(), 1u);
    const JobResult& r = plain.tracks[0];
    EXPECT_EQ(r.status, kNothingToRebuild);
    EXPECT_EQ(r.before, "median 1.53 / p90 1.70 / max 2.00 in");
    EXPECT_EQ(r.notes, std::vector<std::string>{
                           "settle road off by up to 12 in onto the surface first: rebuild --settle"});
    EXPECT_FALSE(r.settle.has_value());
}

TEST_F(SettleRaised, SettlingRebuildsItInEveryPathWithTheOriginalBackedUp) {
    const auto input_before = snapshot(tmp_ / "TRACKS");
    const testing::RunOutcome copy = run(mode::copy, tmp_ / "COPY", true, false, 1);
    ASSERT_EQ(copy.tracks.size(), 1u);
    const JobResult& r = copy.tracks[0];
    ASSERT_TRUE(r.status.starts_with("rebuilt, 3DO ")) << r.status << r.error;
    EXPECT_EQ(r.before, "median 1.53 / p90 1.70 / max 2.00 in");
    ASSERT_TRUE(r.settle.has_value());
    EXPECT_GT(r.settle->road_vertices, 0);
    EXPECT_EQ(r.settle->moved_vertices, r.settle->road_vertices + r.settle->attached_vertices);
    EXPECT_GE(r.settle->moved_records, r.settle->moved_vertices);
    EXPECT_LT(r.settle->max_down_in, -1.4);
    EXPECT_EQ(r.settled, settle_text(*r.settle, 12.0));
    ASSERT_TRUE(r.after_stats.has_value());
    EXPECT_LE(r.after_stats->p90, 0.25);
    EXPECT_TRUE(r.notes.empty());
    EXPECT_EQ(snapshot(tmp_ / "TRACKS"), input_before);
    const Bytes rebuilt = read_whole_file(model_in(tmp_ / "COPY"));
    EXPECT_NE(rebuilt, original_);

    // Helpers share the one track: its walk is handed over, and the settled model is walked again.
    const testing::RunOutcome shared = run(mode::copy, tmp_ / "SHARED", true, false, 4);
    ASSERT_EQ(shared.tracks.size(), 1u);
    EXPECT_EQ(shared.tracks[0].status, r.status);
    EXPECT_EQ(shared.tracks[0].settled, r.settled);
    EXPECT_EQ(shared.tracks[0].after, r.after);
    EXPECT_EQ(read_whole_file(model_in(tmp_ / "SHARED")), rebuilt);

    const testing::RunOutcome dry = run(mode::in_place, {}, true, true, 1);
    ASSERT_EQ(dry.tracks.size(), 1u);
    EXPECT_EQ(dry.tracks[0].status, "would rebuild" + r.status.substr(7));
    EXPECT_EQ(dry.tracks[0].settled, r.settled);
    EXPECT_EQ(dry.tracks[0].after, r.after);
    EXPECT_EQ(snapshot(tmp_ / "TRACKS"), input_before);

    for (const int jobs : {1, 4}) {
        SCOPED_TRACE("in place, jobs " + std::to_string(jobs));
        const testing::RunOutcome in_place = run(mode::in_place, {}, true, false, jobs);
        ASSERT_EQ(in_place.tracks.size(), 1u);
        EXPECT_EQ(in_place.tracks[0].status, r.status);
        EXPECT_EQ(in_place.tracks[0].settled, r.settled);
        EXPECT_EQ(in_place.tracks[0].after, r.after);
        EXPECT_EQ(in_place.tracks[0].notes, std::vector<std::string>{"backup: raised.3do.orig"});
        EXPECT_EQ(read_whole_file(model_in(tmp_ / "TRACKS")), rebuilt);
        EXPECT_EQ(read_whole_file(tmp_ / "TRACKS" / "Raised" / "raised.3do.orig"), original_);
        // Back to the tree as found for the next round.
        fs::remove_all(tmp_ / "TRACKS");
        fs::copy(tmp_ / "PRISTINE", tmp_ / "TRACKS", fs::copy_options::recursive);
    }
}

}  // namespace
}  // namespace lapsmith
