// libFuzzer target over the data-packet receive path: the bytes a device
// sends are fed through the packet parser into the command facade's five
// processors (images into lent frame buffers, parameter replies, register,
// management and IMU packets), or answer one parameter command whose reply
// is then decoded.
//
// Input: byte 0 chooses the mode (even: stream, odd: command), byte 1 the
// command of the command mode and the read size pattern; the rest is what
// the device sends. Run by tests/fuzz/run-fuzz.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "buffer/QxBufferLayout.h"
#include "buffer/QxFrameBufferManager.h"
#include "dpb/dpb_cam_video_source.h"
#include "transport/TestStream.h"  // tests/support

namespace {

using namespace orvantis;

// Serves the input in reads of varying size; at the end the stream reports
// a transport error so that the parser stops.
class InputStream : public vxtest::TestStream {
public:
    InputStream(const uint8_t* data, size_t size, uint8_t pattern) : m_data(data), m_size(size), m_pattern(pattern) {}
    std::string GetStreamID() override { return "fuzz"; }
    int Open() override { return 0; }
    int Send(const char*, int len) override { return len; }
    int Receive(char* buf, int len) override {
        if (m_at >= m_size) return -1;
        // Every few calls a read brings nothing, as a real stream would.
        if ((++m_calls & 7) == (m_pattern & 7)) return 0;
        const size_t chunk = 1 + ((m_calls * (m_pattern | 1)) % 4096);
        const size_t n = std::min({static_cast<size_t>(len), m_size - m_at, chunk});
        std::memcpy(buf, m_data + m_at, n);
        m_at += n;
        return static_cast<int>(n);
    }
    bool done() const { return m_at >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
    size_t m_calls = 0;
    uint8_t m_pattern;
};

void onImu(QX_IMU_DATA* sample, void* user) {
    // Touch all 40 bytes: a sample reaching past its packet shows here.
    uint8_t sum = 0;
    for (uint8_t b : sample->data) sum = static_cast<uint8_t>(sum + b);
    *static_cast<uint8_t*>(user) += sum;
}

// Every image of a full frame must lie inside its buffer.
void checkFrames(QxFrameBufferManager& buffers) {
    QxFrameBufferPtr fb;
    while (buffers.fullDeq(fb, 0) == 0) {
        const QX_FRAME_DATA& f = fb->frame();
        if (f.validCount < 0 || f.validCount > QX_FRAME_MAX_IMAGES) __builtin_trap();
        const uint8_t* begin = fb->address();
        const uint8_t* end = begin + fb->size();
        for (int i = 0; i < f.validCount; ++i) {
            const QX_IMAGE_DATA& img = f.image[i];
            if (img.size < 0 || img.buffer < begin || img.buffer + img.size > end) __builtin_trap();
        }
        buffers.emptyEnq(fb);
    }
}

int runCommand(DPBCamVideoSource& s, uint8_t which) {
    uint8_t buf[130] = {};
    switch (which % 16) {
    case 0:
        return s.GetRgbGain(buf, 12);
    case 1:
        return s.GetRgbAutoExpo(buf, 1);
    case 2:
        return s.GetIRLeftExpo(buf, 4);
    case 3:
        return s.GetRgbAecRoi(buf, 16);
    case 4:
        return s.GetGainControl(buf, 8);
    case 5:
        return s.GetDeivceDepthResolution(buf, 4);
    case 6:
        return s.GetLaserPow(buf, 4);
    case 7:
        return s.GetUndistortIRStatus(buf, 1);
    case 8:
        return s.GetStructTriggerMode(buf, 4);
    case 9:
        return s.GetStructTriggerMode(buf, 130);
    case 10:
        return s.GetFramePerTrigger(buf, 4);
    case 11:
        return s.GetCaptureTime(buf, 4);
    case 12:
        return s.GetCmosSync(buf, 1);
    case 13:
        return s.GetKeepAliveTimeout(buf, 4);
    case 14: {
        std::vector<char> text(1024);
        return s.GetDeviceDescriptor(text.data(), static_cast<int>(text.size()));
    }
    default: {
        int32_t v = 100;
        return s.SetRgbExpo(&v, 4);
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t mode = data[0];
    const uint8_t which = data[1];
    InputStream stream(data + 2, size - 2, which);

    static QxBufferLayoutPtr layout = [] {
        QxBufferLayoutPtr l;
        QxBufferLayout::build({{static_cast<int32_t>(QX_COMPONENT_DEPTH), 0x20000000u, 8, 4},
                               {static_cast<int32_t>(QX_COMPONENT_COLOR), 0x22000000u, 8, 4},
                               {static_cast<int32_t>(QX_COMPONENT_LEFT_IR), 0x10000000u, 8, 4}},
                              l);
        return l;
    }();
    std::vector<std::vector<uint8_t>> memory(3, std::vector<uint8_t>(layout->volume()));
    QxFrameBufferManager buffers;
    for (auto& m : memory) buffers.emptyEnq(std::make_shared<QxFrameBuffer>(m.data(), static_cast<int32_t>(m.size())));
    buffers.setBufferLayout(layout);

    DPBCamVideoSource source(buffers);
    source.SetStream(&stream);
    uint8_t imuSum = 0;
    source.SetImuCallback(&onImu, &imuSum);
    source.GetReceiveController().parser().set_timeout(5);
    source.GetParamProcessor().setReplyTimeout(5);

    try {
        if ((mode & 1) == 0) {
            for (int i = 0; i < 10000 && !stream.done(); ++i) {
                source.GetReceiveController().DoReceiveEvents();
                checkFrames(buffers);
            }
        } else {
            // Replies carrying packet id 0 answer the command.
            kPacketIdCounter.store(0);
            runCommand(source, which);
        }
    } catch (const std::exception&) {
        // The stream's end shows as a transfer error.
    }
    checkFrames(buffers);
    return 0;
}
