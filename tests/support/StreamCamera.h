// A test-only camera kind: the device is memory (feature values in a
// DeviceMemory, the descriptor a text), and a producer thread fills lent frame buffers the way a
// transport does: it takes a buffer from the frame buffer manager, writes each
// enabled image into its part of the buffer under the buffer's write guard,
// fills the frame record and hands the buffer back as full. Every hook call is
// counted. Header-only; the camera tests and the C API tests use it.
//
// Producing: in continuous mode the producer fills frames as fast as buffers
// come; otherwise it fills one frame per credit (produce(n), or one per
// software trigger). With joinOnStop false the producer behaves like the
// USB/TCP transport: stop does not end it, and a frame it is filling stays in
// its hands until it finds the buffer taken back. A stop or close made on the
// producer's own thread (from an event callback, as a transport's receive
// thread makes them) ends it without joining it; a later call joins it.
//
// Test seams: onHook runs at the start of the open, close, start and stop
// hooks on the calling thread (to hold a lifecycle call inside its hook);
// duringWrite runs inside the write guard after each image; failingReads
// makes device reads of chosen features fail.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Components.h"
#include "DeviceMemory.h"
#include "TempDir.h"
#include "camera/QxCamera.h"
#include "interface/QxInterface.h"

namespace vxtest {

// Image modes: top byte the pixel format, bits 12 to 23 the width, 0 to 11
// the height.
constexpr uint32_t imageMode(uint32_t format, uint32_t width, uint32_t height) {
    return (format & 0xFF000000u) | (width << 12) | height;
}
constexpr uint32_t kDepth640 = imageMode(0x20000000u, 640, 480);    // DEPTH16 640 x 480
constexpr uint32_t kDepth64 = imageMode(0x20000000u, 64, 48);       // DEPTH16 64 x 48
constexpr uint32_t kColor1280 = imageMode(0x22000000u, 1280, 960);  // YUYV 1280 x 960
constexpr uint32_t kColor32 = imageMode(0x22000000u, 32, 24);       // YUYV 32 x 24
constexpr uint32_t kIr10Bit = imageMode(0x50000000u, 1281, 3);      // packed 10-bit 1281 x 3
constexpr uint32_t kIr8Bit = imageMode(0x10000000u, 16, 16);        // mono 16 x 16
// Bytes of one image in the small modes.
constexpr uint32_t kDepth64Bytes = 64 * 48 * 2;  // DEPTH16 64 x 48
constexpr uint32_t kColor32Bytes = 32 * 24 * 2;  // YUYV 32 x 24

// A device element for streamDescriptor's extraDevice that declares an empty
// post-process chain ("AA==" decodes to the single type byte 0): frames reach
// the application as the producer wrote them, stamps included.
inline const std::string kNoPostProcess = "    <intpf>AA==</intpf>\n";

// The device's descriptor: a device, depth, left IR and colour component,
// features of all seven kinds and one constraint rule.
inline std::string streamDescriptor(const std::string& serial = "SC0001", const std::string& extraDevice = "") {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<device model="5">
  <component id="0x80000000" addr="0" name="device">
    <feature id="0x5F00" name="SN" rw="1">)" +
           serial + R"(</feature>
    <feature id="0x5F01" name="vendor" rw="1">Orvantis</feature>
    <feature id="0x5F02" name="model" rw="1">StreamCam</feature>
    <feature id="0x5F03" name="hardware" rw="1">1.0.0</feature>
    <feature id="0x5F04" name="firmware" rw="1">2.1.7</feature>
)" + extraDevice +
           R"(  </component>
  <component id="0x00010000" addr="0x01000000" name="depth">
    <feature id="0x1003" name="intriW" rw="1">1280</feature>
    <feature id="0x1004" name="intriH" rw="1">960</feature>
    <feature id="0x7000" name="intrinsic" rw="1">1000 0 640 0 1000 480 0 0 1</feature>
    <feature id="0x1104" name="width" rw="1" volatile="1"/>
    <feature id="0x1105" name="height" rw="1" volatile="1"/>
    <feature id="0x3109" name="image mode" addr="0x10C" rw="3" volatile="1" default="0x202801E0">
      <entry value="0x202801E0" name="depth 640x480"/>
      <entry value="0x20040030" name="depth 64x48"/>
      <entry value="0x20000000" name="depth 0x0"/>
    </feature>
    <feature id="0x1010" name="Exposure" addr="0x10" rw="3" min="0" max="100" inc="10">30</feature>
    <feature id="0x1011" name="Offset" addr="0x14" rw="3" min="-5" max="100" inc="5">0</feature>
    <feature id="0x1012" name="RunLevel" addr="0x18" rw="3" writableAtRun="1" min="0" max="9">1</feature>
    <feature id="0x1013" name="ReadOnly" addr="0x1C" rw="1">7</feature>
    <feature id="0x1014" name="WriteOnly" addr="0x20" rw="2">0</feature>
    <feature id="0x1015" name="Unavailable" addr="0x24" rw="3" available="0">0</feature>
    <feature id="0x1016" name="FeatureNameOfThirtyTwoCharacters" rw="3">0</feature>
    <feature id="0x2020" name="Gain" addr="0x28" rw="3" min="1.0" max="8.0" inc="0.5">2.0</feature>
    <feature id="0x3030" name="Mode" addr="0x2C" rw="3" default="1">
      <entry value="0" name="off"/>
      <entry value="1" name="on"/>
      <entry value="2" name="auto"/>
    </feature>
    <feature id="0x3031" name="NoEntries" rw="3"/>
    <feature id="0x4040" name="AutoExposure" addr="0x30" rw="3">1</feature>
    <feature id="0x5050" name="Label" rw="3">abcdef</feature>
    <feature id="0x6060" name="Blob" rw="3" size="8" unit_size="2" valid_size="3"/>
    <feature id="0x7001" name="extrinsic" rw="3">1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</feature>
  </component>
  <component id="0x00040000" addr="0x03000000" name="left ir">
    <feature id="0x3109" name="image mode" rw="3" volatile="1" default="0x50501003">
      <entry value="0x50501003" name="ir 1281x3 10-bit"/>
      <entry value="0x10010010" name="ir 16x16"/>
    </feature>
  </component>
  <component id="0x00100000" addr="0x02000000" name="color">
    <feature id="0x3109" name="image mode" rw="3" volatile="1" default="0x225003C0">
      <entry value="0x225003C0" name="yuyv 1280x960"/>
      <entry value="0x22020018" name="yuyv 32x24"/>
    </feature>
    <feature bind="0x00011010"/>
  </component>
  <constraint id="1" name="exposure">
    <rules id="1" msg="exposure must not be 70">
      <parameter id="0x00011010"/>
      <script>FunctionCheck(e) { return e != 70; }</script>
    </rules>
  </constraint>
</device>
)";
}

class StreamCamera : public orvantis::QxCamera, public DeviceMemory {
public:
    StreamCamera(orvantis::QxInterface* iface, std::string id, std::string descriptor, std::string ip = "")
        : QxCamera(iface), descriptorText(std::move(descriptor)), m_id(std::move(id)), m_ip(std::move(ip)) {
        setInfoAfterConstruct(m_devInfo);
    }

    ~StreamCamera() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_aliveCount != 0) {
            endProducer();
            --m_aliveCount;
        }
    }

    // --- The device ------------------------------------------------------------
    std::string descriptorText;           // what doOpen reports
    int openResult = 0;                   // doOpen: 0, -1024 or a failure
    QX_FW_ERRORCODE deviceErrorBits = 0;  // ORed in with -1024
    int closeResult = 0;
    int startResult = 0;
    int stopResult = 0;
    int overrideResult = 0;                      // doOverrideRemoteDev
    std::map<uint32_t, int> failingReads;        // full id -> status of its device read
    int postParseResult = 0;                     // doPostParseDesc
    int postOpenResult = 0;                      // doPostOpen
    std::vector<std::string> storedDescriptors;  // texts stored by doOverrideRemoteDev

    // --- Counters ----------------------------------------------------------------
    int opens = 0, closes = 0, starts = 0, stops = 0, postParses = 0;
    std::atomic<int> triggers{0};
    std::vector<bool> closeReboots;
    int lastStartMask = 0;

    // --- Producer ------------------------------------------------------------------
    bool continuous = false;  // fill frames as fast as buffers come
    bool joinOnStop = true;   // stop ends the producer (false: like the USB/TCP transport)
    // Called by the producer after each image it wrote, outside the write
    // guard, with the image's position in the frame.
    std::function<void(int)> afterImage;
    // Called by the producer after each image it wrote, still inside the
    // write guard, with the buffer and the image's position in the frame.
    std::function<void(orvantis::QxFrameBuffer&, int)> duringWrite;
    // Called first thing in doOpen, doClose, doStart and doStop with "open",
    // "close", "start" or "stop", on the thread of the lifecycle call.
    std::function<void(const char*)> onHook;

    void produce(int frames) {
        std::lock_guard<std::mutex> lock(m_prodMutex);
        m_credits += frames;
        m_prodCond.notify_all();
    }
    // Frames handed back as full so far.
    int produced() const { return m_produced.load(); }
    // Frames the producer gave up because their buffer was taken back.
    int abandoned() const { return m_abandoned.load(); }
    bool waitProduced(int n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (m_produced.load() < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return true;
    }
    bool producerRunning() {
        std::lock_guard<std::mutex> lock(m_prodMutex);
        return m_thread.joinable();
    }

    // Tells the application that the device went offline, on the caller's
    // thread, as a transport thread would.
    void notifyOffline() {
        QX_EVENT_CALLBACK cb = nullptr;
        void* user = nullptr;
        eventCallback(cb, user);
        if (cb != nullptr) {
            QX_EVENT_INFO info{};
            info.eventId = QX_EVENT_DEVICE_OFFLINE;
            cb(&info, user);
        }
    }

protected:
    void setInfoAfterConstruct(QX_DEVICE_BASE_INFO& info) override {
        info = QX_DEVICE_BASE_INFO{};
        if (m_interface != nullptr) info.iface = m_interface->info();
        orvantis::setFieldText(info.id, m_id);
        orvantis::setFieldText(info.modelName, "StreamCam");
        if (!m_ip.empty()) orvantis::setFieldText(info.netInfo.ip, m_ip);
    }

    int doOpen(std::string& desc) override {
        hook("open");
        ++opens;
        if (openResult != 0 && openResult != QX_ERR_FIRMWARE_INIT) return openResult;
        if (openResult == QX_ERR_FIRMWARE_INIT) m_openStatus |= deviceErrorBits;
        desc = descriptorText;
        return openResult;
    }
    int doOverrideRemoteDev(const std::string& desc) override {
        storedDescriptors.push_back(desc);
        return overrideResult;
    }
    int doPostParseDesc() override {
        ++postParses;
        return postParseResult;
    }
    int doPostOpen() override { return postOpenResult; }
    int doClose(bool reboot) override {
        hook("close");
        ++closes;
        closeReboots.push_back(reboot);
        endProducer();
        return closeResult;
    }
    int doStart(int mask) override {
        hook("start");
        ++starts;
        lastStartMask = mask;
        if (startResult != 0) return startResult;
        std::vector<QxImageInfo> infos;
        getImageInfos(mask, infos);
        endProducer();
        std::lock_guard<std::mutex> lock(m_prodMutex);
        m_infos = std::move(infos);
        m_paused = false;
        m_quit = false;
        m_thread = std::thread([this] { run(); });
        return 0;
    }
    int doStop() override {
        hook("stop");
        ++stops;
        if (joinOnStop) {
            endProducer();
        } else {
            std::lock_guard<std::mutex> lock(m_prodMutex);
            m_paused = true;
            m_credits = 0;
        }
        return stopResult;
    }
    int doTrigger() override {
        ++triggers;
        produce(1);
        return 0;
    }

    int doReadFeature(orvantis::QxComponent* component, orvantis::QxFeature* feature) override {
        const uint32_t fullId = component->id() | feature->id();
        ++reads[fullId];
        if (auto failing = failingReads.find(fullId); failing != failingReads.end()) return failing->second;
        // The current image size follows the component's image mode.
        if (feature->id() == 0x1104 || feature->id() == 0x1105) {
            uint32_t mode = 0;
            if (auto m = component->feature(0x3109)) {
                auto it = device.find(component->id() | 0x3109);
                if (it != device.end() && it->second.size() >= 4) {
                    std::memcpy(&mode, it->second.data(), 4);
                } else {
                    m->getVal(&mode, 4);
                }
            }
            const int32_t v = feature->id() == 0x1104 ? static_cast<int32_t>((mode >> 12) & 0xFFF)
                                                      : static_cast<int32_t>(mode & 0xFFF);
            feature->setVal(&v, sizeof v);
            return 0;
        }
        auto it = device.find(fullId);
        if (it != device.end()) feature->setVal(it->second.data(), it->second.size());
        return 0;
    }
    int doWriteFeature(orvantis::QxComponent* component, orvantis::QxFeature* feature, const void* value,
                       int size) override {
        const uint32_t fullId = component->id() | feature->id();
        ++writes[fullId];
        store(fullId, value, size);
        return 0;
    }

private:
    void hook(const char* name) {
        if (onHook) onHook(name);
    }

    // Stops and joins the producer thread. On the producer's own thread it
    // only asks it to end; the next call from another thread joins it.
    void endProducer() {
        std::thread t;
        {
            std::lock_guard<std::mutex> lock(m_prodMutex);
            m_quit = true;
            m_prodCond.notify_all();
            if (m_thread.get_id() == std::this_thread::get_id()) return;
            t = std::move(m_thread);
        }
        if (t.joinable()) t.join();
    }

    // Waits for a reason to fill a frame; false when the producer must end.
    bool waitForWork() {
        std::unique_lock<std::mutex> lock(m_prodMutex);
        m_prodCond.wait(lock, [this] { return m_quit || (!m_paused && (continuous || m_credits > 0)); });
        return !m_quit;
    }

    void run() {
        std::vector<QxImageInfo> infos;
        {
            std::lock_guard<std::mutex> lock(m_prodMutex);
            infos = m_infos;
        }
        uint32_t frameNumber = 0;
        while (waitForWork()) {
            orvantis::QxFrameBufferPtr buffer;
            if (!m_frameBufferManager.allocFillingBuffer(buffer)) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            ++frameNumber;
            if (fill(*buffer, infos, frameNumber)) {
                {
                    std::lock_guard<std::mutex> lock(m_prodMutex);
                    if (m_credits > 0) --m_credits;
                }
                m_frameBufferManager.doneFillingBuffer(buffer, false);
                ++m_produced;
            } else {
                ++m_abandoned;
                m_frameBufferManager.doneFillingBuffer(buffer, true);
            }
        }
    }

    // Writes one frame; false when the buffer was taken back meanwhile.
    bool fill(orvantis::QxFrameBuffer& buffer, const std::vector<QxImageInfo>& infos, uint32_t frameNumber) {
        QX_FRAME_DATA& record = buffer.frame();
        record.userBuffer = buffer.address();
        record.bufferSize = buffer.size();
        record.validCount = 0;
        int n = 0;
        for (const QxImageInfo& info : infos) {
            if (n >= QX_FRAME_MAX_IMAGES) break;
            const int32_t component = static_cast<int32_t>(info.componentId);
            {
                orvantis::QxFrameBuffer::WriteGuard guard(buffer);
                if (!guard) return false;
                uint8_t* part = buffer.getSubBuffer(component);
                const uint32_t size = buffer.getSubSize(component);
                if (part == nullptr) continue;
                stamp(part, size, frameNumber);
                QX_IMAGE_DATA& image = record.image[n];
                image = QX_IMAGE_DATA{};
                image.timestamp = 1000000ull * frameNumber + static_cast<uint64_t>(n);
                image.imageIndex = static_cast<int32_t>(frameNumber);
                image.status = size == 0 ? QX_ERR_NO_DATA : 0;
                image.componentID = info.componentId;
                image.size = static_cast<int32_t>(size);
                image.buffer = part;
                image.width = static_cast<int32_t>(info.width);
                image.height = static_cast<int32_t>(info.height);
                image.pixelFormat = static_cast<int32_t>(info.pixelFormat);
                record.validCount = ++n;
                if (duringWrite) duringWrite(buffer, n - 1);
            }
            if (afterImage) afterImage(n - 1);
        }
        return !buffer.isRevoked();
    }

    // The frame number in the first four bytes and its low byte in every
    // further byte (the whole part when it is small, else its first and last
    // 4 KiB).
    static void stamp(uint8_t* part, uint32_t size, uint32_t frameNumber) {
        const uint8_t fill = static_cast<uint8_t>(frameNumber);
        constexpr uint32_t kEdge = 4096;
        if (size <= 4 * kEdge) {
            std::memset(part, fill, size);
        } else {
            std::memset(part, fill, kEdge);
            std::memset(part + size - kEdge, fill, kEdge);
        }
        if (size >= 4) std::memcpy(part, &frameNumber, 4);
    }

    std::string m_id;
    std::string m_ip;

    std::mutex m_prodMutex;
    std::condition_variable m_prodCond;
    std::thread m_thread;
    std::vector<QxImageInfo> m_infos;
    int m_credits = 0;
    bool m_paused = false;
    bool m_quit = false;
    std::atomic<int> m_produced{0};
    std::atomic<int> m_abandoned{0};
};

// Holds the first call of one lifecycle hook of a camera ("open", "close",
// "start" or "stop") inside the hook until released, so a test can make other
// calls while that lifecycle call runs. Install it while no lifecycle call
// runs; the destructor releases the held call (its state outlives the gate,
// so the camera's hook stays safe to call).
class HookGate {
public:
    HookGate(StreamCamera& cam, const std::string& hook) : m_state(std::make_shared<State>()) {
        cam.onHook = [state = m_state, hook](const char* name) {
            if (hook != name) return;
            std::unique_lock<std::mutex> lock(state->mutex);
            if (state->reached) return;
            state->reached = true;
            state->cond.notify_all();
            state->cond.wait(lock, [&] { return state->released; });
        };
    }
    ~HookGate() { release(); }
    HookGate(const HookGate&) = delete;
    HookGate& operator=(const HookGate&) = delete;

    // Waits until the held call is inside its hook; false when it did not
    // get there within the limit (a guard against a hanging test).
    bool waitReached(std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        return m_state->cond.wait_for(lock, limit, [this] { return m_state->reached; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->released = true;
        m_state->cond.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cond;
        bool reached = false;
        bool released = false;
    };
    std::shared_ptr<State> m_state;
};

// The stamp the producer left at the start of an image.
inline uint32_t stampOf(const QX_IMAGE_DATA& image) {
    uint32_t v = 0;
    if (image.buffer != nullptr && image.size >= 4) std::memcpy(&v, image.buffer, 4);
    return v;
}

}  // namespace vxtest
