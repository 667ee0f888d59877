// Images read back from a record file carry whatever dimensions the file
// holds: the parse functions' size guard must refuse an image whose
// dimensions need more bytes than any image can have, instead of letting the
// byte count wrap around and pass.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "stream_parse.h"

namespace {

TEST(RecordImageGuard, DamagedDimensionsNeverPass) {
    struct Row {
        const char* what;
        int32_t format;
        int32_t width;
        int32_t height;
        bool whole;
    };
    const Row rows[] = {
        {"XYZ48 at the largest dimensions", QX_PIXEL_FORMAT_XYZ48, INT_MAX, INT_MAX, false},
        {"packed 10-bit at the largest dimensions", QX_PIXEL_FORMAT_MONO10P, INT_MAX, INT_MAX, false},
        {"packed 12-bit Bayer at the largest dimensions", QX_PIXEL_FORMAT_BAYER12GB, INT_MAX, INT_MAX, false},
        {"16-bit depth at the largest dimensions", QX_PIXEL_FORMAT_DEPTH16, INT_MAX, INT_MAX, false},
        {"XYZ48 with a negative width", QX_PIXEL_FORMAT_XYZ48, INT_MIN, INT_MAX, false},
        {"XYZ48 that fits", QX_PIXEL_FORMAT_XYZ48, 2, 1, true},
        {"packed 10-bit that fits", QX_PIXEL_FORMAT_MONO10P, 4, 2, true},
    };
    std::vector<uint8_t> pixels(12, 7);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        QX_IMAGE_DATA image{};
        image.pixelFormat = row.format;
        image.width = row.width;
        image.height = row.height;
        image.size = static_cast<int32_t>(pixels.size());
        image.buffer = pixels.data();
        EXPECT_EQ(orvantis::image_is_whole(image), row.whole);
        EXPECT_GE(orvantis::parse_bytes_needed(image), 0);
    }
}

}  // namespace
