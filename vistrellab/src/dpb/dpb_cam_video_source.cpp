/*
 * Offers the camera's settings as calls on raw buffers and turns each into an exchange with the
 * device through m_param. Typically Gate checks the arguments, Run performs the exchange and turns
 * an exception into a failure result, and Finish maps that result to the return value; getters
 * fill the caller's buffer only after success. The stream must be set before OpenDevice, which
 * opens it, starts the receive thread and then waits for the device to answer. The setters that
 * need the receive thread refuse to work without it, while the getters do not ask for it.
 */
#include "dpb/dpb_cam_video_source.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <thread>
#include <vector>

#include "dpb/dpb_commands.h"
#include "dpb/dpb_status.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

using dpb::status::kBadArgument;
using dpb::status::kExchangeFailed;
using dpb::status::kFirmwareInitError;
using dpb::status::kNeedsReceiveThread;
using dpb::status::kOpenFailed;

// Sensor numbers handed to the m_param commands; they let one shared method serve the colour and
// both IR sensors.
constexpr int kSensorLeftIR = 0;
constexpr int kSensorRightIR = 1;
constexpr int kSensorColor = 2;
// The work-mode value's size, and so the answer of a successful SetWorkMode.
constexpr int kWorkModeSize = 4;
// A set command with one 16-bit value: command word, the value at offset 4,
// two bytes of padding.
constexpr uint32_t kValue16PayloadSize = 8;
constexpr size_t kValue16At = 4;
// The processor's result for a failed exchange that raised instead of
// answering (any non-zero result fails the operation).
constexpr int kRaisedFailure = 1;

// Copies bytes instead of casting the pointer, because a caller's buffer need not be aligned for
// an int32_t. The offset counts bytes, not elements.
int32_t loadI32(const void* p, int at = 0) {
    int32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(p) + at, sizeof(v));
    return v;
}

void storeI32(void* p, int32_t v, int at = 0) { std::memcpy(static_cast<uint8_t*>(p) + at, &v, sizeof(v)); }

// Any non-zero byte reads as true, while storeBool writes exactly 1 or 0.
bool loadBool(const void* p) { return *static_cast<const uint8_t*>(p) != 0; }

void storeBool(void* p, bool v) { *static_cast<uint8_t*>(p) = v ? 1 : 0; }

}  // namespace

// Lets the property methods treat a thrown failure like a refused command: both arrive as a
// non-zero result. Only exceptions derived from std::exception are caught; others pass on to the
// caller.
template <typename Exchange>
int DPBCamVideoSource::Run(Exchange&& exchange) {
    try {
        return exchange();
    } catch (const std::exception& e) {
        // The stream is gone (a lost device, a closed camera): no packet is
        // read any more.
        QxSpdLogPrint(2, "exchange failed: %s", e.what());
        return kRaisedFailure;
    }
}

DPBCamVideoSource::DPBCamVideoSource(QxFrameBufferManager& buffers) : m_image(buffers) {
    m_controller.set_underlay_stream(nullptr);
    // The controller offers each packet header to the processors in this order and stops at the
    // first that accepts. It keeps plain pointers to these members, so they must stay in place as
    // long as it may deliver packets.
    m_controller.AddProcessor(&m_image);
    m_controller.AddProcessor(&m_param);
    m_controller.AddProcessor(&m_camControl);
    m_controller.AddProcessor(&m_mgmt);
    m_controller.AddProcessor(&m_imu);
    // The same object has two roles: it processes packets and sends the keep-alive requests for
    // the receive loop.
    m_controller.SetKeepAliveSender(&m_mgmt);
    m_image.SetFrameArrivedCallback(&DPBCamVideoSource::OnFrameArrived, this);
}

DPBCamVideoSource::~DPBCamVideoSource() {
    try {
        // The thread is joined in the destructor's body, before any member is destroyed, because
        // its loop still uses the processors and the controller.
        m_controller.StopReceive();
    } catch (...) {
    }
}

void DPBCamVideoSource::OnFrameArrived(QX_FRAME_DATA*, void*) {}

void DPBCamVideoSource::SetStream(ITransferStream* stream) {
    m_stream = stream;
    // The controller reads and writes the very stream that this class opens and closes, so the two
    // pointers must change together.
    m_controller.set_underlay_stream(stream);
}

// Returns 0 once the device has answered a ping and a version request, kFirmwareInitError when it
// answered but reported an initialisation error, and kOpenFailed for any other failure handled
// here.
int DPBCamVideoSource::OpenDevice() {
    if (m_stream == nullptr || m_stream->Open() != 0) return kOpenFailed;
    m_stream->set_timeout(kStreamTimeoutMs);
    // A loop that is already running is kept. StartReceive also collects a thread whose loop has
    // ended, which makes opening again possible.
    if (!m_controller.IsReceiving()) {
        if (m_controller.StartReceive() != 0) return kOpenFailed;
    }
    // The receive thread normally runs within milliseconds; one that never
    // comes up must not hold the open forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReceiveStartWaitMs);
    // StartReceive returns before the new thread has raised its flag, so the flag is polled every
    // 10 ms. The steady clock keeps the deadline independent of changes to the system time.
    while (!m_controller.IsReceiving()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            QxSpdLogPrint(5, "receive thread did not start");
            // The stop request comes first: a thread that wakes up late then finds it and does not
            // enter its loop on a closed stream.
            m_controller.StopReceive();
            CloseStream();
            return kOpenFailed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A receive thread that dies at once (a stream that breaks straight away)
    // makes the commands below fail at once: the open then fails.
    try {
        // The result is not checked; whether a device is there is decided by the pings that
        // follow.
        m_param.ChangeDeviceMode(kWorkModeIdle);
        QxSpdLogPrint(3, "waiting device...");
        bool present = false;
        // Stops at the first ping that returns 0 and gives up after kOpenTries. An exception
        // leaves the loop at once, since further tries on a broken stream are pointless.
        for (int i = 0; i < kOpenTries && !present; ++i) present = m_param.Ping(1000) == 0;
        if (!present) return kOpenFailed;
        bool versioned = false;
        for (int i = 0; i < kOpenTries && !versioned; ++i) {
            int first = 0;
            int second = 0;
            // The two numbers are thrown away; what counts is that the device answers the request.
            versioned = m_param.GetFirmwareVersion(&first, &second) == 0;
        }
        if (!versioned) {
            QxSpdLogPrint(5, "get firmware version error ");
            return kOpenFailed;
        }
        // A non-zero result is ignored, but an exception still fails the open.
        m_param.SetSysTime();
    } catch (const std::exception& e) {
        QxSpdLogPrint(5, "open failed: %s", e.what());
        return kOpenFailed;
    }
    // Looked at last, so that an error the device reports during the exchanges above is still
    // seen.
    if (m_controller.HasFirmwareInitError()) {
        QxSpdLogPrint(2, "fw init error event\n");
        return kFirmwareInitError;
    }
    return 0;
}

void DPBCamVideoSource::CloseDevice() {
    QxSpdLogPrint(3, "undefine ORVANTIS_FOR_EMBED\n");
    // A packet the device is still sending (perhaps a byte at a time) holds
    // nothing up: the receive thread gives it up at its next read.
    m_controller.AbandonPacket();
    // Must be read before StopReceive, which lowers this flag; afterwards it could not be told
    // whether a loop was still running.
    const bool wasReceiving = m_controller.IsReceiving();
    // Also collects a receive thread that ended on its own (it closed the
    // stream itself).
    m_controller.StopReceive();
    if (wasReceiving) CloseStream();
}

void DPBCamVideoSource::CloseStream() {
    if (m_stream == nullptr) return;
    // Not while a requester writes a request.
    m_controller.LockStream();
    m_stream->Close();
    m_controller.UnlockStream();
}

// Puts the device into idle mode. Success is 4, the size of the work-mode value, whether the
// answer was awaited or not.
int DPBCamVideoSource::StopStreaming() {
    // First of all, a packet the device is still sending (perhaps a byte at
    // a time) is given up, so that nothing waits for it.
    const bool outOfStep = m_controller.AbandonPacket();
    if (!m_controller.IsReceiving()) return kNeedsReceiveThread;
    // A full int32_t, because SetWorkMode refuses a buffer of fewer than 4 bytes.
    const int32_t idle = kWorkModeIdle;
    // With the stream in step the normal exchange is used, and its result shows whether the device
    // took the command.
    if (!outOfStep) return SetWorkMode(&idle, sizeof idle);
    // The device's answer would queue up behind the rest of the packet it
    // is sending: the command goes out without waiting for it.
    uint8_t payload[kValue16PayloadSize] = {};
    // Bytes 0 to 3 hold the command word, 4 and 5 the mode; 6 and 7 stay zero from the
    // initialiser.
    writeU32(payload, dpb::cmd::kWorkMode);
    writeU16(payload + kValue16At, static_cast<uint16_t>(idle));
    if (m_controller.SendPacket(kPacketTypeParam, payload, sizeof payload) != 0) {
        QxSpdLogPrint(5, "send data failed: work mode 0");
        return kExchangeFailed;
    }
    QxSpdLogPrint(3, "work mode 0 sent without waiting: the stream is in the middle of a packet");
    // The same number a successful SetWorkMode gives, so a caller handles both ways alike. Here it
    // only means that the bytes were sent.
    return kWorkModeSize;
}

// Hands on the result of m_param unchanged instead of going through Finish; only an exception
// becomes kExchangeFailed.
int DPBCamVideoSource::TriggerOnce() {
    try {
        return m_param.TriggerOnce();
    } catch (const std::exception& e) {
        QxSpdLogPrint(2, "trigger failed: %s", e.what());
        return kExchangeFailed;
    }
}

// The callback runs on the receive thread after its loop has ended through a failure, not after a
// requested stop. It may close the camera.
void DPBCamVideoSource::SetEventCallback(QX_EVENT_CALLBACK callback, void* user) {
    m_controller.SetEventCallback(callback, user);
}

// The callback runs in the middle of the receive loop, so unlike the event callback it must not
// stop or close the camera.
int DPBCamVideoSource::SetImuCallback(QX_IMU_CALLBACK callback, void* user) {
    m_imu.SetImuCallback(callback, user);
    return 0;
}

int DPBCamVideoSource::SetKeepAliveOnoff(bool on) {
    // The device is told first and the host follows only when that worked; otherwise the two sides
    // would disagree about keep-alive.
    if (Run([&] { return m_param.SetKeepAliveOnoff(on); }) != 0) return kExchangeFailed;
    m_controller.SetKeepAliveOnoff(on);
    return 0;
}

int DPBCamVideoSource::SetKeepAliveTimeout(int timeout) {
    // Same order as for the switch. The controller derives its own times from the value: 5000
    // gives a loss limit of 6000 ms and a request each 1000 ms.
    if (Run([&] { return m_param.SetKeepAliveTimeout(timeout); }) != 0) return kExchangeFailed;
    m_controller.SetKeepAliveTimeout(timeout);
    return 0;
}

// Reads 0 as long as no error has been reported.
int DPBCamVideoSource::get_fw_init_err_code() { return m_controller.FirmwareInitErrorCode(); }

// Returns the full length of the descriptor, not the number of bytes copied. For a text of 300
// bytes and a capacity of 100, it copies 100 and returns 300, so a caller can see that its buffer
// was too small. A null buffer just asks for the length.
int DPBCamVideoSource::GetDeviceDescriptor(void* buffer, int capacity) {
    std::vector<unsigned char> text;
    const int r = Run([&] { return m_param.GetDeviceDescriptor(text); });
    if (r != 0) {
        QxSpdLogPrint(2, "get device descriptor got transfer error code : %d", r);
        return kExchangeFailed;
    }
    const int size = static_cast<int>(text.size());
    // The smaller of the two bounds the copy; with a capacity of 0 or less nothing is copied.
    const int n = std::min(capacity, size);
    if (buffer != nullptr && n > 0) std::memcpy(buffer, text.data(), static_cast<size_t>(n));
    return size;
}

// ---- shared steps ----------------------------------------------------------------

int DPBCamVideoSource::Gate(bool needsThread, const void* data, int size, int expected) const {
    // Checked before the arguments, so without a receive thread even a bad buffer yields
    // kNeedsReceiveThread. Zero means go on, which is why callers write "if (int g = Gate(...))
    // return g".
    if (needsThread && !m_controller.IsReceiving()) return kNeedsReceiveThread;
    // The size must match exactly: where 4 is expected, 8 is refused just like 2.
    if (data == nullptr || size != expected) return kBadArgument;
    return 0;
}

// Callers normally pass the property's size in bytes as the success value. The processor's own
// error code does not reach the caller; it goes to the log only, and not even there when failText
// is null.
int DPBCamVideoSource::Finish(int result, int success, const char* failText, int failLevel) {
    if (result == 0) return success;
    if (failText != nullptr) QxSpdLogPrint(failLevel, failText, result);
    return kExchangeFailed;
}

// ---- colour and IR sensors ------------------------------------------------------------

int DPBCamVideoSource::SetRgbGain(const void* data, int size) {
    // Three 32-bit gains at offsets 0, 4 and 8 make up the 12 bytes.
    if (int g = Gate(false, data, size, 12)) return g;
    const int gains[3] = {loadI32(data, 0), loadI32(data, 4), loadI32(data, 8)};
    return Finish(Run([&] { return m_param.SetRgbGain(kSensorColor, gains); }), 12, "set rgb gain error code %d");
}

int DPBCamVideoSource::GetRgbGain(void* data, int size) {
    if (int g = Gate(false, data, size, 12)) return g;
    // Left without values on purpose of order: they are read only when the exchange returned 0,
    // and the caller's buffer stays as it was after a failure.
    int gains[3];
    const int r = Run([&] { return m_param.GetRgbGain(kSensorColor, gains); });
    if (r == 0) {
        for (int i = 0; i < 3; ++i) storeI32(data, gains[i], 4 * i);
    }
    return Finish(r, 12, "get rgb gain error code %d");
}

// Shared by the colour and both IR sensors; the value is a single byte. The log text is the same
// for each sensor, so it does not show which one failed.
int DPBCamVideoSource::SetAutoExpo(int sensor, const void* data, int size) {
    if (int g = Gate(false, data, size, 1)) return g;
    return Finish(Run([&] { return m_param.SetRgbAutoExpo(sensor, loadBool(data)); }), 1,
                  "set rgb auto expo error code %d");
}

int DPBCamVideoSource::GetAutoExpo(int sensor, void* data, int size) {
    if (int g = Gate(false, data, size, 1)) return g;
    // The answer goes into a local first, so a failed exchange leaves the caller's byte alone. The
    // other getters follow the same pattern.
    bool on = false;
    const int r = Run([&] { return m_param.GetRgbAutoExpo(sensor, &on); });
    if (r == 0) storeBool(data, on);
    return Finish(r, 1, "get rgb auto expo error code %d");
}

// The value is one 32-bit integer, passed on unchanged. Range checks, if wanted, do not happen at
// this level.
int DPBCamVideoSource::SetExpo(int sensor, const void* data, int size) {
    if (int g = Gate(false, data, size, 4)) return g;
    return Finish(Run([&] { return m_param.SetRgbExpo(sensor, loadI32(data)); }), 4, "set rgb expo error code %d");
}

// Counterpart of SetExpo for the same three sensors; returns 4 when the exposure was stored.
int DPBCamVideoSource::GetExpo(int sensor, void* data, int size) {
    if (int g = Gate(false, data, size, 4)) return g;
    int exposure = 0;
    const int r = Run([&] { return m_param.GetRgbExpo(sensor, &exposure); });
    if (r == 0) storeI32(data, exposure);
    return Finish(r, 4, "get rgb expo error code %d");
}

// These entry points only fix the sensor number. Buffer sizes and return values are those of the
// shared methods: 1 byte for the automatic switch, 4 for the exposure itself.
int DPBCamVideoSource::SetRgbAutoExpo(const void* data, int size) { return SetAutoExpo(kSensorColor, data, size); }
int DPBCamVideoSource::GetRgbAutoExpo(void* data, int size) { return GetAutoExpo(kSensorColor, data, size); }
int DPBCamVideoSource::SetRgbExpo(const void* data, int size) { return SetExpo(kSensorColor, data, size); }
int DPBCamVideoSource::GetRgbExpo(void* data, int size) { return GetExpo(kSensorColor, data, size); }
int DPBCamVideoSource::SetIRLeftAutoExpo(const void* data, int size) { return SetAutoExpo(kSensorLeftIR, data, size); }
int DPBCamVideoSource::GetIRLeftAutoExpo(void* data, int size) { return GetAutoExpo(kSensorLeftIR, data, size); }
int DPBCamVideoSource::SetIRLeftExpo(const void* data, int size) { return SetExpo(kSensorLeftIR, data, size); }
int DPBCamVideoSource::GetIRLeftExpo(void* data, int size) { return GetExpo(kSensorLeftIR, data, size); }
int DPBCamVideoSource::SetIRRightAutoExpo(const void* data, int size) {
    return SetAutoExpo(kSensorRightIR, data, size);
}
int DPBCamVideoSource::GetIRRightAutoExpo(void* data, int size) { return GetAutoExpo(kSensorRightIR, data, size); }
int DPBCamVideoSource::SetIRRightExpo(const void* data, int size) { return SetExpo(kSensorRightIR, data, size); }
int DPBCamVideoSource::GetIRRightExpo(void* data, int size) { return GetExpo(kSensorRightIR, data, size); }

int DPBCamVideoSource::SetRgbAWB(const void* data, int size) {
    // A one-byte switch for the colour sensor only; there is no IR counterpart here.
    if (int g = Gate(false, data, size, 1)) return g;
    return Finish(Run([&] { return m_param.SetRgbAWB(kSensorColor, loadBool(data)); }), 1, "set rgb AWB error code %d");
}

int DPBCamVideoSource::GetRgbAWB(void* data, int size) {
    if (int g = Gate(false, data, size, 1)) return g;
    bool on = false;
    const int r = Run([&] { return m_param.GetRgbAWB(kSensorColor, &on); });
    if (r == 0) storeBool(data, on);
    return Finish(r, 1, "get rgb AWB error code %d");
}

int DPBCamVideoSource::SetRgbAgc(const void* data, int size) {
    if (int g = Gate(false, data, size, 1)) return g;
    // No log text is given, so a failure shows only as kExchangeFailed.
    return Finish(Run([&] { return m_param.SetRgbAgc(kSensorColor, loadBool(data)); }), 1, nullptr);
}

int DPBCamVideoSource::GetRgbAgc(void* data, int size) {
    if (int g = Gate(false, data, size, 1)) return g;
    bool on = false;
    const int r = Run([&] { return m_param.GetRgbAgc(kSensorColor, &on); });
    if (r == 0) storeBool(data, on);
    return Finish(r, 1, nullptr);
}

// The 16 bytes are x, y, width and height, each 32 bits wide. They are taken as unsigned, so a
// stored -1 is passed on as 4294967295.
int DPBCamVideoSource::SetRgbAecRoi(const void* data, int size) {
    if (int g = Gate(false, data, size, 16)) return g;
    const auto x = static_cast<unsigned>(loadI32(data, 0));
    const auto y = static_cast<unsigned>(loadI32(data, 4));
    const auto w = static_cast<unsigned>(loadI32(data, 8));
    const auto h = static_cast<unsigned>(loadI32(data, 12));
    return Finish(Run([&] { return m_param.SetRgbAecRoi(kSensorColor, x, y, w, h); }), 16,
                  "set rgb aec roi failed ,code %d");
}

int DPBCamVideoSource::GetRgbAecRoi(void* data, int size) {
    if (int g = Gate(false, data, size, 16)) return g;
    unsigned roi[4] = {0, 0, 0, 0};
    const int r = Run([&] { return m_param.GetRgbAecRoi(kSensorColor, &roi[0], &roi[1], &roi[2], &roi[3]); });
    if (r == 0) {
        // Same layout as in SetRgbAecRoi, at offsets 0, 4, 8 and 12, so a region that was read can
        // be handed straight back to the setter.
        for (int i = 0; i < 4; ++i) storeI32(data, static_cast<int32_t>(roi[i]), 4 * i);
    }
    return Finish(r, 16, nullptr);
}

int DPBCamVideoSource::SetGainControl(const void* data, int size) {
    if (int g = Gate(false, data, size, 8)) return g;
    // Two 32-bit values: the first argument of SetCamGain at offset 0, the second at offset 4.
    return Finish(Run([&] { return m_param.SetCamGain(loadI32(data, 0), loadI32(data, 4)); }), 8,
                  "get gain error code %d");
}

int DPBCamVideoSource::GetGainControl(void* data, int size) {
    if (int g = Gate(false, data, size, 8)) return g;
    int gain = 0;
    // The buffer works in both directions: the first 4 bytes are input and must be filled in by
    // the caller, and the gain comes back in the last 4. The size must be 8 even though only half
    // of it is written.
    const int r = Run([&] { return m_param.GetCamGain(loadI32(data, 0), &gain); });
    if (r == 0) storeI32(data, gain, 4);
    return Finish(r, 8, "get gain error code %d");
}

// ---- resolutions, laser, undistortion, work mode -----------------------------------------

int DPBCamVideoSource::SetDeivceDepthResolution(const void* data, int size) {
    // Changing the resolution requires the running receive thread, whereas reading it does not.
    if (int g = Gate(true, data, size, 4)) return g;
    // Success is 0 here, not the size of the value as in most setters. Callers must not take 0 for
    // "nothing written".
    return Finish(Run([&] { return m_param.SetDepthResolution(static_cast<ResolutionModes>(loadI32(data))); }), 0,
                  "transfer got error code:%d", 4);
}

int DPBCamVideoSource::GetDeivceDepthResolution(void* data, int size) {
    // No receive thread is demanded: before one has been started, a requester reads the answer on
    // its own thread. After a started thread has ended, the exchange fails instead.
    if (int g = Gate(false, data, size, 4)) return g;
    ResolutionModes mode = kResolutionUnknown;
    const int r = Run([&] { return m_param.GetDeviceDepthResolution(&mode); });
    if (r == 0) storeI32(data, mode);
    return Finish(r, 4, "get depth resolution mode failed\n");
}

int DPBCamVideoSource::SetRgbResolution(const void* data, int size) {
    if (int g = Gate(true, data, size, 4)) return g;
    // As with the depth resolution, success is 0 and not 4.
    return Finish(Run([&] { return m_param.SetRgbResolution(static_cast<ResolutionModes>(loadI32(data))); }), 0,
                  "transfer got error code:%d", 4);
}

int DPBCamVideoSource::GetRgbResolution(void* data, int size) {
    if (int g = Gate(false, data, size, 4)) return g;
    // Starts as unknown, but this value never reaches the caller: the buffer is written only after
    // a successful exchange.
    ResolutionModes mode = kResolutionUnknown;
    const int r = Run([&] { return m_param.GetRgbResolution(&mode); });
    if (r == 0) storeI32(data, mode);
    return Finish(r, 4, "get color resolution mode failed\n");
}

int DPBCamVideoSource::SetLaserPower(const void* data, int size) {
    if (int g = Gate(true, data, size, 4)) return g;
    // Only the low byte is sent: 300 is 0x12C and goes out as 0x2C, which is 44. The return value
    // is still 4, the size of the caller's value.
    return Finish(Run([&] { return m_param.SetLaserPow(static_cast<unsigned char>(loadI32(data) & 0xFF)); }), 4,
                  nullptr);
}

int DPBCamVideoSource::GetLaserPow(void* data, int size) {
    if (int g = Gate(false, data, size, 4)) return g;
    int power = 0;
    const int r = Run([&] { return m_param.GetLaserPow(&power); });
    // The power comes back as a full 32-bit value, although the setter sends only one byte.
    if (r == 0) storeI32(data, power);
    return Finish(r, 4, "get laser power failed\n");
}

int DPBCamVideoSource::SetLaserAutoCtrl(const void* data, int size) {
    // Needs the receive thread like the laser power, while the matching getter does not.
    if (int g = Gate(true, data, size, 1)) return g;
    return Finish(Run([&] { return m_param.SetLaserAutoCtrl(loadBool(data)); }), 1, nullptr);
}

int DPBCamVideoSource::GetLaserAutoCtrl(void* data, int size) {
    if (int g = Gate(false, data, size, 1)) return g;
    bool on = false;
    const int r = Run([&] { return m_param.GetLaserAutoCtrl(&on); });
    if (r == 0) storeBool(data, on);
    return Finish(r, 1, "get laser auto ctrl failed\n");
}

int DPBCamVideoSource::SetUndistortIR(const void* data, int size) {
    // Unlike the laser switch, this one is allowed without a receive thread.
    if (int g = Gate(false, data, size, 1)) return g;
    return Finish(Run([&] { return m_param.SetUndistortIRStatus(loadBool(data)); }), 1,
                  "get undistort failed ,code %d");
}

int DPBCamVideoSource::GetUndistortIRStatus(void* data, int size) {
    // Does not use Gate: any size except 0 is accepted. Only the first byte is written, yet the
    // caller's own size is returned, so a 4-byte buffer gets one byte and the result 4.
    if (data == nullptr || size == 0) return kBadArgument;
    bool on = false;
    const int r = Run([&] { return m_param.GetUndistortIRStatus(on); });
    if (r == 0) storeBool(data, on);
    return Finish(r, size, "get undistort failed ,code %d");
}

int DPBCamVideoSource::SetWorkMode(const void* data, int size) {
    // Written out instead of using Gate because a longer buffer is allowed here. The order of the
    // checks is the same: first the thread, then the arguments.
    if (!m_controller.IsReceiving()) return kNeedsReceiveThread;
    // The value is one i32; a shorter buffer cannot hold it.
    if (data == nullptr || size < 4) return kBadArgument;
    // The mode is a 16-bit value in the command, so the upper half is masked off: 0x10001 becomes
    // 1. Success is 4 even when the buffer was longer.
    return Finish(Run([&] { return m_param.ChangeDeviceMode(static_cast<DeviceWorkModes>(loadI32(data) & 0xFFFF)); }),
                  4, nullptr);
}

// ---- trigger ---------------------------------------------------------------------------------

int DPBCamVideoSource::SetTriggerMode(const void* data, int size) {
    // Takes the one-byte switch; the detailed settings go through SetStructTriggerMode.
    if (int g = Gate(false, data, size, 1)) return g;
    return Finish(Run([&] { return m_param.SetCaptureTriggerMode(loadBool(data)); }), 1, nullptr);
}

int DPBCamVideoSource::SetStructTriggerMode(const void* data, int size) {
    if (data == nullptr) return kBadArgument;
    // The size alone tells which structure the caller means, so the two must differ in size; if
    // they were equal, the second branch could not be reached. A new variant needs a size of its
    // own.
    if (size == static_cast<int>(sizeof(QX_TRIGGER_PARAM))) {
        QX_TRIGGER_PARAM p;
        // Copied into a local, since the caller's bytes need not be aligned for the structure.
        std::memcpy(&p, data, sizeof(p));
        return Finish(Run([&] { return m_param.SetCaptureStructTriggerMode(p); }), size, nullptr);
    }
    if (size == static_cast<int>(sizeof(QX_TRIGGER_PARAM_EX))) {
        QX_TRIGGER_PARAM_EX p;
        std::memcpy(&p, data, sizeof(p));
        return Finish(Run([&] { return m_param.SetCaptureStructTriggerModeEX(p); }), size, nullptr);
    }
    // A size that fits neither structure is refused before anything is sent.
    return kBadArgument;
}

int DPBCamVideoSource::GetStructTriggerMode(void* data, int size) {
    if (data == nullptr) return kBadArgument;
    // Chooses by size as the setter does, so the caller selects the form of the answer by the
    // buffer it passes.
    if (size == static_cast<int>(sizeof(QX_TRIGGER_PARAM))) {
        // Zeroed first: the whole structure is copied out, so a field the exchange did not fill
        // reads as 0 and not as stack contents.
        QX_TRIGGER_PARAM p{};
        const int r = Run([&] { return m_param.GetCaptureStructTriggerMode(&p); });
        if (r == 0) std::memcpy(data, &p, sizeof(p));
        return Finish(r, size, nullptr);
    }
    if (size == static_cast<int>(sizeof(QX_TRIGGER_PARAM_EX))) {
        QX_TRIGGER_PARAM_EX p;
        // Cleared byte by byte for the same reason as above, which covers padding as well.
        std::memset(&p, 0, sizeof(p));
        const int r = Run([&] { return m_param.GetCaptureStructTriggerModeEX(&p); });
        if (r == 0) std::memcpy(data, &p, sizeof(p));
        return Finish(r, size, nullptr);
    }
    return kBadArgument;
}

int DPBCamVideoSource::SetFramePerTrigger(const void* data, int size) {
    if (int g = Gate(false, data, size, 4)) return g;
    // The count is passed on as given; 4 means that the device accepted it.
    return Finish(Run([&] { return m_param.SetFramePerTrigger(loadI32(data)); }), 4,
                  "set framePerTrigger failed ,code %d");
}

int DPBCamVideoSource::GetFramePerTrigger(void* data, int size) {
    if (int g = Gate(false, data, size, 4)) return g;
    // Used only if the exchange succeeds, so this 0 is never mistaken for a count from the device.
    int count = 0;
    const int r = Run([&] { return m_param.GetFramePerTrigger(&count); });
    if (r == 0) storeI32(data, count);
    return Finish(r, 4, nullptr);
}

int DPBCamVideoSource::SetTriggerDelay(const void* data, int size) {
    if (int g = Gate(false, data, size, 4)) return g;
    // Neither converted nor limited here: the unit and range are those of the m_param command.
    return Finish(Run([&] { return m_param.SetTriggerDelay(loadI32(data)); }), 4, "Set trigger delay failed ,code %d");
}

int DPBCamVideoSource::SetTriggerPol(const void* data, int size) {
    if (int g = Gate(false, data, size, 4)) return g;
    // A full 32-bit value, not a one-byte switch, so a 1-byte buffer is refused.
    return Finish(Run([&] { return m_param.SetTriggerPol(loadI32(data)); }), 4, "set trigger pol failed ,code %d");
}

// ---- keep-alive, sensor sync, capture time -------------------------------------------------

int DPBCamVideoSource::GetKeepAliveOnoff(void* data, int size) {
    // Asks the device itself. The host's own setting is held by the controller and is not
    // consulted.
    if (int g = Gate(false, data, size, 1)) return g;
    bool on = false;
    const int r = Run([&] { return m_param.GetKeepAliveOnoff(&on); });
    if (r == 0) storeBool(data, on);
    return Finish(r, 1, "get keep alive onoff failed\n");
}

int DPBCamVideoSource::GetKeepAliveTimeout(void* data, int size) {
    if (int g = Gate(false, data, size, 4)) return g;
    int timeout = 0;
    // The device's value, without the 1000 ms that the controller adds for its own loss limit.
    const int r = Run([&] { return m_param.GetKeepAliveTimeout(&timeout); });
    if (r == 0) storeI32(data, timeout);
    return Finish(r, 4, "get keep alive timeout failed\n");
}

int DPBCamVideoSource::SetCmosSync(const void* data, int size) {
    if (int g = Gate(false, data, size, 1)) return g;
    // A one-byte switch; it works with or without a receive thread, as the gate does not ask for
    // one.
    return Finish(Run([&] { return m_param.SetCmosSync(loadBool(data)); }), 1, "set cmos sync failed ,code %d");
}

int DPBCamVideoSource::GetCmosSync(void* data, int size) {
    if (int g = Gate(false, data, size, 1)) return g;
    bool on = false;
    // This command takes its output by reference, not by pointer, but the rule is the same: copy
    // only on success.
    const int r = Run([&] { return m_param.GetCmosSync(on); });
    if (r == 0) storeBool(data, on);
    return Finish(r, 1, "get cmos sync failed ,code %d");
}

int DPBCamVideoSource::SetStreamAsync(const void* data, int size) {
    if (int g = Gate(false, data, size, 4)) return g;
    // Takes a 32-bit value and not a one-byte switch, despite the similar look of the neighbouring
    // setters.
    return Finish(Run([&] { return m_param.SetStreamAsync(loadI32(data)); }), 4, "set stream async failed ,code %d");
}

int DPBCamVideoSource::GetCaptureTime(void* data, int size) {
    if (int g = Gate(false, data, size, 4)) return g;
    int time = 0;
    // The time is stored exactly as m_param delivers it, in 4 bytes.
    const int r = Run([&] { return m_param.GetCaptureTime(&time); });
    if (r == 0) storeI32(data, time);
    return Finish(r, 4, "get capture time failed\n");
}

// ---- IMU and synchronisation ------------------------------------------------------------------

int DPBCamVideoSource::SetImuDataOnoff(const void* data, int size) {
    // Needs the receive thread, because the samples are delivered from its loop.
    if (int g = Gate(true, data, size, 1)) return g;
    return Finish(Run([&] { return m_param.SetImuDataOnoff(loadBool(data)); }), 1, nullptr);
}

int DPBCamVideoSource::GetImuDataOnoff(void* data, int size) {
    if (int g = Gate(false, data, size, 1)) return g;
    bool on = false;
    // Reads the switch from the device; it does not tell whether a callback has been set.
    const int r = Run([&] { return m_param.GetImuDataOnoff(&on); });
    if (r == 0) storeBool(data, on);
    return Finish(r, 1, "get imu data onoff failed\n");
}

int DPBCamVideoSource::SetImuFps(const void* data, int size) {
    // The rate can be changed only with the receive thread running, like the switch above.
    if (int g = Gate(true, data, size, 4)) return g;
    return Finish(Run([&] { return m_param.SetImuFps(loadI32(data)); }), 4, nullptr);
}

int DPBCamVideoSource::GetImuFps(void* data, int size) {
    if (int g = Gate(false, data, size, 4)) return g;
    int rate = 0;
    // Can be asked without a receive thread, unlike setting the rate.
    const int r = Run([&] { return m_param.GetImuFps(&rate); });
    if (r == 0) storeI32(data, rate);
    return Finish(r, 4, "get imu fps failed\n");
}

int DPBCamVideoSource::SetSyncType(const void* data, int size) {
    // The type is a 32-bit number that is passed on unchecked, and it needs the running thread.
    if (int g = Gate(true, data, size, 4)) return g;
    return Finish(Run([&] { return m_param.SetSyncType(loadI32(data)); }), 4, nullptr);
}

int DPBCamVideoSource::GetSyncType(void* data, int size) {
    if (int g = Gate(false, data, size, 4)) return g;
    int type = 0;
    // Silent on failure like its setter: the caller sees kExchangeFailed and the log gets no line
    // from Finish.
    const int r = Run([&] { return m_param.GetSyncType(&type); });
    if (r == 0) storeI32(data, type);
    return Finish(r, 4, nullptr);
}

// A state that can only be read. The byte is valid only when 1 is returned; a device that is not
// ready gives 1 with the byte set to 0, which differs from a failed exchange.
int DPBCamVideoSource::GetSyncReady(void* data, int size) {
    if (int g = Gate(false, data, size, 1)) return g;
    bool ready = false;
    const int r = Run([&] { return m_param.GetSyncReady(&ready); });
    if (r == 0) storeBool(data, ready);
    return Finish(r, 1, nullptr);
}

}  // namespace orvantis
