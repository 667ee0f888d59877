// Whole-file saves: a save either replaces the file completely or leaves the
// old one as it was, and never leaves its temporary behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "TempDir.h"
#include "text_file.h"

namespace {

using orvantis::save_result;

// The names in the folder besides `except`.
int other_entries(const vxtest::TempDir& dir, const std::string& except) {
    int count = 0;
    // The iterator does not descend into subfolders but does list dot files, so a hidden temporary
    // is counted too.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.path().filename() != except) ++count;
    }
    return count;
}

TEST(TextFile, SaveReplacesTheWholeFileAndKeepsItsMode) {
    vxtest::TempDir dir("textfile");
    const std::string path = dir.file("camera.json");
    // The old content is far longer than the 3 new bytes, so a save that overwrote without
    // truncating would leave x's behind.
    dir.write("camera.json", std::string(5000, 'x'));
    ASSERT_EQ(0, ::chmod(path.c_str(), 0640));

    ASSERT_EQ(save_result::saved, orvantis::save_file_atomically(path, "{}\n"));
    EXPECT_EQ("{}\n", orvantis::read_text_file(path));
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(0, other_entries(dir, "camera.json"));

    // Empty text is still a save: it has to create a file of no bytes, hence the separate check
    // that the file exists.
    ASSERT_EQ(save_result::saved, orvantis::save_file_atomically(dir.file("empty.json"), ""));
    EXPECT_TRUE(dir.exists("empty.json"));
    EXPECT_EQ("", dir.read("empty.json"));
}

TEST(TextFile, FailedSavesLeaveTheFolderAsItWas) {
    vxtest::TempDir dir("textfile");
    std::filesystem::create_directory(dir.path() / "taken");
    // The file inside shows that the folder and its content survive each failed save.
    dir.write("taken/keep", "old");

    struct Case {
        const char* what;
        std::string path;
        save_result expected;
    } const cases[] = {
        {"missing folder", dir.file("missing/camera.json"), save_result::cannot_create},
        {"folder path", dir.file("taken") + "/", save_result::cannot_create},
        {"a folder in the way", dir.file("taken"), save_result::write_failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, orvantis::save_file_atomically(c.path, "new"));
        // The cases share one folder, so a temporary left by one of them would also fail those
        // after it.
        EXPECT_EQ(0, other_entries(dir, "taken"));
        EXPECT_EQ("old", dir.read("taken/keep"));
    }
}

TEST(TextFile, ReadGivesEveryByteOrNothing) {
    vxtest::TempDir dir("textfile");
    std::string bytes(200000, '\0');
    // Since 7 is odd, each run of 256 bytes holds every byte value once, NUL and line ends
    // included; index 37 gives 259, stored as 3.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    dir.write("data", bytes);
    EXPECT_EQ(bytes, orvantis::read_text_file(dir.file("data")));
    EXPECT_EQ("", orvantis::read_text_file(dir.file("missing")));
    // A folder reads as empty text, just as a missing file does, so the result alone cannot tell
    // these from an empty file.
    EXPECT_EQ("", orvantis::read_text_file(dir.path().string()));
}

}  // namespace
