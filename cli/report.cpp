/*
 * Turns the record of a run into the JSON report and the exit status. Small helpers each turn one
 * optional part of a track's result into JSON, with null where that part is absent, and the report
 * joins them into one entry per track name, in the order of the names. The report and the exit
 * status use the same tests for failed tracks and for a stopped run, so they agree on both. The
 * ordered JSON type keeps the keys in the order they are assigned, so moving a line here moves its
 * key in the output.
 */
#include "cli/report.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "files/bytes.h"
#include "files/text.h"
#include "report/overview.h"

namespace lapsmith::cli {

namespace {

nlohmann::ordered_json stats_json(const std::optional<DeviationStats>& stats) {
    if (!stats) return nullptr;
    nlohmann::ordered_json json;
    json["median"] = stats->median;
    json["p90"] = stats->p90;
    json["max"] = stats->max;
    return json;
}

// Null means that there is no road summary; a summary without stretches gives an empty array, so a
// reader can tell the two apart.
nlohmann::ordered_json stretches_json(const std::optional<RoadSummary>& road) {
    if (!road) return nullptr;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Stretch& st : road->stretches) {
        nlohmann::ordered_json json;
        // Both pairs of positions come from the same from_s and to_s, so feet and metres describe
        // one stretch and have to change together.
        json["from_ft"] = units_to_feet(st.from_s);
        json["to_ft"] = units_to_feet(st.to_s);
        json["from_m"] = units_to_metres(st.from_s);
        json["to_m"] = units_to_metres(st.to_s);
        json["sign"] = lean_name(st.lean);
        json["worst"] = st.worst;
        json["p90"] = st.p90;
        json["within_tol"] = st.within_tol;
        json["polygons"] = st.polygons;
        json["excess"] = st.excess;
        list.push_back(std::move(json));
    }
    return list;
}

nlohmann::ordered_json within_json(const std::optional<RoadSummary>& road) {
    if (!road) return nullptr;
    return road->within_tol;
}

// What settling did to a track, or null when the run did not settle it.
nlohmann::ordered_json settle_json(const std::optional<SettleSummary>& settle, double reach) {
    if (!settle) return nullptr;
    nlohmann::ordered_json json;
    // Comes from the caller, which passes the request's reach, and not from the settle summary.
    json["reach_in"] = reach;
    json["moved_vertices"] = settle->moved_vertices;
    json["moved_records"] = settle->moved_records;
    json["road_vertices"] = settle->road_vertices;
    json["attached_vertices"] = settle->attached_vertices;
    json["held_junctions"] = settle->held_junctions;
    json["max_up_in"] = settle->max_up_in;
    json["max_down_in"] = settle->max_down_in;
    json["beyond_reach"] = settle->beyond_reach;
    return json;
}

// How a measurement chose its levels, or null for a track without crossings.
nlohmann::ordered_json levels_json(const std::optional<LevelCounts>& levels) {
    if (!levels) return nullptr;
    nlohmann::ordered_json json;
    json["crossings"] = levels->crossings;
    json["resolved"] = levels->resolved;
    json["changed"] = levels->changed;
    json["ambiguous"] = levels->ambiguous;
    return json;
}

// Gives null instead of the number, so that a setting the mode ignores is not read as one that had
// an effect.
nlohmann::ordered_json number_or_null(bool used, double number) {
    if (!used) return nullptr;
    return number;
}

// A moment as UTC in ISO 8601 to the second, "2027-01-05T02:31:20Z"; empty for none.
std::string utc_time_text(const std::optional<std::chrono::system_clock::time_point>& moment) {
    if (!moment) return {};
    const std::tm utc = report::calendar_time(std::chrono::system_clock::to_time_t(*moment), true);
    // std::tm counts years from 1900 and months from 0, so tm_year 127 and tm_mon 0 print as
    // 2027-01.
    return format_message("%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                          utc.tm_hour, utc.tm_min, utc.tm_sec);
}

// The settings as numbers and switches; a number that the mode does not use is null.
nlohmann::ordered_json settings_json(const RunSettings& settings) {
    // Decides which numbers apply: a check reports its tolerance but null for skip and reach, a
    // restore reports null for all three, and a rebuild reports the reach only when it also
    // settles.
    const bool rebuilding = settings.mode == mode::copy || settings.mode == mode::in_place;
    nlohmann::ordered_json json;
    json["mode"] = report::mode_name(settings.mode);
    json["tolerance_in"] = number_or_null(settings.mode != mode::restore, settings.tol);
    json["skip_in"] = number_or_null(rebuilding, settings.skip);
    json["jobs"] = settings.jobs;
    json["reach_in"] = number_or_null(rebuilding && settings.settle, settings.reach);
    nlohmann::ordered_json switches;
    switches["force"] = settings.force;
    switches["asphalt_only"] = settings.asphalt_only;
    switches["walls"] = settings.walls;
    switches["settle"] = settings.settle;
    switches["dry_run"] = settings.dry_run;
    switches["from_orig"] = settings.from_orig;
    json["switches"] = std::move(switches);
    return json;
}

}  // namespace

// A slot without a result is a track that has not finished and does not count as failed.
int failed_tracks(const RunRecord& record) {
    return static_cast<int>(
        std::count_if(record.results.begin(), record.results.end(),
                      [](const auto& result) { return result && result->outcome == TrackOutcome::failed; }));
}

// A stop request alone is not enough: if every slot holds a result by the end, the stop came too
// late to cut anything short and the run counts as complete.
bool stopped(const RunRecord& record) {
    return record.stop_requested && std::any_of(record.results.begin(), record.results.end(),
                                                [](const auto& result) { return !result; });
}

// Mode, input, output and dry run come from the request; version, times and settings come from the
// record's stamp. For a track without a result, texts are empty, status and outcome say that it is
// waiting, and measurements are null, so a run that ended early still lists every name.
nlohmann::ordered_json json_report(const RunRequest& request, const RunRecord& record) {
    nlohmann::ordered_json report;
    report["version"] = record.stamp.version;
    report["started"] = utc_time_text(record.stamp.started);
    report["ended"] = utc_time_text(record.stamp.ended);
    report["settings"] = settings_json(record.stamp.settings);
    report["mode"] = report::mode_name(request.mode);
    report["input"] = report::narrow_to_utf8(request.input);
    // Only a copy has an output of its own; the other modes report an empty text, whatever the
    // request holds.
    report["output"] = request.mode == mode::copy ? report::narrow_to_utf8(request.output) : std::string();
    report["summary"] = report::narrow_to_utf8(record.summary);
    report["failed"] = failed_tracks(record);
    report["stopped"] = stopped(record);
    report["run_error"] = report::narrow_to_utf8(record.run_error);
    nlohmann::ordered_json tracks = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < record.names.size(); ++i) {
        // The results may be shorter than the names, and a name past their end is treated as a
        // track without a result. The two arms differ in type, so this makes a temporary copy,
        // which the reference keeps alive for this turn of the loop.
        const std::optional<JobResult>& result = i < record.results.size() ? record.results[i] : std::nullopt;
        nlohmann::ordered_json track;
        track["name"] = report::narrow_to_utf8(record.names[i]);
        track["path"] = result ? report::utf8_path(result->path) : std::string();
        track["status"] = result ? report::narrow_to_utf8(result->status) : std::string("waiting");
        track["outcome"] = outcome_name(result ? result->outcome : TrackOutcome::waiting);
        track["before"] = result ? report::narrow_to_utf8(result->before) : std::string();
        track["after"] = result ? report::narrow_to_utf8(result->after) : std::string();
        track["error"] = result ? report::narrow_to_utf8(result->error) : std::string();
        track["before_stats"] = result ? stats_json(result->before_stats) : nullptr;
        track["after_stats"] = result ? stats_json(result->after_stats) : nullptr;
        nlohmann::ordered_json notes = nlohmann::ordered_json::array();
        if (result)
            for (const std::string& note : result->notes) notes.push_back(report::narrow_to_utf8(note));
        // An array even without a result, so a reader can loop over the notes without testing for
        // null.
        track["notes"] = std::move(notes);
        track["within_tol"] = result ? within_json(result->before_road) : nullptr;
        track["stretches"] = result ? stretches_json(result->before_road) : nullptr;
        track["levels"] = result ? levels_json(result->levels) : nullptr;
        // These keys exist only for the rebuilding modes. In a check or a restore they are missing
        // altogether, whereas in a rebuild they are present and null when there is nothing to
        // report.
        if (request.mode == mode::copy || request.mode == mode::in_place) {
            track["after_within_tol"] = result ? within_json(result->after_road) : nullptr;
            track["after_stretches"] = result ? stretches_json(result->after_road) : nullptr;
            track["settle"] = result ? settle_json(result->settle, request.options.reach) : nullptr;
            track["after_levels"] = result ? levels_json(result->after_levels) : nullptr;
        }
        tracks.push_back(std::move(track));
    }
    report["tracks"] = std::move(tracks);
    report["dry_run"] = request.options.dry_run;
    return report;
}

// The order of the tests sets the precedence: a run error outranks a stop, and a stop outranks
// failed tracks. A run stopped with one track failed and others still waiting returns 130, not 1.
int exit_status(const RunRecord& record) {
    if (!record.run_error.empty()) return 2;
    if (stopped(record)) return 130;
    return failed_tracks(record) > 0 ? 1 : 0;
}

}  // namespace lapsmith::cli
