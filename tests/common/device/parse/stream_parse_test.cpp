// The parse functions' pure steps: which images are whole enough to parse,
// the packed-Bayer reduction in front of the colour ISP, the time-domain
// group's update, and the names of image-sequence shot files.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "shot_files.h"
#include "stream_parse.h"

namespace {

// The image points into bytes and copies nothing, so the vector must outlive the image and must
// not be resized while it is in use. Fields not set here are zero.
QX_IMAGE_DATA image_of(std::vector<uint8_t>& bytes, int32_t format, int width, int height) {
    QX_IMAGE_DATA image{};
    image.componentID = QX_COMPONENT_COLOR;
    image.buffer = bytes.data();
    image.size = static_cast<int32_t>(bytes.size());
    image.width = width;
    image.height = height;
    image.pixelFormat = format;
    return image;
}

TEST(ParseSizeGuard, AnImageIsParsedOnlyWhenItHoldsEveryPixelItsHeaderNames) {
    struct Case {
        const char* name;
        int32_t format;
        // size is kept apart from the dimensions so that they can disagree. For -2 by -2 at two
        // bytes a pixel the product is 8, equal to the given size, so comparing the product alone
        // would let the image through; the sign has to be checked as well.
        int width, height, size;
        bool whole;
    };
    // The needed size is worked out per format: 3 x 3 mono16 takes 18 bytes, so 17 is short, and 2
    // x 2 BGR takes 12, so 11 is. Packed 10-bit Bayer puts four pixels in five bytes and packed
    // 12-bit two pixels in three. Compressed formats have no size that follows from their
    // dimensions, but a negative size is still refused.
    const Case cases[] = {
        {"depth exact", QX_PIXEL_FORMAT_DEPTH16, 4, 2, 16, true},
        {"depth one byte short", QX_PIXEL_FORMAT_DEPTH16, 4, 2, 15, false},
        {"depth longer than needed", QX_PIXEL_FORMAT_DEPTH16, 4, 2, 20, true},
        {"mono8", QX_PIXEL_FORMAT_MONO, 3, 3, 9, true},
        {"mono16 short", QX_PIXEL_FORMAT_MONO16, 3, 3, 17, false},
        {"ToF IR read as 16-bit", QX_PIXEL_FORMAT_TOF_IR_MONO16, 2, 2, 8, true},
        {"BGR short", QX_PIXEL_FORMAT_BGR, 2, 2, 11, false},
        {"XYZ48 six bytes a pixel", QX_PIXEL_FORMAT_XYZ48, 2, 2, 24, true},
        {"XYZ48 at depth size", QX_PIXEL_FORMAT_XYZ48, 2, 2, 8, false},
        {"packed 10-bit Bayer", QX_PIXEL_FORMAT_BAYER10BG, 4, 1, 5, true},
        {"packed 10-bit Bayer short", QX_PIXEL_FORMAT_BAYER10BG, 4, 1, 4, false},
        {"packed 12-bit Bayer", QX_PIXEL_FORMAT_BAYER12GB, 2, 2, 6, true},
        {"packed 12-bit Bayer short", QX_PIXEL_FORMAT_BAYER12GB, 2, 2, 5, false},
        {"JPEG is exempt", QX_PIXEL_FORMAT_JPEG, 1280, 960, 10, true},
        {"MJPG is exempt", QX_PIXEL_FORMAT_MJPG, 1280, 960, 10, true},
        {"zero size", QX_PIXEL_FORMAT_DEPTH16, 0, 0, 0, false},
        {"negative size", QX_PIXEL_FORMAT_JPEG, 10, 10, -4, false},
        {"negative dimensions", QX_PIXEL_FORMAT_DEPTH16, -2, -2, 8, false},
        {"zero width", QX_PIXEL_FORMAT_DEPTH16, 0, 4, 8, false},
    };
    for (const Case& c : cases) {
        // At least one byte is allocated, so the zero and negative cases still have a buffer and
        // are refused for their numbers and not for a missing pointer.
        std::vector<uint8_t> bytes(c.size > 0 ? c.size : 1);
        QX_IMAGE_DATA image = image_of(bytes, c.format, c.width, c.height);
        image.size = c.size;
        EXPECT_EQ(c.whole, orvantis::image_is_whole(image)) << c.name;
    }
    std::vector<uint8_t> bytes(16);
    QX_IMAGE_DATA image = image_of(bytes, QX_PIXEL_FORMAT_DEPTH16, 4, 2);
    // Size and dimensions are right here, which leaves the null buffer as the only reason to
    // refuse.
    image.buffer = nullptr;
    EXPECT_FALSE(orvantis::image_is_whole(image)) << "no pixels";
}

TEST(PackedBayer, EachPixelKeepsItsHighByteInTheEightBitBayerOfTheSameOrder) {
    struct Case {
        const char* name;
        int32_t format;
        int width, height;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
        int32_t out_format;
    };
    // In the 10-bit layout every fifth byte is dropped, in the 12-bit layout every third; those
    // carry the pixels' low bits. Six 10-bit pixels still occupy two whole groups, ten bytes: the
    // first gives 1 to 4, the second only 5 and 6, and its 7 and 8 lie past the row's width.
    const Case cases[] = {
        {"10-bit 4 x 1", QX_PIXEL_FORMAT_BAYER10BG, 4, 1, {1, 2, 3, 4, 0xFF}, {1, 2, 3, 4}, QX_PIXEL_FORMAT_BAYER8BG},
        {"10-bit 4 x 2",
         QX_PIXEL_FORMAT_BAYER10RG,
         4,
         2,
         {1, 2, 3, 4, 0xAA, 5, 6, 7, 8, 0xBB},
         {1, 2, 3, 4, 5, 6, 7, 8},
         QX_PIXEL_FORMAT_BAYER8RG},
        {"10-bit 6 x 1 ends inside a group",
         QX_PIXEL_FORMAT_BAYER10GB,
         6,
         1,
         {1, 2, 3, 4, 0xAA, 5, 6, 7, 8, 0xBB},
         {1, 2, 3, 4, 5, 6},
         QX_PIXEL_FORMAT_BAYER8GB},
        {"12-bit 2 x 2",
         QX_PIXEL_FORMAT_BAYER12GR,
         2,
         2,
         {1, 2, 0xAA, 3, 4, 0xBB},
         {1, 2, 3, 4},
         QX_PIXEL_FORMAT_BAYER8GR},
    };
    for (const Case& c : cases) {
        // The cases are const and image_of needs a buffer it can point into as writable, hence the
        // copy.
        std::vector<uint8_t> in = c.in;
        QX_IMAGE_DATA image = image_of(in, c.format, c.width, c.height);
        QX_IMAGE_CACHE out;
        ASSERT_TRUE(orvantis::reduce_packed_bayer(image, out)) << c.name;
        EXPECT_EQ(out.pixelFormat, c.out_format) << c.name;
        EXPECT_EQ(out.size, static_cast<int32_t>(c.out.size())) << c.name;
        EXPECT_EQ(out.width, c.width) << c.name;
        EXPECT_EQ(out.height, c.height) << c.name;
        EXPECT_EQ(out.componentID, static_cast<int32_t>(QX_COMPONENT_COLOR)) << c.name;
        // Only the first size bytes are compared, since size and not the length of data says how
        // much of the cache is image.
        EXPECT_EQ(std::vector<uint8_t>(out.data.begin(), out.data.begin() + out.size), c.out) << c.name;
    }
}

TEST(PackedBayer, OtherFormatsAndShortImagesLeaveTheCacheAlone) {
    struct Case {
        const char* name;
        int32_t format;
        int width, height, size;
    };
    // Five bytes for four pixels is also what packed 10-bit Bayer takes, so the mono case shows
    // that the format decides and not the size. Eight 10-bit pixels need ten bytes, one more than
    // the last case has.
    const Case cases[] = {
        {"8-bit Bayer", QX_PIXEL_FORMAT_BAYER8BG, 4, 1, 4},
        {"packed mono", QX_PIXEL_FORMAT_MONO10P, 4, 1, 5},
        {"YUYV", QX_PIXEL_FORMAT_YUYV, 2, 1, 4},
        {"10-bit one byte short", QX_PIXEL_FORMAT_BAYER10BG, 8, 1, 9},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.size, 7);
        const QX_IMAGE_DATA image = image_of(bytes, c.format, c.width, c.height);
        QX_IMAGE_CACHE out;
        // A marker value: if it is still there afterwards, the refused call has not touched the
        // cache.
        out.pixelFormat = 42;
        EXPECT_FALSE(orvantis::reduce_packed_bayer(image, out)) << c.name;
        EXPECT_EQ(out.pixelFormat, 42) << c.name;
        EXPECT_TRUE(out.data.empty()) << c.name;
    }
}

// The group's entries, oldest first, by their tags.
std::vector<int> tags(const std::vector<QX_IMAGE_CACHE>& group) {
    std::vector<int> out;
    for (const QX_IMAGE_CACHE& entry : group) out.push_back(entry.reserved);
    return out;
}

TEST(TimeDomainGroup, KeepsTheNewestFramesUpToTheCount) {
    struct Case {
        const char* name;
        int held;
        int frames;
        // Old entries go until frames - 1 are left, then the new one is appended. With tags 1 to 5
        // held and a count of 3, the tags 1, 2 and 3 go, which leaves 4, 5 and 100.
        std::vector<int> after;  // tags, oldest first; the new frame is 100
    };
    const Case cases[] = {
        {"filling up", 2, 5, {1, 2, 100}},
        {"full: the oldest goes", 3, 3, {2, 3, 100}},
        {"lowered from 5 to 3", 5, 3, {4, 5, 100}},
        {"empty", 0, 2, {100}},
    };
    for (const Case& c : cases) {
        std::vector<QX_IMAGE_CACHE> group;
        for (int tag = 1; tag <= c.held; ++tag) {
            QX_IMAGE_CACHE entry;
            entry.reserved = tag;
            // The old entries hold four bytes and the new frame two, so leftovers from an old
            // entry would show in the check of the last one.
            entry.data.assign(4, static_cast<uint8_t>(tag));
            group.push_back(entry);
        }
        QX_IMAGE_CACHE frame;
        frame.reserved = 100;
        frame.size = 2;
        frame.data = {9, 9};
        orvantis::push_time_domain_frame(group, frame, c.frames);
        EXPECT_EQ(tags(group), c.after) << c.name;
        EXPECT_EQ(group.back().size, 2) << c.name;
        EXPECT_EQ(group.back().data, (std::vector<uint8_t>{9, 9})) << c.name;
    }
}

TEST(ShotFiles, NamesCarryPrefixStampAndShotNumber) {
    const std::string stamp = orvantis::shot_time_stamp();
    // The last part has one to three digits and is not padded, so names made from these stamps do
    // not have a fixed length.
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{8}_\d{6}_\d{1,3})"))) << stamp;
    // The directory is put in front as given, so it must already end in a separator. The only
    // character added is the underscore before the shot number.
    EXPECT_EQ(orvantis::shot_file_name("/tmp/seq/", "depth_", "20250101_120000_7", 3, ".png"),
              "/tmp/seq/depth_20250101_120000_7_3.png");
}

TEST(ShotFiles, RenameChangesOnlyTheFileName) {
    struct Case {
        std::string path;
        std::string want;
    };
    // Two of the directories contain the very word being replaced, depth in one and png in the
    // other, and must stay as they are. Both kinds of slash have to count as the end of the
    // directory, and a path without any is a file name as a whole.
    const Case cases[] = {
        {"/data/seq/depth_20250101_120000_7_3.png", "/data/seq/Point3D_20250101_120000_7_3.xyz"},
        {"/data/depth/depth_20250101_120000_7_3.png", "/data/depth/Point3D_20250101_120000_7_3.xyz"},
        {"C:\\png\\depth_1_2.png", "C:\\png\\Point3D_1_2.xyz"},
        {"depth_1_0.png", "Point3D_1_0.xyz"},
    };
    for (const Case& c : cases) {
        std::string path = c.path;
        // The path is changed in place, so the second call works on the result of the first:
        // depth_1_0.png becomes depth_1_0.xyz and then Point3D_1_0.xyz.
        rename_file_name(path, "png", "xyz");
        rename_file_name(path, "depth", "Point3D");
        EXPECT_EQ(path, c.want);
    }
}

}  // namespace
