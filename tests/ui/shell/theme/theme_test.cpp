// The palette's shading, the fonts in the atlas (icons, oversampling, a
// missing file), the combo over a list of texts and the themed style on
// screen.
#include <easylogging++.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "GlWindowFixture.h"
#include "HeadlessImGui.h"
#include "TempDir.h"
#include "config_file.h"
#include "imgui_ext.h"
#include "liborvantis.h"
#include "theme.h"

namespace {

namespace fs = std::filesystem;
using namespace orvantis;

// The settings store reads $HOME at first use: the tests' own folder.
const vxtest::TempDir& test_home()
{
    // Created on the first call and removed when the program ends, so the folder outlasts the
    // tests that use it.
    static vxtest::TempDir dir("vx-theme-home");
    return dir;
}
// Sets HOME before the first test runs, and therefore before a test can open the settings store.
class HomeEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ::setenv("HOME", test_home().path().c_str(), 1); }
};
// Registered while the program's globals are initialised, before main starts the tests. The
// framework takes ownership of the object and deletes it; the variable merely gives the call a
// place to run.
[[maybe_unused]] ::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

constexpr const char* kOversampleKey = "performance.font_oversample";

// The font pointers belong to the atlas of the current context, so they are valid only until that
// context is destroyed.
struct Fonts {
    ImFont* f14 = nullptr;
    ImFont* f18 = nullptr;
    ImFont* f21 = nullptr;
    ImFont* f28 = nullptr;
    ImFont* cjk20 = nullptr;
    ImFont* cjk14 = nullptr;
    ImFont* serif20 = nullptr;

    // The seven pointers are passed in the order the theming function expects, and it fills them
    // in. Swapping two of the same type would compile and silently mix up the sizes.
    void load(const std::string& folder) { imgui_easy_theming(folder, f14, f18, f21, f28, cjk20, cjk14, serif20); }
    std::vector<ImFont*> latin() const { return {f14, f18, f21, f28}; }
};

// A Dear ImGui context of a test's own (the atlas is CPU work: no window).
class AtlasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ImGui::CreateContext();
        // The settings store is shared by the whole process, so this undoes what an earlier test
        // left behind, such as the "many" at the end of the oversampling cases.
        config_file::instance().set(kOversampleKey, std::string("1"));
    }
    void TearDown() override { ImGui::DestroyContext(); }
    // Looked up at each call, because some tests replace the context and with it the atlas.
    ImFontAtlas& atlas() { return *ImGui::GetIO().Fonts; }

    // The face files each source of `font` was read from ("ProggyClean.ttf"
    // for the built-in font), in the order they were added.
    std::vector<std::string> sources(const ImFont* font)
    {
        std::vector<std::string> names;
        // The atlas keeps one entry per added face. A merged face names the font it was merged
        // into as its DstFont, so a single font can give several names here.
        for (const ImFontConfig& cfg : atlas().ConfigData) {
            if (cfg.DstFont != font) continue;
            const std::string name = cfg.Name;
            // The name has the size after a comma, which is cut off. Without a comma find returns
            // npos and the whole name is kept.
            names.push_back(name.substr(0, name.find(',')));
        }
        return names;
    }
};

// The first code point of a UTF-8 text.
unsigned int code_point(const char* text)
{
    unsigned int c = 0;
    // A null end makes the function read up to the terminating NUL. For example, the bytes EF 89
    // 90 give U+F250.
    ImTextCharFromUtf8(&c, text, nullptr);
    return c;
}

// The shade is added to red, green and blue, and the results are limited to the range 0 to 1:
// white plus 0.1 stays 1, and a button red of 62/255 (about 0.243) becomes about 0.343. Alpha gets
// no shade but is clamped as well, so 1.5 becomes 1.
TEST(ThemePalette, ShadingClampsEachChannelAndKeepsAlpha)
{
    struct Case {
        const char* name;
        ImVec4 colour;
        float shade;
        ImVec4 expected;
    };
    const Case cases[] = {
        {"white lighter stays white", white, 0.1f, white},
        {"transparent darker stays transparent", transparent, -0.1f, transparent},
        {"button lighter", button_color, 0.1f,
         ImVec4(62 / 255.0f + 0.1f, 77 / 255.0f + 0.1f, 89 / 255.0f + 0.1f, 1.0f)},
        {"translucent darker keeps its alpha", dark_sensor_bg, -0.1f,
         ImVec4(27 / 255.0f - 0.1f, 33 / 255.0f - 0.1f, 37 / 255.0f - 0.1f, 200 / 255.0f)},
        {"alpha above 1 is clamped", ImVec4(0.5f, 0.5f, 0.5f, 1.5f), 0.0f, ImVec4(0.5f, 0.5f, 0.5f, 1.0f)},
    };
    for (const Case& c : cases) {
        const ImVec4 got = c.colour + c.shade;
        EXPECT_FLOAT_EQ(got.x, c.expected.x) << c.name;
        EXPECT_FLOAT_EQ(got.y, c.expected.y) << c.name;
        EXPECT_FLOAT_EQ(got.z, c.expected.z) << c.name;
        EXPECT_FLOAT_EQ(got.w, c.expected.w) << c.name;
    }
}

TEST_F(AtlasTest, EveryIconTheViewerUsesHasAGlyphInTheMergedFonts)
{
    Fonts fonts;
    fonts.load(ORVANTIS_FONT_DIR);
    // The glyph tables are filled by the build, so the lookups below need it to have succeeded.
    ASSERT_TRUE(atlas().Build());

    namespace ti = textual_icons;
    const char* icons[] = {ti::file_movie, ti::xmark, ti::download, ti::refresh, ti::camera, ti::edit,
                           ti::step_backward, ti::folder_open, ti::bars, ti::circle, ti::toggle_on,
                           ti::net_type, ti::plug_circle_bolt, ti::play, ti::pause, ti::stop,
                           ti::plus_circle, ti::question_mark, ti::info_circle, ti::exclamation_triangle,
                           ti::floppy, ti::repeat, ti::toggle_off, ti::usb_type, ti::window_restore};
    std::vector<unsigned int> code_points;
    for (const char* icon : icons) {
        // Code points from U+0800 to U+FFFF take three bytes in UTF-8, so this length together
        // with the lookup below rules out a text of several characters.
        EXPECT_EQ(std::strlen(icon), 3u) << "one three-byte glyph";
        code_points.push_back(code_point(icon));
    }
    // The splash spinner's hourglass glyphs.
    for (unsigned int c = 0xF250; c <= 0xF254; ++c) code_points.push_back(c);

    for (ImFont* font : fonts.latin()) {
        for (unsigned int c : code_points) {
            // The ordinary lookup would return the fallback glyph for a missing icon and hide the
            // gap; this one returns null.
            EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                << std::hex << "U+" << c << " in " << font->GetDebugName();
        }
        EXPECT_NE(font->FindGlyphNoFallback('A'), nullptr);
    }
    // The CJK fonts have their ideographs and Latin letters (the CJK face
    // itself has none), the serif face its Latin letters.
    for (ImFont* font : {fonts.cjk20, fonts.cjk14}) {
        EXPECT_NE(font->FindGlyphNoFallback(0x4E2D), nullptr);
        EXPECT_NE(font->FindGlyphNoFallback('A'), nullptr);
    }
    EXPECT_NE(fonts.serif20->FindGlyphNoFallback('A'), nullptr);
    // The CJK-range faces without horizontal oversampling keep the atlas at
    // one 4096 x 4096 texture.
    EXPECT_LE(atlas().TexWidth, 4096);
    EXPECT_LE(atlas().TexHeight, 4096);
    // With no ini name Dear ImGui neither loads nor saves window positions, so layouts do not
    // depend on a file in the working folder.
    EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
}

// The setting is read as an integer and raised to at least 1, so "0", "-3" and "many" (which reads
// as 0) all give 1.
TEST_F(AtlasTest, OversampleSettingRasterisesTheLatinAndIconFontsAtLeastOnce)
{
    struct Case {
        const char* setting;
        int expected;
    };
    const Case cases[] = {{"1", 1}, {"2", 2}, {"0", 1}, {"-3", 1}, {"many", 1}};
    for (const Case& c : cases) {
        // Loading adds fonts to the current atlas, so each case starts with a new context;
        // otherwise the sources of earlier cases would be counted too. The last context is left
        // for TearDown.
        ImGui::DestroyContext();
        ImGui::CreateContext();
        config_file::instance().set(kOversampleKey, std::string(c.setting));
        Fonts fonts;
        fonts.load(ORVANTIS_FONT_DIR);
        const std::vector<ImFont*> latin = fonts.latin();
        int latin_sources = 0;
        for (const ImFontConfig& cfg : atlas().ConfigData) {
            // A merged icon face has the Latin font as its destination, so this catches both the
            // letters and the icons of the four sizes.
            if (std::find(latin.begin(), latin.end(), cfg.DstFont) != latin.end()) {
                ++latin_sources;
                EXPECT_EQ(cfg.OversampleH, c.expected) << c.setting << " " << cfg.Name;
                EXPECT_EQ(cfg.OversampleV, c.expected) << c.setting << " " << cfg.Name;
            } else {
                // The other faces must ignore the setting horizontally, whatever value the case
                // uses.
                EXPECT_EQ(cfg.OversampleH, 1) << c.setting << " " << cfg.Name;
            }
        }
        // Four sizes times two faces make 8. The count also guards the checks above, which would
        // pass unnoticed if no source matched.
        EXPECT_EQ(latin_sources, 8) << "four sizes of the Latin face, each with the icons merged in";
    }
}

// Collects the viewer log's warnings while installed.
class WarningCapture : public el::LogDispatchCallback {
public:
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> captured;
        return captured;
    }

protected:
    void handle(const el::LogDispatchData* data) override
    {
        const el::LogMessage* m = data->logMessage();
        // Messages from other loggers or of other levels are passed over, so the count of captured
        // lines means viewer warnings alone.
        if (m->logger()->id() == liborvantis::log_name && m->level() == el::Level::Warning) {
            lines().push_back(m->message());
        }
    }
};

TEST_F(AtlasTest, AMissingFontFileLeavesTheBuiltInFontInItsPlaceWithOneWarning)
{
    const char* kCaptureId = "vxtest-theme-warnings";
    el::Helpers::installLogDispatchCallback<WarningCapture>(kCaptureId);

    // The cases below refer to these files by position, so the order matters: Latin, icons, CJK,
    // serif.
    const std::vector<std::string> files = {"karla/Karla-Regular.otf", "fork-awesome/forkawesome-webfont.ttf",
                                            "droid/DroidSansFallbackFull.ttf",
                                            "liberation2/LiberationSerif-Regular.ttf"};
    struct Case {
        std::string missing;
        std::vector<std::string> latin;  // sources of each Latin size
        std::vector<std::string> cjk;    // of both CJK sizes
        std::vector<std::string> serif;
    };
    const std::vector<std::string> karla_icons = {"Karla-Regular.otf", "forkawesome-webfont.ttf"};
    const std::vector<std::string> droid = {"DroidSansFallbackFull.ttf", "Karla-Regular.otf"};
    const std::vector<std::string> liberation = {"LiberationSerif-Regular.ttf"};
    const std::vector<std::string> builtin = {"ProggyClean.ttf"};
    // The built-in font stands in for a missing base face, while a missing face that would be
    // merged in is simply left out. Without Karla, the Latin sizes become ProggyClean plus icons,
    // and the CJK fonts keep Droid alone. Without the icon face, the Latin sizes have Karla as
    // their one source.
    const Case cases[] = {
        {files[0], {"ProggyClean.ttf", "forkawesome-webfont.ttf"}, {"DroidSansFallbackFull.ttf"}, liberation},
        {files[1], {"Karla-Regular.otf"}, droid, liberation},
        {files[2], karla_icons, builtin, liberation},
        {files[3], karla_icons, droid, builtin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        // A folder per case holds links to the three other files, so just one is missing and the
        // real font folder is not changed.
        vxtest::TempDir folder("vx-fonts");
        for (const std::string& file : files) {
            if (file == c.missing) continue;
            // The link needs its subfolder, such as "karla", to exist first.
            fs::create_directories(folder.path() / fs::path(file).parent_path());
            fs::create_symlink(fs::path(ORVANTIS_FONT_DIR) / file, folder.path() / file);
        }
        ImGui::DestroyContext();
        ImGui::CreateContext();
        // Cleared after the new context is made and before loading, so the count below belongs to
        // this case alone.
        WarningCapture::lines().clear();

        Fonts fonts;
        fonts.load(folder.path().string());

        // One warning per file and not per use: a missing Karla affects four Latin and two CJK
        // fonts. This has to stop the test on failure, because the next line reads element 0.
        ASSERT_EQ(WarningCapture::lines().size(), 1u);
        EXPECT_NE(WarningCapture::lines()[0].find(c.missing), std::string::npos) << WarningCapture::lines()[0];
        for (ImFont* font : fonts.latin()) EXPECT_EQ(sources(font), c.latin);
        EXPECT_EQ(sources(fonts.cjk20), c.cjk);
        EXPECT_EQ(sources(fonts.cjk14), c.cjk);
        EXPECT_EQ(sources(fonts.serif20), c.serif);
        EXPECT_TRUE(atlas().Build());
        EXPECT_NE(fonts.f21->FindGlyphNoFallback('A'), nullptr);
    }
    el::Helpers::uninstallLogDispatchCallback<WarningCapture>(kCaptureId);
}

// The themed style and the fonts on screen.
class ThemedWindow : public vxtest::GlWindowFixture {
protected:
    void SetUp() override
    {
        // The base goes first, since the fonts are loaded into the current Dear ImGui context.
        vxtest::GlWindowFixture::SetUp();
        config_file::instance().set(kOversampleKey, std::string("1"));
        fonts.load(ORVANTIS_FONT_DIR);
    }
    Fonts fonts;
};

TEST_F(ThemedWindow, ShowsTheFourFacesOnTheDarkStyle)
{
    // The combo's texts are kept outside the drawing function, as is the selected index, so the
    // selection persists from frame to frame.
    const std::vector<std::string> modes = {"1280 x 960", "640 x 480"};
    int mode = 0;
    std::string icons;
    for (const char* icon : {textual_icons::camera, textual_icons::play, textual_icons::pause,
                             textual_icons::plug_circle_bolt, textual_icons::usb_type, textual_icons::net_type,
                             textual_icons::window_restore})
        icons += std::string(icon) + " ";
    frames(3, [&] {
        // The window is pinned to the corner and sized to the whole surface, so the pixel sampled
        // at the end lies on its background and not outside it.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
        ImGui::Begin("Themed", nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
        const std::pair<ImFont*, const char*> faces[] = {
            {fonts.f14, "Karla 14"}, {fonts.f18, "Karla 18"}, {fonts.f21, "Karla 21"}, {fonts.f28, "Karla 28"}};
        for (const auto& [font, name] : faces) {
            // Each push needs its pop within the same frame, otherwise the font would stay in
            // force for the widgets that follow.
            ImGui::PushFont(font);
            ImGui::Text("%s  %s", name, icons.c_str());
            ImGui::PopFont();
        }
        ImGui::PushFont(fonts.cjk20);
        ImGui::TextUnformatted("\xe6\xb7\xb1\xe5\xba\xa6\xe7\x9b\xb8\xe6\x9c\xba 20 (CJK)");
        ImGui::PopFont();
        ImGui::PushFont(fonts.serif20);
        ImGui::TextUnformatted("Serif 20: The quick brown fox");
        ImGui::PopFont();
        ImGui::Button("Button");
        ImGui::SameLine();
        gui::button("Disabled", ImVec2(0, 0), true);
        draw_combo_box("Mode", modes, mode);
        gui::progress_bar(0.6f, ImVec2(300, 0));
        ImGui::End();
    });
    screenshot("theme-fonts-and-style");

    // Twenty pixels in from the bottom right corner is clear of the window's edge and of the
    // widgets, which are laid out from the top left, so this is the plain background colour.
    const vxtest::Rgba background = pixel(kWidth - 20, kHeight - 20);
    EXPECT_EQ(background[0], 9);
    EXPECT_EQ(background[1], 11);
    EXPECT_EQ(background[2], 13);
}

// The combo's behaviour needs no window.
TEST(ThemeCombo, AComboOverNoTextsPicksNothingWhenClicked)
{
    vxtest::HeadlessImGui gui;
    int index = 0;
    bool picked = false;
    ImVec2 centre;
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("Empty combo");
        // Results are gathered over all frames, because a pick is reported in the frame where it
        // happens and a later frame would overwrite it.
        picked |= draw_combo_box("Nothing", {}, index);
        // Taken from the item just drawn, so it must directly follow the combo. The point is 20
        // pixels in from its left edge and halfway down.
        centre = ImVec2(ImGui::GetItemRectMin().x + 20, ImGui::GetItemRectMin().y + ImGui::GetItemRectSize().y / 2);
        ImGui::End();
    };
    // The first frame only lays the combo out, which gives centre its value. Moving, pressing and
    // releasing the mouse then take a frame each, since Dear ImGui derives a click from the change
    // between frames.
    gui.frame(draw);
    gui.mouse = centre;
    gui.frame(draw);
    gui.left = true;
    gui.frame(draw);
    gui.left = false;
    gui.frame(draw);
    gui.frame(draw);
    // The click opened the (empty) list.
    EXPECT_TRUE(ImGui::IsPopupOpen("##ComboPopup", ImGuiPopupFlags_AnyPopupId));
    EXPECT_FALSE(picked);
    EXPECT_EQ(index, 0);
}

}  // namespace
