#include <gtest/gtest.h>

#include <string>

#include "error_text.h"
#include "surface/trk.h"
#include "tools/support/builders.h"

namespace lapsmith {
namespace {

using support::build_trk;
using support::TrkLayout;
using testing::error_text;

/// n lines, s straight sections of length 1000, every field distinct so misplaced reads show.
TRK sample_trk(std::int32_t n, std::int32_t s) {
    TRK t;
    t.length = 1000 * s;
    t.line_count = n;
    t.section_count = s;
    for (std::int32_t i = 0; i < n; ++i) t.lines.push_back(-5000 + 1000 * i);
    for (std::int32_t k = 0; k < n * s; ++k)
        t.line_records.push_back({k + 1, k + 2, k + 3, k + 4, k + 5, k + 6, k + 7, k + 8});
    for (std::int32_t k = 0; k < s; ++k) {
        t.sections.push_back({k % 2 ? 2 : 1, 1000 * k, 1000, 77 * k, 1 << 30, k, 3 * k, -k, n * k});
        t.starts.push_back(1000 * k);
    }
    return t;
}

void expect_same(const TRK& a, const TRK& b) {
    EXPECT_EQ(a.length, b.length);
    EXPECT_EQ(a.line_count, b.line_count);
    EXPECT_EQ(a.section_count, b.section_count);
    EXPECT_EQ(a.lines, b.lines);
    ASSERT_EQ(a.line_records.size(), b.line_records.size());
    for (std::size_t i = 0; i < a.line_records.size(); ++i) {
        const TrkLine &x = a.line_records[i], &y = b.line_records[i];
        EXPECT_TRUE(x.c3 == y.c3 && x.c2 == y.c2 && x.c1 == y.c1 && x.c0 == y.c0 && x.aux0 == y.aux0 &&
                    x.aux1 == y.aux1 && x.px == y.px && x.py == y.py)
            << "line record " << i;
    }
    ASSERT_EQ(a.sections.size(), b.sections.size());
    for (std::size_t i = 0; i < a.sections.size(); ++i) {
        const TrkSection &x = a.sections[i], &y = b.sections[i];
        EXPECT_TRUE(x.kind == y.kind && x.start == y.start && x.length == y.length && x.heading == y.heading &&
                    x.ax == y.ax && x.ay == y.ay && x.bx == y.bx && x.by == y.by && x.first_line == y.first_line)
            << "section " << i;
    }
    EXPECT_EQ(a.starts, b.starts);
}

TEST(ParseTrk, RoundTrip) {
    for (const std::int32_t n : {1, 3, 10}) {
        const TRK t = sample_trk(n, 4);
        expect_same(parse_trk(build_trk(t)), t);
        TrkLayout gapped;
        gapped.gap = 12;
        expect_same(parse_trk(build_trk(t, gapped)), t);
    }
}

}  // namespace
}  // namespace lapsmith
