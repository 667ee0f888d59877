// Option rows in scripted Dear ImGui frames over a device without a camera
// whose option tables the test fills: which widget a row draws, what a
// click or a confirmed text does, the event-log lines, the write rules, the
// depth range pair and the models the population makes. Camera writes fail
// here (no camera); the viewer's filter parameters and the trigger mode are
// kept by the device itself and succeed.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <QXApi.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OptionFrames.h"
#include "QXApiAdapter.h"
#include "notifications.h"
#include "option_population.h"
#include "orvantis_option_model.h"
#include "qx_device.h"
#include "subdevice_model.h"

namespace {

using orvantis::orvantis_option_model;
using vxtest::kPanel;

constexpr int kSdkConsoleOff = 7;
// Dear ImGui does not display what follows "##", so this only makes the rows' ids distinct.
constexpr const char* kIdText = "##Depth Stream/Depth Stream/1";

constexpr qx_option kOptTrigger = 0;
constexpr qx_option kOptAnalogGain = 3;
constexpr qx_option kOptAutoExposure = 13;
constexpr qx_option kOptHdrParameter = 22;
constexpr qx_option kOptRangeLow = 23;
constexpr qx_option kOptRangeHigh = 24;
constexpr qx_option kOptDepthScale = 25;   // shown from level 1 on depth
constexpr qx_option kOptExposureUs = 8;    // a float feature
constexpr qx_option kOptErodeKernel = 53;  // a filter parameter: 1..30, kept by the device

// A display height that leaves room for the 1024 fields of the longest byte array.
constexpr float kTallPanel = 16000.0f;

option_info numeric(float min, float max, float step, float def = 0.0f) {
    option_info info;
    info.min = min;
    info.max = max;
    info.step = step;
    info.def = def;
    return info;
}

// The entry starts zeroed and the copy leaves out the last byte, so the description stays
// terminated.
QX_ENUM_ENTRY entry(const char* text, int32_t value) {
    QX_ENUM_ENTRY e{};
    std::strncpy(e.description, text, sizeof e.description - 1);
    e.value = value;
    return e;
}

// Builds rows over a device that has no camera. Tests fill the device's option tables with
// offer(), make a row with model(), plant a value in its data and then draw it. A row keeps the
// planted value only while orvantis::b_redraw is false, because a raised flag makes it read from
// the device again.
class OptionRows : public vxtest::OptionFrames {
protected:
    void SetUp() override {
        // The SDK has to be up before the device is made, and TearDown() closes it only after the
        // device is gone.
        ASSERT_EQ(QX_SUCCESS, QXAdapterInitLib());
        QXSetLogLevel(kSdkConsoleOff);
        // The path names no existing file, so the device comes up without a camera and camera
        // writes fail.
        device = std::make_unique<OrvantisDevice>(std::string("/nonexistent/option-rows.bag"));
        orvantis::b_redraw = false;
    }
    void TearDown() override {
        // The sub-device was built on the raw device pointer, so it goes first, then the device,
        // then the SDK. The redraw flag is global and is put back for the tests that follow.
        owner.reset();
        device.reset();
        QXAdapterDeinitLib();
        orvantis::b_redraw = true;
    }

    // The component's option tables as the device keeps them.
    std::pair<OrvantisDevice::option_info_map*, OrvantisDevice::feature_info_map*> tables(uint32_t component) {
        switch (component) {
        case QX_COMPONENT_DEVICE:
            return {&device->device_infos, &device->device_features};
        case QX_COMPONENT_DEPTH:
            return {&device->depth_infos, &device->depth_features};
        case QX_COMPONENT_LEFT_IR:
            return {&device->leftir_infos, &device->leftir_features};
        default:
            return {&device->color_infos, &device->color_features};
        }
    }

    // The component offers `option` under `name`.
    void offer(uint32_t component, qx_option option, const option_info& info, const char* name, bool writable = true,
               bool at_run = true, int32_t visibility = 0) {
        // An option counts as offered only with an entry in both maps, the range in one and the
        // access rights in the other. Offering it again replaces both entries, which lets a test
        // change the rights from round to round.
        QX_FEATURE_INFO f{};
        f.isValid = true;
        f.accessMode = writable ? 3 : 1;
        f.writableAtRun = at_run;
        f.componentID = component;
        f.featureID = opt2Feature(option);
        std::strncpy(f.name, name, sizeof f.name - 1);
        // The visibility level travels in the first bytes of the reserved area and is copied
        // bytewise, as that area is not declared as an integer.
        std::memcpy(f.reserved, &visibility, sizeof visibility);
        auto [infos, features] = tables(component);
        (*infos)[option] = info;
        (*features)[option] = f;
    }

    std::shared_ptr<qx_options> table(uint32_t component) {
        auto t = std::make_shared<qx_options>();
        t->device = device.get();
        t->component = component;
        return t;
    }

    // The owner passed on is null until own() has been called once. Models made after that get the
    // sub-device at once.
    orvantis_option_model model(uint32_t component, qx_option option) {
        return orvantis::orvantis_create_option_model(device.get(), option, kIdText, owner.get(), table(component),
                                                      &options_flag, error);
    }

    // A sub-device of the test device, for the rules that ask whether the
    // device captures.
    void own(orvantis_option_model& m) {
        // Made on first use and then shared by later models, so the device has one sub-device for
        // a whole test.
        if (!owner) owner = std::make_unique<orvantis::subdevice_model>(device.get(), 2, error);
        m.owner = owner.get();
    }

    std::unique_ptr<OrvantisDevice> device;
    std::unique_ptr<orvantis::subdevice_model> owner;
};

// The Set line is logged before the result of the write is known, so with no camera it is followed
// by the failure line. The row must then still show the old state.
TEST_F(OptionRows, CheckboxRowWritesTheNewStateWithItsSetLine) {
    offer(QX_COMPONENT_LEFT_IR, kOptAutoExposure, numeric(0, 1, 1), "auto exposure");
    const struct {
        bool was_on;
        std::vector<std::string> lines;
    } cases[] = {
        {false, {"Set auto exposure to 1 (ON).\n", "Failed to set auto exposure.\n"}},
        {true, {"Set auto exposure to 0 (OFF).\n", "Failed to set auto exposure.\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.was_on);
        clear_log();
        orvantis_option_model m = model(QX_COMPONENT_LEFT_IR, kOptAutoExposure);
        ASSERT_TRUE(m.is_checkbox());
        // No read from a camera fills in the type, so the test sets it together with the value.
        m.data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_BOOL);
        m.data.value.bytes[0] = c.was_on ? 1 : 0;
        // An earlier round may have raised the flag, and a re-read would replace the value planted
        // just above.
        orvantis::b_redraw = false;
        frame(m);
        click(inside(last_item), [&] { frame(m); });
        EXPECT_EQ(c.lines, lines());
        EXPECT_EQ(c.was_on ? 1.0f : 0.0f, m.get_opt_data()) << "a refused write keeps the value";
        EXPECT_FALSE(options_flag) << "only the sliders raise the owner's flag";
    }
}

// A write is refused if the option is read-only, even when idle, or if the device captures and the
// option is not writable at run time. The first two rows differ only in capturing, which alone
// turns the refusal on.
TEST_F(OptionRows, WritesAreRefusedForReadOnlyOptionsAndWhileCapturingUnlessWritableThen) {
    const struct {
        bool writable, at_run, capturing, refused;
    } cases[] = {
        {true, false, true, true},
        {true, false, false, false},
        {false, true, false, true},
        {true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "writable " << c.writable << ", at run " << c.at_run << ", capturing "
                                        << c.capturing);
        clear_log();
        offer(QX_COMPONENT_DEPTH, kOptAnalogGain, numeric(0, 1, 1), "rectify", c.writable, c.at_run);
        orvantis_option_model m = model(QX_COMPONENT_DEPTH, kOptAnalogGain);
        // The capturing rule is asked through the owner, so the model needs one for this test.
        own(m);
        device->capturing = c.capturing;
        m.data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_BOOL);
        frame(m);
        click(inside(last_item), [&] { frame(m); });
        const std::vector<std::string> refused{"The option rectify is read-only or unwritable at runtime.\n"};
        if (c.refused) {
            EXPECT_EQ(refused, lines());
            // A refused click must not ask for a re-read, since nothing was sent.
            EXPECT_FALSE(orvantis::b_redraw);
        } else {
            ASSERT_FALSE(lines().empty());
            // Only the first line is compared, because the write that was let through still fails
            // for want of a camera.
            EXPECT_EQ("Set rectify to 1 (ON).\n", lines().front());
        }
        // The device and the redraw flag outlive the round, so both are put back for the next one.
        device->capturing = false;
        orvantis::b_redraw = false;
    }
}

// The trigger mode is kept by the device itself, so the write succeeds here and can be read back.
// The test first shows when a row re-reads, then picks an entry by mouse.
TEST_F(OptionRows, ComboWritesTheChosenEntrysValueAndTheNextRowReReads) {
    option_info list;
    list.kind = kOptionKindList;
    list.entries = {entry("Trigger Off", 0), entry("HW Trigger", 1), entry("SW Trigger(continue)", 2),
                    entry("SW Trigger(single)", 3)};
    offer(QX_COMPONENT_DEVICE, kOptTrigger, list, "trigger param");
    orvantis_option_model m = model(QX_COMPONENT_DEVICE, kOptTrigger);
    ASSERT_TRUE(m.is_enum());
    // The label is made from "TriggerMode", although the option was offered as "trigger param".
    EXPECT_EQ("TriggerMode##" + std::string(kIdText) + "/TriggerMode", m.check_label);

    // Between device reads the row keeps what it read last.
    device->trigger_mode = 2;
    frame(m);
    EXPECT_EQ(0.0f, m.get_opt_data());
    // The row was drawn, yet drew is false: it reports a write, not the drawing.
    EXPECT_FALSE(drew);
    orvantis::b_redraw = true;
    frame(m);
    EXPECT_EQ(2.0f, m.get_opt_data());
    EXPECT_FALSE(orvantis::b_redraw) << "the read clears the flag";

    // Open the list and pick the last entry.
    click(inside(last_item), [&] { frame(m); });
    // Dear ImGui gives this name to the popup of a combo that is not nested in another one.
    ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
    ASSERT_NE(nullptr, popup);
    ASSERT_TRUE(popup->Active);
    const ImGuiStyle& style = ImGui::GetStyle();
    // The height of one entry is the text height plus the spacing between entries.
    const float item = ImGui::GetFontSize() + style.ItemSpacing.y;
    // Three whole entries down is the top of the fourth one, and about half an entry more lands
    // inside it.
    const ImVec2 last(popup->DC.CursorStartPos.x + 10, popup->DC.CursorStartPos.y + 3 * item + item / 2 - 2);
    // Moving, pressing and releasing get a frame each, because Dear ImGui finds clicks by
    // comparing the mouse state of successive frames.
    gui.mouse = last;
    frame(m);
    gui.left = true;
    frame(m);
    gui.left = false;
    frame(m);
    // Has to be checked straight after the frame of the release, as that is the frame that wrote.
    EXPECT_TRUE(drew) << "the row that wrote reports it";
    EXPECT_EQ(3, device->trigger_mode);
    EXPECT_EQ(3.0f, m.get_opt_data());
    EXPECT_TRUE(lines().empty()) << "the combo logs no Set line";
}

// Leading blanks and exponents are read ("  3e1" gives 30), but anything left after the number
// makes it invalid, even one blank. Both bounds are included, so 1 passes and 0.5 and 31 do not.
// The step is not applied to typed numbers: 2.25 goes out as typed although the step is 0.5.
TEST_F(OptionRows, TextEntryChecksTheNumberThenWrites) {
    const struct {
        qx_option option;
        const char* typed;
        std::string error;
        std::vector<std::string> lines;
        int kernel;  // the filter setting afterwards
    } cases[] = {
        {kOptErodeKernel, "12", "", {"Set k size to 12.\n"}, 12},
        {kOptErodeKernel, "  3e1", "", {"Set k size to 30.\n"}, 30},
        {kOptErodeKernel, "1", "", {"Set k size to 1.\n"}, 1},
        {kOptErodeKernel, "12 ", "Invalid numeric input!", {}, 10},
        {kOptErodeKernel, "abc", "Invalid numeric input!", {}, 10},
        {kOptErodeKernel, "31", "31 is out of bounds [1, 30]", {}, 10},
        {kOptErodeKernel, "0.5", "0.5 is out of bounds [1, 30]", {}, 10},
        {kOptExposureUs, "2.25", "", {"Set exposure us to 2.25.\n", "Failed to set exposure us.\n"}, 10},
    };
    offer(QX_COMPONENT_LEFT_IR, kOptExposureUs, numeric(0.5f, 4.0f, 0.5f, 1.0f), "exposure us");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        clear_log();
        error.clear();
        // Starts each round at a value that no row types, so a write that should have been refused
        // would show.
        device->fill_kernel_size = 10;
        // The kernel option needs no offer(), since filter parameters are supported on depth
        // without a table entry.
        orvantis_option_model m =
            model(c.option == kOptExposureUs ? QX_COMPONENT_LEFT_IR : QX_COMPONENT_DEPTH, c.option);
        m.data.value_type =
            static_cast<int32_t>(c.option == kOptExposureUs ? QX_FEATURE_TYPE_FLOAT : QX_FEATURE_TYPE_INT);
        m.text_edit = true;
        m.edit_text = c.typed;
        // Draws the field so that it can be clicked. The click gives it the focus, without which
        // Enter would confirm nothing.
        frame(m);
        click(inside(last_item), [&] { frame(m); });
        enter([&] { frame(m); });
        // A failed camera write appears only in the log; the error text is for input that was
        // refused.
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(c.lines, lines());
        EXPECT_FALSE(m.text_edit) << "any Enter leaves text-edit mode";
        EXPECT_EQ(c.kernel, device->fill_kernel_size.load());
    }
}

TEST_F(OptionRows, EditButtonEntersTextEditModeUnlessRefused) {
    // Writable, but not at run time, so capturing alone decides whether the button is refused.
    offer(QX_COMPONENT_LEFT_IR, kOptExposureUs, numeric(0.5f, 4.0f, 0.5f, 1.0f), "exposure us", true, false);
    const struct {
        bool capturing;
        bool entered;
    } cases[] = {{false, true}, {true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capturing);
        clear_log();
        orvantis_option_model m = model(QX_COMPONENT_LEFT_IR, kOptExposureUs);
        own(m);
        device->capturing = c.capturing;
        m.data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_FLOAT);
        m.data.value.f = 1.5f;
        frame(m);
        click(edit_button(), [&] { frame(m); });
        EXPECT_EQ(c.entered, m.text_edit);
        // The text is filled from the current value in either case, also when the mode is refused.
        EXPECT_EQ("1.500000", m.edit_text);
        EXPECT_EQ(c.entered ? 0u : 1u, lines().size());
        device->capturing = false;
    }
    // A second click leaves the mode.
    orvantis_option_model m = model(QX_COMPONENT_LEFT_IR, kOptExposureUs);
    m.text_edit = true;
    frame(m);
    click(edit_button(), [&] { frame(m); });
    EXPECT_FALSE(m.text_edit);
}

// The written value is the step nearest to the point clicked. Steps of 0.5 from 0.5 turn 1.2 into
// 1.0, 1.3 into 1.5 and 3.9 into 4.0, the upper bound.
TEST_F(OptionRows, FloatSliderSnapsToTheStepAndRaisesTheOwnersFlag) {
    offer(QX_COMPONENT_LEFT_IR, kOptExposureUs, numeric(0.5f, 4.0f, 0.5f, 1.0f), "exposure us");
    const struct {
        float aimed;
        const char* written;
    } cases[] = {{1.2f, "1.0000"}, {1.3f, "1.5000"}, {3.9f, "4.0000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.aimed);
        clear_log();
        // The flag stays raised after a slider write, so without this reset later rounds would
        // pass on the first one's result.
        options_flag = false;
        orvantis_option_model m = model(QX_COMPONENT_LEFT_IR, kOptExposureUs);
        m.data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_FLOAT);
        m.data.value.f = 0.5f;
        frame(m);
        // The grab is centred on the value over the frame less its padding.
        const ImGuiStyle& style = ImGui::GetStyle();
        const float grab = style.GrabMinSize;
        const float pad = 2.0f;
        // The centre of the grab cannot reach the frame's edges, so the travel is shorter than the
        // frame by both pads and one grab width.
        const float usable = last_item.GetWidth() - 2 * pad - grab;
        // 3.5 is the width of the range from 0.5 to 4.0. Aiming at 1.2 gives 0.7 / 3.5, a fifth of
        // the travel, measured from where the grab's centre stands at the minimum.
        const float x = last_item.Min.x + pad + grab / 2 + usable * (c.aimed - 0.5f) / 3.5f;
        click(ImVec2(x, (last_item.Min.y + last_item.Max.y) / 2), [&] { frame(m); });
        ASSERT_FALSE(lines().empty());
        // Only the first line is compared, as the failure line follows it.
        EXPECT_EQ("Set exposure us to " + std::string(c.written) + ".\n", lines().front());
        EXPECT_TRUE(options_flag) << "raised after a slider write, also a failed one";
    }
}

TEST_F(OptionRows, IntegerSliderWritesAWholeNumber) {
    orvantis_option_model m = model(QX_COMPONENT_DEPTH, kOptErodeKernel);
    ASSERT_TRUE(m.is_all_integers());
    frame(m);
    // Three pixels from the right edge lies beyond the last position of the grab's centre, so the
    // slider goes to its maximum of 30.
    click(ImVec2(last_item.Max.x - 3, (last_item.Min.y + last_item.Max.y) / 2), [&] { frame(m); });
    // No failure line follows, because the device keeps this setting itself.
    EXPECT_EQ(std::vector<std::string>{"Set k size to 30.\n"}, lines());
    EXPECT_EQ(30, device->fill_kernel_size.load());
    EXPECT_TRUE(options_flag);
}

// Offers the two depth range options before any model is made, so that populate() finds both and
// can link them. The low model then draws both fields and the high one gets no row of its own.
class OptionPair : public OptionRows {
protected:
    void SetUp() override {
        OptionRows::SetUp();
        offer(QX_COMPONENT_DEPTH, kOptRangeLow, numeric(0, 10000, 1), "depth min");
        offer(QX_COMPONENT_DEPTH, kOptRangeHigh, numeric(0, 10000, 1), "depth max");
    }
    void populate() {
        orvantis::orvantis_populate_options(options, device.get(), kIdText, nullptr, table(QX_COMPONENT_DEPTH),
                                            &options_flag, error);
    }
    orvantis::option_model_map options;
};

// The link is made when all options are populated or flushed together. Flushing one of the two
// replaces its model alone and has to undo the link on both sides, or the other would keep
// pointing at a partner that no longer knows it.
TEST_F(OptionPair, PopulationLinksTheRangePairAndOneFlushBreaksIt) {
    populate();
    // Options that are not offered get a model too, so the map is far larger than the two options
    // set up here.
    ASSERT_EQ(62u, options.size());
    EXPECT_EQ(&options[kOptRangeHigh], options[kOptRangeLow].get_sub_option());
    EXPECT_TRUE(options[kOptRangeHigh].is_sub_option());

    for (qx_option flushed : {kOptRangeLow, kOptRangeHigh}) {
        SCOPED_TRACE(flushed);
        // Restores the pair that the previous round broke.
        populate();
        orvantis::orvantis_flush_option(options, device.get(), QX_COMPONENT_DEPTH, kIdText, nullptr, &options_flag,
                                        flushed, error);
        EXPECT_EQ(nullptr, options[kOptRangeLow].get_sub_option());
        EXPECT_FALSE(options[kOptRangeHigh].is_sub_option()) << "both are drawn as rows of their own";
        EXPECT_FALSE(options[kOptRangeLow].is_sub_option());
    }
    orvantis::orvantis_flush_options(options, device.get(), QX_COMPONENT_DEPTH, kIdText, nullptr, &options_flag, error);
    EXPECT_EQ(&options[kOptRangeHigh], options[kOptRangeLow].get_sub_option());

    // With one of the two missing there is no pair.
    device->depth_features.erase(kOptRangeHigh);
    populate();
    EXPECT_EQ(nullptr, options[kOptRangeLow].get_sub_option());
    EXPECT_FALSE(options[kOptRangeHigh].is_sub_option());
}

// Each field is bounded by the text of the other: with "5000" as the high value the low one may
// run from 0 up to, but not including, 5000. The outer limits 0 and 10000 are allowed, equal
// values are not, although the message prints the range with square brackets. Both texts have to
// be valid numbers whichever field is confirmed, so "x" in the low field also stops the high one.
TEST_F(OptionPair, PairTextEntriesKeepLowBelowHighInsideTheRange) {
    const struct {
        const char* lo;
        const char* hi;
        bool confirm_second;
        std::string error;
        std::vector<std::string> lines;
    } cases[] = {
        {"200", "5000", false, "", {"Set depth min to 200.\n", "Failed to set depth min.\n"}},
        {"0", "5000", false, "", {"Set depth min to 0.\n", "Failed to set depth min.\n"}},
        {"5000", "5000", false, "5000 is out of bounds [0, 5000]", {}},
        {"100", "10000", true, "", {"Set depth max to 10000.\n", "Failed to set depth max.\n"}},
        {"100", "100", true, "100 is out of bounds [100, 10000]", {}},
        {"100", "10001", true, "10001 is out of bounds [100, 10000]", {}},
        {"x", "6000", true, "Invalid numeric input!", {}},
        {"100", "6000 ", true, "Invalid numeric input!", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << " / " << c.hi << (c.confirm_second ? " second" : " first"));
        // Fresh models each round, so the reference to the low one is taken after this call.
        populate();
        clear_log();
        error.clear();
        for (qx_option o : {kOptRangeLow, kOptRangeHigh}) {
            options[o].data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_INT);
        }
        orvantis_option_model& low = options[kOptRangeLow];
        low.text_edit = true;
        low.edit_text = c.lo;
        // The high field's text lives in the linked model, not in the low one.
        low.get_sub_option()->edit_text = c.hi;
        frame(low);
        // The row draws the low field first, so the last item recorded is the high one.
        const ImRect second = last_item;
        // The low field starts at the left edge of the panel's content on the same line, so it
        // shares the height of the second field.
        const ImVec2 first(ImGui::FindWindowByName(kPanel)->DC.CursorStartPos.x + 6, inside(second).y);
        click(c.confirm_second ? inside(second) : first, [&] { frame(low); });
        enter([&] { frame(low); });
        EXPECT_EQ(c.error, error);
        EXPECT_EQ(c.lines, lines());
        EXPECT_TRUE(low.text_edit) << "a pair stays in text-edit mode";
    }
}

// The two range options are always in the count. The depth scale is offered with visibility 2 here
// and joins them only at level 2, which raises the count from 2 to 3.
TEST_F(OptionPair, CountLeavesOutUnsupportedHiddenAndFilterOptions) {
    offer(QX_COMPONENT_DEPTH, kOptDepthScale, numeric(0.5f, 4, 0.5f), "depth scale unit", true, true, 2);
    populate();
    const struct {
        int level;
        long count;
    } cases[] = {{0, 2}, {1, 2}, {2, 3}};
    for (const auto& c : cases) {
        device->visibility_level = c.level;
        EXPECT_EQ(c.count, orvantis::num_supported_non_default_options(options)) << "level " << c.level;
    }
    EXPECT_TRUE(options[kOptErodeKernel].supported) << "filter parameters are supported on depth, not counted";
    EXPECT_FALSE(options[kOptHdrParameter].supported);
    // A model for an option that is not offered has an empty range.
    EXPECT_EQ(0.0f, options[kOptHdrParameter].max_value);
}

// The number of fields is the valid count, cut to what fits into 1024 bytes of storage. Seven
// 2-byte values give 7 fields, while larger claims end at 512 fields of 2 bytes, 256 of 4 or 1024
// of 1, whatever the valid count and byte count say.
TEST_F(OptionRows, ByteArrayFieldsStayInsideTheValueStorage) {
    option_info bytes;
    bytes.kind = kOptionKindBytes;
    offer(QX_COMPONENT_DEPTH, kOptHdrParameter, bytes, "hdr parameter");
    // Tall enough for every field to be on screen.
    ImGui::GetIO().DisplaySize.y = kTallPanel;
    const struct {
        int32_t unit, valid;
        uint32_t byte_count;
        int fields;
    } cases[] = {{2, 7, 14, 7}, {2, 1000, kOptionBytesMax, 512}, {4, 5000, 5000, 256}, {1, 3000, 3000, 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << c.unit << " valid " << c.valid);
        clear_log();
        orvantis_option_model m = model(QX_COMPONENT_DEPTH, kOptHdrParameter);
        ASSERT_TRUE(m.is_array());
        m.data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_BYTEARRAY);
        m.data.byte_count = c.byte_count;
        m.data.attr.unitSize = c.unit;
        m.data.attr.validSize = c.valid;
        frame(m);
        ImGuiWindow* panel = ImGui::FindWindowByName(kPanel);
        // Field ids end in the field's index, so the id of the last item drawn proves how many
        // there were.
        EXPECT_EQ(panel->GetID((m.widget_id + std::to_string(c.fields - 1)).c_str()), last_id);
        // Type a digit into the last field and confirm it.
        click(ImVec2(last_item.Max.x - 3, inside(last_item).y), [&] { frame(m); });
        ImGui::GetIO().AddInputCharacter('7');
        frame(m);
        enter([&] { frame(m); });
        // An array write logs no Set line, so the failure is the only trace that the last field
        // was confirmed.
        EXPECT_EQ(std::vector<std::string>{"Failed to set hdr parameter.\n"}, lines());
        orvantis::b_redraw = false;
    }

    // Unit sizes the fields cannot show give read-only hex and no field.
    orvantis_option_model odd = model(QX_COMPONENT_DEPTH, kOptHdrParameter);
    odd.data.value_type = static_cast<int32_t>(QX_FEATURE_TYPE_BYTEARRAY);
    odd.data.byte_count = 10;
    // Eight bytes is more than one field handles, so although one valid value is announced, no
    // item is recorded.
    odd.data.attr.unitSize = 8;
    odd.data.attr.validSize = 1;
    frame(odd);
    EXPECT_EQ(0u, last_id);
}

// One option is offered but needs level 1, the other is not offered at all; neither may draw or
// read.
TEST_F(OptionRows, HiddenOrUnsupportedOptionsDrawNoRow) {
    offer(QX_COMPONENT_DEPTH, kOptDepthScale, numeric(0.5f, 4, 0.5f), "depth scale unit", true, true, 1);
    orvantis_option_model hidden = model(QX_COMPONENT_DEPTH, kOptDepthScale);
    orvantis_option_model missing = model(QX_COMPONENT_DEPTH, kOptHdrParameter);
    // The raised flag serves as a probe: a row that is drawn reads the device and clears it, so a
    // flag still up proves that both calls stopped before that.
    orvantis::b_redraw = true;
    frame(hidden);
    EXPECT_FALSE(drew);
    frame(missing);
    EXPECT_FALSE(drew);
    EXPECT_TRUE(orvantis::b_redraw) << "a row not drawn reads nothing";
    // Reaching the option's own level is enough to show it, and the model made earlier follows the
    // change without being rebuilt.
    device->visibility_level = 1;
    frame(hidden);
    EXPECT_FALSE(orvantis::b_redraw);
}

}  // namespace
