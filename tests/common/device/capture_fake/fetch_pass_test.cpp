// The capture wrapper's fetch passes against the scriptable fake camera,
// pass by pass on the test thread: software triggers and fetch tries per
// trigger mode, the frame rate and latency written to the device block, the
// single-trigger request, and the lasting-failure count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CallbackData.h"
#include "CamWrapper.h"
#include "fake_qx.h"

namespace {

constexpr const char* kFetch = "QXAdapterFetchFrame";
constexpr const char* kTrigger = "QXAdapterSendSoftTrigger";
// Every read of the test clock moves it on by this much.
constexpr int64_t kTick = 1000;
constexpr int kImageW = 8;
constexpr int kImageH = 6;

// What the frame callback saw.
struct Seen {
    int frames = 0;
    std::vector<void*> users;
    std::vector<int32_t> counts;  // validCount of each frame
};
Seen seen;

void recordFrame(QX_FRAME_DATA* frame, void* user) {
    ++seen.frames;
    seen.users.push_back(user);
    seen.counts.push_back(frame->validCount);
}

// The trigger and fetch calls of one pass.
struct PassCalls {
    int triggers;
    int fetches;
    bool operator==(const PassCalls&) const = default;
};

void PrintTo(const PassCalls& c, std::ostream* os) {
    *os << "{triggers " << c.triggers << ", fetches " << c.fetches << "}";
}

class CaptureFetch : public ::testing::Test {
protected:
    void SetUp() override {
        fake_qx::reset();
        seen = Seen{};
        pixels.assign(size_t(kImageW) * kImageH * 2, 0);
        frame.validCount = 1;
        frame.image[0].componentID = QX_COMPONENT_DEPTH;
        frame.image[0].pixelFormat = QX_PIXEL_FORMAT_DEPTH16;
        frame.image[0].width = kImageW;
        frame.image[0].height = kImageH;
        frame.image[0].size = static_cast<int32_t>(pixels.size());
        frame.image[0].buffer = pixels.data();

        wrapper.handle = fake_qx::deviceHandle();
        wrapper.callback = recordFrame;
        wrapper.user = &data;
        wrapper.now_ms = [this] { return clock += kTick; };
        // As registered and started, without the threads.
        wrapper.exit_flag.store(false);
        wrapper.fetch_enabled.store(true);
        wrapper.begin_fetching();
    }

    // Runs one pass; the trigger and fetch calls it made.
    PassCalls pass() {
        fake_qx::camera().clearCalls();
        wrapper.fetch_pass(thread_frame);
        return {fake_qx::camera().count(kTrigger), fake_qx::camera().count(kFetch)};
    }
    void nextFetchDelivers() { fake_qx::camera().pushFetch(fake_qx::fetchFrame(frame)); }

    std::vector<uint8_t> pixels;
    QX_FRAME_DATA frame{};
    QX_FRAME_DATA thread_frame{};
    int64_t clock = 0;
    CallbackData data;
    CamWrapper wrapper;
};

struct ModeCase {
    const char* name;
    int32_t mode;
    bool request;  // a software-trigger request made before the passes
    PassCalls empty_pass_1;
    PassCalls empty_pass_2;
    bool measures_fps;
    int32_t latency_ms;  // of a delivered frame
};

class CaptureModes : public CaptureFetch, public ::testing::WithParamInterface<ModeCase> {};

// Two passes without a frame show the triggers and tries of the mode; then
// three passes deliver a frame each (mode 3 asks anew each time) and show
// the frame rate and latency written for the frames.
TEST_P(CaptureModes, TriggersTriesFrameRateAndLatency) {
    const ModeCase& c = GetParam();
    wrapper.set_trigger_mode(c.mode);
    if (c.request) {
        ASSERT_TRUE(wrapper.one_soft_trigger_signal());
    }

    EXPECT_EQ(pass(), c.empty_pass_1);
    if (c.empty_pass_1.triggers > 0) {
        const auto calls = fake_qx::camera().calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().name, kTrigger) << "the trigger goes out before the fetch";
    }
    EXPECT_EQ(pass(), c.empty_pass_2);
    EXPECT_EQ(seen.frames, 0);

    for (int i = 1; i <= 3; ++i) {
        if (c.mode == CAPTURE_TRIGGER_SOFT_SINGLE) {
            ASSERT_TRUE(wrapper.one_soft_trigger_signal());
        }
        nextFetchDelivers();
        const PassCalls calls = pass();
        EXPECT_EQ(calls.fetches, 1) << "frame " << i;
        EXPECT_EQ(seen.frames, i);
        EXPECT_EQ(data.latency_ms.load(), c.latency_ms) << "frame " << i;
        if (i == 1) {
            // The first measured frame only opens the window.
            EXPECT_FLOAT_EQ(data.fps.load(), c.measures_fps ? 0.0f : capture::kFpsNotMeasured);
        }
    }
    if (c.measures_fps) {
        EXPECT_GT(data.fps.load(), 0.0f);
    } else {
        EXPECT_FLOAT_EQ(data.fps.load(), capture::kFpsNotMeasured);
    }
    EXPECT_EQ(seen.users, std::vector<void*>(3, &data));
    EXPECT_EQ(seen.counts, std::vector<int32_t>(3, 1));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureModes,
    ::testing::Values(
        ModeCase{"off", CAPTURE_TRIGGER_OFF, false, {0, 10}, {0, 10}, true, 0},
        ModeCase{"hardware", CAPTURE_TRIGGER_HARDWARE, false, {0, 200}, {0, 200}, false, 0},
        ModeCase{"soft_continuous", CAPTURE_TRIGGER_SOFT_CONTINUOUS, false, {1, 200}, {1, 200}, true, kTick},
        // The request goes with the pass's fetch, frame or not.
        ModeCase{"soft_single", CAPTURE_TRIGGER_SOFT_SINGLE, true, {1, 200}, {0, 0}, false, kTick},
        // The request stays: every pass triggers.
        ModeCase{"soft_latched", CAPTURE_TRIGGER_SOFT_LATCHED, true, {1, 10}, {1, 10}, false, kTick},
        ModeCase{"unknown_mode", 7, false, {0, 10}, {0, 10}, false, 0}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// Mode 3 without a request neither triggers nor fetches; one request gives
// one trigger and one frame; a request made while one is pending is refused.
TEST_F(CaptureFetch, SingleTriggerOneRequestOneTrigger) {
    wrapper.set_trigger_mode(CAPTURE_TRIGGER_SOFT_SINGLE);
    EXPECT_EQ(pass(), (PassCalls{0, 0}));

    EXPECT_TRUE(wrapper.one_soft_trigger_signal());
    EXPECT_FALSE(wrapper.one_soft_trigger_signal());
    nextFetchDelivers();
    nextFetchDelivers();
    EXPECT_EQ(pass(), (PassCalls{1, 1}));
    EXPECT_EQ(seen.frames, 1);
    EXPECT_EQ(pass(), (PassCalls{0, 0}));
    EXPECT_EQ(seen.frames, 1);

    EXPECT_TRUE(wrapper.one_soft_trigger_signal());
    EXPECT_EQ(pass(), (PassCalls{1, 1}));
    EXPECT_EQ(seen.frames, 2);
}

// A busy camera is asked again at once until it answers otherwise; any other
// failure of the trigger still lets the fetch go ahead.
TEST_F(CaptureFetch, SoftTriggerRetriesOnlyWhileBusy) {
    struct Row {
        const char* name;
        std::vector<QX_STATUS> answers;  // of the first trigger calls
        int trigger_calls;
    };
    for (const Row& row : {Row{"accepted", {}, 1}, Row{"busy_twice", {QX_ERR_BUSY, QX_ERR_BUSY}, 3},
                           Row{"other_failure", {QX_ERR_ERROR}, 1}}) {
        fake_qx::camera().clearRules();
        fake_qx::camera().clearCalls();
        for (size_t i = 0; i < row.answers.size(); ++i) {
            fake_qx::camera().failNth(kTrigger, static_cast<int>(i) + 1, row.answers[i]);
        }
        wrapper.set_trigger_mode(CAPTURE_TRIGGER_SOFT_CONTINUOUS);
        nextFetchDelivers();
        const int before = seen.frames;
        EXPECT_EQ(pass(), (PassCalls{row.trigger_calls, 1})) << row.name;
        EXPECT_EQ(seen.frames, before + 1) << row.name;
    }
}

// A pass stops its tries once capture ends: after the first failed call when
// the wrapper is told to exit, before any call when fetching is switched
// off.
TEST_F(CaptureFetch, EndingCaptureStopsTheTries) {
    wrapper.set_trigger_mode(CAPTURE_TRIGGER_HARDWARE);
    wrapper.exit_flag.store(true);
    EXPECT_EQ(pass(), (PassCalls{0, 1}));
    wrapper.exit_flag.store(false);
    wrapper.fetch_enabled.store(false);
    EXPECT_EQ(pass(), (PassCalls{0, 0}));
    EXPECT_EQ(wrapper.empty_passes, 0);
}

struct LimitCase {
    const char* name;
    int32_t mode;
    int32_t timeout_ms;
    int passes;        // empty passes run
    int report_pass;   // the pass that reports the failure; 0: none does
    int fetches_per_pass;
};

class CaptureFailureLimit : public CaptureFetch, public ::testing::WithParamInterface<LimitCase> {};

// Consecutive empty passes count towards the mode's limit (6000 or 20000 ms
// worth of time-outs); the pass past it stores the last status, prints it
// and starts counting afresh.
TEST_P(CaptureFailureLimit, ReportsOncePastTheLimit) {
    const LimitCase& c = GetParam();
    wrapper.set_trigger_mode(c.mode);
    wrapper.set_timeout(c.timeout_ms);
    fake_qx::camera().setDefaultFetch(fake_qx::fetchStatus(QX_ERR_NO_DATA));

    testing::internal::CaptureStdout();
    int reported_at = 0;
    for (int i = 1; i <= c.passes; ++i) {
        wrapper.fetch_pass(thread_frame);
        if (wrapper.fetch_error.load() != 0 && reported_at == 0) reported_at = i;
    }
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(reported_at, c.report_pass);
    EXPECT_EQ(fake_qx::camera().fetchCalls(), uint64_t(c.passes) * c.fetches_per_pass);
    if (c.report_pass != 0) {
        EXPECT_EQ(wrapper.fetch_error.load(), QX_ERR_NO_DATA);
        EXPECT_EQ(printed, "frame fetch error = " + std::to_string(QX_ERR_NO_DATA) + "\n");
        EXPECT_EQ(wrapper.empty_passes, c.passes - c.report_pass);
    } else {
        EXPECT_EQ(wrapper.fetch_error.load(), 0);
        EXPECT_EQ(printed, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureFailureLimit,
    ::testing::Values(LimitCase{"off_121st_pass", CAPTURE_TRIGGER_OFF, 50, 125, 121, 10},
                      LimitCase{"off_long_timeout", CAPTURE_TRIGGER_OFF, 1000, 8, 7, 10},
                      LimitCase{"soft_continuous_401st_pass", CAPTURE_TRIGGER_SOFT_CONTINUOUS, 50, 401, 401, 200},
                      LimitCase{"hardware_never", CAPTURE_TRIGGER_HARDWARE, 50, 401, 0, 200}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

// A frame ends a run of empty passes: 120 + frame + 120 empty passes report
// nothing, the 121st after the frame does.
TEST_F(CaptureFetch, FrameRestartsTheEmptyPassCount) {
    wrapper.set_trigger_mode(CAPTURE_TRIGGER_OFF);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 120; ++i) wrapper.fetch_pass(thread_frame);
    nextFetchDelivers();
    wrapper.fetch_pass(thread_frame);
    EXPECT_EQ(wrapper.empty_passes, 0);
    for (int i = 0; i < 120; ++i) wrapper.fetch_pass(thread_frame);
    EXPECT_EQ(wrapper.fetch_error.load(), 0);
    wrapper.fetch_pass(thread_frame);
    EXPECT_EQ(wrapper.fetch_error.load(), QX_ERR_TIMEOUT);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "frame fetch error = " + std::to_string(QX_ERR_TIMEOUT) + "\n");
}

}  // namespace
