/*
 * Runs load_track on real folders and DAT archives built in a temporary folder, then checks the
 * chosen names, bytes and paths, or the exact error text. The write_3do callback of a loaded track
 * is called as well, and the files are read back to see that the model changed and its neighbours
 * did not. Where a test is about which file gets picked, its contents are arbitrary short byte
 * strings.
 */
#include "files/track.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "files/dat.h"
#include "files/text.h"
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

// A model larger than its header declares is refused before it is read: a sparse file of a
// gigabyte whose header declares an empty body gives the parser's message at once. A model that
// is no plain 3DO, or is shorter than declared, is loaded as it is for the parser to judge.
TEST(LoadTrackFolder, ModelLargerThanItsHeaderIsRefusedUnread) {
    // Five 32-bit words make a 20-byte header, and the first is the body's length. A file should
    // thus hold 20 + body bytes: 20 for this header, 120 for the one that declares 100.
    Bytes header;
    for (const std::uint32_t word : {0u, 0u, 0u, 0u, 0u}) append_u32(header, word);  // body, root, A, B, C
    Bytes declares_more = header;
    declares_more[0] = 100;  // a body of 100 bytes, none present
    struct Case {
        const char* what;
        Bytes head;
        std::uintmax_t size;
        std::string message;
    };
    const Case cases[] = {
        {"a gigabyte for an empty body", header, std::uintmax_t{1} << 30, "3DO body size mismatch"},
        {"one byte more than declared", header, 21, "3DO body size mismatch"},
        {"exactly as declared", header, 20, "(no error)"},
        {"shorter than declared", declares_more, 20, "(no error)"},
        {"no plain header", Bytes{'3', 'D', 'O', '3'}, std::uintmax_t{1} << 20, "(no error)"},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        put_file(dir / "oval.trk", Bytes{1});
        put_file(dir / "oval.3do", c.head);
        // Growing a file this way fills it with zero bytes without the test writing them, so size
        // 21 means the header and one surplus byte. For size 20 nothing changes.
        fs::resize_file(dir / "oval.3do", c.size);
        EXPECT_EQ(error_text([&] { load_track(dir.path()); }), c.message) << c.what;
    }
}

TEST(LoadTrackFolder, UnrepresentableNameIsAConversionError) {
#ifndef _WIN32
    GTEST_SKIP() << "outside Windows every name is its own bytes";
#else
    TempFolder dir;
    const fs::path odd = dir / fs::path(std::wstring(L"\x4E2D\x6587.txt"));
    try {
        // A trial conversion: if the code page can express the name, there is no error to provoke
        // and the test is skipped. Otherwise narrow throws, and the empty handler lets the test go
        // on.
        narrow(odd.filename());
        GTEST_SKIP() << "the code page has these letters";
    } catch (const std::range_error&) {
    }
    put_file(dir / "oval.trk", Bytes{1});
    put_file(dir / "oval.3do", Bytes{2});
    put_file(odd, Bytes{3});
    // The odd file is neither track nor model, yet its name alone must make the load fail instead
    // of being passed over.
    EXPECT_THROW(load_track(dir.path()), std::range_error);
#endif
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
