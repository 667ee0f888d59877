// The viewer's OS helpers: folders from the environment, path and string
// helpers, the UI scale rule and time-stamped names.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stb_image.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <stdexcept>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "os.h"

namespace {

using orvantis::special_folder;

// One folder kind under one TMPDIR setting; nullopt stands for a TMPDIR that is not set.
struct FolderCase {
    special_folder kind;
    std::optional<std::string> tmpdir;
    std::string expected;  // "~" stands for HOME
};

// The app_data result ends in "/." and not in a slash, so a caller appends its name directly to
// get a hidden entry in the home folder.
TEST(OsFolders, EveryKindFollowsHomeAndTmpdirAsGiven) {
    const std::string home = "/home/someone";
    const vxtest::ScopedEnv homeEnv("HOME", home);
    const FolderCase cases[] = {
        {orvantis::user_desktop, std::nullopt, "~/Desktop/"},
        {orvantis::user_documents, std::nullopt, "~/Documents/"},
        {orvantis::user_pictures, std::nullopt, "~/Pictures/"},
        {orvantis::user_videos, std::nullopt, "~/Videos/"},
        {orvantis::app_data, std::nullopt, "~/."},
        {orvantis::temp_folder, std::nullopt, "/tmp/"},
        // Kept exactly as set: no slash is added.
        {orvantis::temp_folder, std::string("/var/scratch"), "/var/scratch"},
        {orvantis::temp_folder, std::string("/var/scratch/"), "/var/scratch/"},
    };
    for (const FolderCase& c : cases) {
        // Made anew in each round, so one case's TMPDIR does not carry over into the next.
        const vxtest::ScopedEnv tmpEnv("TMPDIR", c.tmpdir);
        std::string expected = c.expected;
        // Swaps the leading "~" for HOME: "~/." becomes "/home/someone/.".
        if (expected[0] == '~') expected = home + expected.substr(1);
        EXPECT_EQ(orvantis::get_folder_path(c.kind), expected) << "kind " << c.kind;
    }
}

TEST(OsFolders, WithoutHomeThePasswordEntryGivesTheHomeFolder) {
    const vxtest::ScopedEnv homeEnv("HOME", std::nullopt);
    // The entry points into storage of the C library, so it is read but not freed.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(orvantis::get_folder_path(orvantis::user_documents), std::string(entry->pw_dir) + "/Documents/");
}

// The message carries the number of the refused kind, so the cast value 6 must appear in it.
TEST(OsFolders, AKindAboveTheTableThrowsNamingIt) {
    try {
        orvantis::get_folder_path(static_cast<special_folder>(6));
        // Reached only when nothing was thrown. An exception of another type passes the handler
        // below and is reported by the test framework as a failure.
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Value of f (6) is not supported");
    }
}

// Slash and backslash count alike and the later one wins: in "/a\b/c" the slash before "c"
// decides. A trailing separator leaves an empty name, and a text without separators is returned
// whole.
TEST(OsPaths, FileNameIsTheTextAfterTheLastSeparatorOfEitherKind) {
    const std::pair<std::string, std::string> cases[] = {
        {"/a/b\\c.png", "c.png"}, {"C:\\x/y\\z", "z"}, {"/a\\b/c", "c"}, {"/a/b/", ""},
        {"name.ply", "name.ply"}, {"", ""},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(orvantis::get_file_name(path), name) << path;
}

// The result has three values: 1 for a folder, -1 for something that exists but is no folder, and
// 0 for nothing there. It must not be used as a plain truth value, since -1 is also true.
TEST(OsPaths, FileOrDirTellsMissingFolderAndOther) {
    vxtest::TempDir dir("os-test");
    dir.write("file", "x");
    EXPECT_EQ(orvantis::isFileOrDir(dir.path().string()), 1);
    EXPECT_EQ(orvantis::isFileOrDir(dir.file("file")), -1);
    EXPECT_EQ(orvantis::isFileOrDir(dir.file("missing")), 0);
    EXPECT_TRUE(orvantis::directory_exists(dir.path().c_str()));
    EXPECT_FALSE(orvantis::directory_exists(dir.file("file").c_str()));
}

struct PadCase {
    std::string text;
    std::size_t length;
    char fill;
    bool atEnd;
    std::string expected;
};

// The length is a minimum and not a limit: "7" padded to 3 gains two fill characters, while "abcd"
// with length 2 comes back uncut.
TEST(OsStrings, PadFillsAtTheChosenEndUpToTheLength) {
    const PadCase cases[] = {
        {"7", 3, '0', false, "007"},  {"7", 3, '0', true, "700"},     {"abc", 3, '-', false, "abc"},
        {"abcd", 2, '-', true, "abcd"}, {"", 2, ' ', false, "  "},
    };
    for (const PadCase& c : cases) {
        EXPECT_EQ(orvantis::padString(c.text, c.length, c.fill, c.atEnd), c.expected) << c.text << " " << c.length;
    }
}

// An empty part is both a prefix and a suffix of any text, the empty one included. A part longer
// than the text matches at neither end.
TEST(OsStrings, PrefixAndSuffixTests) {
    struct Case {
        std::string text, part;
        bool starts, ends;
    };
    const Case cases[] = {
        {"image.png", "", true, true},     {"image.png", ".png", false, true}, {"image.png", "image", true, false},
        {"png", "image.png", false, false}, {"", "", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orvantis::starts_with(c.text, c.part), c.starts) << c.text << " / " << c.part;
        EXPECT_EQ(orvantis::ends_with(c.text, c.part), c.ends) << c.text << " / " << c.part;
    }
}

TEST(OsStrings, TruncateEncodeAndSplit) {
    // Twelve characters exceed 6, so two are kept from each end around three dots. The result has
    // 7 characters, so the length argument decides when to shorten and is not the exact size of
    // the result. A text of just 6 is left alone.
    EXPECT_EQ(orvantis::truncate_string("abcdefghijkl", 6), "ab...kl");
    EXPECT_EQ(orvantis::truncate_string("abcdef", 6), "abcdef");
    // Letters and the marks - _ . ~ pass through, while the other bytes become upper-case hex. The
    // "ü" is two bytes in UTF-8 and so gives two escapes, %C3%BC.
    EXPECT_EQ(orvantis::url_encode("a-b_c.d~e f/ü"), "a-b_c.d~e%20f%2F%C3%BC");
    // Empty pieces are dropped, so leading, doubled and trailing commas add nothing.
    EXPECT_EQ(orvantis::split_string(",a,,bc,", ','), (std::vector<std::string>{"a", "bc"}));
    EXPECT_TRUE(orvantis::split_string("", ',').empty());
}

struct ScaleCase {
    const char* what;
    orvantis::rect window;
    std::vector<orvantis::monitor_geometry> monitors;
    int expected;
};

// Builds a monitor at height 0, so the test monitors differ in position only along x. The last two
// values are the physical size in millimetres.
orvantis::monitor_geometry monitor(float x, float w, float h, int wmm, int hmm) {
    return orvantis::monitor_geometry{orvantis::rect{x, 0, w, h}, wmm, hmm};
}

// The density comes from pixels and millimetres: 1920 pixels over 508 mm (20 inches) is 96 dpi and
// gives 1, while 3840 over 344 mm is about 283 dpi and gives 2. A zero physical size gives 1.
TEST(OsScale, TheMonitorMostUnderTheWindowSetsTheScale) {
    const auto fullHd = monitor(0, 1920, 1080, 508, 286);
    const auto uhdRight = monitor(1920, 3840, 2160, 344, 194);
    // Overlaps with the two monitors side by side: a window from 1800 to 2600 has 120 columns on
    // the full HD one and 680 on the 4K one. From 1500 to 2100 it is 420 against 180, and from
    // 1520 to 2320 it is 400 each, the tie.
    const ScaleCase cases[] = {
        {"96 dpi full HD", {100, 100, 800, 600}, {fullHd}, 1},
        {"dense 4K", {100, 100, 800, 600}, {monitor(0, 3840, 2160, 344, 194)}, 2},
        {"no monitor", {0, 0, 800, 600}, {}, 1},
        {"zero width in mm", {0, 0, 800, 600}, {monitor(0, 3840, 2160, 0, 194)}, 1},
        {"zero height in mm", {0, 0, 800, 600}, {monitor(0, 3840, 2160, 344, 0)}, 1},
        {"mostly on the 4K one", {1800, 0, 800, 600}, {fullHd, uhdRight}, 2},
        {"mostly on the full HD one", {1500, 0, 600, 600}, {fullHd, uhdRight}, 1},
        {"tie goes to the later monitor", {1520, 0, 800, 600}, {fullHd, uhdRight}, 2},
        {"tie goes to the later monitor, reversed", {1520, 0, 800, 600}, {uhdRight, fullHd}, 1},
        {"on no monitor: the last one", {-5000, -5000, 100, 100}, {uhdRight, fullHd}, 1},
        {"on no monitor: the last one, reversed", {-5000, -5000, 100, 100}, {fullHd, uhdRight}, 2},
    };
    for (const ScaleCase& c : cases) EXPECT_EQ(orvantis::scale_factor_for(c.window, c.monitors), c.expected) << c.what;
}

TEST(OsNames, TimestampsAreLocalDateAndTimeWithOptionalMilliseconds) {
    const std::regex plain(R"(\d{8}_\d{6})");
    // The milliseconds are not padded with zeros: 7 ms ends in "_7", which the pattern accepts,
    // while "_007" would fail.
    const std::regex precise(R"(\d{8}_\d{6}_(0|[1-9]\d{0,2}))");
    const std::string name = orvantis::get_timestamped_file_name();
    EXPECT_TRUE(std::regex_match(name, plain)) << name;
    const std::string preciseName = orvantis::get_timestamped_file_name_high_precision();
    EXPECT_TRUE(std::regex_match(preciseName, precise)) << preciseName;
}

// In POSIX zone texts the sign is reversed, so "LINT-14" lies 14 hours ahead of UTC. tzset is
// called after each change so that the C library takes up the new TZ, and once more after both
// blocks for whatever runs later.
TEST(OsNames, TimestampsFollowTheLocalTimeZone) {
    // Fourteen hours apart: the date or the hour differs between the zones.
    std::string utc, kiribati;
    {
        const vxtest::ScopedEnv tz("TZ", std::string("UTC0"));
        ::tzset();
        utc = orvantis::get_timestamped_file_name();
    }
    {
        const vxtest::ScopedEnv tz("TZ", std::string("LINT-14"));
        ::tzset();
        kiribati = orvantis::get_timestamped_file_name();
    }
    ::tzset();
    ASSERT_EQ(utc.size(), 15u);
    ASSERT_EQ(kiribati.size(), 15u);
    // The first 11 characters are the date, the underscore and the hour. At 08:00 UTC the other
    // zone shows 22:00 of the same date, at 12:00 it shows 02:00 of the next, so this part always
    // differs, and minutes need no comparing.
    EXPECT_NE(utc.substr(0, 11), kiribati.substr(0, 11)) << utc << " " << kiribati;
}

// Two pixels of three bytes fill 6 of the 8 bytes in a row. The 9s are the padding and must not
// turn up in the image read back.
TEST(OsImages, SaveToPngWritesThePixelsHonouringTheStride) {
    vxtest::TempDir dir("os-png");
    // Two RGB rows of two pixels, each row padded to 8 bytes.
    const unsigned char pixels[] = {255, 0, 0, 0, 255, 0, 9, 9, 0, 0, 255, 255, 255, 255, 9, 9};
    const std::string path = dir.file("shot.png");
    ASSERT_TRUE(orvantis::save_to_png(path.c_str(), 2, 2, 3, pixels, 8));
    int w = 0, h = 0, n = 0;
    unsigned char* read = stbi_load(path.c_str(), &w, &h, &n, 3);
    // Stops the test here on a failed load, since the copy below reads through the pointer.
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    // Two by two pixels of three channels make 12 bytes, copied out so that the loader's buffer
    // can be freed before the comparison.
    const std::vector<unsigned char> got(read, read + 12);
    stbi_image_free(read);
    EXPECT_EQ(got, (std::vector<unsigned char>{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));
    // The parent folder does not exist, so the file cannot be created and the failure must come
    // back as false.
    EXPECT_FALSE(orvantis::save_to_png(dir.file("no/such/folder.png").c_str(), 2, 2, 3, pixels, 8));
}

}  // namespace
