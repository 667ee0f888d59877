// Every tooltip of the viewer goes through orvantis::gui::tooltip (the
// tooltip font): no viewer source other than the additions themselves calls
// the library's SetTooltip.
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kRawCall = "ImGui::SetTooltip";
// The one file allowed to call it, relative to the source root.
const char* const kAllowed = "ui/shell/imgui_ext.cpp";
const char* const kViewerFolders[] = {"ui", "common", "orvantis-viewer"};
const std::set<std::string> kSourceExtensions = {".cpp", ".cc", ".h", ".hpp", ".inl"};

// The viewer sources under `root` (relative, sorted) that name the raw call.
std::vector<std::string> rawTooltipCallers(const fs::path& root) {
    std::vector<std::string> found;
    for (const char* folder : kViewerFolders) {
        if (!fs::is_directory(root / folder)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            if (!entry.is_regular_file() || !kSourceExtensions.count(entry.path().extension().string())) continue;
            const std::string relative = fs::relative(entry.path(), root).generic_string();
            if (relative == kAllowed) continue;
            if (vxtest::readFile(entry.path().string()).find(kRawCall) != std::string::npos)
                found.push_back(relative);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The source root: tests/data sits two folders below it.
fs::path sourceRoot() { return fs::path(VX_TEST_DATA_DIR).parent_path().parent_path(); }

TEST(ImguiTooltipRule, NoViewerSourceCallsTheLibrarysSetTooltip) {
    ASSERT_TRUE(fs::is_regular_file(sourceRoot() / kAllowed)) << sourceRoot();
    EXPECT_EQ(rawTooltipCallers(sourceRoot()), std::vector<std::string>{});
}

TEST(ImguiTooltipRule, TheCheckFindsARawCallAnywhereButInTheAdditions) {
    vxtest::TempDir root("raw-tooltip");
    struct File {
        const char* path;
        const char* text;
    };
    const File files[] = {
        {"ui/shell/imgui_ext.cpp", "ImGui::SetTooltip(\"allowed\");"},
        {"ui/panel.cpp", "if (hovered) ImGui::SetTooltip(\"%s\", text);"},
        {"ui/views/stream.h", "inline void tip() { ImGui::SetTooltipV(fmt, args); }"},
        {"common/helpers.cpp", "orvantis::gui::tooltip(\"fine\");"},
        {"orvantis-viewer/main.cpp", "ImGui::SetTooltip(\"x\");"},
        {"orvantis-viewer/notes.txt", "ImGui::SetTooltip is not code here"},
        {"tests/ui/panel_test.cpp", "ImGui::SetTooltip(\"outside the viewer\");"},
    };
    for (const File& f : files) {
        fs::create_directories((root.path() / f.path).parent_path());
        std::ofstream(root.path() / f.path) << f.text;
    }
    EXPECT_EQ(rawTooltipCallers(root.path()),
              (std::vector<std::string>{"orvantis-viewer/main.cpp", "ui/panel.cpp", "ui/views/stream.h"}));
}

}  // namespace
