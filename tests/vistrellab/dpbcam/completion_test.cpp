// The USB/TCP camera's descriptor completion and its translation tables,
// without a device: descriptors are parsed into a camera over a stream that
// is never opened.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "dpb/tcp_stream.h"
#include "dpbcam/QxCameraDpb.h"
#include "feature/QxComponent.h"
#include "feature/QxFeatureEnum.h"
#include "feature/QxFeatureInt.h"
#include "transport/TestStream.h"

using orvantis::QxCameraDpb;

namespace {

// A stream that is never opened.
class IdleStream : public vxtest::TestStream {
public:
    explicit IdleStream(std::string id = "idle") : m_id(std::move(id)) {}
    std::string GetStreamID() override { return m_id; }
    // Open reports failure, so what a test learns about the camera comes from the descriptor text
    // and the stream's own answers, not from a device.
    int Open() override { return 1; }
    int Send(const char*, int) override { return 0; }
    int Receive(char*, int) override { return -1; }
    int get_bus() override { return 3; }
    int get_addr() override { return 7; }

private:
    std::string m_id;
};

// The extra text goes inside the device component, after the serial number, so a feature passed
// here belongs to the device. Further components have to be appended to the result instead.
std::string device(const std::string& extra = "") {
    return R"(<component id="0x80000000" name="device"><feature id="0x5F00" name="SN" rw="1">UNIT-1</feature>)" +
           extra + "</component>";
}

std::string descriptor(const std::string& components) { return "<device>" + components + "</device>"; }

struct Entry {
    std::string name;
    uint32_t value;
    bool operator==(const Entry& o) const { return name == o.name && value == o.value; }
};

class DpbCamCompletion : public ::testing::Test {
protected:
    QxCameraDpb cam{nullptr, std::make_unique<IdleStream>()};

    void parse(const std::string& components) { ASSERT_EQ(0, cam.parseDesc(descriptor(components))); }

    // Null both when the component is missing and when it lacks the feature, so a test that
    // expects null should also show that the component is there.
    std::shared_ptr<orvantis::QxFeature> feature(uint32_t component, int id) {
        auto comp = cam.componentManager().component(component);
        return comp ? comp->feature(id) : nullptr;
    }

    std::vector<Entry> modes(uint32_t component) {
        std::vector<Entry> out;
        // The cast turns a missing feature and one of another type alike into null, and so into an
        // empty list. The shared pointer is gone after this line; e relies on the camera keeping
        // the feature.
        auto* e = dynamic_cast<orvantis::QxFeatureEnum*>(feature(component, 0x3109).get());
        if (e == nullptr) return out;
        for (const auto& x : e->entries()) out.push_back({x.description, static_cast<uint32_t>(x.value)});
        return out;
    }
};

TEST_F(DpbCamCompletion, ImageModesCombineFormatsOuterAndResolutionsInner) {
    parse(device() + R"(
      <component id="0x00010000" name="depth">
        <feature id="0x3107" name="pixel format" rw="3"><entry value="0x30100020" name="DEPTH16"/></feature>
        <feature id="0x3108" name="resolution" rw="3">
          <entry value="0x2801E0" name="640x480"/><entry value="0x1400F0" name="320x240"/>
        </feature>
      </component>
      <component id="0x00100000" name="color">
        <feature id="0x3107" name="pixel format" rw="3">
          <entry value="0x20100012" name="YUYV"/><entry value="0x20180010" name="RGB"/>
        </feature>
        <feature id="0x3108" name="resolution" rw="1">
          <entry value="0x5003C0" name="1280x960"/><entry value="0x2801E0" name="640x480"/>
          <entry value="0x1400F0" name="320x240"/>
        </feature>
      </component>)");

    // A mode is the SDK format in the top bits or-ed with the resolution, which is width << 12 |
    // height. DEPTH16 at 640x480 gives 0x20000000 | 0x280 << 12 | 0x1E0 = 0x202801E0. The
    // descriptor's own format code, 0x30100020, does not appear in it.
    EXPECT_EQ(modes(0x10000), (std::vector<Entry>{{"DEPTH16_640x480", 0x202801E0}, {"DEPTH16_320x240", 0x201400F0}}));
    // Two formats by three resolutions give six entries. The vectors compare in order, so swapping
    // the two loops would fail here.
    EXPECT_EQ(modes(0x100000), (std::vector<Entry>{{"YUYV_1280x960", 0x225003C0},
                                                   {"YUYV_640x480", 0x222801E0},
                                                   {"YUYV_320x240", 0x221400F0},
                                                   {"RGB_1280x960", 0x305003C0},
                                                   {"RGB_640x480", 0x302801E0},
                                                   {"RGB_320x240", 0x301400F0}}));
    for (uint32_t comp : {0x10000u, 0x100000u}) {
        // Both source lists are taken out once the mode is composed, which leaves one feature to
        // set format and size together.
        EXPECT_EQ(feature(comp, 0x3107), nullptr);
        EXPECT_EQ(feature(comp, 0x3108), nullptr);
        auto mode = feature(comp, 0x3109);
        ASSERT_NE(mode, nullptr);
        EXPECT_EQ(mode->name(), "image mode");
        EXPECT_EQ(mode->address(), 0xFFFFFFFFu);
        EXPECT_FALSE(mode->writableAtRun());
        EXPECT_TRUE(mode->cachable());
        // Without current values of both lists the mode is the device's to tell.
        EXPECT_FALSE(mode->cached()) << std::hex << comp;
    }
    // The format list has 3 and the resolution list 1; the mode gets 3 | 1 = 3, not just the bit
    // they share.
    EXPECT_EQ(feature(0x100000, 0x3109)->rawAccessMode(), 3) << "the access bits of both lists";
    EXPECT_EQ(cam.imageModeComponents(), 0x110000u);
}

TEST_F(DpbCamCompletion, CurrentValuesOfBothListsGiveTheCurrentMode) {
    // Single-entry lists hold their only value.
    parse(device() + R"(
      <component id="0x00040000" name="left ir">
        <feature id="0x3107" name="pixel format" rw="1"><entry value="0x10080000" name="MONO8"/></feature>
        <feature id="0x3108" name="resolution" rw="1"><entry value="0x280190" name="640x400"/></feature>
      </component>
      <component id="0x00080000" name="right ir">
        <feature id="0x3107" name="pixel format" rw="1"><entry value="0x10080001" name="ODD"/></feature>
        <feature id="0x3108" name="resolution" rw="1"><entry value="0x280190" name="640x400"/></feature>
      </component>)");
    auto left = std::dynamic_pointer_cast<orvantis::QxFeatureEnum>(feature(0x40000, 0x3109));
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(left->cached());
    // 0x10080000 maps to the SDK format 0x10000000 and 0x280190 is 640 x 400, which makes
    // 0x10280190. The value is there straight after the parse.
    EXPECT_EQ(left->value(), 0x10280190u);
    EXPECT_EQ(left->rawAccessMode(), 1);
    // A current format without an SDK format: the mode has no value.
    auto right = std::dynamic_pointer_cast<orvantis::QxFeatureEnum>(feature(0x80000, 0x3109));
    // The mode exists although no entry could be composed; 0xFFFFFFFF stands for having no current
    // mode.
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->value(), 0xFFFFFFFFu);
    EXPECT_TRUE(right->entries().empty());
}

TEST_F(DpbCamCompletion, FormatsWithoutAnSdkFormatComposeNothing) {
    vxtest::LogCapture log;
    parse(device() + R"(
      <component id="0x00100000" name="color">
        <feature id="0x3107" name="pixel format" rw="3">
          <entry value="0x12345678" name="ODD"/><entry value="0x20180013" name="JPEG"/>
        </feature>
        <feature id="0x3108" name="resolution" rw="3">
          <entry value="0x2801E0" name="640x480"/><entry value="0x1400F0" name="320x240"/>
        </feature>
      </component>)");
    EXPECT_EQ(modes(0x100000), (std::vector<Entry>{{"JPEG_640x480", 0x322801E0}, {"JPEG_320x240", 0x321400F0}}));
    // One message for each pair that failed: the unknown format meets two resolutions. JPEG comes
    // after it and is still composed, so one unknown format does not cost the component its other
    // modes.
    EXPECT_EQ(log.count("composed wrong image mode"), 2);
}

TEST_F(DpbCamCompletion, SizeFromWidthAndHeightWhenTheResolutionListIsMissing) {
    vxtest::LogCapture log;
    parse(device() + R"(
      <component id="0x00100000" name="color">
        <feature id="0x3107" name="pixel format" rw="3"><entry value="0x20100012" name="YUYV"/></feature>
        <feature id="0x1104" name="width" rw="1">1280</feature>
        <feature id="0x1105" name="height" rw="1">720</feature>
      </component>
      <component id="0x00010000" name="depth">
        <feature id="0x3107" name="pixel format" rw="3"><entry value="0x30100020" name="DEPTH16"/></feature>
        <feature id="0x1104" name="width" rw="1" volatile="1"/>
        <feature id="0x1105" name="height" rw="1" volatile="1"/>
      </component>)");
    // Width and height take the place of a resolution entry: 1280 << 12 | 720 = 0x5002D0, and with
    // YUYV's 0x22000000 that gives 0x225002D0. The entry's name is built from the two numbers as
    // well.
    EXPECT_EQ(modes(0x100000), (std::vector<Entry>{{"YUYV_1280x720", 0x225002D0}}));
    auto mode = std::dynamic_pointer_cast<orvantis::QxFeatureEnum>(feature(0x100000, 0x3109));
    ASSERT_NE(mode, nullptr);
    EXPECT_TRUE(mode->cached());
    EXPECT_EQ(mode->value(), 0x225002D0u);
    // Without current width and height nothing is composed.
    EXPECT_EQ(feature(0x10000, 0x3109), nullptr);
    // The format list is removed only when a mode replaces it. Here it stays, and the component is
    // left out of imageModeComponents.
    EXPECT_NE(feature(0x10000, 0x3107), nullptr);
    EXPECT_EQ(log.count("comp 0x10000 cannot get image size"), 1);
    EXPECT_EQ(cam.imageModeComponents(), 0x100000u);
}

TEST_F(DpbCamCompletion, MissingTriggerStructureBecomesAWriteOnlySimpleTrigger) {
    parse(device());
    EXPECT_TRUE(cam.simpleTrigger());
    // The added feature holds 4 bytes, the size of the two 16-bit words in rec, and may be written
    // but not read. The read below is refused for its access bits, not for its buffer size.
    auto trigger = feature(0x80000000u, 0x7523);
    ASSERT_NE(trigger, nullptr);
    EXPECT_EQ(trigger->name(), "struct trigger param");
    EXPECT_EQ(trigger->rawAccessMode(), 2);
    EXPECT_EQ(trigger->size(), 4u);
    auto comp = cam.componentManager().component(0x80000000u);
    int16_t rec[2];
    EXPECT_EQ(QX_ERR_NOT_PERMITTED, cam.readFeature(comp.get(), trigger.get(), rec, sizeof rec, true));

    // A descriptor with its own structure keeps it and writes it whole.
    ASSERT_EQ(0, cam.parseDesc(descriptor(device(R"(<feature id="0x7523" name="trigger" rw="3"/>)"))));
    EXPECT_FALSE(cam.simpleTrigger());
    EXPECT_EQ(feature(0x80000000u, 0x7523)->name(), "trigger");
}

TEST_F(DpbCamCompletion, ColourAnalogGainTakesOverFeature0x1525) {
    parse(device() + R"(
      <component id="0x00100000" name="color">
        <feature id="0x1525" name="old gain" rw="3" writableAtRun="1" min="1" max="63" inc="2">5</feature>
      </component>)");
    // The old id is gone after the parse and the feature returns under 0x1524 with a new name.
    // Access, run-time writability, current value and range are carried over, so the device's step
    // of 2 still holds.
    EXPECT_EQ(feature(0x100000, 0x1525), nullptr);
    auto gain = std::dynamic_pointer_cast<orvantis::QxFeatureInt>(feature(0x100000, 0x1524));
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->name(), "analog gain");
    EXPECT_TRUE(gain->writableAtRun());
    EXPECT_EQ(gain->rawAccessMode(), 3);
    EXPECT_TRUE(gain->cached());
    EXPECT_EQ(gain->value(), 5);
    EXPECT_EQ(gain->storedRange().min, 1);
    EXPECT_EQ(gain->storedRange().max, 63);
    EXPECT_EQ(gain->storedRange().inc, 2);
}

TEST_F(DpbCamCompletion, FifthImageSourceGetsAFixedReadOnlyMode) {
    parse(device() + R"(<component id="0x01000000" name="aux"/>)");
    auto mode = std::dynamic_pointer_cast<orvantis::QxFeatureEnum>(feature(0x1000000, 0x3109));
    ASSERT_NE(mode, nullptr);
    // The size bits read as in the composed modes: 0x4200 is 4 << 12 | 512, on the format
    // 0x10000000. This component has no format or resolution list, so the mode does not depend on
    // them, and imageModeComponents does not count it.
    EXPECT_EQ(mode->value(), 0x10004200u);
    EXPECT_EQ(mode->rawAccessMode(), 1);
    EXPECT_TRUE(mode->cached());
    EXPECT_EQ(modes(0x1000000), (std::vector<Entry>{{"256 integer x 2", 0x10004200}}));
    EXPECT_EQ(cam.imageModeComponents(), 0u);
}

TEST_F(DpbCamCompletion, FeaturesWithoutADevicePropertyAreNotImplemented) {
    parse(device(R"(<feature id="0x1999" name="unknown" rw="3"/>)") + R"(
      <component id="0x01000000" name="aux"><feature id="0x1301" name="exposure" rw="3"/></component>)");
    auto dev = cam.componentManager().component(0x80000000u);
    auto aux = cam.componentManager().component(0x1000000u);
    int32_t v = 1;
    // The descriptor grants reading and writing to both features (rw 3), so the refusal does not
    // come from access bits. It has its own code, apart from QX_ERR_NOT_PERMITTED, which a read of
    // the write-only trigger gives.
    EXPECT_EQ(QX_ERR_NOT_IMPLEMENTED, cam.readFeature(dev.get(), dev->feature(0x1999).get(), &v, 4, true));
    EXPECT_EQ(QX_ERR_NOT_IMPLEMENTED, cam.writeFeature(dev.get(), dev->feature(0x1999).get(), &v, 4));
    EXPECT_EQ(QX_ERR_NOT_IMPLEMENTED, cam.writeFeature(aux.get(), aux->feature(0x1301).get(), &v, 4));
}

// The id field takes 31 characters and a terminator. 31 characters fit whole, 32 is the first
// length that loses one, and 40 is cut to the same 31.
TEST(DpbCamInfo, IdTextEndsInsideItsField) {
    const struct {
        std::string streamId;
        std::string expected;
    } cases[] = {
        {"SERIAL000001", "SERIAL000001"},
        {std::string(31, 'a'), std::string(31, 'a')},
        {std::string(32, 'b'), std::string(31, 'b')},
        {std::string(40, 'c'), std::string(31, 'c')},
    };
    for (const auto& c : cases) {
        QxCameraDpb cam(nullptr, std::make_unique<IdleStream>(c.streamId));
        const QX_DEVICE_BASE_INFO& info = cam.deviceInfo();
        EXPECT_EQ(std::string(info.id), c.expected);
        // Checked apart from the text: std::string stops at the first zero byte wherever it lies,
        // while this pins a zero to the field's last byte, for the short id too.
        EXPECT_EQ(info.id[sizeof info.id - 1], '\0');
        EXPECT_EQ(info.usbInfo.bus, 3);
        EXPECT_EQ(info.usbInfo.addr, 7);
    }
    // A serial number of the descriptor as well.
    QxCameraDpb cam(nullptr, std::make_unique<IdleStream>());
    ASSERT_EQ(0, cam.parseDesc(
                     descriptor(R"(<component id="0x80000000" name="device"><feature id="0x5F00" name="SN" rw="1">)" +
                                std::string(40, 'S') + "</feature></component>")));
    // The descriptor's serial number replaces the stream's id, and the same cut applies to it.
    EXPECT_EQ(std::string(cam.deviceInfo().id), std::string(31, 'S'));
}

TEST(DpbCamInfo, TcpCameraCarriesItsAddress) {
    QxCameraDpb cam(nullptr, std::make_unique<orvantis::tcp_stream>("127.0.0.5", 7001));
    EXPECT_STREQ(cam.deviceInfo().id, "127.0.0.5");
    EXPECT_STREQ(cam.deviceInfo().netInfo.ip, "127.0.0.5");
    EXPECT_EQ(cam.deviceInfo().usbInfo.bus, 0);
}

// The component bits translate one by one and are or-ed: 0x10000 gives 0x02, 0x100000 and 0x200000
// give 0x04, 0x1000000 gives 0x08. 0x40000 gives 0x11 and 0x80000 gives 0x21; they share 0x01, so
// both together make 0x31. 0x80000000, 0x800000 and 0x400000 add nothing.
TEST(DpbCamTables, WorkModeBits) {
    const struct {
        uint32_t components;
        uint32_t mode;
    } cases[] = {
        {0x10000 | 0x100000, 0x06},
        {0x40000 | 0x80000, 0x31},
        {0x10000 | 0x40000 | 0x80000 | 0x100000 | 0x1000000, 0x3F},
        {0x200000, 0x04},
        {0x40000, 0x11},
        {0x80000 | 0x80000000u, 0x21},
        {0x800000 | 0x400000, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(QxCameraDpb::workModeOf(c.components), c.mode) << std::hex << c.components;
}

TEST(DpbCamTables, ResolutionIndicesAndImageModes) {
    EXPECT_EQ(QxCameraDpb::sizeOfResolution(2), (640u << 12) | 480u);
    EXPECT_EQ(QxCameraDpb::sizeOfResolution(17), (2560u << 12) | 1920u);
    EXPECT_EQ(QxCameraDpb::sizeOfResolution(18), (1920u << 12) | 1440u);
    EXPECT_EQ(QxCameraDpb::sizeOfResolution(19), 0xFFFFFFFFu);
    EXPECT_EQ(QxCameraDpb::sizeOfResolution(0xFF), 0xFFFFFFFFu);

    const struct {
        uint32_t mode;
        int index;
    } cases[] = {
        {0x100A0078, 0},  {0x102801E0, 2},  {0x112801E0, 14}, {0x115003C0, 15}, {0x111400F0, 16}, {0x221400F0, 1},
        {0x11500320, 10}, {0x203C0500, 13}, {0x20A00780, -1}, {0x207805A0, -1}, {0x20123123, -1},
    };
    // The lookup is not the plain inverse of sizeOfResolution. 640x480 is index 2 under format
    // 0x10 but 14 under 0x11, while 1280x800 under 0x11 is 10. 2560x1920 and 1920x1440, indices 17
    // and 18 above, give -1 in these modes, as does the unlisted 291x291.
    for (const auto& c : cases) EXPECT_EQ(QxCameraDpb::resolutionOfImageMode(c.mode), c.index) << std::hex << c.mode;

    uint32_t sdk = 0;
    EXPECT_TRUE(QxCameraDpb::sdkPixelFormat(0x30100020, sdk));
    EXPECT_EQ(sdk, 0x20000000u);
    EXPECT_TRUE(QxCameraDpb::sdkPixelFormat(0x10080090, sdk));
    EXPECT_EQ(sdk, 0x11000000u);
    // Codes have to match exactly: 0x10080091 is one above a known code and is refused. Callers
    // must look at the returned flag before they use sdk.
    EXPECT_FALSE(QxCameraDpb::sdkPixelFormat(0x10080091, sdk));
}

}  // namespace
