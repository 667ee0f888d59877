// The player's processing pass on a real pipeline: what it takes from the
// four source queues and where the results go in plain, registration and
// Color3D mode; registration hands results on only four at a time.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "CallbackData.h"
#include "PipelineFrames.h"
#include "SyntheticCalib.h"
#include "rec_file_player_process.h"

namespace {

using namespace vxtest::pipeline_frames;

class PlayerProcessPass : public ::testing::Test {
protected:
    void SetUp() override {
        for (int slot = 0; slot < QUEUE_SLOT_COUNT; ++slot) {
            queues[slot] = std::make_unique<Queue<QX_IMAGE_CACHE>>(kFrameQueueCapacity);
            data.queues[slot] = queues[slot].get();
        }
        pipeline.depth_calib = &depth_calib;
        pipeline.color_calib = &color_calib;
    }

    void feed(int slot, const QX_IMAGE_CACHE& c) { queues[slot]->push(c); }
    QX_IMAGE_CACHE take(int slot) {
        QX_IMAGE_CACHE c;
        EXPECT_TRUE(queues[slot]->try_pop(c)) << "slot " << slot;
        return c;
    }
    void pass() { orvantis::playback_process_pass(data, pipeline, modes, state); }
    std::vector<int> lengths() {
        std::vector<int> out;
        for (int slot = 0; slot < QUEUE_SLOT_COUNT; ++slot) out.push_back(queues[slot]->length());
        return out;
    }

    QX_CAMERA_CALIB_INFO depth_calib = SyntheticCalib::pinhole(kDepthW, kDepthH, kFocal);
    QX_CAMERA_CALIB_INFO color_calib = SyntheticCalib::pinhole(kColorW, kColorH, 2 * kFocal);
    std::unique_ptr<Queue<QX_IMAGE_CACHE>> queues[QUEUE_SLOT_COUNT];
    CallbackData data;
    orvantis::post_processing_filters_v2 pipeline;
    orvantis::playback_modes modes;
    orvantis::playback_pass_state state;
};

// Plain mode: each stream's image is converted into its output as a pipeline
// of its own converts it: depth and colour in the player's scheme and depth
// scale, IR in scheme 0 at scale 1. An image of another component in a
// source queue is dropped.
TEST_F(PlayerProcessPass, PlainModeFillsEachStreamsOutput) {
    modes.scheme = 2;
    modes.depth_scale = 0.5f;
    struct Row {
        int source;
        int output;
        QX_IMAGE_CACHE input;
        int scheme;
        float scale;
    };
    std::vector<Row> rows = {{QUEUE_COLOR_SOURCE, QUEUE_COLOR_OUTPUT, colorFrame(), 2, 0.5f},
                             {QUEUE_DEPTH_SOURCE, QUEUE_DEPTH_OUTPUT, depthFrame(), 2, 0.5f},
                             {QUEUE_IR_LEFT_SOURCE, QUEUE_IR_LEFT_OUTPUT, irFrame(QX_COMPONENT_LEFT_IR), 0, 1.0f},
                             {QUEUE_IR_RIGHT_SOURCE, QUEUE_IR_RIGHT_OUTPUT, irFrame(QX_COMPONENT_RIGHT_IR), 0, 1.0f}};
    for (const Row& row : rows) feed(row.source, row.input);
    pass();
    EXPECT_EQ(lengths(), (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0}));

    orvantis::post_processing_filters_v2 reference;
    reference.depth_calib = &depth_calib;
    reference.color_calib = &color_calib;
    for (Row& row : rows) {
        const std::vector<QX_IMAGE_CACHE> want = reference.orvantis_image_process(row.input, row.scheme, 0, row.scale);
        ASSERT_EQ(want.size(), 1u);
        const QX_IMAGE_CACHE got = take(row.output);
        EXPECT_EQ(got.componentID, want[0].componentID) << "slot " << row.output;
        EXPECT_EQ(got.pixelFormat, want[0].pixelFormat) << "slot " << row.output;
        EXPECT_EQ(got.size, want[0].size) << "slot " << row.output;
        EXPECT_EQ(got.data, want[0].data) << "slot " << row.output;
    }

    feed(QUEUE_COLOR_SOURCE, depthFrame());
    feed(QUEUE_DEPTH_SOURCE, colorFrame());
    feed(QUEUE_IR_LEFT_SOURCE, irFrame(QX_COMPONENT_RIGHT_IR));
    feed(QUEUE_IR_RIGHT_SOURCE, irFrame(QX_COMPONENT_LEFT_IR));
    pass();
    EXPECT_EQ(lengths(), std::vector<int>(QUEUE_SLOT_COUNT, 0));
}

struct PairedCase {
    const char* name;
    bool registration;
    std::vector<int> slots;          // where the results go, in order
    std::vector<bool> colour_sized;  // each result at the colour size, else the depth size
};

void PrintTo(const PairedCase& c, std::ostream* os) { *os << c.name; }

class PlayerPairedPass : public PlayerProcessPass, public ::testing::WithParamInterface<PairedCase> {};

// The depth image waits in the pipeline for its colour partner; the pass
// that pairs them hands the results on and holds nothing. IR images are
// still shown in both modes.
TEST_P(PlayerPairedPass, APairGoesToItsQueues) {
    const PairedCase& c = GetParam();
    modes.registration = c.registration;
    modes.color3d = !c.registration;
    std::vector<int> want(QUEUE_SLOT_COUNT, 0);

    feed(QUEUE_DEPTH_SOURCE, depthFrame());
    feed(QUEUE_IR_LEFT_SOURCE, irFrame(QX_COMPONENT_LEFT_IR));
    pass();
    want[QUEUE_IR_LEFT_OUTPUT] = 1;
    EXPECT_EQ(lengths(), want) << "pass 1";

    feed(QUEUE_COLOR_SOURCE, colorFrame());
    pass();
    for (int slot : c.slots) want[slot] = 1;
    EXPECT_EQ(lengths(), want) << "pass 2";
    EXPECT_TRUE(state.pending.empty());
    for (size_t i = 0; i < c.slots.size(); ++i) {
        const QX_IMAGE_CACHE r = take(c.slots[i]);
        EXPECT_EQ(r.width, c.colour_sized[i] ? kColorW : kDepthW) << "slot " << c.slots[i];
        EXPECT_EQ(r.height, c.colour_sized[i] ? kColorH : kDepthH) << "slot " << c.slots[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PlayerPairedPass,
                         ::testing::Values(PairedCase{"registration",
                                                      true,
                                                      {QUEUE_REGISTRATION_OUTPUT_0, QUEUE_REGISTRATION_OUTPUT_1,
                                                       QUEUE_REGISTRATION_OUTPUT_2, QUEUE_REGISTRATION_OUTPUT_3},
                                                      {true, true, false, false}},
                                           PairedCase{"color3d", false, {QUEUE_COLOR3D_OUTPUT}, {false}}),
                         [](const ::testing::TestParamInfo<PairedCase>& info) { return info.param.name; });

// Registration hands results on only four at a time. Four held results go
// out as they are and the pass's colour image is dropped, so a later depth
// image finds no partner. Fewer than four are replaced by what the colour
// image registers (nothing yet: it waits for its depth partner), and the
// next depth image completes the pair.
TEST_F(PlayerProcessPass, RegistrationHandsOnExactlyFourResults) {
    modes.registration = true;
    modes.color3d = true;  // registration wins
    struct Row {
        size_t held;
        bool held_go_out;      // after the colour pass
        bool pair_registered;  // after the depth pass
    };
    for (const Row& row : {Row{4, true, false}, Row{3, false, true}, Row{0, false, true}}) {
        state.pending.clear();
        for (size_t i = 0; i < row.held; ++i) {
            QX_IMAGE_CACHE marker = cache(QX_COMPONENT_DEPTH, QX_PIXEL_FORMAT_RGB, 2, 2, 3, 0);
            marker.width = static_cast<int>(100 + i);
            state.pending.push_back(marker);
        }
        std::vector<int> want(QUEUE_SLOT_COUNT, 0);
        auto registrationQueues = [&](bool filled) {
            for (int slot = QUEUE_REGISTRATION_OUTPUT_0; slot <= QUEUE_REGISTRATION_OUTPUT_3; ++slot) {
                want[slot] = filled ? 1 : 0;
            }
            return want;
        };

        feed(QUEUE_COLOR_SOURCE, colorFrame());
        pass();
        EXPECT_EQ(lengths(), registrationQueues(row.held_go_out)) << row.held << " held, colour pass";
        for (int i = 0; i < 4 && row.held_go_out; ++i) {
            EXPECT_EQ(take(QUEUE_REGISTRATION_OUTPUT_0 + i).width, 100 + i);
        }
        EXPECT_TRUE(state.pending.empty());

        feed(QUEUE_DEPTH_SOURCE, depthFrame());
        pass();
        EXPECT_EQ(lengths(), registrationQueues(row.pair_registered)) << row.held << " held, depth pass";
        for (int i = 0; i < 4 && row.pair_registered; ++i) {
            EXPECT_EQ(take(QUEUE_REGISTRATION_OUTPUT_0 + i).width, i < 2 ? kColorW : kDepthW);
        }
        pipeline.release_data();
    }
}

}  // namespace
