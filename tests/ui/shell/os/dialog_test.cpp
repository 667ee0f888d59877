// File and folder dialogs against a fake zenity: the argument vector of each
// form, its answers, and a desktop without zenity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeZenity.h"
#include "os.h"

namespace {

using Args = std::vector<std::string>;

// Filter lists as the viewer passes them: NUL-terminated texts ended by an
// empty one (the literal's own NUL).
const char kPngFilter[] = "Portable Network Graphics (PNG)\0*.png\0";
// Two name and pattern pairs. The fourth case of the first test expects no --file-filter argument
// from such a list, whereas the single pair in kPngFilter gives one.
const char kTwoFilters[] = "PNG\0*.png\0PLY\0*.ply\0";

// One call and the argument vector it must produce. A null filters, folder or name means the
// caller gave none, and mode is a plain int that is cast back at the call.
struct FileCase {
    const char* what;
    int mode;
    const char* filters;
    const char* folder;
    const char* name;
    Args expected;
};

// Folder and name are joined with a slash, so "/data" and "shot.png" give
// "--filename=/data/shot.png". A folder alone stays "/data", and when both are null or empty the
// --filename argument is left out.
TEST(OsDialogs, FileDialogsStartZenityWithTheirArguments) {
    vxtest::FakeZenity zenity;
    const std::string pngFilter = "--file-filter=Portable Network Graphics (PNG) | *.png";
    const FileCase cases[] = {
        {"open, folder and name", orvantis::open_file, kPngFilter, "/data", "shot.png",
         {"--file-selection", "--title=Open File", "--filename=/data/shot.png", pngFilter}},
        {"save, folder only", orvantis::save_file, kPngFilter, "/data", nullptr,
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Save File", "--filename=/data", pngFilter}},
        {"save, name only, no filters", orvantis::save_file, nullptr, nullptr, "cloud.ply",
         {"--file-selection", "--save", "--confirm-overwrite", "--title=Save File", "--filename=cloud.ply"}},
        {"open, nothing given, two filters are none", orvantis::open_file, kTwoFilters, nullptr, nullptr,
         {"--file-selection", "--title=Open File"}},
        {"open, empty texts count as none", orvantis::open_file, "\0", "", "", {"--file-selection", "--title=Open File"}},
    };
    for (const FileCase& c : cases) {
        zenity.answer(0, "/chosen");
        orvantis::file_dialog_open(static_cast<orvantis::file_dialog_mode>(c.mode), c.filters, c.folder, c.name);
        EXPECT_EQ(zenity.argv(), c.expected) << c.what;
    }
}

// Both "/data" and "/data/" must end as "--filename=/data/", and a null path drops the argument.
TEST(OsDialogs, FolderDialogStartsAtThePathWithOneTrailingSlash) {
    vxtest::FakeZenity zenity;
    const std::pair<const char*, Args> cases[] = {
        {"/data", {"--file-selection", "--directory", "--title=Select Folder", "--filename=/data/"}},
        {"/data/", {"--file-selection", "--directory", "--title=Select Folder", "--filename=/data/"}},
        {nullptr, {"--file-selection", "--directory", "--title=Select Folder"}},
    };
    for (const auto& [path, expected] : cases) {
        zenity.answer(0, "/chosen");
        orvantis::folder_dialog_open(path);
        // The null path is replaced by a text because streaming a null char pointer is not
        // allowed.
        EXPECT_EQ(zenity.argv(), expected) << (path ? path : "(null)");
    }
}

struct AnswerCase {
    int status;
    std::string line;
    const char* expected;  // null: no path
    bool unavailable;
};

// The status outranks the printed line: status 5 comes with a path and still yields null. With
// status 0 the outer blanks are trimmed and the inner one stays, so "  /home/me/a b.png  " becomes
// "/home/me/a b.png".
TEST(OsDialogs, TheExitStatusDecidesBetweenPathCancelAndUnavailable) {
    vxtest::FakeZenity zenity;
    const AnswerCase cases[] = {
        {0, "  /home/me/a b.png  ", "/home/me/a b.png", false},
        {1, "", nullptr, false},
        {5, "/home/me/a.png", nullptr, true},
        {127, "", nullptr, true},
    };
    for (const AnswerCase& c : cases) {
        zenity.answer(c.status, c.line);
        const char* file = orvantis::file_dialog_open(orvantis::open_file, kPngFilter, nullptr, nullptr);
        // Null on either side is mapped to "(null)", so a cancelled dialog compares as text. The
        // std::string on the left makes this a comparison of contents, not of pointers.
        EXPECT_EQ(file ? std::string(file) : "(null)", c.expected ? c.expected : "(null)") << "status " << c.status;
        EXPECT_EQ(orvantis::file_dialog_unavailable(), c.unavailable) << "status " << c.status;
        const char* folder = orvantis::folder_dialog_open("/home/me");
        EXPECT_EQ(folder ? std::string(folder) : "(null)", c.expected ? c.expected : "(null)") << "status " << c.status;
        EXPECT_EQ(orvantis::file_dialog_unavailable(), c.unavailable) << "status " << c.status;
    }
}

// The fake is primed with a successful answer, so a null result cannot be mistaken for a cancel;
// ran() then confirms that no process was started.
TEST(OsDialogs, AnotherModeShowsNothing) {
    vxtest::FakeZenity zenity;
    zenity.answer(0, "/chosen");
    EXPECT_EQ(orvantis::file_dialog_open(static_cast<orvantis::file_dialog_mode>(3), kPngFilter, "/data", "x"),
              nullptr);
    EXPECT_FALSE(zenity.ran());
}

// The inner block ends the fake without zenity before the second one is set up.
TEST(OsDialogs, WithoutZenityTheDialogsAreUnavailableUntilOneStarts) {
    {
        vxtest::FakeZenity missing(false);
        EXPECT_EQ(orvantis::file_dialog_open(orvantis::save_file, kPngFilter, "/data", "x.png"), nullptr);
        EXPECT_TRUE(orvantis::file_dialog_unavailable());
        EXPECT_EQ(orvantis::folder_dialog_open("/data"), nullptr);
        EXPECT_TRUE(orvantis::file_dialog_unavailable());
    }
    vxtest::FakeZenity zenity;
    zenity.answer(1, "");
    EXPECT_EQ(orvantis::folder_dialog_open("/data"), nullptr);
    // The flag was true at the end of the block above, so false here shows that a dialog which
    // starts and is cancelled (status 1) clears it.
    EXPECT_FALSE(orvantis::file_dialog_unavailable());
}

}  // namespace
