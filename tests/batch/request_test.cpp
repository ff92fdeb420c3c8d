#include "batch/request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace lapsmith {
namespace {

// The reach is read like the tolerance, but only a run that settles is refused for it: a window whose
// box is unchecked (or a console without --settle) holds whatever text and settles nothing.
TEST(RunRequestTexts, TheReachIsANumberFrom1To72WhenTheRunSettles) {
    struct Case {
        std::string reach;
        bool settle;
        int mode;
        bool numbers_off_unless_rebuilding;
        std::optional<double> taken;  // nothing: refused for the reach
    };
    const std::vector<Case> cases = {
        {"12", true, mode::copy, false, 12.0},
        {"1", true, mode::copy, false, 1.0},
        {"72", true, mode::in_place, false, 72.0},
        {" 30", true, mode::copy, false, 30.0},
        {"2.4e1", true, mode::copy, false, 24.0},
        {"0.999", true, mode::copy, false, std::nullopt},
        {"72.001", true, mode::copy, false, std::nullopt},
        {"-12", true, mode::copy, false, std::nullopt},
        {"", true, mode::copy, false, std::nullopt},
        {"12 ", true, mode::copy, false, std::nullopt},
        {"12,5", true, mode::copy, false, std::nullopt},
        {"inf", true, mode::copy, false, std::nullopt},
        {"nan", true, mode::copy, false, std::nullopt},
        {"1e999", true, mode::copy, false, std::nullopt},
        // Not settling: the text is not looked at and the usual reach stands.
        {"x", false, mode::copy, false, 12.0},
        {"100", false, mode::in_place, false, 12.0},
        {"30", false, mode::copy, false, 12.0},
        // The window greys its rebuild switches out when checking: the default stands in for them.
        {"x", true, mode::check, true, 12.0},
        {"30", true, mode::check, true, 30.0},
        {"x", true, mode::check, false, std::nullopt},
        // ... and when restoring, which rebuilds nothing.
        {"x", true, mode::restore, true, 12.0},
        {"x", true, mode::restore, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.reach + "] settle " + std::to_string(c.settle) + " mode " +
                     std::to_string(c.mode));
        RequestTexts typed;
        typed.input = "TRACKS";
        typed.output = "COPY";
        typed.mode = c.mode;
        typed.reach = c.reach;
        typed.switches.settle = c.settle;
        typed.numbers_off_unless_rebuilding = c.numbers_off_unless_rebuilding;
        const RequestOutcome outcome = request_from_texts(typed);
        if (!c.taken) {
            EXPECT_FALSE(outcome.request.has_value());
            EXPECT_EQ(outcome.refused, Refused::reach);
            continue;
        }
        ASSERT_TRUE(outcome.request.has_value());
        EXPECT_EQ(outcome.refused, Refused::nothing);
        EXPECT_EQ(outcome.request->options.reach, *c.taken);
        EXPECT_EQ(outcome.request->options.settle, c.settle);
    }
}

}  // namespace
}  // namespace lapsmith
