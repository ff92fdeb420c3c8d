/*
 * Checks the decisions behind the window's controls as plain functions, without opening a window.
 * A Settings form goes in, and a run request, a refusal naming one field, a question, a set of
 * enabled controls or a path comes out; the request, the refusal and the enabling must agree on
 * which fields a mode uses. For a run under way, display_update turns each progress event into
 * cells, status and log text. It also changes the caller's RunProgress: the track list sets the
 * total, finished tracks raise the count, and the summary reads both.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>

#include "files/text.h"
#include "window/controls.h"
#include "window/run_control.h"

namespace fs = std::filesystem;

namespace lapsmith {
namespace {

// Fills the Input so that the three numbers alone decide. Mode and switches keep their defaults,
// and the tests lean on the default mode being one that rebuilds: in a check-only run a bad
// tolerance would refuse nothing.
Settings form_with(const char* tol, const char* skip, const char* jobs) {
    Settings form;
    form.input = "TRACKS";
    form.tol = tol;
    form.skip_below = skip;
    form.jobs = jobs;
    return form;
}

// Each row spoils one field and leaves the other two good, so the refusal can come from that field
// alone. The whole text has to be a number: a trailing blank refuses it. A tolerance must be above
// zero, so "-0" fails too. Jobs must be at least 1 before any rounding, so "0.9" is refused.
TEST(StartValidation, RefusesBadNumbers) {
    struct Case {
        const char* tol;
        const char* skip;
        const char* jobs;
    };
    const Case refused[] = {
        {"0", "1.0", "1"},
        {"-1", "1.0", "1"},
        {"0.25x", "1.0", "1"},
        {"", "1.0", "1"},
        {"0.25", "", "1"},
        {"0.25", "1.0", ""},
        {"0.25", "1.0", "0"},
        {"0.25", "1.0", "0.9"},
        {"0.25", "1.0", "-2"},
        {"nan", "1.0", "1"},
        {"0.25", "nan", "1"},
        {"0.25", "1.0", "nan"},
        {"0.25 ", "1.0", "1"},
        {"  ", "1.0", "1"},
        {"0.25", "1.0", "1 job"},
        {"-0", "1.0", "1"},
        // Like the console: a tolerance or a skip threshold that is not finite is no setting.
        {"inf", "1.0", "1"},
        {"0.25", "inf", "1"},
        {"0.25", "-1e999", "1"},
    };
    // The texts are printed in quotes because some rows differ from a good one by a blank or by
    // being empty.
    for (const Case& c : refused)
        EXPECT_FALSE(make_run_request(form_with(c.tol, c.skip, c.jobs)))
            << '"' << c.tol << "\" \"" << c.skip << "\" \"" << c.jobs << '"';
}

TEST(StartValidation, CheckOnlyRunsIgnoreTheDisabledTexts) {
    Settings form = form_with("abc", "", "2");
    form.mode = mode::check;
    const auto request = make_run_request(form);
    ASSERT_TRUE(request);
    // The request takes the defaults 0.25 and 1.0 in place of "abc" and the empty text, so a
    // check-only run still carries usable numbers.
    EXPECT_DOUBLE_EQ(request->options.tol, 0.25);
    EXPECT_DOUBLE_EQ(request->options.skip_below, 1.0);
    EXPECT_EQ(request->jobs, 2);
    form.jobs = "0";
    EXPECT_FALSE(make_run_request(form));  // the jobs field stays enabled, and checked
    // The jobs text is made good again, so the refusal below can come only from the tolerance and
    // skip texts, which count once more in a rebuild.
    form.mode = mode::in_place;
    form.jobs = "2";
    EXPECT_FALSE(make_run_request(form));
    // A restore rebuilds nothing either: its greyed-out numbers refuse nothing.
    form.mode = mode::restore;
    // A checked settle box with a reach of "x" would refuse a rebuild. The form still holds "abc"
    // and the empty skip threshold as well, so all three are ignored together.
    form.settle = true;
    form.reach = "x";
    ASSERT_TRUE(make_run_request(form));
    EXPECT_EQ(make_run_request(form)->mode, mode::restore);
    EXPECT_DOUBLE_EQ(make_run_request(form)->options.tol, 0.25);
}

// The switches reach the request as the console's flags would: only in the modes that enable them on
// screen; disabled, their boxes keep their marks for later.
TEST(StartValidation, TheSwitchesReachTheRequestWhereTheyAreEnabled) {
    struct Case {
        int mode;
        bool rebuild;  // force, asphalt only, no walls and settle in the request, all boxes checked
        bool dry_run;
        bool from_orig;
    };
    const Case cases[] = {
        {mode::copy, true, true, false},
        {mode::in_place, true, true, true},
        {mode::check, false, false, false},
        {mode::restore, false, true, false},
    };
    for (const Case& c : cases) {
        Settings form = form_with("0.25", "1.0", "1");
        form.mode = c.mode;
        // All the boxes are checked in every row, so any difference between the requests comes
        // from the mode.
        form.force = form.asphalt_only = form.no_walls = form.settle = true;
        form.dry_run = true;
        form.from_orig = true;
        const auto request = make_run_request(form);
        ASSERT_TRUE(request) << c.mode;
        EXPECT_EQ(request->options.force, c.rebuild) << c.mode;
        EXPECT_EQ(request->options.asphalt_only, c.rebuild) << c.mode;
        // The box says no walls while the option says walls, so the value is turned round: a
        // rebuild with the box checked gets false, and a check or a restore, which ignore the box,
        // keep true.
        EXPECT_EQ(request->options.walls, !c.rebuild) << c.mode;
        EXPECT_EQ(request->options.settle, c.rebuild) << c.mode;
        EXPECT_EQ(request->options.dry_run, c.dry_run) << c.mode;
        EXPECT_EQ(request->options.from_orig, c.from_orig) << c.mode;
        // The same expectations are held against the controls with no run going. If the two
        // drifted apart, a greyed-out box could still act, or an enabled one could do nothing.
        const Enabling idle = enabling_for(false, c.mode);
        EXPECT_EQ(idle.rebuild_options, c.rebuild) << c.mode;
        EXPECT_EQ(idle.dry_run, c.dry_run) << c.mode;
        EXPECT_EQ(idle.from_orig, c.from_orig) << c.mode;
        // With the boxes cleared both options must be off in each mode; without this, a mode that
        // set them regardless of its box would pass the checks above.
        form.dry_run = false;
        form.from_orig = false;
        EXPECT_FALSE(make_run_request(form)->options.dry_run) << c.mode;
        EXPECT_FALSE(make_run_request(form)->options.from_orig) << c.mode;
    }
}

// What Start asks first, and what closing asks during the run: only runs that change the input's
// files ask before they start, and only runs that write are said to finish what they are writing.
TEST(StartValidation, QuestionsBeforeAndDuringARun) {
    struct Case {
        int mode;
        bool dry_run;
        // Nothing means that Start goes ahead without asking.
        std::optional<std::string> start;
        std::string quit;
    };
    // The dry run outweighs the mode in both answers. In place without it gives kInPlaceQuestion
    // and then kQuitWritingQuestion; with it, no start question and the plain kQuitQuestion. A
    // check writes nothing either way, so both of its rows are alike.
    const Case cases[] = {
        {mode::copy, false, std::nullopt, kQuitWritingQuestion},
        {mode::in_place, false, kInPlaceQuestion, kQuitWritingQuestion},
        {mode::restore, false, kRestoreQuestion, kQuitWritingQuestion},
        {mode::check, false, std::nullopt, kQuitQuestion},
        {mode::copy, true, std::nullopt, kQuitQuestion},
        {mode::in_place, true, std::nullopt, kQuitQuestion},
        {mode::restore, true, std::nullopt, kQuitQuestion},
        {mode::check, true, std::nullopt, kQuitQuestion},
    };
    for (const Case& c : cases) {
        Settings form;
        form.mode = c.mode;
        form.dry_run = c.dry_run;
        EXPECT_EQ(start_question(form), c.start) << c.mode << " dry " << c.dry_run;
        EXPECT_EQ(quit_question(form), c.quit) << c.mode << " dry " << c.dry_run;
    }
}

// Each refused field is named on its own and gets the focus; a decimal comma is named where the point
// would make the number one the field takes.
TEST(StartValidation, ARefusalNamesItsFieldAndADecimalComma) {
    struct Case {
        const char* input;
        const char* tol;
        const char* skip;
        const char* jobs;
        // The control and the full message are compared as one value, so the right words on the
        // wrong field still fail.
        Refusal want;
    };
    // The hint appears when the text with a point for its comma would be accepted by that same
    // field. For jobs, "2,5" becomes 2.5 and gets the hint, while "0,5" becomes 0.5, which is
    // below 1, and gets the bare message.
    const std::string hint = "\n\nUse a decimal point: ";
    const Case cases[] = {
        {"", "0.25", "1.0", "1", {kInputEdit, kInputMessage}},
        {" \t ", "0", "1.0", "1", {kInputEdit, kInputMessage}},  // the Input comes first
        {"TRACKS", "0", "1.0", "1", {kTolEdit, kTolMessage}},
        {"TRACKS", "0,25", "1.0", "1", {kTolEdit, kTolMessage + hint + "0.25"}},
        {"TRACKS", "-0,5", "1.0", "1", {kTolEdit, kTolMessage}},  // -0.5 is refused as well
        {"TRACKS", "0,2,5", "1.0", "1", {kTolEdit, kTolMessage}},
        {"TRACKS", "0.25", "", "1", {kSkipEdit, kSkipMessage}},
        {"TRACKS", "0.25", "1,5", "1", {kSkipEdit, kSkipMessage + hint + "1.5"}},
        {"TRACKS", "0.25", "1.0", "abc", {kJobsEdit, kJobsMessage}},
        {"TRACKS", "0.25", "1.0", "0", {kJobsEdit, kJobsMessage}},
        {"TRACKS", "0.25", "1.0", "2,5", {kJobsEdit, kJobsMessage + hint + "2.5"}},
        {"TRACKS", "0.25", "1.0", "0,5", {kJobsEdit, kJobsMessage}},
        {"TRACKS", "abc", "1.0", "abc", {kTolEdit, kTolMessage}},  // fields in the window's order
    };
    for (const Case& c : cases) {
        Settings form = form_with(c.tol, c.skip, c.jobs);
        form.input = c.input;
        EXPECT_EQ(start_refusal(form), c.want)
            << '"' << c.input << "\" " << c.tol << " " << c.skip << " " << c.jobs;
    }
    // A good form gives no refusal at all, which matches make_run_request returning a request for
    // the same texts.
    EXPECT_EQ(start_refusal(form_with("0.25", "1.0", "1")), std::nullopt);
}

TEST(StartValidation, AcceptsAndConvertsNumbers) {
    struct Case {
        const char* tol;
        const char* skip;
        const char* jobs;
        double want_tol;
        double want_skip;
        std::int32_t want_jobs;
    };
    // Jobs are tested first and converted afterwards: "2.9" passes as at least 1 and is cut to 2.
    // "1e30" does not fit in 32 bits, so it is held at the largest value; casting such a double
    // directly would be undefined behaviour.
    const Case accepted[] = {
        {"0.25", "1.0", "1", 0.25, 1.0, 1},
        {"  0.5", "0", "4", 0.5, 0.0, 4},       // leading blanks are skipped
        {"1e-3", "-3", "2.9", 0.001, -3.0, 2},  // any skip; jobs truncated toward zero
        {"2", "1.5", "1e30", 2.0, 1.5, std::numeric_limits<std::int32_t>::max()},
    };
    for (const Case& c : accepted) {
        auto request = make_run_request(form_with(c.tol, c.skip, c.jobs));
        ASSERT_TRUE(request) << c.tol << " " << c.skip << " " << c.jobs;
        EXPECT_DOUBLE_EQ(request->options.tol, c.want_tol);
        EXPECT_DOUBLE_EQ(request->options.skip_below, c.want_skip);
        EXPECT_EQ(request->jobs, c.want_jobs);
    }
}

TEST(StartValidation, RequestCarriesTheFormAndLeavesModeFlagsToTheRun) {
    Settings form;
    form.input = "C:\\Games\\TRACKS\\";
    // The blanks at both ends must survive, because the request hands the output text on
    // unchanged.
    form.output = " typed as is ";
    form.mode = mode::in_place;
    form.force = true;
    form.asphalt_only = true;
    form.no_walls = true;
    auto request = make_run_request(form);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->input, form.input);
    EXPECT_EQ(request->output, form.output);
    // The bare number is checked here because other tests in this file pass the modes as 0 to 3.
    EXPECT_EQ(request->mode, 1);
    EXPECT_TRUE(request->options.force);
    EXPECT_TRUE(request->options.asphalt_only);
    EXPECT_FALSE(request->options.walls);
    // In place is selected, yet options.in_place stays false: the choice travels in request->mode
    // alone. Code that reads only the options of a fresh request cannot tell the modes apart.
    EXPECT_FALSE(request->options.check_only);
    EXPECT_FALSE(request->options.in_place);

    form.no_walls = false;
    EXPECT_TRUE(make_run_request(form)->options.walls);
}

// The reach is read by the tolerance's rules and must lie from 1 to 72 inches, but only a checked
// settle box in a rebuild asks for it.
TEST(StartValidation, TheReachIsCheckedOnlyWhenTheSettleBoxIs) {
    const std::string plain = kReachMessage;
    struct Case {
        const char* reach;
        std::optional<double> want;  // nothing: refused with `message`
        std::string message;
    };
    // Both ends belong to the range: 1 and 72 pass, 0.99 and 72.01 do not. "7.2e1" shows that the
    // value is compared and not the way it is written.
    const Case cases[] = {
        {"12", 12.0, ""},
        {"1", 1.0, ""},
        {"72", 72.0, ""},
        {"  24", 24.0, ""},  // leading blanks are skipped
        {"7.2e1", 72.0, ""},
        {"0.99", std::nullopt, plain},
        {"72.01", std::nullopt, plain},
        {"0", std::nullopt, plain},
        {"-12", std::nullopt, plain},
        {"", std::nullopt, plain},
        {"12 ", std::nullopt, plain},
        {"12in", std::nullopt, plain},
        {"nan", std::nullopt, plain},
        {"inf", std::nullopt, plain},
        {"12,5", std::nullopt, plain + "\n\nUse a decimal point: 12.5"},
        {"80,5", std::nullopt, plain},  // the number meant is out of range too: no hint
    };
    for (const Case& c : cases) {
        Settings form;
        form.input = "TRACKS";
        form.settle = true;
        form.reach = c.reach;
        // Both rebuilding modes use the reach, so every row must give the same answer in each.
        for (int mode : {mode::copy, mode::in_place}) {
            form.mode = mode;
            const auto request = make_run_request(form);
            EXPECT_EQ(request.has_value(), c.want.has_value()) << '"' << c.reach << '"';
            // EXPECT_EQ lets the test go on after a mismatch, so both optionals are tested before
            // they are read; an unexpected result is then reported and not dereferenced.
            if (request && c.want) {
                EXPECT_TRUE(request->options.settle);
                EXPECT_DOUBLE_EQ(request->options.reach, *c.want) << c.reach;
            }
            if (!request) {
                // The extra parentheses around Refusal keep the comma between its braces from
                // splitting the macro's argument in two.
                EXPECT_EQ(start_refusal(form), (Refusal{kReachEdit, c.message})) << '"' << c.reach << '"';
            }
        }
        // Unchecked, or greyed out in a check-only run, the reach refuses nothing.
        form.mode = mode::copy;
        form.settle = false;
        auto request = make_run_request(form);
        ASSERT_TRUE(request) << c.reach;
        EXPECT_FALSE(request->options.settle);
        // 12 is the option's own default and not the form's text: with "72" typed but the box
        // unchecked, the request still carries 12.
        EXPECT_DOUBLE_EQ(request->options.reach, 12.0);
        form.mode = mode::check;
        // The box is checked again, so this time the mode alone has to switch off both settle and
        // the reach.
        form.settle = true;
        request = make_run_request(form);
        ASSERT_TRUE(request) << c.reach;
        EXPECT_FALSE(request->options.settle);
        EXPECT_DOUBLE_EQ(request->options.reach, 12.0) << c.reach;
    }
}

TEST(StartValidation, RefusedNumbersAreNamedBeforeTheReach) {
    // Two fields are wrong at once: the tolerance has a comma and the reach of 100 lies above 72.
    // Mending them one by one brings up the tolerance's refusal, then the reach's, then none.
    Settings form = form_with("0,5", "1.0", "1");
    form.settle = true;
    form.reach = "100";
    EXPECT_FALSE(make_run_request(form));
    EXPECT_EQ(start_refusal(form),
              (Refusal{kTolEdit, std::string(kTolMessage) + "\n\nUse a decimal point: 0.5"}));
    form.tol = "0.5";
    EXPECT_EQ(start_refusal(form), (Refusal{kReachEdit, kReachMessage}));
    form.reach = "72";
    EXPECT_TRUE(make_run_request(form));
    EXPECT_EQ(start_refusal(form), std::nullopt);
}

TEST(Enabling, FollowsModeAndRunState) {
    // The arguments are the marks for in place, check and restore, and no mark means a copy, mode
    // 0. When several are set the first one wins: all three give 1, check with restore gives 2.
    EXPECT_EQ(selected_mode(false, false, false), 0);
    EXPECT_EQ(selected_mode(true, false, false), 1);
    EXPECT_EQ(selected_mode(false, true, false), 2);
    EXPECT_EQ(selected_mode(false, false, true), 3);
    EXPECT_EQ(selected_mode(true, true, true), 1);
    EXPECT_EQ(selected_mode(false, true, true), 2);

    // During a run the second flag is the one left on, the same in all four modes. With no run
    // going it is off in all of them.
    const Enabling running{false, true, false, false, false, false, false};
    for (int mode : {0, 1, 2, 3}) EXPECT_EQ(enabling_for(true, mode), running) << mode;
    // The flags are given by position, so a new field in the middle of Enabling would shift these
    // rows. The fourth is on for a copy alone; the fifth to seventh are rebuild_options, dry_run
    // and from_orig, as the switches' test reads them by name.
    EXPECT_EQ(enabling_for(false, 0), (Enabling{true, false, true, true, true, true, false}));
    EXPECT_EQ(enabling_for(false, 1), (Enabling{true, false, true, false, true, true, true}));
    // Check-only runs use neither the tolerance, the skip threshold, the switches nor the reach, and
    // write nothing without a dry run.
    EXPECT_EQ(enabling_for(false, 2), (Enabling{true, false, true, false, false, false, false}));
    // A restore only puts files back: nothing of a rebuild, but a dry run.
    EXPECT_EQ(enabling_for(false, 3), (Enabling{true, false, true, false, false, true, false}));
}

// A scratch folder under the system's temporary folder, removed afterwards.
class ScratchFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test's name is part of the folder's name, so tests of this fixture that run side by
        // side in separate processes do not delete each other's files.
        root = fs::temp_directory_path() /
               ("lapsmith_window_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A test that was cut short may have left its folder behind, and leftovers could make a
        // path exist that the test expects to be missing. Removing a folder that is not there is
        // no error.
        fs::remove_all(root);
        fs::create_directories(root / "TRACKS" / "alpha");
        // The unnamed stream closes at the end of the statement, so the file is written out before
        // a test looks at it.
        std::ofstream(root / "oval.dat") << "DAT";
    }
    void TearDown() override { fs::remove_all(root); }
    std::string text(const fs::path& p) const { return narrow(p); }
    fs::path root;
};

TEST_F(ScratchFolder, PathKindsFromTheFilesystem) {
    EXPECT_EQ(path_kind(text(root / "oval.dat")), PathKind::RegularFile);
    // A folder counts as Other, and suggest_output gives that kind a folder's suffix.
    EXPECT_EQ(path_kind(text(root / "TRACKS")), PathKind::Other);
    EXPECT_EQ(path_kind(text(root / "missing")), PathKind::Absent);
    EXPECT_EQ(path_kind(""), PathKind::Absent);
}

TEST_F(ScratchFolder, OutputSuggestionForFilesAndFolders) {
    std::string archive = text(root / "oval.dat");
    EXPECT_EQ(suggest_output(archive, path_kind(archive)), text(root / "oval_z.dat"));

    std::string folder = text(root / "TRACKS") + "/";
    // The slash at the end of the folder has to go before the suffix is added, or the suggestion
    // would name something inside TRACKS. make_preferred turns the separators into the platform's
    // own, as the suggestion has them.
    fs::path want = (root / "TRACKS_rebuilt").lexically_normal().make_preferred();
    EXPECT_EQ(suggest_output(folder, path_kind(folder)), text(want));
    // TRACKS/alpha/..// leads back to TRACKS. Unless the dots are resolved first, the last name in
    // the path would be ".." and the suffix would land on that.
    std::string dotted = text(root / "TRACKS" / "alpha" / "..") + "//";
    EXPECT_EQ(suggest_output(dotted, path_kind(dotted)), text(want));

    // No Input gives no suggestion. A path that is absent or of unknown kind is named like a
    // folder.
    EXPECT_FALSE(suggest_output("", PathKind::Absent));
    EXPECT_EQ(suggest_output("fresh", PathKind::Absent), "fresh_rebuilt");
    EXPECT_EQ(suggest_output("fresh", PathKind::Unknown), "fresh_rebuilt");
}

// A folder and an archive are taken as they are; a track's own file, which is what a user sees and
// drags, stands for its folder.
TEST_F(ScratchFolder, DroppedPathsBecomeTheInput) {
    const fs::path alpha = root / "TRACKS" / "alpha";
    std::ofstream(root / "notes.txt") << "x";
    std::ofstream(root / "UPPER.DAT") << "DAT";
    std::ofstream(alpha / "alpha.trk") << "TRK";
    std::ofstream(alpha / "ALPHA.3DO") << "3DO";
    // This folder's name ends like a track's file. The kind must be looked at before the
    // extension, or the drop would give the parent folder as the Input.
    fs::create_directories(root / "folder.trk");
    struct Case {
        std::string path;
        std::optional<std::string> input;
    };
    const Case cases[] = {
        {text(root / "TRACKS"), text(root / "TRACKS")},
        {text(root / "oval.dat"), text(root / "oval.dat")},
        {text(root / "UPPER.DAT"), text(root / "UPPER.DAT")},
        {text(alpha / "alpha.trk"), text(alpha)},
        {text(alpha / "ALPHA.3DO"), text(alpha)},
        {text(root / "folder.trk"), text(root / "folder.trk")},  // a folder whatever its name
        {text(root / "notes.txt"), std::nullopt},
        {text(root / "missing.dat"), std::nullopt},
        {text(alpha / "missing.trk"), std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(dropped_input(c.path, path_kind(c.path)), c.input) << c.path;
    EXPECT_EQ(dropped_input(".dat", PathKind::RegularFile), std::nullopt);  // no name before the extension
    EXPECT_EQ(dropped_input(".trk", PathKind::RegularFile), std::nullopt);
    // A fitting extension is not enough: with the kind unknown, the path is turned down.
    EXPECT_EQ(dropped_input("x.dat", PathKind::Unknown), std::nullopt);
    EXPECT_EQ(dropped_input("alpha.trk", PathKind::RegularFile), std::nullopt);  // no folder named
    // The status line shows the file's name without its folders.
    EXPECT_EQ(not_a_track_status(text(root / "notes.txt")),
              "Not a track: notes.txt (drop a folder, a .DAT, a .trk or a .3do)");
}

#ifdef _WIN32
TEST_F(ScratchFolder, DialogFolders) {
    const std::string dat = text(root / "oval.dat");

    // A folder opens in itself, a file or a path not made yet in its folder.
    EXPECT_EQ(dialog_folder_for(text(root / "TRACKS")), text(root / "TRACKS"));
    EXPECT_EQ(dialog_folder_for(dat), text(root));
    EXPECT_EQ(dialog_folder_for(text(root / "TRACKS_rebuilt")), text(root));
    // The search goes up one level and no further: "gone" does not exist, so there is no answer,
    // although the folder above it does exist.
    EXPECT_EQ(dialog_folder_for(text(root / "gone" / "deeper")), std::nullopt);
    EXPECT_EQ(dialog_folder_for(""), std::nullopt);
    EXPECT_EQ(dialog_folder_for("relative-name-only"), std::nullopt);
}

TEST(OutputSuggestion, WindowsPaths) {
    EXPECT_EQ(suggest_output("C:\\Games\\TRACKS\\", PathKind::Other), "C:\\Games\\TRACKS_rebuilt");
    EXPECT_EQ(suggest_output("C:/Games/TRACKS/", PathKind::Other), "C:\\Games\\TRACKS_rebuilt");
    EXPECT_EQ(suggest_output("C:\\Games\\.\\x\\..\\TRACKS", PathKind::Absent), "C:\\Games\\TRACKS_rebuilt");
    EXPECT_EQ(suggest_output("D:\\x\\oval.dat", PathKind::RegularFile), "D:\\x\\oval_z.dat");
    // Without an extension the _z goes at the very end.
    EXPECT_EQ(suggest_output("D:\\x\\OVAL", PathKind::RegularFile), "D:\\x\\OVAL_z");
    // The chosen folder comes first and the Input second; the copy is named after the last part of
    // the Input, whichever slashes it uses.
    EXPECT_EQ(copy_output_in("E:\\out", "C:\\Games\\TRACKS\\"), "E:\\out\\TRACKS_rebuilt");
    EXPECT_EQ(copy_output_in("E:\\out", "C:/Games/alpha"), "E:\\out\\alpha_rebuilt");
    // A drive's root already ends in a separator, so a second one must not be added.
    EXPECT_EQ(copy_output_in("E:\\", "C:\\Games\\alpha"), "E:\\alpha_rebuilt");
    // With no Input to take a name from, the copy is named after TRACKS.
    EXPECT_EQ(copy_output_in("E:\\out", ""), "E:\\out\\TRACKS_rebuilt");
}
#else
TEST(OutputSuggestion, PosixPaths) {
    EXPECT_EQ(suggest_output("/games/TRACKS/", PathKind::Other), "/games/TRACKS_rebuilt");
    EXPECT_EQ(suggest_output("/games/./x/../TRACKS", PathKind::Absent), "/games/TRACKS_rebuilt");
    EXPECT_EQ(suggest_output("/x/oval.dat", PathKind::RegularFile), "/x/oval_z.dat");
    EXPECT_EQ(copy_output_in("/out", "/games/TRACKS/"), "/out/TRACKS_rebuilt");
    EXPECT_EQ(copy_output_in("/out", "/games/alpha"), "/out/alpha_rebuilt");
    EXPECT_EQ(copy_output_in("/out", ""), "/out/TRACKS_rebuilt");
}
#endif

TEST_F(ScratchFolder, OpenFolderTargets) {
    // A dry copy makes no output: what it looked at is the Input.
    const std::pair<int, bool> runs[] = {{0, false}, {1, false}, {2, false}, {3, false},
                                         {0, true},  {1, true},  {2, true},  {3, true}};
    for (auto [mode, dry] : runs) {
        Settings form;
        form.input = "in";
        form.output = "out";
        form.mode = mode;
        form.dry_run = dry;
        // Of the eight pairs, only a copy that is not a dry run opens the Output.
        EXPECT_EQ(open_folder_target(form), mode == 0 && !dry ? "out" : "in") << mode << " dry " << dry;
    }

    EXPECT_TRUE(open_folder_available(text(root / "TRACKS")));
    // An archive can be opened too, because folder_to_open turns it into the folder that holds it.
    EXPECT_TRUE(open_folder_available(text(root / "oval.dat")));
    EXPECT_FALSE(open_folder_available(text(root / "missing")));
    EXPECT_FALSE(open_folder_available(""));

    EXPECT_EQ(folder_to_open(text(root / "TRACKS")), text(root / "TRACKS"));
    EXPECT_EQ(folder_to_open(text(root / "oval.dat")), text(root));
    // Gone since the run, or never there: nothing reaches the shell.
    EXPECT_FALSE(folder_to_open(text(root / "missing")));
    // The shell could take a bare word for a program to start, so a text that names no existing
    // path gives nothing.
    EXPECT_FALSE(folder_to_open("calc"));
    EXPECT_FALSE(folder_to_open(""));
}

// The other members keep their defaults, and each test fills in what its kind of event carries.
ProgressEvent event_of(EventKind kind) {
    ProgressEvent e;
    e.kind = kind;
    return e;
}

TEST(EventDisplay, TrackListFillsRowsAndRange) {
    RunProgress progress;
    ProgressEvent list = event_of(EventKind::TrackList);
    list.names = {"alpha", "sub\\OVAL.DAT", "beta"};
    DisplayUpdate u = display_update(list, progress, "");
    ASSERT_TRUE(u.add_rows);
    EXPECT_EQ(*u.add_rows, list.names);
    EXPECT_EQ(u.progress_max, 3);
    EXPECT_EQ(u.progress_pos, 0);  // the previous run's position goes with its rows
    // The total is stored in the caller's object, where the status line of a started track finds
    // its "of 3".
    EXPECT_EQ(progress.total, 3);

    RunProgress empty_run;
    DisplayUpdate none = display_update(event_of(EventKind::TrackList), empty_run, "");
    // An empty list still gives the bar a range of 1, so it is not left with a range of zero, and
    // the rows are present but empty.
    EXPECT_EQ(none.progress_max, 1);
    EXPECT_TRUE(none.add_rows && none.add_rows->empty());
}

TEST(EventDisplay, TrackStartedMarksRowAndStatusLine) {
    // The total is 3 and one track is finished. The event's index counts from 0 while the status
    // line counts from 1, so index 1 marks row 1 and reads "Track 2 of 3".
    RunProgress progress{3, 1};
    ProgressEvent started = event_of(EventKind::TrackStarted);
    started.index = 1;
    DisplayUpdate u = display_update(started, progress, "sub\\OVAL.DAT");
    EXPECT_EQ(u.row, 1);
    EXPECT_EQ(u.status_cell, "working...");
    EXPECT_TRUE(u.scroll_to_row);
    EXPECT_EQ(u.status_text, "Track 2 of 3: sub\\OVAL.DAT");
    EXPECT_FALSE(u.log);
    // The bar moves when a track is done, not when it starts.
    EXPECT_FALSE(u.progress_pos);
}

TEST(EventDisplay, TrackDoneFillsCellsAdvancesAndLogs) {
    struct Case {
        const char* status;
        const char* before;
        const char* after;
        const char* error;
        const char* want_after_cell;
        const char* want_log;
    };
    // Each empty text leaves its line out of the log: the first case logs two lines, the second
    // three and the last all four.
    const Case cases[] = {
        {"checked", "median 0.10 / p90 0.20 / max 0.30 in", "", "", "",
         "alpha: checked\n    before: median 0.10 / p90 0.20 / max 0.30 in"},
        {"rebuilt, 3DO 10 -> 12 KB", "median 1.00 / p90 2.00 / max 3.00 in",
         "median 0.01 / p90 0.02 / max 0.03 in", "", "median 0.01 / p90 0.02 / max 0.03 in",
         "alpha: rebuilt, 3DO 10 -> 12 KB\n    before: median 1.00 / p90 2.00 / max 3.00 in\n"
         "    after:  median 0.01 / p90 0.02 / max 0.03 in"},
        // A failure's error goes to the row's Status tip and the log; "After" keeps the figures only.
        {"FAILED", "", "", "error: bad magic", "", "alpha: FAILED\n    error: bad magic"},
        {"FAILED", "median 1.00 / p90 2.00 / max 3.00 in", "median 0.01 / p90 0.02 / max 0.03 in",
         "error: can't write x", "median 0.01 / p90 0.02 / max 0.03 in",
         "alpha: FAILED\n    before: median 1.00 / p90 2.00 / max 3.00 in\n"
         "    after:  median 0.01 / p90 0.02 / max 0.03 in\n    error: can't write x"},
    };
    // One progress object runs through all the cases, so the position must climb 1, 2, 3, 4, with
    // failed tracks counted like the others.
    RunProgress progress{4, 0};
    int n = 0;
    for (const Case& c : cases) {
        ProgressEvent done = event_of(EventKind::TrackDone);
        // The row stays at 2 while the position climbs: the row comes from the event and the
        // position from the count, so tracks may finish in any order.
        done.index = 2;
        done.result.status = c.status;
        done.result.before = c.before;
        done.result.after = c.after;
        done.result.error = c.error;
        DisplayUpdate u = display_update(done, progress, "alpha");
        EXPECT_EQ(u.row, 2);
        EXPECT_EQ(u.status_cell, c.status);
        EXPECT_EQ(u.before_cell, c.before);
        EXPECT_EQ(u.after_cell, c.want_after_cell);
        EXPECT_EQ(u.error, c.error);
        EXPECT_EQ(u.log, c.want_log);
        EXPECT_EQ(u.progress_pos, ++n);
        EXPECT_EQ(progress.finished, n);
    }
}

TEST(EventDisplay, RunEndings) {
    RunProgress progress{2, 2};
    ProgressEvent summary = event_of(EventKind::RunSummary);
    summary.text = "2 track(s): 2 checked, 0 failed";
    DisplayUpdate ok = display_update(summary, progress, "");
    // The newline in front becomes an empty line in the log, setting the summary apart from the
    // tracks above it.
    EXPECT_EQ(ok.log, "\n2 track(s): 2 checked, 0 failed");
    EXPECT_EQ(ok.status_text, "Done");
    summary.failed = 3;
    EXPECT_EQ(display_update(summary, progress, "").status_text, "Done - 3 failed");

    // After a Stop: the undone tracks, whatever failed; a Stop that came too late to spare any
    // track ends like any run.
    struct StopCase {
        RunProgress progress;
        int failed;
        const char* want;
    };
    // The third member marks a Stop. In the first case 300 tracks less 132 finished leaves 168 not
    // done. With 4 and 1 finished, the 3 undone are named and the failure is not; with 4 of 4
    // finished, failures are named again.
    const StopCase stops[] = {
        {{168 + 132, 132, true}, 0, "Stopped - 168 not done"},
        {{4, 1, true}, 1, "Stopped - 3 not done"},
        {{4, 4, true}, 0, "Done"},
        {{4, 4, true}, 2, "Done - 2 failed"},
        {{4, 0, true}, 0, "Stopped - 4 not done"},
    };
    for (const StopCase& c : stops) {
        // display_update changes the progress it is given, and the table is const, so each case
        // works on a copy.
        RunProgress p = c.progress;
        summary.failed = c.failed;
        EXPECT_EQ(display_update(summary, p, "").status_text, c.want);
    }

    ProgressEvent error = event_of(EventKind::RunError);
    error.text = "input not found: C:\\nowhere";
    DisplayUpdate e = display_update(error, progress, "");
    EXPECT_EQ(e.log, "ERROR: input not found: C:\\nowhere");
    EXPECT_EQ(e.status_text, "Error");
    EXPECT_EQ(e.error_box, "input not found: C:\\nowhere");
    // An error does not close the run by itself; RunEnded is an event of its own, and that is what
    // sets run_ended.
    EXPECT_FALSE(e.run_ended);

    ProgressEvent line = event_of(EventKind::LogLine);
    line.text = "3 track(s) found";
    EXPECT_EQ(display_update(line, progress, "").log, "3 track(s) found");

    DisplayUpdate end = display_update(event_of(EventKind::RunEnded), progress, "");
    EXPECT_TRUE(end.run_ended);
    EXPECT_FALSE(end.log);
    // The ending event leaves the status line alone, so the "Done", "Stopped" or "Error" set
    // before it stays readable.
    EXPECT_FALSE(end.status_text);
}

TEST(Log, LinesEndInCarriageReturnLineFeed) {
    // Every line feed gains a carriage return, as the Windows edit control expects, and one more
    // pair closes the entry. That is why "b\n" ends in two pairs: its own and the closing one.
    const std::pair<const char*, const char*> cases[] = {
        {"", "\r\n"},
        {"one", "one\r\n"},
        {"\nsummary", "\r\nsummary\r\n"},
        {"a: FAILED\n    error: x", "a: FAILED\r\n    error: x\r\n"},
        {"a\n\nb\n", "a\r\n\r\nb\r\n\r\n"},
    };
    for (auto [text, want] : cases) EXPECT_EQ(log_append_text(text), want);
}

TEST(Log, EachRunOpensWithASeparatorNamingTimeAndInput) {
    // The single digits show the padding to two places: 9, 5, 7 and 3 become 09 05:07:03.
    LocalTime t{2026, 12, 9, 5, 7, 3};
    EXPECT_EQ(run_separator(t, "C:\\Games\\TRACKS", true),
              "---- 2026-12-09 05:07:03  C:\\Games\\TRACKS ----");
    // After an earlier run an empty line sets it apart.
    EXPECT_EQ(log_append_text(run_separator({2027, 1, 31, 23, 59, 59}, "x.dat", false)),
              "\r\n---- 2027-01-31 23:59:59  x.dat ----\r\n");
}

// Appending a slice's entries at once leaves the text that appending them one by one leaves.
TEST(Log, ABatchEndsAsAppendingEachEntryWould) {
    const std::size_t sizes[][6] = {
        {10, 20, 30, 0, 0, 0},                             // far below the limit
        {150000, 150000, 150000, 10, 10, 10},              // the batch itself crosses the limit
        {99999, 100001, 2, 300000, 1, 1},                  // a drop that reaches into the batch
        {250000, 250000, 250000, 250000, 250000, 250000},  // entries larger than a drop
    };
    // 399999 and 400001 lie on either side of the limit. From the first, an entry of 10 is added
    // untrimmed to make 400009 and the next entry brings the drop; from the second, the drop comes
    // before the first entry.
    for (std::size_t start :
         {std::size_t(0), std::size_t(399999), std::size_t(400001), std::size_t(123456)}) {
        for (const auto& entry_sizes : sizes) {
            std::wstring one_by_one(start, L'o');
            // Capitals in a repeating alphabet fill the old text and each entry has its own small
            // letter, so a cut in the wrong place or entries out of order change the result.
            for (std::size_t i = 0; i < one_by_one.size(); ++i)
                one_by_one[i] = static_cast<wchar_t>(L'A' + i % 26);
            std::wstring log = one_by_one;
            LogBatch batch = start_log_batch(log.size());
            wchar_t letter = L'a';
            for (std::size_t n : entry_sizes) {
                std::wstring entry(n, letter++);
                // This is the reference: trim first, then append. The text may therefore end above
                // the limit by up to the length of its last entry.
                one_by_one.erase(0, log_chars_to_drop(one_by_one.size()));
                one_by_one += entry;
                add_to_log_batch(batch, entry);
            }
            // The drop counts characters of the text already shown, so it cannot exceed that text;
            // the rest comes off the pending entries. From an empty log, three entries of 150000
            // make 450000, and the 100000 dropped before the fourth all come out of the batch.
            ASSERT_LE(batch.drop, log.size());
            log.erase(0, batch.drop);
            EXPECT_EQ(log.size(), batch.kept);
            log += batch.pending;
            // Compared inside EXPECT_TRUE so that a failure does not print two texts of several
            // hundred thousand characters.
            EXPECT_TRUE(log == one_by_one) << "start " << start << ", first entry " << entry_sizes[0];
        }
    }
}

TEST(Log, TrimsOnlyBeyondTheLimit) {
    EXPECT_EQ(log_chars_to_drop(0), 0u);
    EXPECT_EQ(log_chars_to_drop(400000), 0u);
    // The cut is a fixed 100000 and not just the excess: 400001 falls to 300001, leaving room for
    // many entries before the next one. A text of 2000000 loses no more than that at a time.
    EXPECT_EQ(log_chars_to_drop(400001), 100000u);
    EXPECT_EQ(log_chars_to_drop(2000000), 100000u);
}

}  // namespace
}  // namespace lapsmith
