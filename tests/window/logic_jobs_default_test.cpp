/*
 * Ties the default jobs text to the machine's thread count, falling back to one job when that
 * count is unknown, and checks that a stored value replaces the default.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "window/settings.h"

namespace lapsmith {
namespace {

TEST(JobsDefault, AsManyJobsAsHardwareThreadsAndOneWhenUnknown) {
    const std::pair<unsigned, const char*> cases[] = {{0, "1"}, {1, "1"}, {4, "4"}, {15, "15"}, {128, "128"}};
    for (const auto& [threads, jobs] : cases) EXPECT_EQ(jobs_for_threads(threads), jobs) << threads;
    EXPECT_EQ(Settings{}.jobs, jobs_for_threads(std::thread::hardware_concurrency()));
}

TEST(JobsDefault, AStoredValueWinsOverTheDefault) {
    const std::map<std::string, std::string> stored = {{"jobs", "3"}};
    // Plays the settings store: a key absent from the map gets its fallback back, so jobs is the
    // one setting stored here.
    Settings s = load_settings([&](const char* key, const char* fallback) {
        auto it = stored.find(key);
        return it == stored.end() ? std::string(fallback) : it->second;
    });
    EXPECT_EQ(s.jobs, "3");
    // Absent, the default stands in.
    EXPECT_EQ(load_settings([](const char*, const char* fallback) { return std::string(fallback); }).jobs,
              jobs_for_threads(std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace lapsmith
