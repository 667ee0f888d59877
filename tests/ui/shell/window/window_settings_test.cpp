// What the main window reads from and writes into the settings file: the
// keys it writes back at every opening, the saved place and size, and the
// size events it stores.
#include "window_fixture.h"

namespace {

using vxtest::MainWindowTest;

// The fixture empties the store first, so the file parses to an empty object before the window
// opens. savedSettings() parses without exceptions, so a broken file fails this first check
// instead of throwing.
TEST_F(MainWindowTest, FirstStartWritesBackTheQualityAndLogSwitches) {
    ASSERT_EQ(savedSettings(), nlohmann::json::object());
    auto window = open();

    const nlohmann::json saved = savedSettings();
    // Switches and numbers alike are stored as JSON strings: a bare number 1 would not equal "1".
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"other.check_plan_for_quality", "1"}, {"other.only_ir_for_quality", "0"},
        {"viewer_model.log_to_console", "1"},  {"viewer_model.log_to_file", "0"},
        {"viewer_model.log_severity", "2"},
    };
    for (const auto& [key, value] : expected) {
        // Must come before the lookup: operator[] on a const json object requires the key to
        // exist.
        ASSERT_TRUE(saved.contains(key)) << key;
        EXPECT_EQ(saved[key], value) << key;
    }
    EXPECT_EQ(window->get_title_text(), "orvantis-viewer v2.6.3");
}

TEST_F(MainWindowTest, WrittenBackSwitchesKeepWhatTheFileHeld) {
    // Set before open(), because the window reads the switches and writes them back while it is
    // being constructed.
    settings().set("other.only_ir_for_quality", "1");
    settings().set("viewer_model.log_severity", "0");
    settings().set("viewer_model.log_to_console", "true");  // not a number: off
    auto window = open();

    const nlohmann::json saved = savedSettings();
    EXPECT_EQ(saved["other.only_ir_for_quality"], "1");
    EXPECT_EQ(saved["viewer_model.log_severity"], "0");
    EXPECT_EQ(saved["viewer_model.log_to_console"], "0");
}

// The test screen is one 1920x1080 monitor at (0, 0) (tests/support/xvfb-launch).
TEST_F(MainWindowTest, SavedPositionIsAppliedOnlyOnAMonitorAndSavedSizeAlways) {
    struct Case {
        int x, y;
        bool applied;
    };
    // The monitor covers x 0 to 1919 and y 0 to 1079, so (1919, 1079) is the last pixel inside,
    // while 1920, 1080 and -1 each lie one step outside.
    const Case cases[] = {
        {100, 50, true}, {1919, 1079, true}, {1920, 0, false}, {0, 1080, false}, {-1, 10, false}, {5000, 5000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "saved position " << c.x << "," << c.y);
        // Opening a window writes settings too, so each row starts from an empty store.
        settings().reset();
        settings().set("window.saved_pos", "1");
        settings().set("window.position_x", std::to_string(c.x));
        settings().set("window.position_y", std::to_string(c.y));
        settings().set("window.saved_size", "1");
        settings().set("window.width", "800");
        settings().set("window.height", "500");
        auto window = open();

        int px = 0, py = 0, w = 0, h = 0;
        glfwGetWindowPos(window->get_window(), &px, &py);
        glfwGetWindowSize(window->get_window(), &w, &h);
        // One comparison serves both outcomes: a refused position must leave the window somewhere
        // other than the saved place. The size is checked for refused rows as well.
        EXPECT_EQ(px == c.x && py == c.y, c.applied) << "window at " << px << "," << py;
        EXPECT_EQ(w, 800);
        EXPECT_EQ(h, 500);
    }
}

TEST_F(MainWindowTest, SizeEventsStoreOnlyAPositiveSize) {
    auto window = open();
    // GLFW has no getter for a callback; setting a new one returns the old, so it is swapped out
    // for null and put straight back.
    GLFWwindow* w = window->get_window();
    // The window's own size callback, as GLFW would call it.
    const GLFWwindowsizefun on_size = glfwSetWindowSizeCallback(w, nullptr);
    glfwSetWindowSizeCallback(w, on_size);
    ASSERT_NE(on_size, nullptr);

    struct Case {
        int w, h;
        bool stored;
    };
    // A zero in either dimension alone is enough to reject the event, hence a row for each.
    const Case cases[] = {{0, 0, false}, {0, 480, false}, {640, 0, false}, {-5, 480, false}, {640, 480, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.w << "x" << c.h);
        // Clears what opening the window wrote, so a rejected size must leave exactly an empty
        // object.
        settings().reset();
        on_size(w, c.w, c.h);
        const nlohmann::json saved = savedSettings();
        if (!c.stored) {
            EXPECT_EQ(saved, nlohmann::json::object());
            continue;
        }
        EXPECT_EQ(saved["window.saved_size"], "1");
        EXPECT_EQ(saved["window.width"], std::to_string(c.w));
        EXPECT_EQ(saved["window.height"], std::to_string(c.h));
        EXPECT_EQ(saved["window.maximized"], "0");
    }
}

TEST_F(MainWindowTest, PositionEventsStoreThePlace) {
    auto window = open();
    GLFWwindow* w = window->get_window();
    const GLFWwindowposfun on_pos = glfwSetWindowPosCallback(w, nullptr);
    glfwSetWindowPosCallback(w, on_pos);
    ASSERT_NE(on_pos, nullptr);

    settings().reset();
    // Unlike sizes, negative coordinates are stored as they come; whether a place lies on a
    // monitor is decided when a window opens.
    on_pos(w, 120, -30);
    const nlohmann::json saved = savedSettings();
    EXPECT_EQ(saved["window.saved_pos"], "1");
    EXPECT_EQ(saved["window.position_x"], "120");
    EXPECT_EQ(saved["window.position_y"], "-30");
}

}  // namespace
