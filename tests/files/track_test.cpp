#include "files/track.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "files/dat.h"
#include "files/o3d.h"
#include "files/text.h"
#include "surface/trk.h"
#include "tests/support/error_text.h"
#include "tests/support/temp_folder.h"
#include "tools/support/builders.h"

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using support::build_dat_bytes;
using support::DatMember;
using testing::error_text;
using testing::TempFolder;

void put_file(const fs::path& path, const Bytes& bytes) {
    // Binary mode keeps Windows from expanding byte 10 to 13 10, which would change the sizes. The
    // stream closes on return, so a load that follows sees the whole file.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

DatMember member(std::uint16_t tag, std::string name, Bytes data) {
    return DatMember{tag, std::move(name), std::move(data), {}, {}};
}

TEST(LoadTrackFolder, FindsTheFilesWhateverTheirCase) {
    TempFolder dir;
    put_file(dir / "Oval.trk", Bytes{1, 2});
    put_file(dir / "OVAL.3DO", Bytes{3, 4, 5});
    put_file(dir / "readme.txt", Bytes{6});
    fs::create_directory(dir / "x.trk");  // a folder, whatever its name, is not a track file

    Track track = load_track(dir.path());
    // The name is the .trk's stem in lower case, and the model is then matched against it without
    // regard to case: Oval.trk gives oval, which accepts OVAL.3DO.
    EXPECT_EQ(track.name, "oval");
    EXPECT_EQ(track.trk_bytes, (Bytes{1, 2}));
    EXPECT_EQ(track.model_bytes, (Bytes{3, 4, 5}));
    EXPECT_EQ(track.model_path, dir / "OVAL.3DO");
    EXPECT_EQ(track.replaced_path, track.model_path);

    // The callback holds its own copy of the path and replaces the model as spelled on disk.
    Track moved = std::move(track);
    // Resetting the moved-from track drops whatever it still held, so a callback that leaned on
    // the original object would show here.
    track = Track{};
    moved.write_3do(Bytes{9, 9, 9, 9});
    EXPECT_EQ(read_whole_file(dir / "OVAL.3DO"), (Bytes{9, 9, 9, 9}));
    EXPECT_EQ(read_whole_file(dir / "Oval.trk"), (Bytes{1, 2}));
}

TEST(LoadTrackFolder, Failures) {
    struct Case {
        const char* what;
        std::vector<const char*> files;
        std::string message;  // the folder's path follows
    };
    // The model must match the whole name: a different stem fails, and so does indy.3do.orig,
    // which merely begins with the wanted name. The message gives the wanted name in lower case
    // even when the .trk is Indy.TRK.
    const Case cases[] = {
        {"two .trk", {"a.trk", "b.trk", "a.3do"}, "need exactly one .trk in "},
        {"no .trk", {"a.3do", "notes.txt"}, "need exactly one .trk in "},
        {"empty folder", {}, "need exactly one .trk in "},
        {"model named otherwise", {"oval.trk", "track.3do"}, "no oval.3do in "},
        {"model name with the .trk's case", {"Indy.TRK", "indy.3do.orig"}, "no indy.3do in "},
    };
    for (const Case& c : cases) {
        // A new folder for each case, since files left from the case before would change the .trk
        // count.
        TempFolder dir;
        for (const char* name : c.files) put_file(dir / name, Bytes{1});
        EXPECT_EQ(error_text([&] { load_track(dir.path()); }), c.message + narrow(dir.path())) << c.what;
    }
}

TEST(LoadTrackFolder, ModelFoundAcrossCase) {
    TempFolder dir;
    put_file(dir / "Indy.TRK", Bytes{1});
    put_file(dir / "INDY.3do", Bytes{2});
    const Track track = load_track(dir.path());
    EXPECT_EQ(track.name, "indy");
    // The path keeps the spelling on disk; a path put together from the lower-case name would not
    // open on a case-sensitive file system.
    EXPECT_EQ(track.model_path.filename(), fs::path("INDY.3do"));
}

Bytes model_header(std::uint32_t body, std::uint32_t table_a = 0) {
    Bytes header;
    for (const std::uint32_t word : {body, 0u, table_a, 0u, 0u})
        append_u32(header, word);  // body, root, A, B, C
    return header;
}

constexpr std::uintmax_t kThreeGigabytes = std::uintmax_t{3} << 30;

// A model larger than its header declares, or one whose header declares more than a model may hold,
// is refused before it is read: a sparse file of gigabytes gives its message at once. A huge file
// whose head is no plain header is refused by that head, with the parser's own message. A small
// model that is no plain 3DO, or is shorter than declared, is loaded as it is for the parser to judge.
TEST(LoadTrackFolder, ModelLargerThanItsHeaderIsRefusedUnread) {
    const auto allowed = static_cast<std::uint32_t>(kLargest3doSize);
    const std::string too_much = "3DO header declares %lld bytes, more than the 536870912 allowed";
    const auto declares = [&](long long size) { return format_message(too_much.c_str(), size); };
    Bytes tagged = model_header(0);
    tagged[0] = '3', tagged[1] = 'D', tagged[2] = 'O', tagged[3] = '3';
    struct Case {
        const char* what;
        Bytes head;
        std::uintmax_t size;
        std::string message;
    };
    const Case cases[] = {
        {"a gigabyte for an empty body", model_header(0), std::uintmax_t{1} << 30, "3DO body size mismatch"},
        {"one byte more than declared", model_header(0), 21, "3DO body size mismatch"},
        {"exactly as declared", model_header(0), 20, "(no error)"},
        {"shorter than declared", model_header(100), 20, "(no error)"},
        {"no plain header", Bytes{'3', 'D', 'O', '3'}, std::uintmax_t{1} << 20, "(no error)"},
        {"declares as much as allowed", model_header(allowed - 20), 20, "(no error)"},
        {"declares a byte more than allowed", model_header(allowed - 19), 20, declares(536870913)},
        {"tables declaring too much", model_header(0, 1u << 26), 20, declares(20 + (std::int64_t{8} << 26))},
        {"2 GB declared and there", model_header(0x7FFFFFFF), 20 + std::uintmax_t{0x7FFFFFFF},
         declares(20 + 0x7FFFFFFFll)},
        {"3 GB of a tagged model", tagged, kThreeGigabytes,
         "3DO is in the tagged '3OD3' format, not Apexa's plain binary 3DO - not supported"},
        {"3 GB with a negative body size", model_header(0xC0000000u), kThreeGigabytes,
         "3DO body size mismatch"},
        {"3 GB with a negative count", model_header(0, 0xFFFFFFFFu), kThreeGigabytes,
         "not an Apexa 3DO (bad header)"},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        put_file(dir / "oval.trk", Bytes{1});
        put_file(dir / "oval.3do", c.head);
        fs::resize_file(dir / "oval.3do", c.size);
        EXPECT_EQ(error_text([&] { load_track(dir.path()); }), c.message) << c.what;
    }
}

// The model read from another file, such as its backup, is judged the same way before it is read.
TEST(LoadTrackFolder, ModelFromAnotherFileIsBoundedToo) {
    TempFolder dir;
    put_file(dir / "oval.trk", Bytes{1});
    put_file(dir / "oval.3do", model_header(0));
    put_file(dir / "oval.3do.orig", model_header(0x7FFFFFFF));
    fs::resize_file(dir / "oval.3do.orig", 20 + std::uintmax_t{0x7FFFFFFF});
    EXPECT_EQ(error_text([&] { load_track(dir.path(), dir / "oval.3do.orig"); }),
              "3DO header declares 2147483667 bytes, more than the 536870912 allowed");
    put_file(dir / "oval.3do.orig", model_header(4, 0));
    fs::resize_file(dir / "oval.3do.orig", kThreeGigabytes);
    EXPECT_EQ(error_text([&] { load_track(dir.path(), dir / "oval.3do.orig"); }), "3DO body size mismatch");
}

// One straight section on one line: 68 + 4 + 32 + 48 = 152 bytes, ending with its section area.
Bytes one_section_trk() {
    TRK trk;
    trk.length = 1000;
    trk.line_count = 1;
    trk.section_count = 1;
    trk.lines = {0};
    trk.line_records.resize(1);
    TrkSection section;
    section.kind = 1;
    section.length = 1000;
    section.ax = 1 << 30;
    section.by = 1 << 30;
    trk.sections = {section};
    trk.starts = {0};
    return support::build_trk(trk);
}

// A .trk is read only when its header allows its size: a byte past the end of its section area, or
// gigabytes of sparse file behind a small header, is refused unread. A head that is no TRK header is
// all the parser needs, so only the head is loaded, and the parser refuses it as it would the whole
// file: 3 GB of zeros fail without being read.
TEST(LoadTrackFolder, TrkLargerThanItsHeaderAllowsIsRefusedUnread) {
    const Bytes trk = one_section_trk();
    ASSERT_EQ(trk.size(), 152u);
    Bytes no_lines = trk;
    store_u32_at(no_lines, 12, 0);  // N
    struct Case {
        const char* what;
        Bytes head;
        std::uintmax_t size;
        std::string load_error;
        std::size_t loaded;       // bytes of trk_bytes after a load
        std::string parse_error;  // of those bytes
    };
    const Case cases[] = {
        {"exactly as the header allows", trk, 152, "(no error)", 152, "(no error)"},
        {"shorter than the header allows", trk, 100, "(no error)", 100, "read past end of data at 100"},
        {"one byte more", trk, 153, "TRK larger than its header allows (153 bytes, at most 152)", 0, ""},
        {"3 GB behind a small header", trk, kThreeGigabytes,
         "TRK larger than its header allows (3221225472 bytes, at most 152)", 0, ""},
        {"3 GB of zeros", Bytes{}, kThreeGigabytes, "(no error)", 68, "not an Apexa TRK file"},
        {"3 GB behind a bad header", no_lines, kThreeGigabytes, "(no error)", 68, "bad TRK header"},
        {"a few bytes", Bytes{'K', 'A'}, 2, "(no error)", 2, "not an Apexa TRK file"},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        put_file(dir / "oval.trk", c.head);
        fs::resize_file(dir / "oval.trk", c.size);
        put_file(dir / "oval.3do", model_header(0));
        Track track;
        EXPECT_EQ(error_text([&] { track = load_track(dir.path()); }), c.load_error) << c.what;
        if (c.load_error != "(no error)") continue;
        EXPECT_EQ(track.trk_bytes.size(), c.loaded) << c.what;
        EXPECT_EQ(error_text([&] { parse_trk(track.trk_bytes); }), c.parse_error) << c.what;
    }
}

// Names outside any code page: a track named in Chinese loads under its name, and a file named so
// beside a track is no obstacle.
TEST(LoadTrackFolder, NamesOutsideAnyCodePage) {
    TempFolder dir;
    const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87";
    put_file(dir / path_from_narrow(chinese + ".trk"), Bytes{1});
    put_file(dir / path_from_narrow(chinese + ".3do"), Bytes{2});
    put_file(dir / path_from_narrow("\xF0\x9F\x8F\x81 " + chinese + ".txt"), Bytes{3});
    const Track track = load_track(dir.path());
    EXPECT_EQ(track.name, chinese);
    EXPECT_EQ(track.trk_bytes, Bytes{1});
    EXPECT_EQ(track.model_bytes, Bytes{2});
}

TEST(LoadTrackArchive, UsesTheFirstModelAndRewritesOnlyIt) {
    TempFolder dir;
    const fs::path archive = dir / "OVAL.DAT";
    // Two members match oval.3do once case is ignored; the earlier one in the directory must win.
    put_file(archive,
             build_dat_bytes({member(10, "OVAL.TRK", Bytes{1, 1}), member(20, "oval.3do", Bytes{2, 2, 2}),
                              member(30, "OVAL.3DO", Bytes{3}), member(40, "readme.txt", Bytes{4, 4})}));
    Track track = load_track(archive);
    EXPECT_EQ(track.name, "oval");
    EXPECT_EQ(track.trk_bytes, (Bytes{1, 1}));
    EXPECT_EQ(track.model_bytes, (Bytes{2, 2, 2}));
    // Inside an archive the model has no file of its own, so model_path stays empty and
    // replaced_path names the archive that a write changes.
    EXPECT_TRUE(track.model_path.empty());
    EXPECT_EQ(track.replaced_path, archive);

    // Seven bytes replace three, so a rewrite that kept old sizes or offsets would damage the
    // members behind the model.
    const Bytes rebuilt{7, 7, 7, 7, 7, 7, 7};
    track.write_3do(rebuilt);
    const auto after = read_dat_directory(read_whole_file(archive));
    // Stops the test here if the count is wrong, because the loop below indexes four entries.
    ASSERT_EQ(after.size(), 4u);
    const char* names[] = {"oval.trk", "oval.3do", "oval.3do", "readme.txt"};
    const std::uint32_t tags[] = {10, 20, 30, 40};
    const Bytes datas[] = {{1, 1}, rebuilt, {3}, {4, 4}};
    for (std::size_t i = 0; i < 4; ++i) {
        // dat_entry_name gives the name in lower case, so both models read oval.3do here; the
        // stored spelling needs the raw name field.
        EXPECT_EQ(dat_entry_name(after[i]), names[i]) << i;
        EXPECT_EQ(after[i].tag, tags[i]) << i;
        EXPECT_EQ(after[i].data, datas[i]) << i;
    }
    // The member names keep their stored spelling.
    EXPECT_EQ(after[2].name[0], 'O');

    // A second call builds on the list that already holds the first rewrite.
    track.write_3do(Bytes{8});
    const auto again = read_dat_directory(read_whole_file(archive));
    EXPECT_EQ(again[1].data, (Bytes{8}));
    EXPECT_EQ(again[3].data, (Bytes{4, 4}));
}

TEST(LoadTrackArchive, Failures) {
    struct Case {
        const char* what;
        Bytes archive;
        std::string message;  // followed by the archive's path where it names one
        // Faults found while decoding the bytes are reported without a path; faults about which
        // members exist end with the archive's path.
        bool with_path;
    };
    const Case cases[] = {
        {"two .trk",
         build_dat_bytes({member(0, "A.TRK", {1}), member(0, "B.trk", {1}), member(0, "a.3do", {1})}),
         "need exactly one .trk in ", true},
        {"no .trk", build_dat_bytes({member(0, "a.3do", {1})}), "need exactly one .trk in ", true},
        {"no model", build_dat_bytes({member(0, "OVAL.TRK", {1}), member(0, "oval.3d", {1})}),
         "no oval.3do in ", true},
        {"damaged directory", Bytes{1}, "read past end of data", false},
        {"cut entry", Bytes{1, 0, 0, 0, 5, 0, 0, 0, 0}, "truncated DAT directory", false},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        const fs::path path = dir / "T.DAT";
        put_file(path, c.archive);
        EXPECT_EQ(error_text([&] { load_track(path); }), c.with_path ? c.message + narrow(path) : c.message)
            << c.what;
    }
}

TEST(LoadTrackArchive, MissingPath) {
    TempFolder dir;
    const fs::path missing = dir / "gone.dat";
    // Nothing was created at this path, so the failure must come from opening it and not from a
    // search for members.
    EXPECT_EQ(error_text([&] { load_track(missing); }), "can't open " + narrow(missing));
}

}  // namespace
}  // namespace lapsmith
