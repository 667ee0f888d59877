// The entry-point table: where the vertex-array calls come from, and the
// report of names the driver does not give.
#include "GlWrapperFixture.h"
#include "liborvantis.h"

#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

namespace gl = orvantis::gl;
using ::testing::HasSubstr;

// Collects the viewer log's warnings while installed.
class WarningCapture : public el::LogDispatchCallback {
public:
    // The log library builds the callback object itself from its type, so the test holds no
    // instance to ask. A static list reached through the class lets the callback and the test
    // share the lines.
    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }

protected:
    void handle(const el::LogDispatchData* data) override {
        const el::LogMessage* m = data->logMessage();
        // Each line logged in the process passes here. Without both conditions, another logger's
        // line or an info line would upset the exact counts the test expects.
        if (m->logger()->id() == liborvantis::log_name && m->level() == el::Level::Warning)
            lines().push_back(m->message());
    }
};

// The driver's lookup, missing one name.
gl::proc_address lookupWithoutUniform2f(const char* name) {
    // Names are compared as text, and the rest go to the real driver, so a single slot of the
    // table ends up empty and the others stay usable.
    if (std::strcmp(name, "glUniform2f") == 0) return nullptr;
    return glfwGetProcAddress(name);
}

using GlEntryPointLoad = vxtest::GlWrapperFixture;

TEST_F(GlEntryPointLoad, AMissingNameIsLoggedOnlyWhenReportingIsOnAndLeavesItsSlotEmpty) {
    const char* kCaptureId = "vxtest-gl-entry-points";
    el::Helpers::installLogDispatchCallback<WarningCapture>(kCaptureId);
    const struct {
        bool report;
        std::size_t lines;
    } cases[] = {{false, 0}, {true, 1}};
    // The list is cleared for each case, so the count covers one load. The load returns true both
    // times: a missing name is not a failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        WarningCapture::lines().clear();
        gl::opengl_log_enable(c.report);
        EXPECT_TRUE(gl::load_entry_points(lookupWithoutUniform2f));
        EXPECT_EQ(gl::fn().Uniform2f, nullptr);
        EXPECT_NE(gl::fn().Uniform1f, nullptr);
        EXPECT_NE(gl::fn().BindVertexArray, nullptr);
        ASSERT_EQ(WarningCapture::lines().size(), c.lines);
        if (c.lines) {
            EXPECT_THAT(WarningCapture::lines()[0], HasSubstr("glUniform2f"));
        }
    }
    gl::opengl_log_enable(false);
    el::Helpers::uninstallLogDispatchCallback<WarningCapture>(kCaptureId);
    // The loop's last load left Uniform2f null in the shared table. Loading with the default
    // lookup fills the slot again.
    EXPECT_TRUE(gl::load_entry_points());
    EXPECT_NE(gl::fn().Uniform2f, nullptr);
}

TEST(GlEntryPoints, VertexArraysComeFromGl3OrTheArbExtensionElseFromApplesElseNowhere) {
    using gl::vertex_array_source;
    // The rows fix the precedence. Major version 3 gives core even when only Apple's extension is
    // present, and at version 2 the ARB extension wins over Apple's when both are there.
    const struct {
        int major;
        bool arb, apple;
        vertex_array_source want;
    } cases[] = {
        {4, false, false, vertex_array_source::core}, {3, false, true, vertex_array_source::core},
        {2, true, true, vertex_array_source::core},   {2, false, true, vertex_array_source::apple},
        {2, false, false, vertex_array_source::none}, {1, false, false, vertex_array_source::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gl::choose_vertex_arrays(c.major, c.arb, c.apple), c.want)
            << c.major << " arb " << c.arb << " apple " << c.apple;
}

}  // namespace
