// lapsmith-cli: checks and rebuilds Apexa tracks from a console. This file only reads the command
// line; the run is the library's and the console's part of it is console_run.cpp.

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/arguments.h"
#include "cli/console_run.h"

namespace {

using namespace lapsmith;

// The one switch for the rebuild branch: off in a build whose library cannot rebuild, so that
// `rebuild` says so before it copies or touches anything.
constexpr bool kRebuildAvailable = true;

constexpr int kBadArguments = 2;

constexpr const char* kExitStatuses =
    "Exit status:\n"
    "  0    every track done, none failed\n"
    "  1    at least one track FAILED\n"
    "  2    the run failed (ERROR: on standard error) or the arguments were refused\n"
    "  130  stopped by Ctrl-C before every track was done\n"
    "\n"
    "Ctrl-C lets the tracks in progress finish and starts no new one; a second Ctrl-C quits at once.";

std::string default_jobs() {
    unsigned threads = std::thread::hardware_concurrency();
    return std::to_string(threads > 0 ? threads : 1);
}

// One line that says what is wrong, then the hint that CLI11 gives after its own complaints.
int refuse(const std::string& message) {
    std::fprintf(stderr, "%s\nRun with --help for more information.\n", message.c_str());
    return kBadArguments;
}

// The numbers as typed; they are checked only once the command is known.
struct Texts {
    std::string tol = "0.25";
    std::string skip = "1.0";
    std::string jobs = default_jobs();
    std::string out;
    bool in_place = false;
    bool no_walls = false;
};

/// Adds what both commands take; returns the --json option.
CLI::Option* add_common(CLI::App& command, cli::ConsoleRun& run, Texts& texts) {
    command
        .add_option("INPUT", run.request.input, "a TRACKS folder, one track folder, or a track .DAT archive")
        ->required()
        ->type_name("PATH");
    command
        .add_option("--jobs", texts.jobs,
                    "tracks worked on in parallel (default: the hardware threads, " + texts.jobs + ")")
        ->type_name("N");
    CLI::Option* json =
        command.add_option("--json", run.json_path,
                           "also write a report as JSON to FILE (- for standard output; the log "
                           "then goes to standard error)");
    json->type_name("FILE");
    command.footer(kExitStatuses);
    return json;
}

void add_rebuild_options(CLI::App& rebuild, cli::ConsoleRun& run, Texts& texts) {
    CLI::Option* out =
        rebuild.add_option("--out", texts.out,
                           "write a rebuilt copy: a new folder for a folder input, a file (or an "
                           "existing folder) for an archive");
    out->type_name("OUTPUT");
    out->excludes(rebuild.add_flag("--in-place", texts.in_place,
                                   "rebuild in place, keeping each replaced file as *.orig"));
    rebuild.add_option("--tol", texts.tol, "rebuild tolerance in inches, greater than 0 (default 0.25)")
        ->type_name("IN");
    rebuild
        .add_option("--skip", texts.skip,
                    "leave alone tracks whose p90 is below this, in inches (default 1.0)")
        ->type_name("IN");
    rebuild.add_flag("--force", run.request.options.force, "rebuild even tracks that already match");
    rebuild.add_flag("--asphalt-only", run.request.options.asphalt_only, "rebuild only the asphalt");
    rebuild.add_flag("--no-walls", texts.no_walls, "don't split or shift the walls");
}

/// Checks the numbers the way the window's Start does and completes the request; returns what is
/// wrong, or nothing.
std::optional<std::string> complete_request(const Texts& texts, bool check_only, cli::ConsoleRun& run) {
    std::optional<std::int32_t> jobs = cli::parse_jobs(texts.jobs);
    if (!jobs) return "--jobs: \"" + texts.jobs + "\" is not a number of at least 1";
    run.request.jobs = *jobs;
    if (check_only) {
        run.request.mode = 2;
        return std::nullopt;
    }
    std::optional<double> tol = parse_number(texts.tol);
    if (!tol || !(*tol > 0)) return "--tol: \"" + texts.tol + "\" is not a number greater than 0";
    std::optional<double> skip = parse_number(texts.skip);
    if (!skip || !std::isfinite(*skip)) return "--skip: \"" + texts.skip + "\" is not a finite number";
    if (texts.out.empty() && !texts.in_place) return "rebuild needs --out OUTPUT or --in-place";
    run.request.mode = texts.in_place ? 1 : 0;
    run.request.output = texts.out;
    run.request.options.tol = *tol;
    run.request.options.skip_below = *skip;
    run.request.options.walls = !texts.no_walls;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    cli::ConsoleRun run;
    Texts texts;

    CLI::App app{
        "Checks how far the asphalt of Apexa tracks lies from the surface their track definitions "
        "describe, and rebuilds their models to match.",
        "lapsmith-cli"};
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("lapsmith-cli ") + LAPSMITH_VERSION);
    app.require_subcommand(0, 1);
    app.footer(kExitStatuses);
    CLI::App* check = app.add_subcommand("check", "measure every track; change nothing");
    CLI::Option* check_json = add_common(*check, run, texts);
    CLI::App* rebuild =
        app.add_subcommand("rebuild", "rebuild the tracks that do not match, into a copy or in place");
    CLI::Option* rebuild_json = add_common(*rebuild, run, texts);
    add_rebuild_options(*rebuild, run, texts);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : kBadArguments;
    }
    if (!check->parsed() && !rebuild->parsed()) return refuse("choose a command: check or rebuild");
    if (run.json_path.empty() && check_json->count() + rebuild_json->count() > 0)
        return refuse("--json: needs a file name, or - for standard output");
    if (std::optional<std::string> wrong = complete_request(texts, check->parsed(), run))
        return refuse(*wrong);
    if (run.request.mode != 2 && !kRebuildAvailable) {
        std::fputs("ERROR: rebuilding is not available in this build\n", stderr);
        return kBadArguments;
    }
    return cli::run_console(run);
}
