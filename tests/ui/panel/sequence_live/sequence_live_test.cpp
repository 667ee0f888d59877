// Image sequences shot from the emulated camera's live frames: each
// data-type mask leaves exactly its file set, numbered from 0, and the
// sequence ends through the panel with its toast; the point files hold one
// well-formed line per point.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "SequenceLiveFixture.h"

namespace {

using seqlive::numbered;
using seqlive::shotNames;

class SequenceLive : public seqlive::SequenceLiveFixture {};

struct MaskCase {
    const char* name;
    int types;
    int count;
    std::vector<std::string> left;  // "word.ext", one of each per shot
};

// Every line of a point file: x, y, z with six decimals, then red, green
// and blue.
void expectPointLines(const std::filesystem::path& file) {
    static const std::regex kLine(R"(^-?\d+\.\d{6} -?\d+\.\d{6} -?\d+\.\d{6} \d{1,3} \d{1,3} \d{1,3}$)");
    std::ifstream in(file);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        ++lines;
        if (!std::regex_match(line, kLine)) {
            ADD_FAILURE() << file << " line " << lines << ": " << line;
            return;
        }
    }
    EXPECT_GT(lines, 0) << file << " holds no point";
}

TEST_F(SequenceLive, EachMaskLeavesItsFilesNumberedFromZeroAndTheToast) {
    const MaskCase cases[] = {
        {"depth only", seqlive::kDepth, 3, {"depth.png", "depth.jpg"}},
        {"depth, colour and points",
         seqlive::kDepth | seqlive::kColor | seqlive::kPoint3d,
         2,
         {"depth.png", "depth.jpg", "color.png", "Point3D.xyz"}},
        {"points only: the depth shots go", seqlive::kPoint3d, 2, {"Point3D.xyz"}},
        {"D2RGB with Color3D but neither Depth nor Color",
         seqlive::kD2rgb | seqlive::kColor3d,
         2,
         {"undistort_color.png", "D2RGB.png", "D2RGB.jpg", "Color3D(map_to_color).xyz"}},
    };
    int sequences = 0;
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = newFolder("sequence" + std::to_string(sequences));
        const std::string saved = "Saved recording to: " + folder + "/";
        startSequence(folder, c.types, c.count);
        ++sequences;

        // The post-processing thread ends the sequence through the panel's
        // stop; the UI's next stop (here the test) joins the thread.
        ASSERT_TRUE(
            vxtest::waitUntil([&] { return toastTexts().size() >= static_cast<size_t>(sequences); }, seqlive::kWaitMs))
            << "the sequence never ended";
        device->try_images_post_processing_exit();

        EXPECT_EQ(shotNames(folder), numbered(c.left, c.count));
        EXPECT_EQ(toastTexts().back(), saved);
        EXPECT_TRUE(logHas(saved)) << "the toast enters the event log";
        EXPECT_FALSE(model->is_recording.load());
        EXPECT_FALSE(device->recording.load());
        EXPECT_FALSE(threadHandleWaiting());
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".xyz") expectPointLines(entry.path());
        }
    }
    EXPECT_EQ(toastTexts().size(), std::size(cases)) << "one toast per sequence";
}

}  // namespace
