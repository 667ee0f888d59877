// The event log: splitting lines into a link text and its address, the
// "Output" window drawing every line (plain lines as selectable fields, link
// lines as buttons), scrolling to new lines, and a link click starting the
// browser with the address as its only argument. Runs under Xvfb; the
// screenshots land in the build's test-artifacts/ folder.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeBrowser.h"
#include "GlWindowFixture.h"
#include "HeadlessImGui.h"
#include "WaitUntil.h"
#include "browser_launch.h"
#include "viewer_model.h"

namespace {

using orvantis::viewer_model;
using Pieces = std::vector<std::string>;

// Bound in milliseconds given to each waitUntil call in these tests. They wait for a browser start
// to show its effect, which the test can't time itself.
constexpr int kWaitMs = 5000;

// ---- splitting ---------------------------------------------------------------

TEST(EventLogSplit, SplitStringKeepsTheNonEmptyPiecesInOrder) {
    struct Case {
        const char* text;
        const char* delimiter;
        Pieces expected;
    };
    // Runs of delimiters show that empty pieces are dropped: in "a--b----c--" the four dashes are
    // two delimiters with nothing between them, and the closing pair adds nothing, so a, b and c
    // remain. A single dash is no match for "--", and an empty delimiter yields the text whole.
    const Case cases[] = {
        {"first##second#", "#", {"first", "second"}},
        {"", "#", {}},
        {"no delimiter at all", "#", {"no delimiter at all"}},
        {"#leading and trailing#", "#", {"leading and trailing"}},
        {"###", "#", {}},
        {"a--b----c--", "--", {"a", "b", "c"}},
        {"a-b", "--", {"a-b"}},
        {"whole", "", {"whole"}},
    };
    for (const Case& c : cases) {
        Pieces pieces;
        viewer_model::SplitString(c.text, pieces, c.delimiter);
        EXPECT_EQ(pieces, c.expected) << '"' << c.text << "\" at \"" << c.delimiter << '"';
    }

    // The vector goes in with a piece already in it, because SplitString adds to what it is given;
    // a caller that reuses a vector has to empty it first.
    Pieces pieces{"kept"};
    viewer_model::SplitString("x#y", pieces, "#");
    EXPECT_EQ(pieces, (Pieces{"kept", "x", "y"})) << "appends";
}

TEST(EventLogSplit, LogCheckEmptiesThePiecesAndTellsWhetherAnyResulted) {
    struct Case {
        const char* text;
        bool any;
        Pieces expected;
    };
    // The split is made at "#" alone, so a closing line feed stays in the last piece. The result
    // is false just for the texts that leave no piece, the empty one and "####"; one piece without
    // an address still counts as true.
    const Case cases[] = {
        {"", false, {}},
        {"####", false, {}},
        {"User manual#https://docs.example.com/m\n", true, {"User manual", "https://docs.example.com/m\n"}},
        {"#only\n", true, {"only\n"}},
        {"text without an address", true, {"text without an address"}},
        {"a#b#c", true, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        // A leftover piece is put in so that a log_check that failed to empty the vector would
        // show up as an extra first element.
        Pieces pieces{"from an earlier line"};
        EXPECT_EQ(viewer_model::log_check(c.text, pieces), c.any) << '"' << c.text << '"';
        EXPECT_EQ(pieces, c.expected) << '"' << c.text << '"';
    }
}

// ---- browser start -------------------------------------------------------------

TEST(EventLogBrowser, StartedOnlyWhenWhichFindsIt) {
    struct Case {
        const char* name;
        bool installed;
        vxtest::FakeBrowser::Which which;
        bool started;
    };
    const Case cases[] = {
        {"installed", true, vxtest::FakeBrowser::Which::system, true},
        {"missing", false, vxtest::FakeBrowser::Which::system, false},
        {"which says no", true, vxtest::FakeBrowser::Which::failing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::FakeBrowser browser(c.installed, c.which);
        // The space, "&", "$HOME" and ";" are characters a shell would split at, expand or treat
        // as the end of a command. If one stood in between, the recorded arguments would differ
        // from this string.
        const std::string address = "https://example.com/find?q=a b&x=$HOME;";
        EXPECT_EQ(orvantis::start_browser(address), c.started);
        if (c.started) {
            EXPECT_TRUE(vxtest::waitUntil([&] { return browser.argv().has_value(); }, kWaitMs));
            EXPECT_EQ(browser.argv(), Pieces{address}) << "one argument, untouched by any shell";
        }
        // Repeated until no started browser is left, also for the cases that start none, so that
        // nothing carries over into the next case and its own FakeBrowser.
        EXPECT_TRUE(vxtest::waitUntil([] { return orvantis::reap_started_browsers() == 0; }, kWaitMs));
    }
}

// ---- the window ----------------------------------------------------------------

constexpr float kLogX = 100, kLogY = 60, kLogW = 600;

// Drives the log window one frame at a time. The helpers set the pointer and button in `input`,
// draw a frame and then read ImGui's own window list and hovered id. Each test gets a fresh
// fixture, so its log starts empty and numbering starts at 0.
class EventLogWindow : public vxtest::GlWindowFixture {
protected:
    viewer_model model;
    // Read anew at each draw. Tests that need scrolling lower it to 110 before their first frame,
    // so that the lines overflow the window.
    float height = 400;

    void draw() { model.show_event_log(nullptr, kLogX, kLogY, kLogW, height); }
    void idle() {
        input.left = false;
        frame([&] { draw(); });
    }

    // Null until the window has been drawn once, and idInOutput dereferences it unchecked, so a
    // test must run a frame before it uses either.
    static ImGuiWindow* output() { return ImGui::FindWindowByName("Output"); }
    static ImGuiID idInOutput(const std::string& label) { return output()->GetID(label.c_str()); }

    // The field (child window) of plain line n.
    static ImGuiWindow* field(int n) {
        // The underscore ends the number: without it, looking for entry 1 would also match entries
        // 10 to 19.
        const std::string part = "/##log_entry" + std::to_string(n) + "_";
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if (w->ParentWindow == output() && std::strstr(w->Name, part.c_str()) != nullptr) return w;
        }
        return nullptr;
    }

    // Whether the field of plain line n lies wholly inside the window's
    // visible area.
    static bool wholeInView(int n) {
        // ImGui keeps a child window in its list after the frames that drew it, so finding the
        // field is not enough; Active tells that the latest frame submitted it.
        const ImGuiWindow* f = field(n);
        const ImRect inner = output()->InnerRect;
        return f != nullptr && f->Active && f->Pos.y >= inner.Min.y && f->Pos.y + f->Size.y <= inner.Max.y;
    }

    // The widgets under the pointer, in order, moving it down the window at
    // `x`.
    std::vector<ImGuiID> hoveredDownTheColumn(float x) {
        std::vector<ImGuiID> seen;
        const ImGuiWindow* w = output();
        const float top = w->Pos.y, bottom = w->Pos.y + w->Size.y;
        // Each position needs a frame of its own, since ImGui works out the hovered id while the
        // widgets are submitted. Gaps between widgets give id 0 and are skipped, and a run of
        // equal ids is recorded once.
        for (float y = top; y < bottom; y += 2.0f) {
            input.mouse = ImVec2(x, y);
            idle();
            const ImGuiID id = ImGui::GetCurrentContext()->HoveredId;
            if (id != 0 && (seen.empty() || seen.back() != id)) seen.push_back(id);
        }
        // Moved off the window so that later frames hover nothing.
        input.mouse = ImVec2(-1, -1);
        return seen;
    }

    // The pointer on widget `id`, found down the column at `x`.
    std::optional<ImVec2> find(ImGuiID id, float x) {
        // On success the pointer stays on the widget, which is what click() relies on; call find()
        // right before it.
        const ImGuiWindow* w = output();
        for (float y = w->Pos.y; y < w->Pos.y + w->Size.y; y += 2.0f) {
            input.mouse = ImVec2(x, y);
            idle();
            if (ImGui::GetCurrentContext()->HoveredId == id) return input.mouse;
        }
        return std::nullopt;
    }

    // Press and release take a frame each: an ImGui button reacts by default when the mouse is
    // released over it, so the press alone would not trigger a link. The pointer must already be
    // on the target.
    void click() {
        input.left = true;
        frame([&] { draw(); });
        idle();
    }

    bool logChanged() {
        std::lock_guard<std::mutex> lock(model.notifications.mutex);
        return model.notifications.log_changed;
    }
};

TEST_F(EventLogWindow, EachLineKindDrawsItsOwnWidget) {
    // A link line has "##link" at its very start, so the second line stays plain. After the
    // prefix, "no address at all" and "#only one piece" each split into a single piece and draw
    // nothing, while the "Release notes" line gives three pieces and is still drawn.
    const char* lines[] = {
        "Recording started.",
        "a note mentioning ##link after its start",
        "##linkUser manual#https://docs.example.com/manual\n",
        "##linkno address at all",
        "##link#only one piece",
        "##linkRelease notes#https://docs.example.com/notes#ignored",
        "three\nline\nfeeds\n",
    };
    for (const char* line : lines) model.notifications.add_log(line);
    idle();
    ASSERT_NE(output(), nullptr);
    EXPECT_TRUE(model.event_log_expanded);
    EXPECT_FLOAT_EQ(output()->Pos.x, kLogX);
    EXPECT_FLOAT_EQ(output()->Size.y, height);

    // Plain lines count as entries, drawn links as links; a link line with
    // fewer than two pieces draws nothing and takes no number (its indent
    // stays: the next line starts 10 units further right, hence a column
    // well inside every widget).
    const std::vector<ImGuiID> expected = {
        idInOutput("##log_entry0"),     idInOutput("##log_entry1"), idInOutput("User manual##0"),
        idInOutput("Release notes##1"), idInOutput("##log_entry2"),
    };
    EXPECT_EQ(hoveredDownTheColumn(kLogX + 50), expected);

    // A field is 1.5 text lines high per line feed, at least one (the
    // library floors a child's size to whole pixels).
    const float line = ImGui::GetTextLineHeight();
    // Entry 2 holds three line feeds, so it is 3 x 1.5 = 4.5 text lines high. A further feed added
    // to a line that already ends in one would make it 6.
    const struct {
        int entry;
        float lines;
    } heights[] = {{0, 1.5f}, {1, 1.5f}, {2, 4.5f}};
    for (const auto& h : heights) {
        ASSERT_NE(field(h.entry), nullptr) << h.entry;
        EXPECT_FLOAT_EQ(field(h.entry)->Size.y, std::floor(h.lines * line)) << h.entry;
    }

    // A click selects the whole text of a field.
    const ImGuiID second = idInOutput("##log_entry1");
    ASSERT_TRUE(find(second, kLogX + 200).has_value());
    click();
    ImGuiInputTextState* state = ImGui::GetInputTextState(second);
    ASSERT_NE(state, nullptr);
    // The closing line feed is not in the posted text; add_log supplies it.
    EXPECT_STREQ(state->InitialTextA.Data, "a note mentioning ##link after its start\n");
    EXPECT_EQ(state->GetSelectionStart(), 0);
    EXPECT_EQ(state->GetSelectionEnd(), state->CurLenW);
    screenshot("event-log-line-kinds");
}

TEST_F(EventLogWindow, EveryLineIsDrawnAndNewLinesAreScrolledTo) {
    height = 110;
    constexpr int kLines = 30;
    for (int i = 0; i < kLines; ++i) model.notifications.add_log("line " + std::to_string(i));
    idle();
    EXPECT_FALSE(logChanged()) << "the request was consumed";
    idle();  // the scroll request applies when the window begins
    ImGuiWindow* w = output();
    ASSERT_GT(w->ScrollMax.y, 0.0f);
    EXPECT_FLOAT_EQ(w->Scroll.y, w->ScrollMax.y);
    EXPECT_TRUE(wholeInView(kLines - 1)) << "the newest line is in view";
    screenshot("event-log-scrolled");

    // Walking the window from the top down, each line's field shows up.
    std::set<int> seen;
    // Steps of half the window height make neighbouring views overlap. The last step may pass the
    // end, where ImGui clamps the scroll position.
    for (float y = 0; y <= w->ScrollMax.y + height; y += height / 2) {
        ImGui::SetScrollY(w, y);
        idle();
        for (int i = 0; i < kLines; ++i) {
            if (ImGuiWindow* f = field(i); f != nullptr && f->Active) seen.insert(i);
        }
    }
    EXPECT_EQ(static_cast<int>(seen.size()), kLines);

    // Without new lines the user's scroll position stays.
    ImGui::SetScrollY(w, 0);
    // The first frame applies the position set above; the second would apply a scroll request that
    // the first had wrongly made.
    idle();
    idle();
    EXPECT_FLOAT_EQ(w->Scroll.y, 0.0f);

    // A new line scrolls to the bottom again.
    model.notifications.add_log("one more");
    idle();
    idle();
    EXPECT_FALSE(logChanged());
    EXPECT_FLOAT_EQ(w->Scroll.y, w->ScrollMax.y);
    // Entries count from 0, so the 30 earlier lines are 0 to 29 and the new one is number kLines.
    EXPECT_TRUE(wholeInView(kLines));
}

TEST_F(EventLogWindow, WhileCollapsedTheScrollRequestIsStillConsumed) {
    height = 110;
    for (int i = 0; i < 20; ++i) model.notifications.add_log("line " + std::to_string(i));
    // Two frames, so that the scroll to the bottom has been both requested and applied before the
    // position is set back to 0; otherwise it could still override that.
    idle();
    idle();
    ImGui::SetScrollY(output(), 0);
    idle();

    // The collapsed state applies to the next window begun, so it has to be set inside the frame,
    // directly before the log is drawn.
    auto collapsed = [&] {
        ImGui::SetNextWindowCollapsed(true);
        draw();
    };
    model.notifications.add_log("posted while collapsed");
    frame(collapsed);
    EXPECT_FALSE(model.event_log_expanded);
    EXPECT_FALSE(logChanged());

    frame([&] {
        ImGui::SetNextWindowCollapsed(false);
        draw();
    });
    // A scroll requested during the expanding frame would take effect in this one, so the check
    // for 0 below would notice it.
    idle();
    EXPECT_TRUE(model.event_log_expanded);
    EXPECT_FLOAT_EQ(output()->Scroll.y, 0.0f) << "expanding does not scroll to the lines added meanwhile";
}

TEST_F(EventLogWindow, ClickingALinkStartsTheBrowserWithTheAddressAsItsOnlyArgument) {
    vxtest::FakeBrowser browser;
    const std::string address = "https://docs.example.com/manual?lang=en&page=2";
    model.notifications.add_log("Visiting the website:");
    model.notifications.add_log("##linkUser manual#" + address);
    idle();
    // Links have their own count, so this is link 0 although it is the second line of the log.
    ASSERT_TRUE(find(idInOutput("User manual##0"), kLogX + 15).has_value());
    EXPECT_FALSE(browser.argv().has_value()) << "hovering starts nothing";
    click();

    EXPECT_TRUE(vxtest::waitUntil([&] { return browser.argv().has_value(); }, kWaitMs));
    EXPECT_EQ(browser.argv(), Pieces{address});
    EXPECT_TRUE(vxtest::waitUntil([] { return orvantis::reap_started_browsers() == 0; }, kWaitMs));
    screenshot("event-log-link");
}

// ---- posting while the log draws -------------------------------------------------

TEST(EventLogThreaded, LinesPostedWhileTheLogDrawsAllArriveInOrderAndAreScrolledTo) {
    constexpr int kPosts = 300;
    vxtest::HeadlessImGui ui;
    viewer_model model;
    auto draw = [&] { model.show_event_log(nullptr, kLogX, kLogY, kLogW, 110); };
    // Holds the poster back until one frame has been drawn, so that posting overlaps with drawing
    // instead of finishing before it starts.
    std::atomic<bool> drawing{false};
    std::atomic<bool> done{false};
    std::thread poster([&] {
        while (!drawing) std::this_thread::yield();
        for (int i = 0; i < kPosts; ++i) model.notifications.add_log("line " + std::to_string(i));
        done = true;
    });
    while (!done) {
        ui.frame(draw);
        drawing = true;
    }
    poster.join();
    // The loop's last frame may have begun before the final post. The first frame here takes up
    // any remaining scroll request and the second applies it.
    ui.frame(draw);
    ui.frame(draw);

    std::lock_guard<std::mutex> lock(model.notifications.mutex);
    ASSERT_EQ(model.notifications.log_lines.size(), static_cast<size_t>(kPosts));
    for (int i = 0; i < kPosts; ++i) EXPECT_EQ(model.notifications.log_lines[i], "line " + std::to_string(i) + "\n");
    EXPECT_FALSE(model.notifications.log_changed);
    ImGuiWindow* w = ImGui::FindWindowByName("Output");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Scroll.y, w->ScrollMax.y);
}

}  // namespace
