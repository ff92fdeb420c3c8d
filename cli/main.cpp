// lapsmith-cli: checks and rebuilds Apexa tracks from a console. This file only reads the command
// line; the run is the library's and the console's part of it is console_run.cpp.

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "cli/arguments.h"
#include "cli/console_run.h"

namespace {

using namespace lapsmith;

// The one switch for the rebuild branch: while the library's rebuild only refuses, `rebuild` says so
// before it copies or touches anything.
constexpr bool kRebuildAvailable = false;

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

int refuse(const CLI::App& app, const CLI::Error& error) {
    app.exit(error);
    return kBadArguments;
}

struct Texts {
    std::string tol = "0.25";
    std::string skip = "1.0";
    std::string jobs = default_jobs();
    std::string out;
    bool in_place = false;
};

/// Adds what both commands take; returns the --json option.
CLI::Option* add_common(CLI::App& command, cli::ConsoleRun& run, Texts& texts) {
    command.add_option("INPUT", run.request.input, "a TRACKS folder, one track folder, or a track .DAT archive")
        ->required();
    command.add_option("--jobs", texts.jobs, "tracks worked on in parallel (default: the hardware threads, " +
                                                 texts.jobs + ")");
    CLI::Option* json = command.add_option("--json", run.json_path, "also write a report as JSON to FILE (- for standard output; "
                                                "the log then goes to standard error)")
        ->type_name("FILE");
    command.footer(kExitStatuses);
    return json;
}

}  // namespace

int main(int argc, char** argv) {
    cli::ConsoleRun run;
    Texts texts;

    CLI::App app{"Checks how far the asphalt of Apexa tracks lies from the surface their track definitions "
                 "describe, and rebuilds their models to match.",
                 "lapsmith-cli"};
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("lapsmith-cli ") + LAPSMITH_VERSION);
    app.require_subcommand(1);
    app.footer(kExitStatuses);

    CLI::App* check = app.add_subcommand("check", "measure every track; change nothing");
    CLI::Option* check_json = add_common(*check, run, texts);

    CLI::App* rebuild = app.add_subcommand("rebuild", "rebuild the tracks that do not match, into a copy or in place");
    CLI::Option* rebuild_json = add_common(*rebuild, run, texts);
    CLI::Option* out = rebuild->add_option("--out", texts.out,
                                           "write a rebuilt copy: a new folder for a folder input, a file (or an "
                                           "existing folder) for an archive");
    out->type_name("OUTPUT");
    CLI::Option* in_place =
        rebuild->add_flag("--in-place", texts.in_place, "rebuild in place, keeping each replaced file as *.orig");
    out->excludes(in_place);
    rebuild->add_option("--tol", texts.tol, "rebuild tolerance in inches, greater than 0 (default 0.25)")
        ->type_name("IN");
    rebuild->add_option("--skip", texts.skip, "leave alone tracks whose p90 is below this, in inches (default 1.0)")
        ->type_name("IN");
    rebuild->add_flag("--force", run.request.options.force, "rebuild even tracks that already match");
    rebuild->add_flag("--asphalt-only", run.request.options.asphalt_only, "rebuild only the asphalt");
    bool no_walls = false;
    rebuild->add_flag("--no-walls", no_walls, "don't split or shift the walls");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : kBadArguments;
    }

    std::optional<std::int32_t> jobs = cli::parse_jobs(texts.jobs);
    if (!jobs) return refuse(app, CLI::ValidationError("--jobs", "\"" + texts.jobs + "\" is not a number of at least 1"));
    run.request.jobs = *jobs;
    if (run.json_path.empty() && check_json->count() + rebuild_json->count() > 0)
        return refuse(app, CLI::ValidationError("--json", "needs a file name, or - for standard output"));

    if (check->parsed()) {
        run.request.mode = 2;
    } else {
        std::optional<double> tol = cli::parse_number(texts.tol);
        if (!tol || !(*tol > 0))
            return refuse(app, CLI::ValidationError("--tol", "\"" + texts.tol + "\" is not a number greater than 0"));
        std::optional<double> skip = cli::parse_number(texts.skip);
        if (!skip || !std::isfinite(*skip))
            return refuse(app, CLI::ValidationError("--skip", "\"" + texts.skip + "\" is not a finite number"));
        if (out->count() == 0 && !texts.in_place)
            return refuse(app, CLI::RequiredError("rebuild needs --out OUTPUT or --in-place"));
        run.request.mode = texts.in_place ? 1 : 0;
        run.request.output = texts.out;
        run.request.options.tol = *tol;
        run.request.options.skip_below = *skip;
        run.request.options.walls = !no_walls;
        if (!kRebuildAvailable) {
            std::fputs("ERROR: rebuilding is not available in this build\n", stderr);
            return kBadArguments;
        }
    }
    return cli::run_console(run);
}
