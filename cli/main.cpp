// lapsmith-cli: checks and rebuilds Apexa tracks from a console. This file only reads the command
// line; the run is the library's and the console's part of it is console_run.cpp.

#include <CLI/CLI.hpp>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/console_run.h"
#include "cli/suggest.h"
#include "files/text.h"

namespace {

using namespace lapsmith;

// The same 2 that exit_status gives for a run error, so only the text on standard error tells the
// two apart.
constexpr int kBadArguments = 2;

constexpr const char* kExitStatuses =
    "Exit status:\n"
    "  0    every track done, none failed\n"
    "  1    at least one track FAILED\n"
    "  2    the run failed, a report could not be written, or the arguments were refused\n"
    "       (\"lapsmith-cli: error: ...\" on standard error)\n"
    "  130  stopped by Ctrl-C before every track was done\n"
    "\n"
    "Ctrl-C lets the tracks in progress finish and starts no new one; a second Ctrl-C quits at once.";

// hardware_concurrency returns 0 when it cannot tell, and --jobs takes nothing below 1, hence the
// fallback. The result is text because it goes through the same parsing as a typed number.
std::string default_jobs() {
    unsigned threads = std::thread::hardware_concurrency();
    return std::to_string(threads > 0 ? threads : 1);
}

// One line that says what is wrong, then where to read what the command line takes.
int refuse(const std::string& message) {
    cli::print_error(message + "\nRun with --help for more information.");
    return kBadArguments;
}

// CLI11's own complaints in the console's words: its sentences start in capitals, where the console's
// messages start as a clause after "error: ".
std::string as_clause(std::string message) {
    if (message.size() > 1 && std::isupper(static_cast<unsigned char>(message[0])) &&
        std::islower(static_cast<unsigned char>(message[1])))
        message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
    return message;
}

// The words the console does not take, in the order typed (CLI11's own message lists them reversed).
std::optional<std::string> unexpected_words(const CLI::App& app) {
    const std::vector<std::string> words = app.remaining(true);
    if (words.empty()) return std::nullopt;
    std::string message = words.size() == 1 ? "the following argument was not expected:"
                                            : "the following arguments were not expected:";
    for (const std::string& word : words) message += " " + word;
    return message;
}

// The numbers as typed; they are checked only once the command is known.
struct Texts {
    std::string tol = kDefaultTol;
    std::string skip = kDefaultSkip;
    std::string jobs = default_jobs();
    std::string reach = kDefaultReach;
    bool reach_typed = false;  // --reach was given, whatever its value
    std::string out;
    std::string report;
    std::string csv;
    bool in_place = false;
    bool no_walls = false;
};

/// Adds what every command takes; returns the --json option.
CLI::Option* add_common(CLI::App& command, cli::ConsoleRun& run, Texts& texts) {
    command
        .add_option("INPUT", run.request.input, "a TRACKS folder, one track folder, or a track .DAT archive")
        ->required()
        ->type_name("PATH");
    command
        .add_option("-j,--jobs", texts.jobs,
                    "threads the run works with: tracks in parallel, and spare ones helping the tracks still "
                    "running (default: the hardware threads, " +
                        texts.jobs + ")")
        ->type_name("N");
    CLI::Option* json =
        command.add_option("--json", run.json_path,
                           "also write a report as JSON to FILE (- for standard output; the log "
                           "then goes to standard error)");
    json->type_name("FILE");
    command.add_flag("-q,--quiet", run.quiet, "log only the tracks that failed and the summary");
    command.footer(kExitStatuses);
    // Words it does not take are gathered, to be named in the order typed.
    command.allow_extras();
    return json;
}

/// What check and rebuild take for the report of where the road is off.
void add_report_options(CLI::App& command, cli::ConsoleRun& run) {
    command
        .add_option("--report", run.report_dir,
                    "also write an HTML report into DIR: index.html and a page per track with maps of "
                    "where the road is off")
        ->type_name("DIR");
    command.add_option("--csv", run.csv_path, "also write the worst stretches of every track to FILE as CSV")
        ->type_name("FILE");
    command.add_flag("-v,--verbose", run.verbose, "add a line per track with its worst stretch");
}

void add_dry_run(CLI::App& command, cli::ConsoleRun& run) {
    command.add_flag("-n,--dry-run", run.request.options.dry_run,
                     "do everything up to writing, then write, copy and back up nothing");
}

void add_rebuild_options(CLI::App& rebuild, cli::ConsoleRun& run, Texts& texts) {
    CLI::Option* out =
        rebuild.add_option("-o,--out", texts.out,
                           "write a rebuilt copy: a new folder for a folder input, a new file (or an "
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
    rebuild.add_flag("--settle", run.request.options.settle,
                     "first put road modelled up to --reach off onto the surface; walls, kerbs and decals "
                     "on it move with it");
    rebuild
        .add_option("--reach", texts.reach,
                    "with --settle: how far off road may lie and still be settled, in inches, from 1 to 72 "
                    "(default 12)")
        ->type_name("IN");
    add_dry_run(rebuild, run);
    rebuild.add_flag("--from-orig", run.request.options.from_orig,
                     "in place: rebuild from NAME.orig where there is one, not from an earlier rebuild");
}

// "--tol: ..." for a number that is not what the option takes; a decimal comma is named as such.
std::string bad_number(const char* option, const std::string& text, const char* wanted) {
    // The comma hint comes first. When with_decimal_point offers nothing, "abc" for --tol gives:
    // --tol: "abc" is not a number greater than 0.
    if (std::optional<std::string> fixed = with_decimal_point(text))
        return std::string(option) + ": use a decimal point: " + *fixed;
    return std::string(option) + ": \"" + text + "\" is not " + wanted;
}

// The reach has one message for every number it does not take, but a decimal comma is named as such.
std::string bad_reach(const std::string& text) {
    if (std::optional<std::string> fixed = with_decimal_point(text))
        return "--reach: use a decimal point: " + *fixed;
    return "--reach must be a number from 1 to 72 (inches)";
}

enum class Command { check, rebuild, restore };

// How the messages the console shares with the window name the controls: as its options.
ControlNames console_names() {
    ControlNames names;
    names.in_place = "--in-place";
    names.check_only = "check";
    names.skip = "--skip";
    names.force = "--force";
    return names;
}

/// Completes the request by the rules both front ends share, then the console's own; returns what is
/// wrong, or nothing.
std::optional<std::string> complete_request(const Texts& texts, Command command, cli::ConsoleRun& run) {
    RequestTexts typed;
    typed.input = run.request.input;
    typed.output = texts.out;
    typed.mode = command == Command::check     ? mode::check
                 : command == Command::restore ? mode::restore
                 : texts.out.empty()           ? mode::in_place
                                               : mode::copy;
    typed.tol = texts.tol;
    typed.skip = texts.skip;
    typed.jobs = texts.jobs;
    typed.reach = texts.reach;
    typed.switches = run.request.options;
    typed.switches.walls = !texts.no_walls;
    const RequestOutcome outcome = request_from_texts(typed);
    switch (outcome.refused) {
        case Refused::jobs:
            return bad_number("--jobs", texts.jobs, "a number of at least 1");
        case Refused::tol:
            return bad_number("--tol", texts.tol, "a number greater than 0");
        case Refused::skip:
            return bad_number("--skip", texts.skip, "a finite number");
        case Refused::reach:
            return bad_reach(texts.reach);
        case Refused::nothing:
            break;
    }
    if (command == Command::rebuild) {
        // A dry run without either writes nowhere anyway; it reads the input as an in-place run would.
        if (texts.out.empty() && !texts.in_place && !typed.switches.dry_run)
            return "rebuild needs --out OUTPUT or --in-place";
        if (typed.switches.from_orig && !texts.in_place) return "--from-orig needs --in-place";
        if (texts.reach_typed && !typed.switches.settle) return "--reach needs --settle";
    }
    run.request = *outcome.request;
    return std::nullopt;
}

// CLI11 stores long names without their dashes; they are put back so that the names compare
// directly with the arguments as typed.
std::vector<std::string> long_names(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options())
        for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    return names;
}

// CLI11 names a word it does not know but offers nothing near it: the likeliest slips, a misspelt
// command or long option, get the nearest valid one.
std::optional<std::string> misspelling(int argc, char** argv, const CLI::App& app) {
    // With an option in first place, such as --help or --version, there is no command word to
    // examine, and the parser deals with the line.
    if (argc < 2 || argv[1][0] == '-') return std::nullopt;
    const std::string word = argv[1];
    const CLI::App* command = nullptr;
    std::vector<std::string> commands;
    // The empty filter lists the subcommands whether parsed or not. The overload without a filter
    // gives only parsed ones, and nothing has been parsed yet.
    for (const CLI::App* sub : app.get_subcommands({})) {
        commands.push_back(sub->get_name());
        if (sub->get_name() == word) command = sub;
    }
    // "chekc" is one swap away from "check" and gets the hint; a word near no command returns
    // nothing and is left to the parser's own message.
    if (!command) {
        if (std::optional<std::string> near = cli::nearest(word, commands))
            return "unknown command '" + word + "': did you mean '" + *near + "'?";
        return std::nullopt;
    }
    // Only this command's options count, so one that belongs to another command is treated as
    // unknown here.
    const std::vector<std::string> options = long_names(*command);
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // After a bare "--" the parser takes the rest as positional, so a later word with dashes
        // is no option.
        if (arg == "--") break;
        if (!arg.starts_with("--")) continue;
        // "--tol=0.5" is looked up as "--tol"; without an equals sign find gives npos and substr
        // keeps the whole argument.
        const std::string name = arg.substr(0, arg.find('='));
        if (std::find(options.begin(), options.end(), name) != options.end()) continue;
        // The dashes count towards the length that nearest weighs: "--tl" has four characters, so
        // one missing letter is less than half and "--tol" is offered. Without a near name the
        // scan goes on to the next argument.
        if (std::optional<std::string> near = cli::nearest(name, options))
            return "unknown option '" + name + "': did you mean '" + *near + "'?";
    }
    return std::nullopt;
}

// A report destination is checked before the run, so that a whole run is not lost to a typo in it.
std::optional<std::string> bad_destination(const char* option, const std::string& file) {
    // For --json this means standard output, which has no folder to look at.
    if (file == "-") return std::nullopt;
    const std::filesystem::path path = path_from_narrow(file);
    // With an error code these calls report failure instead of throwing; a path that cannot be
    // examined then counts as not being a folder.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return std::string(option) + ": " + file + " is a folder";
    // A bare name such as "out.csv" has an empty parent path, which would fail the test below;
    // made absolute, its parent is the working directory.
    const std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
    if (!std::filesystem::is_directory(folder, ec))
        return std::string(option) + ": " + file + "'s folder " + narrow(folder) + " does not exist";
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
    add_report_options(*check, run);
    check
        ->add_option("--tol", texts.tol,
                     "tolerance in inches, greater than 0, for the stretches and the share within it "
                     "(default 0.25)")
        ->type_name("IN");
    CLI::App* rebuild =
        app.add_subcommand("rebuild", "rebuild the tracks that do not match, into a copy or in place");
    CLI::Option* rebuild_json = add_common(*rebuild, run, texts);
    add_rebuild_options(*rebuild, run, texts);
    add_report_options(*rebuild, run);
    CLI::App* restore =
        app.add_subcommand("restore", "give every track rebuilt in place its original back from NAME.orig");
    CLI::Option* restore_json = add_common(*restore, run, texts);
    add_dry_run(*restore, run);

    if (std::optional<std::string> slip = misspelling(argc, argv, app)) return refuse(*slip);
    app.allow_extras();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help and the version are printed as CLI11 prints them; every complaint in the console's style.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(error);
        return refuse(as_clause(error.what()));
    }
    if (std::optional<std::string> extra = unexpected_words(app)) return refuse(*extra);
    if (!check->parsed() && !rebuild->parsed() && !restore->parsed())
        return refuse("choose a command: check, rebuild or restore");
    if (run.json_path.empty() && check_json->count() + rebuild_json->count() + restore_json->count() > 0)
        return refuse("--json: needs a file name, or - for standard output");
    if (!run.json_path.empty())
        if (std::optional<std::string> wrong = bad_destination("--json", run.json_path))
            return refuse(*wrong);
    if (run.report_dir.empty() && check->count("--report") + rebuild->count("--report") > 0)
        return refuse("--report: needs a folder name");
    if (run.csv_path.empty() && check->count("--csv") + rebuild->count("--csv") > 0)
        return refuse("--csv: needs a file name");
    if (!run.csv_path.empty())
        if (std::optional<std::string> wrong = bad_destination("--csv", run.csv_path)) return refuse(*wrong);
    texts.reach_typed = rebuild->count("--reach") > 0;
    const Command command = check->parsed()     ? Command::check
                            : restore->parsed() ? Command::restore
                                                : Command::rebuild;
    if (std::optional<std::string> wrong = complete_request(texts, command, run)) return refuse(*wrong);
    run.request.options.names = console_names();
    return cli::run_console(run);
}
