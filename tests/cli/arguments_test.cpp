// Refused command lines: each is turned away with a clear message and exit status 2 before anything
// runs, so the input is untouched and no output is created.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/text.h"
#include "tests/cli/process.h"
#include "tests/support/temp_folder.h"

namespace lapsmith::testing {
namespace {

// Every refusal is compared with the whole of standard error, so this lead and the hint below have
// to match the program's output to the byte.
const std::string kLead = "lapsmith-cli: error: ";
// Starts with a line break because the messages in the table carry none. Only command lines
// refused for their arguments end with this hint; mistakes found by the run itself end after a
// plain line break.
const std::string kHint = "\nRun with --help for more information.\n";

// One refused command line and the message expected for it, without the lead and the hint, which
// the test adds around it.
struct Refusal {
    std::vector<std::string> args;  // "IN" and "OUT" stand for the scratch input and output
    std::string message;            // the first line of standard error
};

// The table of refusals is built before the scratch folder exists, so its rows hold placeholders
// that are swapped for real paths here. Only an argument that is exactly IN or OUT is replaced: a
// row with "--out=OUT" would reach the program as typed.
std::vector<std::string> expand(const std::vector<std::string>& args, const TempFolder& scratch) {
    std::vector<std::string> expanded;
    for (const std::string& arg : args) {
        if (arg == "IN")
            expanded.push_back(narrow(scratch / "TRACKS"));
        else if (arg == "OUT")
            expanded.push_back(narrow(scratch / "COPY"));
        else
            expanded.push_back(arg);
    }
    return expanded;
}

// Each row starts the program afresh and checks four things: the exit status, an empty standard
// output, the exact text on standard error and an unchanged scratch folder.
TEST(CliArguments, BadCommandLinesAreRefusedBeforeAnythingRuns) {
    // Several rows pin which message wins when more than one could apply. "--reach=100" without
    // --settle is told about --settle, not about the range. An empty --out counts as no output at
    // all. A single decimal comma, "0,25", gets the corrected figure 0.25, while "0,2,5" has no
    // such reading and gets the ordinary message. Options typed in their short form are named by
    // the long one, so -o is reported as --out.
    const std::vector<Refusal> refusals = {
        {{}, "choose a command: check, rebuild or restore"},
        {{"verify"}, "the following argument was not expected: verify"},
        {{"check"}, "INPUT is required"},
        {{"check", "IN", "extra"}, "the following argument was not expected: extra"},
        // In the order typed, which CLI11's own message reverses.
        {{"check", "IN", "one", "two", "-x"}, "the following arguments were not expected: one two -x"},
        {{"rebuild", "IN", "-o", "OUT", "--in-place"}, "--out excludes --in-place"},
        {{"rebuild", "IN", "-n", "-o"}, "--out: 1 required OUTPUT missing"},
        {{"check", "IN", "--force"}, "the following argument was not expected: --force"},
        {{"check", "IN", "--jobs"}, "--jobs: 1 required N missing"},
        {{"check", "IN", "--json", ""}, "--json: needs a file name, or - for standard output"},
        {{"check", "IN", "--jobs", "0"}, "--jobs: \"0\" is not a number of at least 1"},
        {{"check", "IN", "--jobs", "0.99"}, "--jobs: \"0.99\" is not a number of at least 1"},
        {{"check", "IN", "--jobs", "-3"}, "--jobs: \"-3\" is not a number of at least 1"},
        {{"check", "IN", "--jobs", ""}, "--jobs: \"\" is not a number of at least 1"},
        {{"check", "IN", "--jobs", "2x"}, "--jobs: \"2x\" is not a number of at least 1"},
        {{"check", "IN", "--jobs", "nan"}, "--jobs: \"nan\" is not a number of at least 1"},
        {{"rebuild", "IN"}, "rebuild needs --out OUTPUT or --in-place"},
        {{"rebuild", "IN", "--out", ""}, "rebuild needs --out OUTPUT or --in-place"},
        {{"rebuild", "IN", "--out", "OUT", "--in-place"}, "--out excludes --in-place"},
        {{"rebuild", "IN", "--out", "OUT", "--tol", "0"}, "--tol: \"0\" is not a number greater than 0"},
        {{"rebuild", "IN", "--in-place", "--tol", "-1"}, "--tol: \"-1\" is not a number greater than 0"},
        {{"rebuild", "IN", "--in-place", "--tol", "0.25x"},
         "--tol: \"0.25x\" is not a number greater than 0"},
        {{"rebuild", "IN", "--in-place", "--tol", ""}, "--tol: \"\" is not a number greater than 0"},
        {{"rebuild", "IN", "--in-place", "--tol", "nan"}, "--tol: \"nan\" is not a number greater than 0"},
        {{"rebuild", "IN", "--in-place", "--skip", ""}, "--skip: \"\" is not a finite number"},
        {{"rebuild", "IN", "--in-place", "--skip", "1.0 "}, "--skip: \"1.0 \" is not a finite number"},
        {{"rebuild", "IN", "--in-place", "--skip", "inf"}, "--skip: \"inf\" is not a finite number"},
        {{"rebuild", "IN", "--in-place", "--skip", "-nan"}, "--skip: \"-nan\" is not a finite number"},
        {{"rebuild", "IN", "--in-place", "--skip", "1e999"}, "--skip: \"1e999\" is not a finite number"},
        {{"rebuild", "IN", "--in-place", "--jobs", "0"}, "--jobs: \"0\" is not a number of at least 1"},
        // The likeliest slips get the nearest valid word, and a decimal comma is named as such.
        {{"chek", "IN"}, "unknown command 'chek': did you mean 'check'?"},
        {{"rebiuld", "IN", "--in-place"}, "unknown command 'rebiuld': did you mean 'rebuild'?"},
        {{"rebuild", "IN", "--in-place", "--forse"}, "unknown option '--forse': did you mean '--force'?"},
        {{"check", "IN", "--jsn=x.json"}, "unknown option '--jsn': did you mean '--json'?"},
        {{"restore", "IN", "--dryrun"}, "unknown option '--dryrun': did you mean '--dry-run'?"},
        {{"rebuild", "IN", "--in-place", "--tol", "0,25"}, "--tol: use a decimal point: 0.25"},
        {{"rebuild", "IN", "--in-place", "--skip", "1,5"}, "--skip: use a decimal point: 1.5"},
        {{"rebuild", "IN", "--in-place", "--tol", "0,2,5"},
         "--tol: \"0,2,5\" is not a number greater than 0"},
        {{"rebuild", "IN", "--out", "OUT", "--from-orig"}, "--from-orig needs --in-place"},
        // Settling: a reach is only taken with --settle, and only from 1 to 72 inches.
        {{"rebuild", "IN", "--in-place", "--reach", "24"}, "--reach needs --settle"},
        {{"rebuild", "IN", "--out", "OUT", "--reach=100"}, "--reach needs --settle"},
        {{"rebuild", "IN", "--in-place", "--settle", "--reach", "0.99"},
         "--reach must be a number from 1 to 72 (inches)"},
        {{"rebuild", "IN", "--in-place", "--settle", "--reach", "72.5"},
         "--reach must be a number from 1 to 72 (inches)"},
        {{"rebuild", "IN", "--in-place", "--settle", "--reach", "-12"},
         "--reach must be a number from 1 to 72 (inches)"},
        {{"rebuild", "IN", "--in-place", "--settle", "--reach", ""},
         "--reach must be a number from 1 to 72 (inches)"},
        {{"rebuild", "IN", "--in-place", "--settle", "--reach", "12in"},
         "--reach must be a number from 1 to 72 (inches)"},
        {{"rebuild", "IN", "--in-place", "--settle", "--reach", "12 "},
         "--reach must be a number from 1 to 72 (inches)"},
        {{"rebuild", "IN", "--in-place", "--settle", "--reach", "nan"},
         "--reach must be a number from 1 to 72 (inches)"},
        {{"rebuild", "IN", "--in-place", "--settle", "--reach", "inf"},
         "--reach must be a number from 1 to 72 (inches)"},
        {{"rebuild", "IN", "--in-place", "--settle", "--reach", "12,5"},
         "--reach: use a decimal point: 12.5"},
        {{"rebuild", "IN", "--in-place", "--settle", "--reach"}, "--reach: 1 required IN missing"},
        {{"check", "IN", "--settle"}, "the following argument was not expected: --settle"},
        {{"restore", "IN", "--settle"}, "the following argument was not expected: --settle"},
        {{"rebuild", "IN", "--in-place", "--setle"}, "unknown option '--setle': did you mean '--settle'?"},
        {{"restore"}, "INPUT is required"},
    };
    // One folder serves all the rows, which works because no refused command may change it.
    TempFolder scratch;
    // A track that would show up on standard output (and fail) if anything ran.
    put_file(scratch / "TRACKS" / "oval" / "oval.trk", {0x4B, 0x41});
    put_file(scratch / "TRACKS" / "oval" / "oval.3do", {0, 0, 0, 0});
    // Taken of the whole scratch folder and not just of TRACKS, so that a COPY folder created by
    // mistake would show up as a difference too.
    const auto before = snapshot(scratch.path());
    for (const Refusal& refusal : refusals) {
        std::vector<std::string> args = expand(refusal.args, scratch);
        // Built from the arguments before expansion, so the trace shows IN and OUT instead of a
        // temporary path. The brackets make an empty argument visible as [] and a trailing blank
        // as [1.0 ].
        std::string shown;
        for (const std::string& arg : refusal.args) shown += " [" + arg + "]";
        SCOPED_TRACE("lapsmith-cli" + shown);
        Finished run = run_program(cli_program(), args);
        // These are EXPECT checks, so a row that fails does not keep the remaining rows from
        // running.
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, kLead + refusal.message + kHint);
        // Compared after every row, so the first row to report a difference is the one that caused
        // it. The snapshot is not renewed, so the rows after it would report the same difference.
        EXPECT_EQ(snapshot(scratch.path()), before);
    }
}

// Mistakes that only the run can see end it at once with exit status 2, naming what is wrong.
TEST(CliArguments, MistakenInputsAndOutputsAreNamed) {
    TempFolder scratch;
    put_file(scratch / "TRACKS" / "oval" / "oval.trk", {0x4B, 0x41});
    put_file(scratch / "TRACKS" / "oval" / "oval.3do", {0, 0, 0, 0});
    // An existing file that is neither part of a track nor an archive, for the row that passes a
    // plain file to check.
    put_file(scratch / "notes.txt", {'h', 'i'});
    // The messages quote the paths as they were given, so the arguments and the expected texts are
    // built from the same strings.
    const std::string trk = narrow(scratch / "TRACKS" / "oval" / "oval.trk");
    const std::string model = narrow(scratch / "TRACKS" / "oval" / "oval.3do");
    const std::string notes = narrow(scratch / "notes.txt");
    // The folder "missing" is never created: the row that uses this path expects the complaint to
    // be about the parent folder, not about COPY.
    const std::string out = narrow(scratch / "missing" / "COPY");
    // Unlike a Refusal, this holds real paths, since the scratch folder already exists when the
    // rows are built; nothing needs expanding.
    struct Mistake {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Mistake> mistakes = {
        {{"check", trk}, trk + " is a .trk file: give its track folder or the TRACKS folder above it"},
        {{"rebuild", model, "--in-place"},
         model + " is a .3do file: give its track folder or the TRACKS folder above it"},
        {{"check", notes},
         notes + " is not a track archive: give a track folder, the TRACKS folder above it, or a track .DAT"},
        {{"rebuild", narrow(scratch / "TRACKS"), "--out", out},
         out + "'s folder " + narrow(scratch / "missing") + " does not exist"},
        // A message the window shares names the console's option here.
        {{"rebuild", narrow(scratch / "TRACKS"), "--out", narrow(scratch / "TRACKS")},
         "the output is the same as the input - use --in-place"},
    };
    const auto before = snapshot(scratch.path());
    for (const Mistake& m : mistakes) {
        // Needs at least two arguments in every row: the command and its input.
        SCOPED_TRACE(m.args[0] + " " + m.args[1]);
        Finished run = run_program(cli_program(), m.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // No hint about --help here: the command line was well formed, and only what it points at
        // is wrong.
        EXPECT_EQ(run.err, "lapsmith-cli: error: " + m.err + "\n");
    }
    // Checked once after all the rows, so a difference here does not tell which of them made it.
    EXPECT_EQ(snapshot(scratch.path()), before);
}

// The only track in the input cannot be checked, so a run that gets going ends with status 1,
// while a refused count would end with 2. That difference, with an empty standard error, shows
// that the count was accepted. How many workers then run is not tested.
TEST(CliArguments, JobCountsAreTakenLikeTheWindowTakesThem) {
    TempFolder scratch;
    put_file(scratch / "TRACKS" / "oval" / "oval.trk", {0x4B, 0x41});
    put_file(scratch / "TRACKS" / "oval" / "oval.3do", {0, 0, 0, 0});
    // Truncated toward zero, leading blanks skipped, and counts beyond any pool still mean "enough".
    for (const std::string jobs : {"1", "2.9", " 3", "1e12", "inf"}) {
        SCOPED_TRACE("--jobs [" + jobs + "]");
        Finished run = run_program(cli_program(), {"check", narrow(scratch / "TRACKS"), "--jobs", jobs});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "");
        // The line breaks on both sides make the summary match as a whole line, not as part of a
        // longer one.
        EXPECT_NE(run.out.find("\n1 track(s): 0 checked, 1 failed\n"), std::string::npos) << run.out;
    }
}

// Both ends of the range are included: 1 and 72 pass here, while 0.99 and 72.5 are among the
// refusals above. A leading blank is accepted, though "12 " with a trailing one is refused, and
// 2.4e1 is read as 24.
TEST(CliArguments, ReachesFrom1To72AreTakenLikeTheTolerance) {
    TempFolder scratch;
    put_file(scratch / "TRACKS" / "oval" / "oval.trk", {0x4B, 0x41});
    put_file(scratch / "TRACKS" / "oval" / "oval.3do", {0, 0, 0, 0});
    for (const std::string reach : {"1", "72", " 30", "2.4e1", "72.0"}) {
        SCOPED_TRACE("--reach [" + reach + "]");
        // --dry-run stands in for --out or --in-place, one of which a rebuild otherwise has to be
        // given.
        Finished run = run_program(cli_program(), {"rebuild", narrow(scratch / "TRACKS"), "--dry-run",
                                                   "--settle", "--reach", reach});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "");
        // Has no closing line break, unlike the search in the test of job counts, because the
        // summary of a dry run goes on after the counts.
        EXPECT_NE(run.out.find("\n1 track(s): 0 would be rebuilt, 0 left alone, 1 failed"), std::string::npos)
            << run.out;
    }
}

// Help for check and rebuild succeeds without an INPUT, which the same commands otherwise insist
// on, so a request for help has to be handled before the required arguments are.
TEST(CliArguments, HelpAndVersionSucceedAndHelpNamesTheExitStatuses) {
    Finished version = run_program(cli_program(), {"--version"});
    EXPECT_EQ(version.status, 0);
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // the prefix. The version that follows is left open and need not be updated here.
    EXPECT_EQ(version.out.rfind("lapsmith-cli ", 0), 0u) << version.out;
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"}, {"check", "--help"}, {"rebuild", "--help"}}) {
        Finished help = run_program(cli_program(), args);
        SCOPED_TRACE(args.front());
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find("Exit status:"), std::string::npos) << help.out;
        // The two blanks after 130 are part of the match, so a change to the column layout of the
        // help text fails here.
        EXPECT_NE(help.out.find("130  stopped by Ctrl-C"), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");
    }
}

}  // namespace
}  // namespace lapsmith::testing
