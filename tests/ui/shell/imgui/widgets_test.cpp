// The viewer's Dear ImGui widgets drawn in a real window: what a click does
// and what the pixels show.
#include "GlWindowFixture.h"
#include "imgui_ext.h"

#include <imgui_internal.h>

#include <functional>
#include <string>

namespace {

using vxtest::Rgba;

// Opaque test colours, easy to tell apart in the probes.
const ImVec4 kRed(1, 0, 0, 1);
const ImVec4 kGreen(0, 1, 0, 1);
const ImVec4 kBlue(0, 0, 1, 1);
const ImVec4 kBlack(0, 0, 0, 1);
const ImVec4 kWhite(1, 1, 1, 1);
const ImVec4 kPanel(0.2f, 0.2f, 0.2f, 1);
// This is kPanel as read back from the framebuffer: 0.2 * 255 = 51 per channel.
const Rgba kPanelPixel{51, 51, 51, 255};
const Rgba kRedPixel{255, 0, 0, 255};
const Rgba kGreenPixel{0, 255, 0, 255};
const Rgba kBluePixel{0, 0, 255, 255};
// The library's sliders keep 2 pixels between frame and grab; a float
// slider's grab (and that of a wide range) has the style's minimum size.
constexpr float kGrabInset = 2.0f;

// The tests share one pattern: a first panelFrame lays the widget out and lastItem captures its
// rectangle, then the pointer is placed from that rectangle and further frames are drawn. Style
// changes made by a test apply from the next frame on.
class ImguiWidgets : public vxtest::GlWindowFixture {
protected:
    void SetUp() override {
        vxtest::GlWindowFixture::SetUp();
        // The extra colours are global, so each test starts with them cleared and sets just the
        // ones it checks.
        for (ImVec4& c : orvantis::extra_style_colors) c = ImVec4(0, 0, 0, 0);
        orvantis::gui::set_tooltip_font(nullptr);
        ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = kPanel;
    }

    void TearDown() override {
        // Both are process-wide and point into this test's context.
        orvantis::gui::set_tooltip_font(nullptr);
        for (ImVec4& c : orvantis::extra_style_colors) c = ImVec4(0, 0, 0, 0);
        vxtest::GlWindowFixture::TearDown();
    }

    // One frame with `draw` inside an undecorated panel over the window.
    void panelFrame(const std::function<void()>& draw) {
        frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
            // The panel fills the whole window, so a probe that hits no widget reads kPanelPixel.
            // NoMove keeps a press on an empty spot from dragging the panel away from under the
            // probes.
            ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
            draw();
            ImGui::End();
        });
    }

    // A click at `at`: a frame hovering, one pressed, one released.
    void click(const ImVec2& at, const std::function<void()>& draw) {
        // The library detects a press as a change from up to down between two frames, so the
        // button must be up in a frame of its own first. The draw callback therefore runs three
        // times per click, which matters to tests that count or record its results.
        input.mouse = at;
        input.left = false;
        panelFrame(draw);
        input.left = true;
        panelFrame(draw);
        input.left = false;
        panelFrame(draw);
    }

    // The brightest pixel of a rectangle (by the sum of its channels).
    Rgba brightest(const ImRect& r) const {
        // Starting the sum at -1 makes the first pixel count even when it is black. On equal sums
        // the earlier pixel stays, and an empty rectangle yields all zeros.
        Rgba best{};
        int best_sum = -1;
        for (int y = static_cast<int>(r.Min.y); y < static_cast<int>(r.Max.y); ++y) {
            for (int x = static_cast<int>(r.Min.x); x < static_cast<int>(r.Max.x); ++x) {
                const Rgba p = pixel(x, y);
                if (p[0] + p[1] + p[2] > best_sum) {
                    best_sum = p[0] + p[1] + p[2];
                    best = p;
                }
            }
        }
        return best;
    }

    // The library keeps the rectangle of the latest item only, so this has to be called right
    // after the widget and before another item is submitted.
    static ImRect lastItem() { return ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()); }

    // The x of a value on a horizontal slider frame with a grab of the
    // style's minimum size.
    static float xOf(const ImRect& frame, float value, float v_min, float v_max) {
        // The value maps to the centre of the grab, which cannot reach the frame's edges. With a
        // 300 pixel frame and a grab of 10, usable is 286, and 30 on a 0 to 100 range lands 2 + 5
        // + 85.8 = 92.8 pixels from the left. v_min and v_max must differ, since their distance is
        // the divisor.
        const float grab = ImGui::GetStyle().GrabMinSize;
        const float usable = frame.GetWidth() - 2 * kGrabInset - grab;
        return frame.Min.x + kGrabInset + grab / 2 + usable * (value - v_min) / (v_max - v_min);
    }
};

TEST_F(ImguiWidgets, ARangeSliderClickMovesTheNearerHandleAndReportsWhileHeld) {
    struct Case {
        float click_value;
        float low, high;
    };
    const Case cases[] = {
        {30, 30, 80},  // nearer the low handle
        {70, 20, 70},  // nearer the high handle
        {50, 20, 50},  // a tie moves the high handle
        {20, 20, 80},  // on the low handle's own value: nothing moves, still reported
    };
    for (const Case& c : cases) {
        float low = 20, high = 80;
        ImRect frame_rect;
        std::vector<bool> results;
        auto draw = [&] {
            ImGui::PushItemWidth(300);
            results.push_back(orvantis::gui::range_slider_float("##range", &low, &high, 0, 100, "%.f - %.f", 1.0f));
            frame_rect = lastItem();
            ImGui::PopItemWidth();
        };
        // This frame with the pointer outside the window is there to learn the slider's rectangle,
        // from which the click point is computed.
        input.mouse = ImVec2(-1, -1);
        panelFrame(draw);
        const ImVec2 at(xOf(frame_rect, c.click_value, 0, 100), frame_rect.GetCenter().y);
        // The result of the measuring frame is dropped, so that the list holds just the hover,
        // press, hold and release frames.
        results.clear();
        input.mouse = at;
        input.left = false;
        panelFrame(draw);
        input.left = true;
        panelFrame(draw);
        // The pointer does not move between the two held frames, so the second one shows that the
        // slider goes on reporting true without a new value.
        panelFrame(draw);
        input.left = false;
        panelFrame(draw);
        EXPECT_FLOAT_EQ(low, c.low) << "click at " << c.click_value;
        EXPECT_FLOAT_EQ(high, c.high) << "click at " << c.click_value;
        EXPECT_EQ(results, (std::vector<bool>{false, true, true, false})) << "click at " << c.click_value;
    }
    // The band gets its colour only for this extra picture; the values are fresh locals and
    // nothing is checked on them.
    orvantis::extra_style_colors[orvantis::range_slider_band] = kGreen;
    panelFrame([&] {
        float low = 20, high = 80;
        ImGui::PushItemWidth(300);
        orvantis::gui::range_slider_float("##range", &low, &high, 0, 100, "%.f - %.f", 1.0f);
        ImGui::PopItemWidth();
    });
    screenshot("imgui-range-slider");
}

TEST_F(ImguiWidgets, ASteppedSliderSnapsADraggedValueToItsSteps) {
    int value = 1;
    ImRect frame_rect;
    auto draw = [&] {
        ImGui::PushItemWidth(300);
        orvantis::gui::slider_int_with_steps("##steps", &value, 1, 21, 4);
        frame_rect = lastItem();
        ImGui::PopItemWidth();
    };
    panelFrame(draw);
    // The click aims at 10, and the stops from 1 in steps of 4 are 1, 5, 9 and 13. Any raw value
    // from 9 up to just below 13 snaps to 9, so a small error in the computed click point does no
    // harm.
    click(ImVec2(xOf(frame_rect, 10, 1, 21), frame_rect.GetCenter().y), draw);
    EXPECT_EQ(value, 9);
}

TEST_F(ImguiWidgets, AnUnframedComboShowsNoFrameAndOpensItsListOnAClick) {
    ImGuiStyle& style = ImGui::GetStyle();
    // Red in all three frame states makes a frame drawn by the unframed combo stand out against
    // the grey panel, whether it is idle, hovered or held.
    style.Colors[ImGuiCol_FrameBg] = kRed;
    style.Colors[ImGuiCol_FrameBgHovered] = kRed;
    style.Colors[ImGuiCol_FrameBgActive] = kRed;
    orvantis::extra_style_colors[orvantis::combo_background] = kBlue;
    const char* const items[] = {"A", "B", "C"};
    int framed_index = 0, plain_index = 0;
    bool plain_changed = false;
    ImRect framed_rect, plain_rect;
    auto draw = [&] {
        ImGui::PushItemWidth(200);
        orvantis::gui::combo("##framed", &framed_index, items, 3, -1, true);
        framed_rect = lastItem();
        // This form takes the entries as one string with a zero after each; the literal's own
        // terminator adds the second zero that ends the list. plain_changed is overwritten in
        // every frame, so it tells about the latest one only.
        plain_changed = orvantis::gui::combo("##plain", &plain_index, "A\0B\0C\0", -1, false);
        plain_rect = lastItem();
        ImGui::PopItemWidth();
    };
    panelFrame(draw);
    // Hover the unframed combo: its hovered frame stays invisible too.
    input.mouse = plain_rect.GetCenter();
    panelFrame(draw);
    const float probe_x = 0.75f;
    EXPECT_EQ(pixel(static_cast<int>(ImLerp(framed_rect.Min.x, framed_rect.Max.x, probe_x)),
                    static_cast<int>(framed_rect.GetCenter().y)),
              kRedPixel);
    // The probes begin 20 pixels in, to the right of the one-letter preview text, and run to the
    // right edge, on both the middle row and the top row.
    for (float x = plain_rect.Min.x + 20; x < plain_rect.Max.x; x += 10) {
        EXPECT_EQ(pixel(static_cast<int>(x), static_cast<int>(plain_rect.GetCenter().y)), kPanelPixel) << "x " << x;
        EXPECT_EQ(pixel(static_cast<int>(x), static_cast<int>(plain_rect.Min.y)), kPanelPixel) << "x " << x;
    }
    screenshot("imgui-combos");

    click(plain_rect.GetCenter(), draw);
    // A new popup is sized unseen in its first frame.
    panelFrame(draw);
    // The library names combo popups by their nesting depth and not by their label, so this is the
    // window of whichever outermost combo is open.
    ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->Active);
    // The list's background is the combo background colour.
    const ImGuiStyle& s = ImGui::GetStyle();
    // Three pixels in from the top right corner is inside the list but away from the entries'
    // short texts.
    EXPECT_EQ(pixel(static_cast<int>(popup->Pos.x + popup->Size.x - 3), static_cast<int>(popup->Pos.y + 3)),
              kBluePixel);
    screenshot("imgui-combo-open");

    // Pick the third entry.
    const float row = s.ItemSpacing.y + ImGui::GetFontSize();
    std::vector<bool> changes;
    // The target is the middle of the third row: below the window padding come two full rows and
    // half a line. With a font of 13 and a spacing of 4, that is 2 * 17 + 6.5 = 40.5 pixels under
    // the padding.
    click(ImVec2(popup->Pos.x + 10, popup->Pos.y + s.WindowPadding.y + 2 * row + ImGui::GetFontSize() / 2), [&] {
        draw();
        changes.push_back(plain_changed);
    });
    EXPECT_EQ(plain_index, 2);
    // The entry is taken on release, so the hover and press frames report no change and the third
    // one does.
    EXPECT_EQ(changes, (std::vector<bool>{false, false, true}));
    // The popup was still submitted in the frame that took the pick, so one more frame is needed
    // before it counts as inactive. The library keeps the window object itself, which is why the
    // pointer can still be read.
    panelFrame(draw);
    EXPECT_FALSE(popup->Active);
    EXPECT_EQ(framed_index, 0);
}

TEST_F(ImguiWidgets, ADisabledButtonNeverPressesAndItsLabelIsGrey) {
    ImGuiStyle& style = ImGui::GetStyle();
    // With all three button backgrounds black, the brightest pixel inside the button's rectangle
    // belongs to its label, whatever the pointer does.
    style.Colors[ImGuiCol_Button] = kBlack;
    style.Colors[ImGuiCol_ButtonHovered] = kBlack;
    style.Colors[ImGuiCol_ButtonActive] = kBlack;
    style.Colors[ImGuiCol_Text] = kWhite;
    style.Colors[ImGuiCol_TextSelectedBg] = kGreen;
    struct Case {
        const char* name;
        bool disabled, on_button;
        int presses;
        Rgba label;
    };
    // White text at half strength gives the grey of 128. A hovered enabled button takes its label
    // colour from TextSelectedBg, which is set to green here to tell it from the plain white one.
    const Case cases[] = {
        {"disabled", true, true, 0, {128, 128, 128, 255}},
        {"enabled, hovered", false, true, 1, kGreenPixel},
        {"enabled, clicked elsewhere", false, false, 0, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        int presses = 0;
        ImRect rect;
        auto draw = [&] {
            if (orvantis::gui::button("Apply", ImVec2(120, 40), c.disabled)) ++presses;
            rect = lastItem();
        };
        input.mouse = ImVec2(-1, -1);
        panelFrame(draw);
        click(c.on_button ? rect.GetCenter() : ImVec2(rect.Max.x + 50, rect.Max.y + 50), draw);
        // The count covers the measuring frame and the three click frames, so 1 also means that a
        // click is reported once and not again while the button is held.
        EXPECT_EQ(presses, c.presses) << c.name;
        EXPECT_EQ(brightest(rect), c.label) << c.name;
        screenshot(std::string("imgui-button-") + (c.disabled ? "disabled" : c.on_button ? "hovered" : "plain"));
    }
}

TEST_F(ImguiWidgets, TooltipsUseTheTooltipFontWhenOneIsSet) {
    ImFontConfig big;
    big.SizePixels = 26.0f;
    ImGuiIO& io = ImGui::GetIO();
    // Both fonts are added before the first frame of the test, because the library locks the font
    // atlas while a frame is being built.
    ImFont* regular = io.Fonts->AddFontDefault();
    ImFont* large = io.Fonts->AddFontDefault(&big);
    struct Case {
        ImFont* tooltip_font;
        ImFont* expected;
    };
    // The null case runs second, so it also shows that clearing the font takes effect after
    // another one was in use.
    const Case cases[] = {{large, large}, {nullptr, regular}};
    for (const Case& c : cases) {
        orvantis::gui::set_tooltip_font(c.tooltip_font);
        input.mouse = ImVec2(100, 100);
        // A tooltip window takes its size from the content measured in the frame before, so it
        // needs more than one frame to settle.
        for (int i = 0; i < 3; ++i) panelFrame([] { orvantis::gui::tooltip("Frame rate %d", 30); });
        ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        ASSERT_NE(tip, nullptr);
        EXPECT_TRUE(tip->Active);
        // One line of text: the content is exactly one line of the font.
        EXPECT_FLOAT_EQ(tip->ContentSize.y, c.expected->FontSize) << (c.tooltip_font ? "tooltip font" : "none");
        screenshot(c.tooltip_font ? "imgui-tooltip-font" : "imgui-tooltip-default");
    }
}

TEST_F(ImguiWidgets, TheProgressBarFillsInItsOwnColour) {
    // Red stands for the library's own bar colour and green for the viewer's; a bar that ignored
    // the extra colour would read red at the probe.
    ImGui::GetStyle().Colors[ImGuiCol_PlotHistogram] = kRed;
    orvantis::extra_style_colors[orvantis::progress_bar_fill] = kGreen;
    ImRect bar;
    panelFrame([&] {
        // A full bar is filled at the probed quarter, and the empty overlay leaves no text there.
        orvantis::gui::progress_bar(1.0f, ImVec2(300, 20), "");
        bar = lastItem();
    });
    EXPECT_EQ(pixel(static_cast<int>(ImLerp(bar.Min.x, bar.Max.x, 0.25f)), static_cast<int>(bar.GetCenter().y)),
              kGreenPixel);
    // The library's colour is back for everything else.
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_PlotHistogram].x, 1.0f);
    screenshot("imgui-progress-bar");
}

TEST_F(ImguiWidgets, TheSeekLookDrawsATrackAndAFillInsteadOfTheFrame) {
    ImGuiStyle& style = ImGui::GetStyle();
    style.Colors[ImGuiCol_FrameBg] = kRed;
    style.Colors[ImGuiCol_FrameBgHovered] = kRed;
    style.Colors[ImGuiCol_FrameBgActive] = kRed;
    // The test sets this colour nowhere, so the fill must come from the slider and not from the
    // red frame colours.
    const Rgba seek_fill{0, 112, 197, 255};
    struct Case {
        const char* name;
        std::function<void()> slider;
        Rgba frame_top, quarter, nine_tenths;  // on the frame's top row, on its middle row at 25 % and 90 %
    };
    float value = 50;
    int percent = 50;
    // At half way the fill covers the probe at 25 % but not the one at 90 %, where the track shows
    // in the frame colour. The seek look leaves the top row to the panel, whereas the library's
    // look paints the whole frame red.
    const Case cases[] = {
        {"seek-look", [&] { orvantis::gui::slider_float("##s", &value, 0, 100, "%.0f", 1.0f, true); }, kPanelPixel,
         seek_fill, kRedPixel},
        {"seek-slider", [&] { orvantis::gui::seek_slider("##s", &percent); }, kPanelPixel, seek_fill, kRedPixel},
        {"library-look", [&] { orvantis::gui::slider_float("##s", &value, 0, 100, "%.0f", 1.0f, false); },
         kRedPixel, kRedPixel, kRedPixel},
    };
    for (const Case& c : cases) {
        ImRect frame_rect;
        panelFrame([&] {
            ImGui::PushItemWidth(400);
            // The large vertical padding makes the frame much taller than its text, which
            // separates its top row from the track on the middle row.
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 12));
            c.slider();
            frame_rect = lastItem();
            ImGui::PopStyleVar();
            ImGui::PopItemWidth();
        });
        const int mid = static_cast<int>(frame_rect.GetCenter().y);
        EXPECT_EQ(pixel(static_cast<int>(ImLerp(frame_rect.Min.x, frame_rect.Max.x, 0.25f)),
                        static_cast<int>(frame_rect.Min.y) + 1),
                  c.frame_top)
            << c.name;
        EXPECT_EQ(pixel(static_cast<int>(ImLerp(frame_rect.Min.x, frame_rect.Max.x, 0.25f)), mid), c.quarter)
            << c.name;
        EXPECT_EQ(pixel(static_cast<int>(ImLerp(frame_rect.Min.x, frame_rect.Max.x, 0.9f)), mid), c.nine_tenths)
            << c.name;
        screenshot(std::string("imgui-slider-") + c.name);
    }
}

}  // namespace
