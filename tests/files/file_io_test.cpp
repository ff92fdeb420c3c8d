/*
 * Checks whole-file reads and writes, the recognition and removal of temporary files, and the text
 * conversions. The file tests set up a state in a TempFolder, make a call and compare its error
 * text, the content read back and often the sorted names in the folder, which would show a
 * leftover temporary file. Starting states mostly come from the local put_file, so they don't
 * depend on the functions being tested. The text tests need no files and compare exact bytes or
 * UTF-16 units. Cases that rest on POSIX behaviour are skipped or compiled out on Windows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "files/bytes.h"
#include "files/text.h"
#include "tests/support/error_text.h"
#include "tests/support/temp_folder.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

namespace lapsmith {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::TempFolder;

// A plain stream write that replaces any old content. The parent folder must exist already, since
// a stream creates none.
void put_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A directory iterator promises no order, so the names are sorted to be compared with a fixed
// list. Subfolders are listed but not entered.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(narrow(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// fs::permissions replaces the whole set of bits by default, so this also takes the write bit from
// the owner.
void make_read_only(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

TEST(WholeFiles, ReadBackWhatWasWritten) {
    TempFolder dir;
    const fs::path path = dir / "model.3do";
    Bytes content(200000);
    // i * 7 alone would repeat every 256 bytes; adding i / 256 makes neighbouring blocks differ.
    // Byte 0 is 0, while byte 256 is 1792 + 1, which is 1 in eight bits, so swapped or repeated
    // blocks show up.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    write_whole_file(path, content);
    EXPECT_EQ(read_whole_file(path), content);
    // Replacing a longer file leaves nothing of its tail.
    write_whole_file(path, Bytes{1, 2, 3});
    EXPECT_EQ(read_whole_file(path), (Bytes{1, 2, 3}));
    write_whole_file(path, Bytes{});
    EXPECT_TRUE(read_whole_file(path).empty());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"model.3do"});
#if defined(__linux__)
    // A size reported wrong (procfs says 0) is only a guess: the read goes on to the end.
    const Bytes status = read_whole_file("/proc/self/status");
    EXPECT_NE(std::string(status.begin(), status.end()).find("Name:"), std::string::npos);
#endif
}

TEST(WholeFiles, ReadFailures) {
    TempFolder dir;
    const fs::path missing = dir / "missing.trk";
    EXPECT_EQ(error_text([&] { read_whole_file(missing); }), "can't open " + narrow(missing));
    const fs::path folder = dir / "folder.trk";
    fs::create_directory(folder);
    // On Linux a folder can be opened for reading and only the read itself fails, yet the message
    // expected is the one for a file that can't be opened.
    EXPECT_EQ(error_text([&] { read_whole_file(folder); }), "can't open " + narrow(folder));
}

// The head comes from one open with the size of the whole file, however much of it there is.
TEST(WholeFiles, HeadAndSize) {
    TempFolder dir;
    const fs::path path = dir / "model.3do";
    put_file(path, Bytes{1, 2, 3, 4, 5});
    struct Case {
        std::size_t count;
        Bytes head;
    };
    // A count of 0 must still report the size, and a count past the end gives the five bytes there
    // are, without padding.
    const Case cases[] = {{0, {}}, {3, {1, 2, 3}}, {5, {1, 2, 3, 4, 5}}, {20, {1, 2, 3, 4, 5}}};
    for (const Case& c : cases) {
        const FileHead head = read_file_head(path, c.count);
        EXPECT_EQ(head.bytes, c.head) << c.count;
        EXPECT_EQ(head.size, 5) << c.count;
    }
    // A file far larger than its head is not read: its size comes from the end of the file.
    const fs::path sparse = dir / "sparse.3do";
    put_file(sparse, Bytes{7, 7});
    // Growing the file to 1 GiB fills it with zeros, so the four-byte head is the two written
    // bytes and two zeros.
    fs::resize_file(sparse, std::uintmax_t{1} << 30);
    const FileHead big = read_file_head(sparse, 4);
    EXPECT_EQ(big.bytes, (Bytes{7, 7, 0, 0}));
    EXPECT_EQ(big.size, std::int64_t{1} << 30);

    const fs::path missing = dir / "missing.3do";
    EXPECT_EQ(error_text([&] { read_file_head(missing, 20); }), "can't open " + narrow(missing));
    const fs::path folder = dir / "folder.3do";
    fs::create_directory(folder);
    EXPECT_EQ(error_text([&] { read_file_head(folder, 20); }), "can't open " + narrow(folder));
}

TEST(WholeFiles, WriteRefusals) {
    TempFolder dir;
    const fs::path in_missing_folder = dir / "nowhere" / "x.3do";
    EXPECT_EQ(error_text([&] { write_whole_file(in_missing_folder, Bytes{1}); }),
              "can't write " + narrow(in_missing_folder));

    // Refused through the permission bits, which a privileged user could otherwise write past.
    const fs::path read_only = dir / "locked.3do";
    put_file(read_only, Bytes{9, 9});
    make_read_only(read_only);
    EXPECT_EQ(error_text([&] { write_whole_file(read_only, Bytes{1}); }), "can't write " + narrow(read_only));
    EXPECT_EQ(read_whole_file(read_only), (Bytes{9, 9}));

    const fs::path folder = dir / "sub";
    fs::create_directory(folder);
    EXPECT_EQ(error_text([&] { write_whole_file(folder, Bytes{1}); }), "can't write " + narrow(folder));
    EXPECT_TRUE(fs::is_directory(folder));

    // The refused writes have created neither the folder "nowhere" nor a temporary file.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"locked.3do", "sub"}));
}

TEST(WholeFiles, ReplacementKeepsThePermissions) {
#ifdef _WIN32
    GTEST_SKIP() << "permission bits beyond read-only are POSIX";
#else
    TempFolder dir;
    const fs::path path = dir / "oval.3do";
    put_file(path, Bytes{1});
    // These bits are 0640, while a new file under the common umask 022 gets 0644. A replacement
    // that didn't carry over the old mode would therefore be noticed there.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    write_whole_file(path, Bytes{2});
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
}

TEST(WholeFiles, WritesThroughALink) {
#ifdef _WIN32
    GTEST_SKIP() << "links need privileges on Windows";
#else
    TempFolder dir;
    fs::create_directory(dir / "real");
    put_file(dir / "real" / "oval.3do", Bytes{1});
    // A relative link target is resolved from the link's own folder, so this reaches real/oval.3do
    // whatever the working directory is.
    fs::create_symlink(fs::path("real") / "oval.3do", dir / "oval.3do");
    write_whole_file(dir / "oval.3do", Bytes{2, 2});
    // A rename onto the link's own path would have turned it into a plain file and left the real
    // one with its old content.
    EXPECT_TRUE(fs::is_symlink(dir / "oval.3do"));
    EXPECT_EQ(read_whole_file(dir / "real" / "oval.3do"), (Bytes{2, 2}));
    EXPECT_EQ(names_in(dir / "real"), std::vector<std::string>{"oval.3do"});
#endif
}

TEST(WholeFiles, FailedWriteKeepsTheOldFile) {
#ifdef _WIN32
    GTEST_SKIP() << "simulated with a POSIX file size limit";
#else
    TempFolder dir;
    const fs::path path = dir / "oval.3do";
    const Bytes old{5, 4, 3, 2, 1};
    put_file(path, old);
    const std::string expected = "error writing " + narrow(path);

    // The size limit and the ignored signal apply to a whole process, and an unprivileged process
    // can't raise a hard limit again. The write therefore runs in a child, which reports back
    // through its exit status.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Beyond 100 bytes every write fails with EFBIG instead of killing the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string got = error_text([&] { write_whole_file(path, Bytes(5000, 0xAB)); });
        // _exit runs no destructors or exit handlers, so the child leaves alone the TempFolder
        // that the parent still has to inspect, and doesn't go on to run the remaining tests.
        _exit(got == expected ? 0 : got == "(no error)" ? 2 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit; a child ended by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "2: the write reported success, 3: another message than " << expected;
    // Up to 100 bytes fit under the limit, so writing straight into the file would have
    // overwritten the five old bytes before failing.
    EXPECT_EQ(read_whole_file(path), old);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"oval.3do"});
#endif
}

TEST(WholeFiles, CreatingNeverReplaces) {
    TempFolder dir;
    const fs::path path = dir / "oval.3do.orig";
    create_whole_file(path, Bytes{1, 2, 3});
    EXPECT_EQ(read_whole_file(path), (Bytes{1, 2, 3}));
    // The second call must fail on the existing name and, as the next check shows, leave its
    // content alone.
    EXPECT_EQ(error_text([&] { create_whole_file(path, Bytes{9}); }), narrow(path) + " already exists");
    EXPECT_EQ(read_whole_file(path), (Bytes{1, 2, 3}));
    EXPECT_EQ(error_text([&] { create_whole_file(dir / "no" / "x.orig", Bytes{1}); }),
              "can't write " + narrow(dir / "no" / "x.orig"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"oval.3do.orig"});
}

TEST(WholeFiles, TemporaryNames) {
    struct Case {
        const char* name;
        const char* target;
        bool temporary;
    };
    // An empty target accepts a temporary file of any name. Otherwise the part before the suffix
    // must be the whole target, so a temporary file of OVAL.DAT.orig doesn't count as one of
    // OVAL.DAT.
    const Case cases[] = {
        {"oval.3do.lapsmith-tmp0", "", true},
        {"oval.3do.lapsmith-tmp17", "oval.3do", true},
        {"OVAL.DAT.orig.lapsmith-tmp3", "OVAL.DAT.orig", true},
        {"OVAL.DAT.orig.lapsmith-tmp3", "OVAL.DAT", false},
        {"oval.3do.lapsmith-tmp0", "other.3do", false},
        {"oval.3do.lapsmith-tmp", "", false},    // no number
        {"oval.3do.lapsmith-tmp1a", "", false},  // not only a number
        {".lapsmith-tmp0", "", false},           // no name before it
        {"oval.3do", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_temp_file_name(c.name, c.target), c.temporary) << c.name << " of '" << c.target << "'";
}

TEST(WholeFiles, RemovingLeftoversTakesOnlyTemporaryFiles) {
    TempFolder dir;
    for (const char* name : {"oval.3do", "oval.3do.lapsmith-tmp0", "oval.3do.orig.lapsmith-tmp2",
                             "notes.lapsmith-tmp", "x.dat.lapsmith-tmp5"})
        put_file(dir / name, Bytes{1});
    fs::create_directory(dir / "folder.lapsmith-tmp0");
    // With a target only oval.3do.lapsmith-tmp0 goes. The call without one then takes the two
    // left, for oval.3do.orig and x.dat, and a third finds none. The folder stays although its
    // name fits the pattern, and notes.lapsmith-tmp stays because it has no number.
    EXPECT_EQ(remove_temp_files(dir.path(), "oval.3do"), 1);
    EXPECT_EQ(remove_temp_files(dir.path()), 2);
    EXPECT_EQ(remove_temp_files(dir.path()), 0);
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"folder.lapsmith-tmp0", "notes.lapsmith-tmp", "oval.3do"}));
}

TEST(Text, LowerAsciiOnly) {
    EXPECT_EQ(lower_ascii("Indy.TRK"), "indy.trk");
    // The characters @ [ ` { stand right beside A, Z, a and z in ASCII, so a range that is off by
    // one would change them.
    EXPECT_EQ(lower_ascii("@[`{AZaz09"), "@[`{azaz09");
    EXPECT_EQ(lower_ascii("\xC4\xD6.3DO"), "\xC4\xD6.3do");
}

TEST(Text, PrintableEscapesControlBytesAndBrokenUtf8) {
    EXPECT_EQ(printable("Oval\nFAILED: x"), "Oval\\x0aFAILED: x");
    // The length 9 is given because the text holds a zero byte, at which a plain literal would
    // end.
    EXPECT_EQ(printable(std::string("a\0b\x1b[2J\x7f\t", 9)), "a\\x00b\\x1b[2J\\x7f\\x09");
    // Well-formed sequences of two, three and four bytes pass unchanged, and so does a backslash.
    // The output can't always be turned back: a literal \x0a in the input looks like an escaped
    // line feed.
    EXPECT_EQ(printable("N\xC3\xBCrburg \\ 100% \xE8\xB3\xBD \xF0\x9F\x8F\x81"),
              "N\xC3\xBCrburg \\ 100% \xE8\xB3\xBD \xF0\x9F\x8F\x81");
    // Latin-1, a lone surrogate's form, an overlong form and a cut sequence: each byte shown.
    EXPECT_EQ(printable("N\xFCrburg"), "N\\xfcrburg");
    EXPECT_EQ(printable("x\xED\xA0\x80.trk"), "x\\xed\\xa0\\x80.trk");
    EXPECT_EQ(printable("\xC0\xAF\xE8\xB3"), "\\xc0\\xaf\\xe8\\xb3");
    // A control character written in two bytes is still one.
    EXPECT_EQ(printable("a\xC2\x9B[2J"), "a\\xc2\\x9b[2J");
}

TEST(Text, NarrowRoundTrips) {
    EXPECT_EQ(narrow(fs::path("tracks") / "Oval.trk"), (fs::path("tracks") / "Oval.trk").string());
    EXPECT_EQ(narrow(path_from_narrow("Indy.TRK")), "Indy.TRK");
    EXPECT_EQ(path_from_narrow("a.3do"), fs::path("a.3do"));
#ifdef _WIN32
    // Any name comes back as it went, a lone surrogate too (Windows allows one in a name).
    for (const wchar_t* name : {L"caf\x00E9.trk", L"\x03A9mega",
                                L"Tr\x0103"
                                L"ck \x00FC",
                                L"\x6771\x4EAC", L"\xD83C\xDFC1 flag", L"x\xD800.trk", L"\xDC00"}) {
        const fs::path path{std::wstring(name)};
        EXPECT_EQ(path_from_narrow(narrow(path)), path);
    }
    EXPECT_EQ(narrow(fs::path(std::wstring(L"N\x00FCrburg"))), "N\xC3\xBCrburg");
    // A lone surrogate is written as if it were an ordinary three-byte character, which strict
    // UTF-8 forbids; that lets the name come back unchanged.
    EXPECT_EQ(narrow(fs::path(std::wstring(L"x\xD800"))), "x\xED\xA0\x80");
#else
    // Here a name is just bytes, so one that isn't valid UTF-8 passes through as it is.
    EXPECT_EQ(narrow(fs::path("\xC4z.trk")), "\xC4z.trk");
#endif
}

// UTF-16 and UTF-8, both ways: every plane, lone surrogates kept, ill-formed UTF-8 replaced byte by byte.
TEST(Text, Utf16AndUtf8) {
    struct Case {
        std::u16string units;
        std::string bytes;
    };
    // The row from U+10FFFF down to U+007F holds the limits of the encoded lengths: U+FFFF and
    // U+0800 bound the three-byte range, U+07FF and U+0080 the two-byte one. In the last row the
    // low surrogate comes before the high one, so they form no pair and each gets its own three
    // bytes.
    const Case both_ways[] = {
        {u"", ""},
        {u"Oval", "Oval"},
        {u"N\u00fcrburg", "N\xC3\xBCrburg"},
        {u"\u03a9mega \u0103 \u7af6\u6280", "\xCE\xA9mega \xC4\x83 \xE7\xAB\xB6\xE6\x8A\x80"},
        {u"\U0001F3C1", "\xF0\x9F\x8F\x81"},
        {u"\U0010FFFF\uFFFF\u0800\u07FF\u0080\u007F",
         "\xF4\x8F\xBF\xBF\xEF\xBF\xBF\xE0\xA0\x80\xDF\xBF\xC2\x80\x7F"},
        {std::u16string{u'x', char16_t(0xd800)}, "x\xED\xA0\x80"},
        {std::u16string{char16_t(0xdfff), u'y'}, "\xED\xBF\xBFy"},
        {std::u16string{char16_t(0xdc00), char16_t(0xd800)}, "\xED\xB0\x80\xED\xA0\x80"},
    };
    for (const Case& c : both_ways) {
        EXPECT_EQ(utf8_from_utf16(c.units), c.bytes);
        EXPECT_EQ(utf16_from_utf8(c.bytes), c.units) << c.bytes;
    }
    // These are checked in one direction only, since U+FFFD doesn't tell which byte it replaced.
    // There is one for each bad byte: E0 80 AF gives three. The literal with 80 is split before
    // "b" because b is a hex digit and would be read as part of the escape.
    const Case ill_formed[] = {
        {u"\ufffd", "\xFF"},
        {u"a\ufffdb",
         "a\x80"
         "b"},
        {u"\ufffd\ufffd", "\xC0\xAF"},                      // overlong "/"
        {u"\ufffd\ufffd\ufffd", "\xE0\x80\xAF"},            // overlong "/"
        {u"\ufffd\ufffd\ufffd\ufffd", "\xF4\x90\x80\x80"},  // past U+10FFFF
        {u"N\ufffdrburg", "N\xFCrburg"},                    // Latin-1
        {u"\ufffd\ufffd", "\xE2\x82"},                      // cut: each byte replaced
    };
    for (const Case& c : ill_formed) EXPECT_EQ(utf16_from_utf8(c.bytes), c.units) << c.bytes;
}

}  // namespace
}  // namespace lapsmith
