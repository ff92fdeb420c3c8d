/*
 * Checks a run's report from its folder name to the page a user can open. Most tests work in a
 * scratch directory and follow one order: open_run_report makes a dated folder, record_event takes
 * in the run's events, and finish_run_report writes the index and returns the lines to log. The
 * RunReport carries the state between these calls: its folder, page map, errors and index path.
 * The other tests cover the stamp format, folders that can't be made, and the checks that decide
 * whether a page or index may be opened.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "files/text.h"
#include "window/run_report.h"

namespace fs = std::filesystem;

namespace lapsmith {
namespace {

// Zero padding makes text order match time order: 2 January 2027, 23:05:09 must give
// "2027-01-02_23-05-09".
TEST(RunReport, FolderNamesAreLocalTimeStampsThatSortInTime) {
    struct Case {
        LocalTime time;
        const char* want;
    };
    const Case cases[] = {
        {{2026, 12, 19, 6, 30, 0}, "2026-12-19_06-30-00"},
        {{2027, 1, 2, 23, 5, 9}, "2027-01-02_23-05-09"},
        {{2026, 10, 31, 0, 0, 59}, "2026-10-31_00-00-59"},
    };
    for (const Case& c : cases) EXPECT_EQ(report_stamp(c.time), c.want);
    // September against October is the telling pair: unpadded, "2026-9" would sort after
    // "2026-10".
    EXPECT_LT(report_stamp({2026, 9, 30, 23, 59, 59}), report_stamp({2026, 10, 1, 0, 0, 0}));
    EXPECT_EQ(reports_folder(fs::path("T")), fs::path("T") / "Lapsmith" / "reports");
}

class RunReportFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // The running test's name is part of the path, so tests run in parallel processes don't
        // delete each other's files.
        root = fs::temp_directory_path() /
               ("lapsmith_window_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an aborted earlier run may have left; a missing directory is no error here.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    // GoogleTest calls this after a failed ASSERT too, so the scratch directory goes either way.
    void TearDown() override { fs::remove_all(root); }

    // A run that listed two tracks and finished the first, whose page the folder holds.
    void run_two_tracks(RunReport& report) {
        // The list comes first because the later TrackDone refers to it by position: index 0 is
        // "alpha".
        ProgressEvent list;
        list.kind = EventKind::TrackList;
        list.names = {"alpha", "beta"};
        record_event(report, list);
        ProgressEvent done;
        done.kind = EventKind::TrackDone;
        done.index = 0;
        done.result.path = root / "TRACKS" / "alpha";
        done.result.status = "checked";
        record_event(report, done);
        ProgressEvent summary;
        summary.kind = EventKind::RunSummary;
        summary.text = "2 track(s): 1 checked, 0 failed";
        record_event(report, summary);
        // Needs a report whose folder was opened, since it is dereferenced here. The key is the
        // same path as the track's result, which is how page_of finds the page; "beta" gets no
        // entry.
        report.folder->pages[done.result.path] = {"alpha-page.html", ""};
        // The temporary stream closes at the end of the statement, so the page is on disk before
        // the test goes on.
        std::ofstream(report.folder->dir / "alpha-page.html") << "<html></html>";
    }

    fs::path root;
};

TEST_F(RunReportFolder, EachRunGetsItsOwnFolderAndOnlyTheNewestAreKept) {
    const fs::path reports = reports_folder(root);
    RunReport first;
    EXPECT_EQ(open_run_report(first, reports, "2026-12-19_06-30-00"), "");
    // Stops the test here on failure, as the next lines dereference the folder.
    ASSERT_TRUE(first.folder);
    EXPECT_EQ(first.folder->dir, reports / "2026-12-19_06-30-00");
    EXPECT_TRUE(fs::is_directory(first.folder->dir));
    RunReport second;  // started within the same second
    EXPECT_EQ(open_run_report(second, reports, "2026-12-19_06-30-00"), "");
    ASSERT_TRUE(second.folder);
    EXPECT_EQ(second.folder->dir, reports / "2026-12-19_06-30-00-2");

    // Adds 21 folders to the two above, 23 in all, so the oldest must be dropped along the way.
    // Starting at day 10 keeps each day at two digits without padding.
    for (int day = 10; day < 31; ++day) {
        RunReport later;
        ASSERT_EQ(open_run_report(later, reports, "2026-12-" + std::to_string(day) + "_08-00-00"), "");
    }
    int kept = 0;
    // Each directory adds 1 and any other entry 0.
    for (const auto& entry : fs::directory_iterator(reports)) kept += entry.is_directory();
    EXPECT_EQ(kept, static_cast<int>(report::kKeptRuns));
    EXPECT_FALSE(fs::exists(reports / "2026-12-10_08-00-00"));
    EXPECT_TRUE(fs::exists(reports / "2026-12-30_08-00-00"));
}

TEST_F(RunReportFolder, AFolderThatCannotBeMadeLeavesTheRunWithoutAReport) {
    // A regular file can't have children, so creating any folder below it fails on every platform.
    std::ofstream(root / "blocked") << "a file where the folder would go";
    RunReport report;
    EXPECT_EQ(open_run_report(report, root / "blocked" / "reports", "2026-12-19_06-30-00"),
              "report: can't create the report folder " +
                  narrow(root / "blocked" / "reports" / "2026-12-19_06-30-00") +
                  "; the run goes on without a report");
    EXPECT_FALSE(report.folder);
    // No temporary folder: nothing is made in the current directory instead.
    EXPECT_EQ(open_run_report(report, fs::path(), "2026-12-19_06-30-00"),
              "report: can't create the report folder 2026-12-19_06-30-00; the run goes on without a report");
    // A relative path, so this looks in the current directory, where an empty base would have put
    // the folder.
    EXPECT_FALSE(fs::exists("2026-12-19_06-30-00"));

    // The run goes on: its events are kept as always, and it ends with nothing more to log.
    ProgressEvent list;
    list.kind = EventKind::TrackList;
    list.names = {"alpha"};
    record_event(report, list);
    EXPECT_EQ(report.names, list.names);
    // With no folder there is no page map to search, and the answer is an empty path.
    EXPECT_EQ(page_of(report, root / "alpha"), fs::path());
    EXPECT_TRUE(finish_run_report(report).empty());
    EXPECT_FALSE(report_available(false, report.index));
}

TEST_F(RunReportFolder, TheEndedRunWritesItsIndexAndNamesItLast) {
    RunReport report;
    report.stamp.settings.mode = mode::check;
    report.input = narrow(root / "TRACKS");
    ASSERT_EQ(open_run_report(report, reports_folder(root), "2026-12-19_06-30-00"), "");
    run_two_tracks(report);
    // The map holds only a file name; page_of joins it to the run's folder.
    EXPECT_EQ(page_of(report, root / "TRACKS" / "alpha"), report.folder->dir / "alpha-page.html");
    EXPECT_EQ(page_of(report, root / "TRACKS" / "beta"), fs::path());
    EXPECT_FALSE(report_available(false, report.index));  // not before the run has ended

    // Put in by hand to stand for a page that failed. Finishing puts "report: " before it and logs
    // it ahead of the index line.
    report.folder->errors.push_back("can't write " + narrow(report.folder->dir / "beta-page.html"));
    const std::vector<std::string> lines = finish_run_report(report);
    const fs::path index = report.folder->dir / "index.html";
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "report: can't write " + narrow(report.folder->dir / "beta-page.html"));
    EXPECT_EQ(lines[1], "report: " + narrow(index));
    EXPECT_EQ(report.index, index);
    EXPECT_TRUE(report_available(false, report.index));
    // A true first argument withholds the report even though the index exists.
    EXPECT_FALSE(report_available(true, report.index));

    std::ifstream in(index);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(html.find("alpha-page.html"), std::string::npos);
    EXPECT_NE(html.find("2 track(s): 1 checked, 0 failed"), std::string::npos);
    EXPECT_NE(html.find("beta"), std::string::npos);  // never begun, still listed
}

// A run refused before it listed any track (an output that exists, a missing input) has nothing to
// report: no index, nothing logged, its empty folder gone, and Report stays off.
TEST_F(RunReportFolder, ARunRefusedBeforeItListsWritesNoReport) {
    RunReport report;
    report.input = narrow(root / "nowhere");
    ASSERT_EQ(open_run_report(report, reports_folder(root), "2026-12-19_06-30-00"), "");
    // Copied before finishing, which removes the folder, so the path can still be checked
    // afterwards.
    const fs::path dir = report.folder->dir;
    ProgressEvent error;
    error.kind = EventKind::RunError;
    error.text = "input not found: " + report.input;
    record_event(report, error);
    EXPECT_TRUE(finish_run_report(report).empty());
    EXPECT_EQ(report.index, fs::path());
    EXPECT_FALSE(report_available(false, report.index));
    EXPECT_FALSE(fs::exists(dir));
    // Only the run's own folder is removed; the parent that holds the other runs stays.
    EXPECT_TRUE(fs::is_directory(reports_folder(root)));
}

TEST_F(RunReportFolder, AnIndexThatCannotBeWrittenIsLoggedAndNotOffered) {
    RunReport report;
    ASSERT_EQ(open_run_report(report, reports_folder(root), "2026-12-19_06-30-00"), "");
    run_two_tracks(report);
    // Opening a file for writing fails where a directory has its name.
    fs::create_directories(report.folder->dir / "index.html");  // a folder where the file would go
    const std::vector<std::string> lines = finish_run_report(report);
    // The failure line takes the place of the index line, and the index path stays empty, which
    // keeps the report from being offered.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "report: can't write " + narrow(report.folder->dir / "index.html"));
    EXPECT_EQ(report.index, fs::path());
    EXPECT_FALSE(report_available(false, report.index));
}

TEST_F(RunReportFolder, ARowOpensItsTracksPageOnlyWhileItIsThere) {
    std::ofstream(root / "page.html") << "<html></html>";
    // Rows are positions in this list, so 0 to 2 are valid; 3, -1 and any row of an empty list
    // must give no page rather than read out of bounds.
    const std::vector<fs::path> pages = {root / "page.html", fs::path(), root / "gone.html"};
    EXPECT_EQ(page_to_open(pages, 0), root / "page.html");
    EXPECT_EQ(page_to_open(pages, 1), std::nullopt);  // no page was written
    EXPECT_EQ(page_to_open(pages, 2), std::nullopt);  // removed since
    EXPECT_EQ(page_to_open(pages, 3), std::nullopt);
    EXPECT_EQ(page_to_open(pages, -1), std::nullopt);
    EXPECT_EQ(page_to_open({}, 0), std::nullopt);
    // A folder of the name is no page either.
    fs::create_directories(root / "folder.html");
    EXPECT_EQ(page_to_open({root / "folder.html"}, 0), std::nullopt);
    // The index follows the same rule: existing isn't enough, it must be a file.
    EXPECT_FALSE(report_available(false, root / "folder.html"));
}

}  // namespace
}  // namespace lapsmith
