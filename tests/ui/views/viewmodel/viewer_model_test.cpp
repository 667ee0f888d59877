// The view model's frame caches, event log, error popup and registration
// blends. The drawing parts run on a headless Dear ImGui context with
// scripted pointer input; widgets are found by their identifiers, probed
// under the pointer.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "HeadlessImGui.h"
#include "ImageFrame.h"
#include "viewer_model.h"

namespace {

using orvantis::viewer_model;

// A headless context with a view model and helpers to point at and click
// widgets.
class ViewModelUi : public ::testing::Test {
protected:
    // Declared before the model, so the ImGui context exists before the model is built and
    // outlives it.
    vxtest::HeadlessImGui ui;
    viewer_model model;

    template <class Draw>
    void idleFrame(Draw draw) {
        // With the button up, a frame can move the pointer across widgets without pressing them.
        ui.left = false;
        ui.frame(draw);
    }

    // Moves the pointer down the column at `x` inside `window` until the
    // widget `id` is under it; its position, or none.
    template <class Draw>
    std::optional<ImVec2> findInColumn(const char* window, ImGuiID id, float x, Draw draw) {
        // The window must have been drawn at least once; before that ImGui does not know the name
        // and the search gives none.
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        if (w == nullptr) return std::nullopt;
        // Steps of two pixels are fine enough for widgets of ordinary height and save half the
        // frames.
        for (float y = w->Pos.y; y < w->Pos.y + w->Size.y; y += 2.0f) {
            ui.mouse = ImVec2(x, y);
            idleFrame(draw);
            // ImGui sets HoveredId while the widgets are drawn, so it is read after the frame. On
            // success the pointer stays on the widget, which click relies on.
            if (ImGui::GetCurrentContext()->HoveredId == id) return ui.mouse;
        }
        return std::nullopt;
    }

    // Moves the pointer along the row at `y` from `x` on until `id` is
    // under it.
    template <class Draw>
    std::optional<ImVec2> findInRow(ImGuiID id, float x, float y, Draw draw) {
        // Runs up to the display's right edge, not the window's, and leaves the pointer there if
        // nothing matches.
        for (; x < vxtest::HeadlessImGui::kWidth; x += 2.0f) {
            ui.mouse = ImVec2(x, y);
            idleFrame(draw);
            if (ImGui::GetCurrentContext()->HoveredId == id) return ui.mouse;
        }
        return std::nullopt;
    }

    // Press and release at the pointer's place.
    template <class Draw>
    void click(Draw draw) {
        // Takes two frames, since ImGui compares the button with the frame before: the first gives
        // the press, the second the release on which an ordinary button acts.
        ui.left = true;
        ui.frame(draw);
        ui.left = false;
        ui.frame(draw);
    }

    // Hashes the label with the window's own seed, so it matches widgets submitted at the window's
    // top level, not those under a pushed id. It returns 0 for an unknown window, which is also
    // HoveredId's value when nothing is hovered, so callers make sure that the window exists
    // first.
    static ImGuiID idIn(const char* window, const char* label) {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        return w != nullptr ? w->GetID(label) : 0;
    }
};

// ---- frame caches ----------------------------------------------------------

TEST(ViewerCache, ResetZeroesEveryHeaderAndEmptiesTheArraysKeepingTheirStorage) {
    orvantis::viewer_cache cache;
    // Filled record by record, and in each record array by array; the check below walks in the
    // same order with one running index.
    std::vector<size_t> capacities;
    for (QX_IMAGE_CACHE& r : cache.records) {
        // Every header field gets a nonzero value, so one that the reset forgets is noticed.
        r.size = 12;
        r.width = 2;
        r.height = 2;
        r.componentID = 0x10000;
        r.pixelFormat = 0x30000000;
        r.reserved = 9;
        r.data.assign(64, 1);
        r.points.assign(48, 2);
        r.depth_raw.assign(8, 3);
        r.aux.assign(4, 4);
        for (const auto* a : {&r.data, &r.points, &r.depth_raw, &r.aux}) capacities.push_back(a->capacity());
    }

    cache.reset();

    size_t k = 0;
    for (const QX_IMAGE_CACHE& r : cache.records) {
        EXPECT_EQ(r.size, 0);
        EXPECT_EQ(r.width, 0);
        EXPECT_EQ(r.height, 0);
        EXPECT_EQ(r.componentID, 0);
        EXPECT_EQ(r.pixelFormat, 0);
        EXPECT_EQ(r.reserved, 0);
        for (const auto* a : {&r.data, &r.points, &r.depth_raw, &r.aux}) {
            EXPECT_TRUE(a->empty());
            // An equal capacity means that the array was cleared without giving up its memory, so
            // a following frame of the same size needs no new allocation.
            EXPECT_EQ(a->capacity(), capacities[k++]) << "storage kept for the next frame";
        }
    }
}

// ---- event log -------------------------------------------------------------

constexpr float kLogX = 340, kLogY = 300, kLogW = 400, kLogH = 110;

TEST_F(ViewModelUi, EventLogDrawsEachLineAsItsOwnSelectableFieldAndScrollsToNewLines) {
    model.notifications.add_log("first line");
    model.notifications.add_log("second line");
    model.notifications.add_log("third\nwith two breaks");
    // Captures the fixture by reference, so each frame draws the log as it is at that time.
    auto draw = [&] { model.show_event_log(nullptr, kLogX, kLogY, kLogW, kLogH); };
    // The first frame creates the Output window, which the id lookup below needs.
    idleFrame(draw);
    EXPECT_TRUE(model.event_log_expanded);
    {
        // The scope ends the lock before the next frame is drawn; the mutex is not recursive, so
        // holding it across a draw that locks it would hang.
        std::lock_guard<std::mutex> lock(model.notifications.mutex);
        EXPECT_FALSE(model.notifications.log_changed) << "the change was consumed";
    }

    // Each line is a field of its own; a click selects the whole line.
    const ImGuiID second = idIn("Output", "##log_entry1");
    // The labels count from 0, so entry 1 is the second line. The column at 340 + 50 = 390 lies
    // well inside the window, which spans 340 to 740.
    const auto at = findInColumn("Output", second, kLogX + 50, draw);
    ASSERT_TRUE(at.has_value()) << "the second line's field is drawn";
    click(draw);
    EXPECT_EQ(ImGui::GetActiveID(), second);
    // ImGui returns a state here just for the input field that is being edited, so a non-null
    // result also confirms that the click activated this line.
    ImGuiInputTextState* state = ImGui::GetInputTextState(second);
    ASSERT_NE(state, nullptr);
    // The text carries the line break that add_log put after it.
    EXPECT_STREQ(state->InitialTextA.Data, "second line\n");

    // Enough lines to overflow the window: the newest line is scrolled to.
    ui.mouse = ImVec2(-1, -1);
    // With the three earlier entries this makes 23, far more than fit into a height of 110 pixels.
    // The pointer is outside the display, so no field is hovered meanwhile.
    for (int i = 0; i < 20; ++i) model.notifications.add_log("line " + std::to_string(i));
    idleFrame(draw);
    idleFrame(draw);  // the scroll request applies when the window begins
    ImGuiWindow* w = ImGui::FindWindowByName("Output");
    ASSERT_NE(w, nullptr);
    EXPECT_GT(w->Scroll.y, 0.0f);
    // The position and height stay as passed in: more lines make the window scroll, not grow.
    EXPECT_FLOAT_EQ(w->Pos.x, kLogX);
    EXPECT_FLOAT_EQ(w->Pos.y, kLogY);
    EXPECT_FLOAT_EQ(w->Size.y, kLogH);
}

// ---- error popup -----------------------------------------------------------

constexpr const char* kPopup = "Oops, something went wrong!";

// The key replaces what a regular expression "\\b(0x)([^ ,]*)" matches with
// "address"; the expression is the reference on short texts, and a token far
// longer than any recursion could take still gets its key.
TEST(ErrorPopupKey, AddressesStartingAWordReadAsOneKey) {
    // The boundary needs a non-word character or the text's start before the 0, so x0x4, _0x5 and
    // a0x6 stay while -0x7 matches. The token ends at a space or comma and nothing else: (0x8)
    // becomes "(address", and the tab and line break after 0xBEEF are swallowed up to the next
    // space.
    const std::regex reference("\\b(0x)([^ ,]*)");
    // The last text spells its 0 as \x30, because a plain 0 after \xa9 would be read as a further
    // digit of that escape.
    const char* const texts[] = {
        "",
        "0x",
        "read failed at 0x7ffd1234, retry",
        "0x1 0x2,0x3 x0x4 _0x5 a0x6 -0x7 (0x8)",
        "handle0xdead stays, 0xBEEF\tgoes\nall the way",
        "status -1008 at 0x00002000000: invalid component",
        "\xc3\xa9\x30x12 after a non-ASCII byte",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(std::regex_replace(std::string(text), reference, "address"), orvantis::error_popup_key(text));
    }
    const std::string token = "at 0x" + std::string(1000000, 'f') + ", then more";
    EXPECT_EQ("at address, then more", orvantis::error_popup_key(token));
    // Both become "bad handle address". This lets one dismissed error cover its repeats with other
    // addresses.
    EXPECT_EQ(orvantis::error_popup_key("bad handle 0x1"), orvantis::error_popup_key("bad handle 0x2fff"));
}

TEST_F(ViewModelUi, ErrorPopupShowsTheTextUntilConfirmedThenClearsIt) {
    std::string error = "Frame acquisition failure";
    // Captures the error by reference, because the popup clears the caller's string when it is
    // confirmed.
    auto draw = [&] { model.popup_if_error(nullptr, error); };
    // Two frames are drawn before the lookup, so the ids and the position come from a popup that
    // is already on screen.
    idleFrame(draw);
    idleFrame(draw);
    ImGuiWindow* popup = ImGui::FindWindowByName(kPopup);
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->Active);
    EXPECT_EQ(error, "Frame acquisition failure") << "shown, not cleared, until confirmed";

    // Searches 20 pixels in from the popup's left edge, where the OK button is expected.
    const auto ok = findInColumn(kPopup, idIn(kPopup, "OK"), popup->Pos.x + 20, draw);
    ASSERT_TRUE(ok.has_value());
    click(draw);
    EXPECT_TRUE(error.empty());
    // ImGui keeps a closed window's record, so the lookup still finds it. Active tells whether the
    // last frame drew it, which takes one more frame after the click.
    idleFrame(draw);
    EXPECT_FALSE(ImGui::FindWindowByName(kPopup)->Active) << "closed";
    std::lock_guard<std::mutex> lock(model.notifications.mutex);
    // Confirming without ticking the box leaves no toast.
    EXPECT_TRUE(model.notifications.toasts.empty());
}

TEST_F(ViewModelUi, AnErrorNotToBeShownAgainBecomesAToastAlsoWithAnotherAddress) {
    std::string error = "Feature write failed at 0x1A2B, status -1013";
    auto draw = [&] { model.popup_if_error(nullptr, error); };
    idleFrame(draw);
    idleFrame(draw);
    ImGuiWindow* popup = ImGui::FindWindowByName(kPopup);
    ASSERT_NE(popup, nullptr);
    const auto ok = findInColumn(kPopup, idIn(kPopup, "OK"), popup->Pos.x + 20, draw);
    ASSERT_TRUE(ok.has_value());
    // The checkbox is looked for in OK's row, starting 70 pixels further right to get past the
    // button.
    const auto box = findInRow(idIn(kPopup, "Don't show this error again"), ok->x + 70, ok->y, draw);
    ASSERT_TRUE(box.has_value());
    click(draw);
    // The row search left the pointer on the checkbox, so it goes back to OK; the choice takes
    // effect with the confirmation.
    ui.mouse = *ok;
    click(draw);
    ASSERT_TRUE(error.empty());

    // The same failure at another address: no popup, a toast and its line.
    error = "Feature write failed at 0x77, status -1013";
    // Both texts reduce to "Feature write failed at address, status -1013", so this one counts as
    // dismissed. A single frame is enough to clear it.
    idleFrame(draw);
    EXPECT_TRUE(error.empty());
    idleFrame(draw);
    EXPECT_FALSE(ImGui::FindWindowByName(kPopup)->Active);
    std::lock_guard<std::mutex> lock(model.notifications.mutex);
    ASSERT_EQ(model.notifications.toasts.size(), 1u);
    // The toast shows the full text with its own address; the shortened key serves for comparison
    // only.
    EXPECT_EQ(model.notifications.toasts[0].text, "Feature write failed at 0x77, status -1013");
    EXPECT_EQ(model.notifications.toasts[0].severity, 3);
    ASSERT_FALSE(model.notifications.log_lines.empty());
    // The log entry ends with a line break, the toast's text does not.
    EXPECT_EQ(model.notifications.log_lines.back(), "Feature write failed at 0x77, status -1013\n");
}

// ---- registration view -----------------------------------------------------

constexpr int32_t kRgb = static_cast<int32_t>(0x30000000u);
constexpr int32_t kMono = static_cast<int32_t>(0x01000000u);

// Takes the format after the dimensions, unlike imageFrame, and hands the bytes over without a
// copy.
QX_IMAGE_CACHE image(int32_t component, int32_t width, int32_t height, int32_t format, std::vector<uint8_t> bytes) {
    return vxtest::imageFrame(component, format, width, height, std::move(bytes));
}

// One 2 x 1 RGB pixel pair per operand: the blend's corner cases.
const std::vector<uint8_t> kA = {255, 0, 255, 10, 0, 128};
// The first two channels are the opposite of the other operand's and show the weights; the third
// channel and the whole second pixel are equal in both and must come out unchanged.
const std::vector<uint8_t> kB = {0, 255, 255, 10, 0, 128};

// The data cache is static and shared by all view models, so it is reset before and after each
// test to keep one test's blend out of the next.
class RegistrationView : public ::testing::Test {
protected:
    void SetUp() override { viewer_model::data_cache.reset(); }
    void TearDown() override { viewer_model::data_cache.reset(); }

    // Queues 0 and 1 feed the blend in record 4, queues 2 and 3 the one in record 5.
    void push(int queue, const QX_IMAGE_CACHE& frame) { model.handoff.registration_queues[queue].push(frame); }
    int length(int queue) { return model.handoff.registration_queues[queue].length(); }
    // Returns a reference into the shared cache, so a later blend changes what it shows; copy the
    // data to keep it.
    static const QX_IMAGE_CACHE& record(int k) { return viewer_model::data_cache.records[k]; }

    viewer_model model;
};

TEST_F(RegistrationView, TakesNothingUntilAllFourQueuesHoldAFrameThenOneFromEach) {
    push(0, image(0x10000, 2, 1, kRgb, kA));
    push(1, image(0x100000, 2, 1, kRgb, kB));
    push(2, image(0x10000, 2, 1, kRgb, kA));
    // Queue 2 gets two frames and queue 3 none, so the number of frames, four, is right while one
    // queue is still empty.
    push(2, image(0x10000, 2, 1, kRgb, kA));
    model.take_registration_frames();
    EXPECT_EQ(length(0), 1);
    EXPECT_EQ(length(1), 1);
    EXPECT_EQ(length(2), 2);
    EXPECT_TRUE(record(4).data.empty());
    EXPECT_TRUE(record(5).data.empty());

    // Paused before the last queue is filled, so the pause alone holds the frames back.
    model.paused = true;
    push(3, image(0x100000, 2, 1, kRgb, kB));
    model.take_registration_frames();
    EXPECT_EQ(length(3), 1) << "paused: nothing taken";

    model.paused = false;
    model.take_registration_frames();
    EXPECT_EQ(length(0), 0);
    EXPECT_EQ(length(1), 0);
    EXPECT_EQ(length(2), 1) << "one frame per queue";
    EXPECT_EQ(length(3), 0);

    // Depth over colour 0.7 / 0.3, colour over depth 0.3 / 0.7, truncated.
    EXPECT_EQ(record(4).data, (std::vector<uint8_t>{178, 76, 255, 10, 0, 128}));
    // Here the 255 of the first operand gives 255 * 0.3 = 76.5, cut to 76, and that of the second
    // gives 255 * 0.7 = 178.5, cut to 178. Record 4 has the same numbers swapped.
    EXPECT_EQ(record(5).data, (std::vector<uint8_t>{76, 178, 255, 10, 0, 128}));
    for (int k : {4, 5}) {
        EXPECT_EQ(record(k).pixelFormat, kRgb);
        EXPECT_EQ(record(k).width, 2);
        EXPECT_EQ(record(k).height, 1);
        // 2 * 1 pixels of three bytes each.
        EXPECT_EQ(record(k).size, 6);
    }
    EXPECT_EQ(record(4).componentID, 0x10000) << "the first image's header";
}

// A pair differing in format, size or dimensions is not blended: its record
// keeps the previous blend while the other pair's record moves on.
struct MismatchCase {
    const char* name;
    // Goes into queue 1 as the partner of a 2 x 1 RGB frame.
    QX_IMAGE_CACHE second;
    friend void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class RegistrationMismatch : public RegistrationView, public testing::WithParamInterface<MismatchCase> {};

TEST_P(RegistrationMismatch, LeavesThatPairsRecordAsItWas) {
    // Fills all four queues and takes them in one go. The third argument sets the bytes in queue
    // 2, so the second pair's result can be made to change between calls.
    const auto fill = [&](const QX_IMAGE_CACHE& second_of_first_pair, const std::vector<uint8_t>& third) {
        push(0, image(0x10000, 2, 1, kRgb, kA));
        push(1, second_of_first_pair);
        push(2, image(0x10000, 2, 1, kRgb, third));
        push(3, image(0x100000, 2, 1, kRgb, kB));
        model.take_registration_frames();
    };
    fill(image(0x100000, 2, 1, kRgb, kB), kA);
    // A copy, since the record itself may be overwritten by the next call.
    const std::vector<uint8_t> before = record(4).data;

    // The second pair now blends kB with itself, so record 5 has to move from 76, 178 to 0, 255
    // while record 4 stands still.
    fill(GetParam().second, kB);
    EXPECT_EQ(record(4).data, before);
    // The weighted parts of 255 must add up to 255 again before the cut; a sum rounded just below
    // would give 254.
    EXPECT_EQ(record(5).data, (std::vector<uint8_t>{0, 255, 255, 10, 0, 128})) << "equal bytes stay unchanged";
    // The mismatched frames are dropped with the rest, so a bad pair cannot block the queues.
    for (int q = 0; q < 4; ++q) EXPECT_EQ(length(q), 0) << "all four taken anyway";
}

// Each case breaks one condition: OtherWidth is 1 x 2 and so has the same pixel count and bytes,
// OtherHeight keeps the six bytes under a 2 x 2 header, and OtherSize keeps the dimensions with
// three bytes.
INSTANTIATE_TEST_SUITE_P(Pairs, RegistrationMismatch,
                         testing::Values(MismatchCase{"NotRgb", image(0x100000, 2, 1, kMono, kB)},
                                         MismatchCase{"OtherWidth", image(0x100000, 1, 2, kRgb, kB)},
                                         MismatchCase{"OtherHeight", image(0x100000, 2, 2, kRgb, kB)},
                                         MismatchCase{"OtherSize", image(0x100000, 2, 1, kRgb, {0, 255, 255})}),
                         [](const testing::TestParamInfo<MismatchCase>& info) { return info.param.name; });

}  // namespace
