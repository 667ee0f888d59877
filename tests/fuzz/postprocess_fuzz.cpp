// libFuzzer target over the frame post-process chain: a declaration text
// builds the chain, which then runs twice over a small frame holding a depth
// image and a ToF phase image.
//
// Input: byte 0 holds flags (bit 0: the rest is used as raw declaration text
// instead of being base64-encoded first; bits 4-7: the frame's valid image
// count, beyond the two images and beyond the record's capacity too); bytes
// 1-4 the depth width and height and the ToF width and height (small, 0
// included); bytes 5-6 how many bytes the depth and ToF parts hold less than
// their records promise (the part's memory is exactly its size field); the
// rest is the declaration and, cyclically, the pixels. Any read or write
// outside an image's memory or outside the frame record shows under the
// sanitizers. Run by tests/fuzz/run-fuzz.
#include <Poco/Base64Encoder.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "QXApi.h"
#include "buffer/QxFrameBufferManager.h"
#include "imgproc/ImageFramePostProcess.h"

namespace {

constexpr size_t kHeaderBytes = 7;
constexpr uint8_t kRawText = 0x01;
constexpr int kMaxSide = 40;

std::string base64(const uint8_t* data, size_t size) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    encoder.close();
    return out.str();
}

// The memory of one image: exactly `size` bytes, filled from the input.
struct Part {
    std::unique_ptr<uint8_t[]> bytes;
    int32_t size = 0;
};

Part makePart(int64_t promised, uint8_t shortBy, const uint8_t* fill, size_t fillSize, bool depth) {
    Part part;
    const int64_t held = promised - shortBy;
    part.size = static_cast<int32_t>(held);
    if (held <= 0) return part;
    part.bytes.reset(new uint8_t[static_cast<size_t>(held)]);
    for (int64_t i = 0; i < held; ++i) {
        const uint8_t b = fillSize > 0 ? fill[static_cast<size_t>(i / 2) % fillSize] : 0;
        // Depth: equal input bytes give equal pixels (regions), steps of 64
        // between others; 0 bytes are holes. ToF: the raw bytes.
        part.bytes[static_cast<size_t>(i)] = depth ? static_cast<uint8_t>(i % 2 == 0 ? (b << 6) : (b >> 2)) : b;
    }
    return part;
}

void fillRecord(QX_IMAGE_DATA& image, uint32_t component, int32_t format, int width, int height, Part& part) {
    image.componentID = component;
    image.pixelFormat = format;
    image.width = width;
    image.height = height;
    image.size = part.size;
    image.buffer = part.bytes.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeaderBytes) return 0;
    const uint8_t flags = data[0];
    const int depthWidth = data[1] % kMaxSide;
    const int depthHeight = data[2] % kMaxSide;
    const int tofWidth = data[3] % (kMaxSide / 2);
    const int tofHeight = data[4] % (kMaxSide / 2);
    const uint8_t* rest = data + kHeaderBytes;
    const size_t restSize = size - kHeaderBytes;

    const std::string text =
        (flags & kRawText) != 0 ? std::string(reinterpret_cast<const char*>(rest), restSize) : base64(rest, restSize);
    orvantis::ImageFramePostProcess chain;
    chain.Init(text);

    Part depth = makePart(int64_t{depthWidth} * depthHeight * 2, data[5], rest, restSize, true);
    Part tof = makePart(int64_t{tofWidth} * tofHeight * 8, data[6], rest, restSize, false);
    orvantis::QxFrameBuffer buffer(nullptr, 0);
    QX_FRAME_DATA& frame = buffer.frame();
    fillRecord(frame.image[0], QX_COMPONENT_DEPTH, QX_PIXEL_FORMAT_DEPTH16, depthWidth, depthHeight, depth);
    fillRecord(frame.image[1], QX_COMPONENT_LEFT_IR, QX_PIXEL_FORMAT_TOF_IR_MONO16, tofWidth, tofHeight, tof);
    frame.validCount = flags >> 4;
    const QX_FRAME_DATA before = frame;

    chain.Process(&buffer);
    chain.Process(&buffer);
    // Stages change pixels only.
    if (std::memcmp(&before, &frame, sizeof(before)) != 0) __builtin_trap();
    return 0;
}
