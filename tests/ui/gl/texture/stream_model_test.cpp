// A stream tile: the size it takes from each frame (JPEG frames count as
// 2592 x 1944, the texture keeps their own header), size updates without an
// upload, whether it takes a place in the layout, and which steps forget
// the frame its texture shows.
#include "stream_model.h"
#include "TextureFixture.h"
#include "subdevice_model.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using orvantis::stream_model;
using orvantis::subdevice_model;

using StreamTile = vxtest::TextureFixture;

// The tile's texture links to the frame it shows: a temporary would be gone
// before the next copy of it.
template <class T>
concept UploadsATemporary = requires(T& t) {
    // The requires-expression is only checked for validity, never run. It holds when the call
    // would compile with an rvalue frame, so an overload taking a non-const lvalue reference makes
    // it false.
    t.orvantis_upload_frame(QX_IMAGE_CACHE{});
};
template <class T>
concept UploadsAKeptFrame = requires(T& t, QX_IMAGE_CACHE& kept) {
    t.orvantis_upload_frame(kept);
};
// The two assertions belong together: the first alone would also pass if the call were malformed
// for some other reason, and the second shows that the same call compiles with a named frame.
static_assert(!UploadsATemporary<stream_model>);
static_assert(UploadsAKeptFrame<stream_model>);

TEST_F(StreamTile, EachUploadSetsTheTileSizeJpegFramesAsTheFullSensorWhateverTheirHeader) {
    const struct {
        const char* name;
        int32_t format;
        int width, height;
        float size_w, size_h;
    } cases[] = {
        {"mono", QX_PIXEL_FORMAT_MONO, 4, 3, 4, 3},
        {"rgb", QX_PIXEL_FORMAT_RGB, 2, 5, 2, 5},
        {"jpeg 640 x 480", QX_PIXEL_FORMAT_JPEG, 640, 480, 2592, 1944},
        {"jpeg without size", QX_PIXEL_FORMAT_JPEG, 0, 0, 2592, 1944},
        {"nothing yet", QX_PIXEL_FORMAT_MONO, 0, 0, 0, 0},
    };
    // One tile goes through every case, so each upload must replace the size the case before it
    // left: the last frame has to bring 2592 x 1944 back to 0 x 0.
    stream_model tile;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three bytes per pixel fill an RGB frame exactly and are more than MONO needs, 36 bytes
        // for the 4 x 3 case. The cases without a size get an empty array.
        QX_IMAGE_CACHE frame = makeFrame(c.format, c.width, c.height,
                                         std::vector<uint8_t>(static_cast<std::size_t>(c.width) * c.height * 3, 1));
        auto texture = tile.orvantis_upload_frame(frame, 0);
        EXPECT_EQ(texture, tile.texture);
        EXPECT_FLOAT_EQ(tile.stream_size().x, c.size_w);
        EXPECT_FLOAT_EQ(tile.stream_size().y, c.size_h);
        // This holds for the frames without any data too: the link to the last frame does not
        // depend on an image having reached the texture.
        EXPECT_TRUE(tile.texture->has_last_frame());
    }
}

TEST_F(StreamTile, ASizeUpdateUploadsNothingAndAJpegTextureKeepsItsPreviousImage) {
    stream_model tile;
    // Only the header counts here; the frame carries no pixels, so nothing could be uploaded from
    // it.
    QX_IMAGE_CACHE registered = makeFrame(QX_PIXEL_FORMAT_RGB, 640, 480, {});
    tile.orvantis_update_stream_size(registered);
    EXPECT_FLOAT_EQ(tile.size.x, 640);
    EXPECT_FLOAT_EQ(tile.size.y, 480);
    // Id 0 means that no GL texture has been named yet, which shows that the size update made no
    // upload.
    EXPECT_EQ(tile.texture->texture_id, 0u);
    EXPECT_FALSE(tile.texture->has_last_frame());

    QX_IMAGE_CACHE mono = makeFrame(QX_PIXEL_FORMAT_MONO, 2, 1, {10, 20});
    tile.orvantis_upload_frame(mono);
    QX_IMAGE_CACHE jpeg = makeFrame(QX_PIXEL_FORMAT_JPEG, 2, 1, {0xFF, 0xD8, 0xFF});
    tile.orvantis_upload_frame(jpeg);
    // The JPEG has the same 2 x 1 size as the mono frame, so the texels tell them apart: greys 10
    // and 20, each repeated over three channels, are still the mono image.
    const Level level = readTexture(tile.texture->texture_id);
    EXPECT_EQ(level.width, 2);
    EXPECT_EQ(level.rgb, (std::vector<uint8_t>{10, 10, 10, 20, 20, 20}));
}

TEST_F(StreamTile, ATileIsVisibleOnlyLinkedToAStreamingSubDeviceAndNotReset) {
    std::string error;
    auto streaming = std::make_shared<subdevice_model>(nullptr, 2, error);
    streaming->streaming = true;
    auto stopped = std::make_shared<subdevice_model>(nullptr, 3, error);

    stream_model tile;
    EXPECT_FALSE(tile.is_stream_visible()) << "no sub-device";
    // Linking alone is not enough: the tile now has a sub-device, but that one's streaming flag
    // was never set.
    tile.begin_stream(stopped);
    EXPECT_FALSE(tile.is_stream_visible()) << "stream off";
    tile.begin_stream(streaming);
    EXPECT_EQ(tile.dev, streaming);
    EXPECT_TRUE(tile.is_stream_visible());
    // The sub-device still streams, so only the reset hides the tile. The reload below shows it
    // again without another begin_stream().
    tile.stream_reset();
    EXPECT_FALSE(tile.is_stream_visible()) << "reset";
    tile.stream_reload();
    EXPECT_TRUE(tile.is_stream_visible());
}

TEST_F(StreamTile, AResetOrANewStreamForgetsTheFrameShownButKeepsTheImage) {
    std::string error;
    auto sub = std::make_shared<subdevice_model>(nullptr, 4, error);
    const struct {
        const char* name;
        // Lambdas without captures convert to this plain function pointer. Both steps share one
        // signature, so the reset simply ignores the sub-device.
        void (*forget)(stream_model&, const std::shared_ptr<subdevice_model>&);
    } cases[] = {
        {"reset", [](stream_model& t, const std::shared_ptr<subdevice_model>&) { t.stream_reset(); }},
        {"begin stream", [](stream_model& t, const std::shared_ptr<subdevice_model>& s) { t.begin_stream(s); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stream_model tile;
        QX_IMAGE_CACHE frame = makeFrame(QX_PIXEL_FORMAT_MONO, 1, 1, {42});
        tile.orvantis_upload_frame(frame);
        ASSERT_TRUE(tile.texture->has_last_frame());
        c.forget(tile, sub);
        EXPECT_FALSE(tile.texture->has_last_frame());
        EXPECT_TRUE(tile.texture->get_last_frame().data.empty());
        // Forgetting drops the link to the frame and not the GL texture: the single texel still
        // reads back as grey 42.
        EXPECT_EQ(readTexture(tile.texture->texture_id).rgb, (std::vector<uint8_t>{42, 42, 42}));
    }
}

}  // namespace
