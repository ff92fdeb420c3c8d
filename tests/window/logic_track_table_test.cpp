/*
 * Covers the logic behind the track table without opening a window. Display updates change a
 * vector of rows, and sorting, cell text, tips and the search for a failed entry in the log all
 * work from such rows or from plain strings. Columns count from 0 as name, status, before and
 * after; the error is a fifth field that shows up through the status tip and the status line. The
 * last test walks the control table to check its access keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "window/controls.h"
#include "window/track_table.h"

namespace lapsmith {
namespace {

TEST(TrackRows, FollowTheUpdatesTheListGets) {
    std::vector<TrackRow> rows = {{"old", "checked", "x", "", ""}};
    DisplayUpdate list;
    // A new list replaces the rows already there, so "old" must vanish rather than stay above "a"
    // and "b".
    list.add_rows = std::vector<std::string>{"a", "b"};
    apply_update(rows, list);
    EXPECT_EQ(rows, (std::vector<TrackRow>{{"a", "waiting", "", "", ""}, {"b", "waiting", "", "", ""}}));

    DisplayUpdate done;
    done.row = 1;
    done.status_cell = "FAILED";
    done.before_cell = "";
    done.after_cell = "";
    done.error = "bad magic";
    apply_update(rows, done);
    EXPECT_EQ(rows[1], (TrackRow{"b", "FAILED", "", "", "bad magic"}));
    EXPECT_TRUE(row_failed(rows[1]));
    EXPECT_FALSE(row_failed(rows[0]));

    DisplayUpdate stray;  // a row the list does not have changes nothing
    stray.row = 7;
    stray.status_cell = "checked";
    apply_update(rows, stray);
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(cell_text(rows[1], 0), "b");
    EXPECT_EQ(cell_text(rows[1], 3), "");
    EXPECT_EQ(failed_row_status(rows[1]), "b: bad magic");
}

TEST(TrackRows, P90IsReadOnlyFromAWholeFiguresText) {
    EXPECT_EQ(p90_of("median 0.10 / p90 0.25 / max 3.00 in"), 0.25);
    EXPECT_EQ(p90_of("median 1.00 / p90 12.50 / max 40.00 in"), 12.5);
    // Partial or overlong text must give no value at all. A NaN let through would compare false
    // both ways and break the ordering that std::sort relies on.
    for (const char* text : {"", "bad magic", "median 0.10 / p90 0.25 / max 3.00 in and more",
                             "median 0.10 / p90 nan / max 3.00 in", "median 0.10 / p90 0.25"})
        EXPECT_EQ(p90_of(text), std::nullopt) << text;
}

std::vector<int> sorted(const std::vector<TrackRow>& rows, SortOrder order) {
    std::vector<int> index(rows.size());
    std::iota(index.begin(), index.end(), 0);
    // Only indexes are sorted; the rows keep their run order. std::sort is not stable, so
    // row_before itself has to settle ties by run position for the expected orders to hold.
    std::sort(index.begin(), index.end(), [&](int a, int b) { return row_before(rows, a, b, order); });
    return index;
}

TEST(TrackRows, SortByEachColumnBothWays) {
    // The failed row has its message in the after column, where it yields no p90 and so counts as
    // having no figures.
    const std::vector<TrackRow> rows = {
        {"delta", "checked", "median 0.10 / p90 2.00 / max 3.00 in", ""},
        {"Alpha", "FAILED", "", "bad magic"},
        {"charlie", "checked", "median 0.10 / p90 0.50 / max 3.00 in",
         "median 0.01 / p90 0.02 / max 0.03 in"},
        {"bravo", "waiting", "median 0.10 / p90 10.00 / max 30.00 in", ""},
        {"echo", "checked", "median 0.10 / p90 0.50 / max 3.00 in", ""},
    };
    struct Case {
        SortOrder order;
        std::vector<int> want;
    };
    // In column 2 the p90 values are 2.00, none, 0.50, 10.00 and 0.50. Upwards that gives 2, 4, 0,
    // 3, 1, and downwards 3, 0, 2, 4, 1: the tied rows 2 and 4 do not swap, and 10.00 sorts as a
    // number, not as text before 2.00.
    const Case cases[] = {
        {{-1, false}, {0, 1, 2, 3, 4}},  // the run's order
        {{0, false}, {1, 3, 2, 0, 4}},   // names without regard to case
        {{0, true}, {4, 0, 2, 3, 1}},
        {{1, false}, {0, 2, 4, 1, 3}},  // "checked" < "FAILED" < "waiting"; ties in run order
        {{1, true}, {3, 1, 0, 2, 4}},
        {{2, false}, {2, 4, 0, 3, 1}},  // by p90; no figures last
        {{2, true}, {3, 0, 2, 4, 1}},   // ... in either direction
        {{3, false}, {2, 0, 1, 3, 4}},  // only one figure: the rest keep the run's order
    };
    for (const Case& c : cases)
        EXPECT_EQ(sorted(rows, c.order), c.want) << c.order.column << (c.order.descending ? " down" : " up");
}

TEST(TrackRows, HeaderClicksTurnTheDirection) {
    SortOrder order;
    order = next_sort(order, 2);
    EXPECT_EQ(order, (SortOrder{2, false}));
    order = next_sort(order, 2);
    EXPECT_EQ(order, (SortOrder{2, true}));
    order = next_sort(order, 0);
    EXPECT_EQ(order, (SortOrder{0, false}));
}

// The arguments after the text are its width, the column width and the padding. 88 + 12 just fits
// in 100, while 89 + 12 does not.
TEST(TrackRows, TipsOnlyForCellsThatDoNotFit) {
    EXPECT_EQ(cell_tip("short", 30, 100, 12), std::nullopt);
    EXPECT_EQ(cell_tip("exactly", 88, 100, 12), std::nullopt);
    EXPECT_EQ(cell_tip("one more", 89, 100, 12), "one more");
    EXPECT_EQ(cell_tip("", 500, 100, 12), std::nullopt);
}

// A failed track's error is always the tip of its Status cell, whether "FAILED" fits or not.
TEST(TrackRows, AFailedRowsErrorIsItsStatusTip) {
    const TrackRow failed{"b", "FAILED", "", "", "error: bad magic"};
    const TrackRow checked{"a_long_name", "checked", "median 0.10 / p90 0.25 / max 3.00 in", "", ""};
    // The text fits easily here, 40 + 12 against 240, yet the error is still shown; the other
    // columns follow the usual width rule.
    EXPECT_EQ(row_tip(failed, 1, 40, 240, 12), "error: bad magic");
    EXPECT_EQ(row_tip(failed, 0, 10, 190, 12), std::nullopt);
    EXPECT_EQ(row_tip(failed, 3, 0, 250, 12), std::nullopt);
    EXPECT_EQ(row_tip(checked, 1, 40, 240, 12), std::nullopt);
    EXPECT_EQ(row_tip(checked, 0, 300, 190, 12), "a_long_name");
    EXPECT_EQ(row_tip(checked, 2, 300, 250, 12), "median 0.10 / p90 0.25 / max 3.00 in");
}

// Two runs in one log: a double-click finds the latest run's entry of the track, whole, and never a
// longer name that ends in the same letters or a line that only mentions it.
TEST(TrackRows, TheFailedEntryIsFoundInTheLog) {
    const std::wstring first = L"---- 2027-01-05 02:00:00  T ----\r\nbeta: FAILED\r\n    error: old\r\n";
    const std::wstring second =
        L"\r\n---- 2027-01-05 03:00:00  T ----\r\nalphabeta: FAILED\r\n    error: x\r\n"
        L"beta: FAILED\r\n    before: median 1.00 / p90 2.00 / max 3.00 in\r\n"
        L"    error: can't write\r\ngamma: checked\r\n    before: median\r\n";
    const std::wstring log = first + second;
    // An entry runs from its name line through its indented lines and leaves out the final line
    // break.
    const std::wstring entry =
        L"beta: FAILED\r\n    before: median 1.00 / p90 2.00 / max 3.00 in\r\n"
        L"    error: can't write";
    const std::optional<TextRange> found = failed_entry_in_log(log, L"beta");
    // Stops the test here if nothing was found, since the next line dereferences the result.
    ASSERT_TRUE(found);
    EXPECT_EQ(log.substr(found->begin, found->end - found->begin), entry);
    // At the log's very start, before a later entry of a longer name ending in the same letters.
    const std::wstring shadowed = L"beta: FAILED\r\n    error: old\r\nalphabeta: FAILED\r\n    error: x\r\n";
    // "beta: FAILED" also occurs inside the alphabeta line, but not at a line start; the real
    // match at offset 0 has no line break before it. Its two lines take 12 + 2 + 14 = 28
    // characters, and the end is exclusive.
    EXPECT_EQ(failed_entry_in_log(shadowed, L"beta"), (TextRange{0, 28}));
    EXPECT_EQ(failed_entry_in_log(shadowed, L"alphabeta"), (TextRange{30, shadowed.size() - 2}));
    EXPECT_EQ(failed_entry_in_log(log, L"gamma"), std::nullopt);  // not failed
    EXPECT_EQ(failed_entry_in_log(log, L"delta"), std::nullopt);
    EXPECT_EQ(failed_entry_in_log(L"", L"beta"), std::nullopt);
}

TEST(AccessKeys, EveryLabelAndButtonHasItsOwn) {
    EXPECT_EQ(access_key("&Start"), 's');
    EXPECT_EQ(access_key("S&kip"), 'k');
    // A doubled ampersand is a literal one, so the key comes from the later single one, in lower
    // case.
    EXPECT_EQ(access_key("Fish && &Chips"), 'c');
    EXPECT_EQ(access_key("Ready"), 0);
    std::string seen;
    for (const ControlSpec& spec : kControls) {
        // The check runs both ways: these kinds must have a key and all other controls must have
        // none.
        bool labelled = spec.kind == ControlKind::PushButton || spec.kind == ControlKind::RadioButton ||
                        spec.kind == ControlKind::CheckBox ||
                        (spec.kind == ControlKind::Label && spec.id == kLabelId);
        char key = access_key(spec.text);
        EXPECT_EQ(key != 0, labelled) << spec.text;
        if (!key) continue;
        // Windows only moves the focus between controls that share a key instead of pressing one,
        // so a repeat would make both less useful.
        EXPECT_EQ(seen.find(key), std::string::npos) << spec.text << " repeats '" << key << "'";
        seen += key;
    }
}

}  // namespace
}  // namespace lapsmith
