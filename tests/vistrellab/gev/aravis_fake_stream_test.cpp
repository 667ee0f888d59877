// The client's stream reception against an independent sender, Aravis' fake
// camera in the veth lab: its Mono8 512x512 stream with packets lost on the
// sending side (its -r option, lost packets per thousand) and no resend (the
// fake camera resends nothing). Acquisition goes through the fake camera's
// own register. Frames are handed out in block-id order with the image's
// size and format, and keep coming across the 16-bit block-id wrap (the
// fake camera numbers its blocks from 65401, so a few seconds of its stream
// pass 0xFFFF); incomplete ones are dropped and counted. Skipped when the
// fake camera is not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AravisFakeCamera.h"
#include "gev/GevBlockId.h"
#include "gev/GevDevice.h"
#include "gev/GevStream.h"
#include "gev/GvspCodes.h"

namespace {

using OrvantisStream::FrameInfo;
using OrvantisStream::GevBlockId;
using OrvantisStream::Gev::GevDevice;
using OrvantisStream::Gev::GevStream;

// The fake camera's own registers and image.
constexpr uint32_t kFakeAcquisition = 0x124;
constexpr uint32_t kFakeAcquisitionOn = 1;
constexpr uint32_t kFakeAcquisitionOff = 0;
constexpr uint32_t kWidth = 512;
constexpr uint32_t kHeight = 512;
constexpr uint32_t kMono8 = 0x01080001;
constexpr uint32_t kImageBytes = kWidth * kHeight;
constexpr const char* kLostPerThousand = "20";
// Jumbo packets keep a frame to about 30 packets, so with 2 % lost about
// half the frames arrive complete.
constexpr const char* kJumboMtu = "9000";
constexpr uint32_t kJumboPacketSize = 9000;
constexpr uint32_t kChannel0PacketSize = 0x0D04;

constexpr int kFramesWanted = 12;
constexpr int kDropsWanted = 3;
constexpr std::size_t kFramesAfterWrap = 3;
// A bound on the whole reception, far above what the frames need; never a
// measure of it.
constexpr auto kReceptionBound = std::chrono::seconds(60);

// The id of the block just handed out: the one before the next expected
// (block id 0 is never used, the id after 0xFFFF is 1).
uint16_t handedOutId(const GevStream& stream) {
    const uint16_t next = stream.nextExpectedId();
    return next == OrvantisStream::Gvsp::kFirstBlockId ? OrvantisStream::Gvsp::kLastBlockId
                                                       : static_cast<uint16_t>(next - 1);
}

class AravisFakeStream : public vxtest::AravisFakeCamera {
protected:
    AravisFakeStream() { m_fakeOptions = {"-r", kLostPerThousand}; }

    void SetUp() override {
        vxtest::AravisFakeCamera::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* side : {vxtest::VethLab::kHostSide, vxtest::VethLab::kDeviceSide}) {
            ASSERT_TRUE(ip({"link", "set", side, "mtu", kJumboMtu}));
        }
    }
};

TEST_F(AravisFakeStream, FramesKeepComingAcrossTheBlockIdWrapAndIncompleteOnesAreDroppedAndCounted) {
    const auto device = connect();
    ASSERT_TRUE(device);
    device->Open();
    std::vector<std::shared_ptr<OrvantisStream::IStream>> streams;
    device->ListDataStreams(streams);
    ASSERT_FALSE(streams.empty());
    auto* stream = dynamic_cast<GevStream*>(streams[0].get());
    ASSERT_NE(stream, nullptr);
    device->writeOne(kChannel0PacketSize, kJumboPacketSize);
    stream->Open(false);
    ASSERT_EQ(stream->packetPayloadSize(), kJumboPacketSize - OrvantisStream::Gvsp::kPacketOverhead);
    device->writeOne(kFakeAcquisition, kFakeAcquisitionOn);

    std::vector<uint8_t> image(kImageBytes);
    std::vector<uint16_t> delivered;
    uint64_t drops = 0;
    const auto bound = std::chrono::steady_clock::now() + kReceptionBound;
    // Handed out after the wrap: ids below the first one handed out.
    const auto afterWrap = [&delivered] {
        std::size_t count = 0;
        for (const uint16_t id : delivered) count += id < delivered.front() ? 1 : 0;
        return count;
    };
    while ((delivered.size() < kFramesWanted || drops < kDropsWanted || afterWrap() < kFramesAfterWrap) &&
           std::chrono::steady_clock::now() < bound) {
        const int judged = stream->ReceiveImage(kImageBytes);
        if (judged > 0) {
            FrameInfo info;
            stream->GetNextImage(image.data(), kImageBytes, info);
            EXPECT_EQ(info.width, kWidth);
            EXPECT_EQ(info.height, kHeight);
            EXPECT_EQ(info.pixelFormat, kMono8);
            EXPECT_EQ(info.size, kImageBytes);
            EXPECT_NE(info.timestamp, 0u);
            delivered.push_back(handedOutId(*stream));
        } else if (judged < 0) {
            stream->DropNextImage();
            ++drops;
        }
    }
    device->writeOne(kFakeAcquisition, kFakeAcquisitionOff);
    stream->Close();

    EXPECT_GE(delivered.size(), static_cast<std::size_t>(kFramesWanted));
    EXPECT_GE(drops, static_cast<uint64_t>(kDropsWanted));
    EXPECT_GE(afterWrap(), kFramesAfterWrap) << "first id handed out: " << (delivered.empty() ? 0 : delivered.front());
    for (std::size_t i = 1; i < delivered.size(); ++i) {
        EXPECT_TRUE(GevBlockId::before(delivered[i - 1], delivered[i]))
            << delivered[i - 1] << " handed out before " << delivered[i];
    }
    EXPECT_EQ(stream->framesDelivered.load(), delivered.size());
    EXPECT_EQ(stream->framesDropped.load(), drops);
    EXPECT_GT(stream->packetsLost.load(), 0u);
    EXPECT_GT(stream->packetsReceived.load(), 0u);

    device->updateStatics();
    EXPECT_EQ(device->framesDelivered, delivered.size());
    EXPECT_EQ(device->framesDropped, drops);
    device->Close();
}

}  // namespace
