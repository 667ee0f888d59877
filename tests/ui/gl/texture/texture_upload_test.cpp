// A frame into the tile texture: each taken pixel format read back from
// level 0, rows tightly packed whatever the width; frames the texture cannot
// take leave the previous image; the copy of the frame the texture shows.
#include "TextureFixture.h"
#include "ViewerLogLines.h"
#include "texture_buffer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using orvantis::texture_buffer;
using vxtest::ViewerLogLines;

using TextureUpload = vxtest::TextureFixture;

// The texture links to the frame it shows: a temporary would be gone before
// the next copy of it.
template <class T>
concept UploadsATemporary = requires(T& t) {
    // The texture itself is an lvalue in both concepts, so only the kind of frame argument decides
    // between them.
    t.orvantis_upload(QX_IMAGE_CACHE{});
};
template <class T>
concept UploadsAKeptFrame = requires(T& t, QX_IMAGE_CACHE& kept) {
    t.orvantis_upload(kept);
};
static_assert(!UploadsATemporary<texture_buffer>);
static_assert(UploadsAKeptFrame<texture_buffer>);

// One upload and its expected result. The bytes are in the frame's own format, while rgb always
// has three bytes per texel, as readTexture() returns them.
struct FormatCase {
    const char* name;
    int32_t format;
    int width;
    int height;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> rgb;  // the texels expected back
};

// A 641-wide MONO frame: each row one byte longer than a multiple of 4, so
// row padding of the default unpack alignment would shift every row after
// the first.
FormatCase wideMono() {
    constexpr int kW = 641, kH = 3;
    FormatCase c{"mono 641 wide", QX_PIXEL_FORMAT_MONO, kW, kH, {}, {}};
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // The value steps by 7 along a row and by 50 between rows, wrapping at 256: x 36 in
            // row 0 gives 252, x 37 gives 3. Rows read from a shifted start therefore do not
            // match.
            const auto v = static_cast<uint8_t>((x * 7 + y * 50) & 0xFF);
            c.bytes.push_back(v);
            c.rgb.insert(c.rgb.end(), {v, v, v});
        }
    return c;
}

// The 16-bit values have two equal bytes each, so they read the same in either byte order. 0x8080
// is 32896, and 32896 / 257 = 128 is the 8-bit grey expected back.
std::vector<FormatCase> formatCases() {
    return {
        {"mono", QX_PIXEL_FORMAT_MONO, 2, 2, {0, 255, 128, 7}, {0, 0, 0, 255, 255, 255, 128, 128, 128, 7, 7, 7}},
        // 16-bit grey, host order: 65535 white, 32896 = 128 x 257.
        {"mono16",
         QX_PIXEL_FORMAT_MONO16,
         3,
         1,
         {0x00, 0x00, 0xFF, 0xFF, 0x80, 0x80},
         {0, 0, 0, 255, 255, 255, 128, 128, 128}},
        {"rgb", QX_PIXEL_FORMAT_RGB, 3, 1, {255, 0, 0, 0, 255, 0, 10, 20, 30}, {255, 0, 0, 0, 255, 0, 10, 20, 30}},
        wideMono(),
    };
}

TEST_F(TextureUpload, EachTakenFormatReadsBackAsItsPixelsWithNearestFilteringAndClampedEdges) {
    for (const FormatCase& c : formatCases()) {
        SCOPED_TRACE(c.name);
        // A new texture for each case, so size, filter and wrap settings cannot be left over from
        // the format before.
        texture_buffer t;
        QX_IMAGE_CACHE frame = makeFrame(c.format, c.width, c.height, c.bytes);
        t.orvantis_upload(frame);
        ASSERT_NE(t.texture_id, 0u);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Starts at -1 so that a query that writes nothing cannot pass for the expected binding 0.
        GLint value = -1;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &value);
        EXPECT_EQ(value, 0) << "left bound";
        const Level level = readTexture(t.texture_id);
        EXPECT_EQ(level.width, c.width);
        EXPECT_EQ(level.height, c.height);
        EXPECT_EQ(level.rgb, c.rgb);

        // readTexture() unbinds when it is done, so the texture has to be bound again before its
        // parameters can be queried.
        glBindTexture(GL_TEXTURE_2D, t.texture_id);
        for (GLenum filter : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER}) {
            glGetTexParameteriv(GL_TEXTURE_2D, filter, &value);
            EXPECT_EQ(value, GL_NEAREST);
        }
        for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T}) {
            glGetTexParameteriv(GL_TEXTURE_2D, wrap, &value);
            EXPECT_EQ(value, GL_CLAMP_TO_EDGE);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

struct RefusedCase {
    const char* name;
    QX_IMAGE_CACHE frame;
    // Null means that the log is not checked for this case, not that it must stay empty.
    const char* line;  // the debug line it leaves, or null
};

TEST_F(TextureUpload, AFrameTheTextureCannotTakeKeepsThePreviousImage) {
    const std::vector<uint8_t> previous = {1, 2, 3, 4, 5, 6};
    // A 2 x 2 RGB image needs 12 bytes and gets 11, the smallest possible shortage.
    QX_IMAGE_CACHE shortByOne = makeFrame(QX_PIXEL_FORMAT_RGB, 2, 2, std::vector<uint8_t>(11, 9));
    // The size value claims a whole image, the array holds half of it.
    QX_IMAGE_CACHE sizeBeyondArray = makeFrame(QX_PIXEL_FORMAT_MONO16, 4, 4, std::vector<uint8_t>(16, 9));
    // 4 x 4 pixels of 2 bytes need 32, which the size field now claims, while the array holds 16.
    // A check of the field alone would let the upload read past the array.
    sizeBeyondArray.size = 32;
    // The product of the sides is -6, which any array length exceeds, so a plain length comparison
    // would accept this frame.
    QX_IMAGE_CACHE negative = makeFrame(QX_PIXEL_FORMAT_MONO, -2, 3, std::vector<uint8_t>(6, 9));
    const RefusedCase cases[] = {
        {"bgr", makeFrame(QX_PIXEL_FORMAT_BGR, 2, 1, {9, 9, 9, 9, 9, 9}), nullptr},
        {"yuyv", makeFrame(QX_PIXEL_FORMAT_YUYV, 2, 1, {9, 9, 9, 9}), nullptr},
        {"rgb one byte short", shortByOne, "image data too short"},
        {"size beyond the array", sizeBeyondArray, "image data too short"},
        {"negative width", negative, "image data too short"},
        {"empty", makeFrame(QX_PIXEL_FORMAT_RGB, 2, 1, {}), "orvantis_upload : image data is empty(0)!"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        texture_buffer t;
        QX_IMAGE_CACHE first = makeFrame(QX_PIXEL_FORMAT_RGB, 2, 1, previous);
        t.orvantis_upload(first);
        ViewerLogLines log;
        // Cleared after the first upload, so the count below covers only the refused frame.
        ViewerLogLines::clear();
        QX_IMAGE_CACHE refused = c.frame;
        t.orvantis_upload(refused);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Both the size and the texels must be those of the first frame: a refusal that came after
        // the texture was resized would show here.
        const Level level = readTexture(t.texture_id);
        EXPECT_EQ(level.width, 2);
        EXPECT_EQ(level.height, 1);
        EXPECT_EQ(level.rgb, previous);
        if (c.line) {
            EXPECT_EQ(ViewerLogLines::count(c.line), 1);
        }
    }
}

TEST_F(TextureUpload, TheFirstUploadNamesTheTextureEvenWithoutAnImageAndLaterOnesKeepTheName) {
    texture_buffer t;
    EXPECT_EQ(t.texture_id, 0u);
    // A default frame has no image, yet this upload must already create the texture name; the next
    // one fills that same texture instead of making another.
    QX_IMAGE_CACHE empty;
    t.orvantis_upload(empty);
    const unsigned name = t.texture_id;
    EXPECT_NE(name, 0u);
    QX_IMAGE_CACHE frame = makeFrame(QX_PIXEL_FORMAT_MONO, 1, 1, {5});
    t.orvantis_upload(frame);
    EXPECT_EQ(t.texture_id, name);
    // GL reports a generated name as a texture only once it has been bound, so this checks more
    // than a non-zero id.
    EXPECT_TRUE(glIsTexture(name));
}

TEST_F(TextureUpload, TheLastFrameIsADeepCopyOfTheFrameShownWithReservedZeroAndEmptyWhenNoneOrCleared) {
    texture_buffer t;
    EXPECT_FALSE(t.has_last_frame());
    // Asking without a frame is allowed and gives an empty one.
    QX_IMAGE_CACHE none = t.get_last_frame();
    EXPECT_EQ(none.width, 0);
    EXPECT_TRUE(none.data.empty());

    QX_IMAGE_CACHE record = makeFrame(QX_PIXEL_FORMAT_MONO, 2, 1, {40, 50});
    record.componentID = 0x10000;
    // Set to a non-zero value so that the 0 in the copy proves a reset and not just a default
    // carried over.
    record.reserved = 77;
    // The three extra arrays differ in length and content, so a copy that mixed them up or dropped
    // one would fail.
    record.points = {1, 2, 3};
    record.depth_raw = {4, 5};
    record.aux = {6};
    t.orvantis_upload(record);
    ASSERT_TRUE(t.has_last_frame());
    QX_IMAGE_CACHE copy = t.get_last_frame();
    // Changing the source after the copy was taken proves that the copy owns its buffers: shared
    // ones would show 0 for 40 and lose the points.
    record.data[0] = 0;
    record.points.clear();
    EXPECT_EQ(copy.size, 2);
    EXPECT_EQ(copy.width, 2);
    EXPECT_EQ(copy.height, 1);
    EXPECT_EQ(copy.componentID, 0x10000);
    EXPECT_EQ(copy.pixelFormat, QX_PIXEL_FORMAT_MONO);
    EXPECT_EQ(copy.reserved, 0);
    EXPECT_EQ(copy.data, (std::vector<uint8_t>{40, 50}));
    EXPECT_EQ(copy.points, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(copy.depth_raw, (std::vector<uint8_t>{4, 5}));
    EXPECT_EQ(copy.aux, (std::vector<uint8_t>{6}));

    // The record is still alive here, so the empty result comes from the cleared link and not from
    // the frame going away.
    t.clear_last_frame();
    EXPECT_FALSE(t.has_last_frame());
    EXPECT_TRUE(t.get_last_frame().data.empty());
}

}  // namespace
