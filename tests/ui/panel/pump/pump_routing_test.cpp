// The frame pump's routing, one pass at a time with real queues: which of
// the device's nine output queues a stream drains into which view queue,
// by the capture wrapper's registration and Color3D switches and, for IR,
// by the view mode; and the packed size of the last frame moved.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <set>
#include <string>
#include <tuple>

#include "CallbackData.h"
#include "QXImageCache.h"
#include "StartedSdk.h"
#include "qx_device.h"
#include "subdevice_model.h"
#include "viewer_model.h"

namespace {

using orvantis::subdevice_model;
using orvantis::viewer_model;

constexpr int kWidth = 1280;
constexpr int kHeight = 800;
constexpr int kPacked1280x800 = 5243680;

enum Switch { kPlain, kRegistration, kColor3d };

// View queues by name, as the expectations list them.
enum View { kReg0, kReg1, kReg2, kReg3, kC3d, kDepthQ, kColorQ, kIrLeftQ, kIrRightQ };

// The view queue each device output feeds when routed there.
constexpr std::array<std::pair<int, View>, 9> kOutputToView = {{
    {QUEUE_REGISTRATION_OUTPUT_0, kReg0},
    {QUEUE_REGISTRATION_OUTPUT_1, kReg1},
    {QUEUE_REGISTRATION_OUTPUT_2, kReg2},
    {QUEUE_REGISTRATION_OUTPUT_3, kReg3},
    {QUEUE_COLOR3D_OUTPUT, kC3d},
    {QUEUE_DEPTH_OUTPUT, kDepthQ},
    {QUEUE_COLOR_OUTPUT, kColorQ},
    {QUEUE_IR_LEFT_OUTPUT, kIrLeftQ},
    {QUEUE_IR_RIGHT_OUTPUT, kIrRightQ},
}};

struct RouteCase {
    const char* name;
    int stream_type;
    Switch on;
    std::set<View> fed;  // in every mode where the stream moves
    bool ir_mode_gated;  // moves nothing in the Registration and 3D modes
    friend void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }
};

const RouteCase kRoutes[] = {
    {"DepthPlain", subdevice_model::kDepthType, kPlain, {kDepthQ}, false},
    {"DepthRegistration", subdevice_model::kDepthType, kRegistration, {kReg0, kReg2}, false},
    {"DepthColor3d", subdevice_model::kDepthType, kColor3d, {kC3d}, false},
    {"ColorPlain", subdevice_model::kColorType, kPlain, {kColorQ}, false},
    {"ColorRegistration", subdevice_model::kColorType, kRegistration, {kReg1, kReg3}, false},
    {"ColorColor3d", subdevice_model::kColorType, kColor3d, {kColorQ}, false},
    {"LeftIrPlain", subdevice_model::kIrLeftType, kPlain, {kIrLeftQ}, true},
    {"LeftIrRegistration", subdevice_model::kIrLeftType, kRegistration, {kIrLeftQ}, true},
    {"LeftIrColor3d", subdevice_model::kIrLeftType, kColor3d, {kIrLeftQ}, true},
    {"RightIrPlain", subdevice_model::kIrRightType, kPlain, {kIrRightQ}, true},
    {"Device", subdevice_model::kDeviceType, kPlain, {}, false},
};

class PumpRouting : public ::testing::TestWithParam<std::tuple<RouteCase, int>> {
protected:
    vxtest::StartedSdk sdk;
    OrvantisDevice device{std::string("/nonexistent/pump-routing.bag")};
    viewer_model viewer;

    Queue<QX_IMAGE_CACHE>& view_queue(View v) {
        orvantis::post_processing_filters& h = viewer.handoff;
        switch (v) {
        case kReg0:
            return h.registration_queues[0];
        case kReg1:
            return h.registration_queues[1];
        case kReg2:
            return h.registration_queues[2];
        case kReg3:
            return h.registration_queues[3];
        case kC3d:
            return h.color3d_queue;
        case kDepthQ:
            return h.depth_queue;
        case kColorQ:
            return h.color_queue;
        case kIrLeftQ:
            return h.ir_left_queue;
        default:
            return h.ir_right_queue;
        }
    }
};

TEST_P(PumpRouting, OnePassMovesOneFrameFromEachRoutedOutputAndNothingElse) {
    const auto& [c, mode] = GetParam();
    std::string error;
    subdevice_model sub(&device, c.stream_type, error);
    device.cam_wrapper.enable_RGBD_Registration(c.on == kRegistration);
    device.cam_wrapper.enable_Color3D(c.on == kColor3d);
    viewer.view_mode = mode;

    // Two frames waiting in every output: a pass takes at most one of each.
    QX_IMAGE_CACHE frame;
    frame.width = kWidth;
    frame.height = kHeight;
    for (const auto& [output, view] : kOutputToView) {
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(device.frame_queues[output]->push(frame));
    }

    const bool moves = !(c.ir_mode_gated && (mode == 1 || mode == 2));
    const std::set<View> fed = moves ? c.fed : std::set<View>{};
    EXPECT_EQ(sub.pump_pass(viewer), static_cast<int>(fed.size()));
    for (const auto& [output, view] : kOutputToView) {
        SCOPED_TRACE(static_cast<int>(view));
        const bool routed = fed.count(view) != 0;
        EXPECT_EQ(view_queue(view).length(), routed ? 1 : 0);
        EXPECT_EQ(device.frame_queues[output]->length(), routed ? 1 : 2) << "the others wait in the device";
    }
    EXPECT_EQ(sub.resolution(), fed.empty() ? 0 : kPacked1280x800);
}

INSTANTIATE_TEST_SUITE_P(StreamsSwitchesModes, PumpRouting,
                         testing::Combine(testing::ValuesIn(kRoutes), testing::Range(0, 4)),
                         [](const testing::TestParamInfo<PumpRouting::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + "Mode" +
                                    std::to_string(std::get<1>(info.param));
                         });

// A quit view queue drops what the pump moves; the frame still leaves the
// device, as a start's closed queues lose the frames moved meanwhile.
TEST(PumpRoutingQuit, AFrameMovedIntoAQuitViewQueueIsDropped) {
    vxtest::StartedSdk sdk;
    OrvantisDevice device{std::string("/nonexistent/pump-quit.bag")};
    viewer_model viewer;
    std::string error;
    subdevice_model sub(&device, subdevice_model::kDepthType, error);
    QX_IMAGE_CACHE frame;
    frame.width = kWidth;
    frame.height = kHeight;
    ASSERT_TRUE(device.frame_queues[QUEUE_DEPTH_OUTPUT]->push(frame));
    viewer.handoff.depth_queue.quit();
    EXPECT_EQ(sub.pump_pass(viewer), 1);
    EXPECT_EQ(viewer.handoff.depth_queue.length(), 0);
    EXPECT_EQ(device.frame_queues[QUEUE_DEPTH_OUTPUT]->length(), 0);
    EXPECT_EQ(sub.resolution(), kPacked1280x800);
}

}  // namespace
