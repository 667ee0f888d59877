// The processing pass of the capture wrapper on a real pipeline: what it
// takes from the four source queues and where the results go in plain,
// registration and Color3D mode; the mode switches; the calibrations a
// fetched frame asks for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CallbackData.h"
#include "CamWrapper.h"
#include "PipelineFrames.h"
#include "SyntheticCalib.h"

namespace {

using namespace vxtest::pipeline_frames;

// A wrapper that is never registered: the test runs its processing passes
// on a device block with 13 real queues and synthetic calibrations.
class CaptureRouting : public ::testing::Test {
protected:
    void SetUp() override {
        for (int slot = 0; slot < QUEUE_SLOT_COUNT; ++slot) {
            queues[slot] = std::make_unique<Queue<QX_IMAGE_CACHE>>(kFrameQueueCapacity);
            data.queues[slot] = queues[slot].get();
        }
        wrapper.user = &data;
        wrapper.filters.depth_calib = &depth_calib;
        wrapper.filters.color_calib = &color_calib;
    }

    void feed(int slot, const QX_IMAGE_CACHE& c) { queues[slot]->push(c); }
    int length(int slot) { return queues[slot]->length(); }
    QX_IMAGE_CACHE take(int slot) {
        QX_IMAGE_CACHE c;
        EXPECT_TRUE(queues[slot]->pop(c));
        return c;
    }
    void pass() { wrapper.process_pass(state); }
    std::vector<int> lengths() {
        std::vector<int> out;
        for (int slot = 0; slot < QUEUE_SLOT_COUNT; ++slot) out.push_back(length(slot));
        return out;
    }

    QX_CAMERA_CALIB_INFO depth_calib = SyntheticCalib::pinhole(kDepthW, kDepthH, kFocal);
    QX_CAMERA_CALIB_INFO color_calib = SyntheticCalib::pinhole(kColorW, kColorH, 2 * kFocal);
    std::unique_ptr<Queue<QX_IMAGE_CACHE>> queues[QUEUE_SLOT_COUNT];
    CallbackData data;
    CamWrapper wrapper;
    CamWrapper::ProcessState state;
};

// Each stream's frame goes through display conversion into its output slot:
// depth in the wrapper's colour scheme and depth scale, colour in the depth
// scale, IR in scheme 0 at scale 1, exactly as a pipeline of its own
// converts them.
TEST_F(CaptureRouting, PlainModeFillsEachStreamsOutputSlot) {
    constexpr float kScale = 0.5f;
    wrapper.render_mode.store(capture::kTurboScheme);
    wrapper.set_depth_scale(kScale);
    struct Row {
        int source;
        int output;
        QX_IMAGE_CACHE input;
        int scheme;
        float scale;
    };
    std::vector<Row> rows = {{QUEUE_COLOR_SOURCE, QUEUE_COLOR_OUTPUT, colorFrame(), 0, kScale},
                             {QUEUE_DEPTH_SOURCE, QUEUE_DEPTH_OUTPUT, depthFrame(), capture::kTurboScheme, kScale},
                             {QUEUE_IR_LEFT_SOURCE, QUEUE_IR_LEFT_OUTPUT, irFrame(QX_COMPONENT_LEFT_IR), 0, 1.0f},
                             {QUEUE_IR_RIGHT_SOURCE, QUEUE_IR_RIGHT_OUTPUT, irFrame(QX_COMPONENT_RIGHT_IR), 0, 1.0f}};
    for (const Row& row : rows) feed(row.source, row.input);
    pass();

    const std::vector<int> expected = {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(lengths(), expected);
    orvantis::post_processing_filters_v2 reference;
    reference.depth_calib = &depth_calib;
    reference.color_calib = &color_calib;
    for (Row& row : rows) {
        const std::vector<QX_IMAGE_CACHE> want = reference.orvantis_image_process(row.input, row.scheme, 0, row.scale);
        ASSERT_EQ(want.size(), 1u);
        const QX_IMAGE_CACHE got = take(row.output);
        EXPECT_EQ(got.componentID, want[0].componentID) << "slot " << row.output;
        EXPECT_EQ(got.pixelFormat, want[0].pixelFormat) << "slot " << row.output;
        EXPECT_EQ(got.width, want[0].width) << "slot " << row.output;
        EXPECT_EQ(got.size, want[0].size) << "slot " << row.output;
        EXPECT_EQ(got.data, want[0].data) << "slot " << row.output;
    }
}

// A frame of another stream in a source slot is taken and dropped.
TEST_F(CaptureRouting, FrameOfAnotherStreamIsDropped) {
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
    // The result slots and each result's size (colour or depth grid).
    std::vector<int> slots;
    std::vector<bool> colour_sized;
};

class CapturePairedRouting : public CaptureRouting, public ::testing::WithParamInterface<PairedCase> {};

// Pass 1 queues a depth frame for pairing. Pass 2's colour frame completes
// the pair, so the results are held when that pass reaches its depth frame:
// the depth frame is dropped and the results go out. Pass 3's colour frame
// then finds no new depth frame to pair with, which shows the dropped frame
// never reached the pipeline. IR frames are taken and dropped throughout.
TEST_P(CapturePairedRouting, HeldResultsDropTheDepthFrameAndGoToTheirSlots) {
    const PairedCase& c = GetParam();
    if (c.registration) {
        wrapper.enable_RGBD_Registration(true);
    } else {
        wrapper.enable_Color3D(true);
    }
    std::vector<int> result_lengths(QUEUE_SLOT_COUNT, 0);

    feed(QUEUE_DEPTH_SOURCE, depthFrame());
    feed(QUEUE_IR_LEFT_SOURCE, irFrame(QX_COMPONENT_LEFT_IR));
    pass();
    EXPECT_EQ(lengths(), result_lengths) << "pass 1";

    feed(QUEUE_COLOR_SOURCE, colorFrame());
    feed(QUEUE_DEPTH_SOURCE, depthFrame());
    feed(QUEUE_IR_RIGHT_SOURCE, irFrame(QX_COMPONENT_RIGHT_IR));
    pass();
    for (int slot : c.slots) result_lengths[slot] = 1;
    EXPECT_EQ(lengths(), result_lengths) << "pass 2";
    EXPECT_TRUE(state.held.empty());

    feed(QUEUE_COLOR_SOURCE, colorFrame());
    pass();
    EXPECT_EQ(lengths(), result_lengths) << "pass 3";

    for (size_t i = 0; i < c.slots.size(); ++i) {
        const QX_IMAGE_CACHE r = take(c.slots[i]);
        EXPECT_EQ(r.pixelFormat, QX_PIXEL_FORMAT_RGB) << "slot " << c.slots[i];
        EXPECT_EQ(r.width, c.colour_sized[i] ? kColorW : kDepthW) << "slot " << c.slots[i];
        EXPECT_EQ(r.height, c.colour_sized[i] ? kColorH : kDepthH) << "slot " << c.slots[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CapturePairedRouting,
    ::testing::Values(PairedCase{"registration",
                                 true,
                                 {QUEUE_REGISTRATION_OUTPUT_0, QUEUE_REGISTRATION_OUTPUT_1,
                                  QUEUE_REGISTRATION_OUTPUT_2, QUEUE_REGISTRATION_OUTPUT_3},
                                 {true, true, false, false}},
                      PairedCase{"color3d", false, {QUEUE_COLOR3D_OUTPUT}, {false}}),
    [](const ::testing::TestParamInfo<PairedCase>& info) { return info.param.name; });

// Switching a mode on switches the other off; switching one off leaves the
// other as it is.
TEST(CaptureModes, RegistrationAndColor3DAreNeverBothOn) {
    CamWrapper wrapper;
    wrapper.enable_Color3D(true);
    wrapper.enable_RGBD_Registration(true);
    EXPECT_TRUE(wrapper.rgbd_registration.load());
    EXPECT_FALSE(wrapper.color3d.load());
    wrapper.enable_Color3D(true);
    EXPECT_FALSE(wrapper.rgbd_registration.load());
    EXPECT_TRUE(wrapper.color3d.load());
    wrapper.enable_RGBD_Registration(false);
    EXPECT_TRUE(wrapper.color3d.load());
    wrapper.enable_Color3D(false);
    EXPECT_FALSE(wrapper.rgbd_registration.load());
    EXPECT_FALSE(wrapper.color3d.load());
}

TEST(CaptureModes, TechModelStartingWithVSelectsTurbo) {
    struct Row {
        std::string model;
        int32_t scheme_before;
        int32_t scheme_after;
    };
    for (const Row& row : {Row{"V2-Pro", 0, capture::kTurboScheme}, Row{"vx", 1, capture::kTurboScheme},
                           Row{"M1", 1, 1}, Row{"", 3, 3}, Row{"unknown", 0, 0}}) {
        CamWrapper wrapper;
        wrapper.render_mode.store(row.scheme_before);
        wrapper.updateTechModel(row.model);
        EXPECT_EQ(wrapper.tech_model, row.model);
        EXPECT_EQ(wrapper.render_mode.load(), row.scheme_after) << row.model;
    }
}

TEST(CaptureModes, NegativeTriggerModeIsTriggerOff) {
    CamWrapper wrapper;
    wrapper.set_trigger_mode(-1);
    EXPECT_EQ(wrapper.trigger_mode.load(), CAPTURE_TRIGGER_OFF);
    wrapper.set_trigger_mode(CAPTURE_TRIGGER_SOFT_LATCHED);
    EXPECT_EQ(wrapper.trigger_mode.load(), CAPTURE_TRIGGER_SOFT_LATCHED);
}

// The calibrations a fetched frame asks for: an XYZ48 depth image makes new
// depth and colour calibrations, anything else the default colour tables;
// IR tables for the IR sizes; unregistering releases them all.
TEST_F(CaptureRouting, FrameSizesBuildTheirCalibrationsAndUnregisterReleasesThem) {
    QX_CAMERA_CALIB_INFO ir_calib = SyntheticCalib::pinhole(kDepthW, kDepthH, kFocal);
    wrapper.filters.left_ir_calib = &ir_calib;
    wrapper.filters.right_ir_calib = &ir_calib;
    struct Row {
        const char* name;
        std::vector<std::pair<uint32_t, int32_t>> images;  // component, format
        bool new_calib;
        bool color_tables;
        bool left_tables;
        bool right_tables;
    };
    const std::vector<Row> rows = {
        {"no_images", {}, false, false, false, false},
        {"depth16_and_colour",
         {{QX_COMPONENT_DEPTH, QX_PIXEL_FORMAT_DEPTH16}, {QX_COMPONENT_COLOR, QX_PIXEL_FORMAT_RGB}},
         false,
         true,
         false,
         false},
        {"xyz48_and_colour",
         {{QX_COMPONENT_DEPTH, QX_PIXEL_FORMAT_XYZ48}, {QX_COMPONENT_COLOR, QX_PIXEL_FORMAT_RGB}},
         true,
         true,
         false,
         false},
        {"both_ir",
         {{QX_COMPONENT_LEFT_IR, QX_PIXEL_FORMAT_MONO}, {QX_COMPONENT_RIGHT_IR, QX_PIXEL_FORMAT_MONO}},
         false,
         false,
         true,
         true},
    };
    for (const Row& row : rows) {
        QX_FRAME_DATA frame{};
        frame.validCount = static_cast<int32_t>(row.images.size());
        for (size_t i = 0; i < row.images.size(); ++i) {
            const bool colour = row.images[i].first == QX_COMPONENT_COLOR;
            frame.image[i].componentID = row.images[i].first;
            frame.image[i].pixelFormat = row.images[i].second;
            frame.image[i].width = colour ? kColorW : kDepthW;
            frame.image[i].height = colour ? kColorH : kDepthH;
        }
        EXPECT_EQ(wrapper.check_create_new_calib_data(&frame), row.new_calib) << row.name;
        EXPECT_EQ(wrapper.steam_is_need_new_calib(), row.new_calib) << row.name;
        const auto& f = wrapper.filters;
        EXPECT_EQ(f.new_depth_calib != nullptr, row.new_calib) << row.name;
        EXPECT_EQ(f.new_color_calib != nullptr, row.new_calib) << row.name;
        EXPECT_EQ(f.color_map_x.size(), row.color_tables ? size_t(kColorW) * kColorH : 0u) << row.name;
        EXPECT_EQ(f.left_ir_map_x.size(), row.left_tables ? size_t(kDepthW) * kDepthH : 0u) << row.name;
        EXPECT_EQ(f.right_ir_map_x.size(), row.right_tables ? size_t(kDepthW) * kDepthH : 0u) << row.name;

        wrapper.QXUnregisterCallback();
        EXPECT_EQ(f.new_depth_calib, nullptr) << row.name;
        EXPECT_TRUE(f.color_map_x.empty()) << row.name;
        EXPECT_TRUE(f.left_ir_map_x.empty()) << row.name;
        EXPECT_FALSE(wrapper.fetch_thread_started);
        EXPECT_FALSE(wrapper.process_thread_started);
    }
}

}  // namespace
