// The parameter commands: payload of each request and decoding of its reply.
// Payload offsets count from the byte after the 16-byte prefix; offset 0 is
// the u32 command code, sent with bit 31 set by most reads.
#include <cstring>

#include "dpb/device_param_processor.h"
#include "dpb/device_receive_controller.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

constexpr uint32_t kRead = 0x80000000u;
constexpr int kDebug = 2;
constexpr int kError = 5;

class Payload {
public:
    explicit Payload(size_t size) : m_bytes(size, 0) {}
    Payload& u8(size_t at, uint8_t v) {
        m_bytes[at] = v;
        return *this;
    }
    Payload& u16(size_t at, uint32_t v) {
        writeU16(&m_bytes[at], static_cast<uint16_t>(v));
        return *this;
    }
    Payload& u32(size_t at, uint32_t v) {
        writeU32(&m_bytes[at], v);
        return *this;
    }
    Payload& i32(size_t at, int32_t v) { return u32(at, static_cast<uint32_t>(v)); }
    Payload& i64(size_t at, int64_t v) {
        writeI64(&m_bytes[at], v);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

bool echoes(const std::vector<uint8_t>& reply, uint32_t code) {
    return reply.size() >= 4 && (readU32(reply.data()) & ~kRead) == (code & ~kRead);
}

}  // namespace

// ---- shapes shared by many rows ---------------------------------------------

int DeviceParamProcessor::SetValue16(uint32_t code, uint32_t value, size_t replyLength, const char* failText,
                                     int failLevel) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    const int r = Exchange(Payload(8).u32(0, code).u16(4, value).bytes(), reply, replyTimeout(), failText, failLevel);
    if (r != 0) return r;
    if (replyLength != 0 && reply.size() != replyLength) return 1;
    return 0;
}

int DeviceParamProcessor::GetValue16(uint32_t code, uint16_t query, size_t replyLength, const char* failText,
                                     int failLevel, int16_t* out) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    const int r = Exchange(Payload(8).u32(0, code).u16(4, query).bytes(), reply, replyTimeout(), failText, failLevel);
    if (r != 0) return r;
    if (replyLength != 0 && reply.size() != replyLength) return 1;
    if (!echoes(reply, code)) return 1;
    if (reply.size() < 6) return 1;
    *out = readI16(reply.data() + 4);
    return 0;
}

int DeviceParamProcessor::SensorExchange(uint32_t code, int sensor, int32_t value, const char* failText,
                                         int failLevel, int32_t* out) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    const int r = Exchange(Payload(12).u32(0, code).i32(4, sensor).i32(8, value).bytes(), reply, replyTimeout(),
                           failText, failLevel);
    if (r != 0) return r;
    if (reply.size() != 12) return 1;
    if (readI32(reply.data() + 4) < 0) return 4;
    if (out != nullptr) *out = readI32(reply.data() + 8);
    return 0;
}

int DeviceParamProcessor::GainsExchange(uint32_t code, int sensor, const int32_t* values, const char* failText,
                                        int failLevel, int32_t* out) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    Payload p(20);
    p.u32(0, code).i32(4, sensor).i32(8, values[0]).i32(12, values[1]).i32(16, values[2]);
    const int r = Exchange(p.bytes(), reply, replyTimeout(), failText, failLevel);
    if (r != 0) return r;
    if (reply.size() != 20) return 1;
    if (readI32(reply.data() + 4) < 0) return 4;
    if (out != nullptr) {
        out[0] = readI32(reply.data() + 8);
        out[1] = readI32(reply.data() + 12);
        out[2] = readI32(reply.data() + 16);
    }
    return 0;
}

// ---- set and action commands with one 16-bit value ---------------------------

int DeviceParamProcessor::SetLaserPow(unsigned char power) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    if (!FirmwareAtLeast303()) return SendOnly(Payload(8).u32(0, 2).u16(4, power).bytes());
    return SetValue16(2, power, 0, "set laser power", kDebug);
}

int DeviceParamProcessor::ChangeDeviceMode(DeviceWorkModes mode) {
    return SetValue16(3, mode, 0, "change device mode failed", kDebug);
}

int DeviceParamProcessor::SetDepthResolution(ResolutionModes mode) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    {
        std::lock_guard<std::mutex> replyLock(m_replyMutex);
        m_reply.clear();
    }
    return SendOnly(Payload(8).u32(0, 7).u16(4, static_cast<uint32_t>(mode)).bytes());
}

int DeviceParamProcessor::SetUndistortIRStatus(bool on) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    return Exchange(Payload(8).u32(0, 8).u8(4, 0).u8(5, on ? 1 : 0).bytes(), reply, replyTimeout(),
                    "set undistort ir", kDebug);
}

int DeviceParamProcessor::SetCaptureTriggerMode(bool on) {
    return SetValue16(9, on ? 1 : 0, 8, "set capture trigger mode", kDebug);
}

int DeviceParamProcessor::TriggerOnce() { return SetValue16(10, 0, 8, "trigger once", kDebug); }

int DeviceParamProcessor::SetRgbResolution(ResolutionModes mode) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    {
        std::lock_guard<std::mutex> replyLock(m_replyMutex);
        m_reply.clear();
    }
    return SendOnly(Payload(8).u32(0, 15).u16(4, static_cast<uint32_t>(mode)).bytes());
}

int DeviceParamProcessor::SetFramePerTrigger(int count) {
    return SetValue16(19, static_cast<uint32_t>(count), 8, "set frame per trigger", kDebug);
}

int DeviceParamProcessor::SetLaserAutoCtrl(bool on) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    return SendOnly(Payload(8).u32(0, 22).u16(4, on ? 1 : 0).bytes());
}

int DeviceParamProcessor::SetKeepAliveOnoff(bool on) {
    return SetValue16(24, on ? 1 : 0, 0, "set keep alive onoff failed", kError);
}

int DeviceParamProcessor::SetKeepAliveTimeout(int timeout) {
    return SetValue16(25, static_cast<uint32_t>(timeout), 0, "set keep alive timeout failed", kError);
}

int DeviceParamProcessor::SetCmosSync(bool on) { return SetValue16(26, on ? 1 : 0, 0, "set cmos sync failed", kError); }

int DeviceParamProcessor::SetStreamAsync(int mode) {
    return SetValue16(28, static_cast<uint32_t>(mode), 0, "set stream async failed", kError);
}

int DeviceParamProcessor::SetTriggerPol(int polarity) {
    return SetValue16(30, static_cast<uint32_t>(polarity), 0, "set trigger pol failed", kDebug);
}

int DeviceParamProcessor::SetImuDataOnoff(bool on) {
    return SetValue16(32, on ? 1 : 0, 0, "set imu data onoff failed", kError);
}

int DeviceParamProcessor::SetImuFps(int rate) {
    return SetValue16(34, static_cast<uint32_t>(rate), 0, "set imu fps failed", kError);
}

int DeviceParamProcessor::SetSyncType(int type) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    const int r = SetValue16(35, static_cast<uint32_t>(type), 0, "set sync type failed", kError);
    if (r == 0 && type == 1) return SetSysTime();
    return r;
}

// ---- reads of one 16-bit value ------------------------------------------------

int DeviceParamProcessor::GetLaserPow(int* power) {
    if (power == nullptr) return 4;
    int16_t v;
    const int r = GetValue16(2 | kRead, 0, 0, "get laser power failed", kDebug, &v);
    if (r == 0) *power = v;
    return r;
}

int DeviceParamProcessor::GetDeviceDepthResolution(ResolutionModes* mode) {
    if (mode == nullptr) return 4;
    int16_t v;
    const int r = GetValue16(7 | kRead, 0, 0, "get device depth resolution failed", kDebug, &v);
    if (r == 0) *mode = static_cast<ResolutionModes>(v);
    return r;
}

int DeviceParamProcessor::GetRgbResolution(ResolutionModes* mode) {
    if (mode == nullptr) return 4;
    int16_t v;
    const int r = GetValue16(15 | kRead, 0, 0, "get rgb resolution failed", kDebug, &v);
    if (r == 0) *mode = static_cast<ResolutionModes>(v);
    return r;
}

int DeviceParamProcessor::GetFramePerTrigger(int* count) {
    if (count == nullptr) return 4;
    int16_t v;
    const int r = GetValue16(19 | kRead, 0, 8, "get frame per trigger", kDebug, &v);
    if (r == 0) *count = static_cast<uint16_t>(v);
    return r;
}

int DeviceParamProcessor::GetLaserAutoCtrl(bool* on) {
    if (on == nullptr) return 4;
    int16_t v;
    const int r = GetValue16(22 | kRead, 1, 0, "get laser auto ctrl failed", kDebug, &v);
    if (r == 0) *on = v != 0;
    return r;
}

int DeviceParamProcessor::GetKeepAliveOnoff(bool* on) {
    if (on == nullptr) return 4;
    int16_t v;
    const int r = GetValue16(24 | kRead, 0, 0, "get keep alive onoff failed", kError, &v);
    if (r == 0) *on = v != 0;
    return r;
}

int DeviceParamProcessor::GetKeepAliveTimeout(int* timeout) {
    if (timeout == nullptr) return 4;
    int16_t v;
    const int r = GetValue16(25 | kRead, 0, 0, "get keep alive timeout failed", kError, &v);
    if (r == 0) *timeout = static_cast<uint16_t>(v);
    return r;
}

int DeviceParamProcessor::GetCmosSync(bool& on) {
    int16_t v;
    const int r = GetValue16(26 | kRead, 0, 8, "get cmos sync failed", kError, &v);
    if (r == 0) on = v != 0;
    return r;
}

int DeviceParamProcessor::GetImuDataOnoff(bool* on) {
    if (on == nullptr) return 4;
    int16_t v;
    const int r = GetValue16(32 | kRead, 0, 0, "get imu data onoff failed", kDebug, &v);
    if (r == 0) *on = v != 0;
    return r;
}

int DeviceParamProcessor::GetImuFps(int* rate) {
    if (rate == nullptr) return 4;
    int16_t v;
    const int r = GetValue16(34 | kRead, 0, 0, "get imu fps failed", kDebug, &v);
    if (r == 0) *rate = static_cast<uint16_t>(v);
    return r;
}

int DeviceParamProcessor::GetSyncType(int* type) {
    if (type == nullptr) return 4;
    int16_t v;
    const int r = GetValue16(35 | kRead, 0, 0, "get sync type failed", kError, &v);
    if (r == 0) *type = static_cast<uint16_t>(v);
    return r;
}

int DeviceParamProcessor::GetSyncReady(bool* ready) {
    if (ready == nullptr) return 4;
    int16_t v;
    const int r = GetValue16(36 | kRead, 0, 0, "get sync ready failed", kError, &v);
    if (r == 0) *ready = v != 0;
    return r;
}

int DeviceParamProcessor::GetCaptureTime(int* time) {
    if (time == nullptr) return 4;
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    const uint32_t code = 31 | kRead;
    const int r = Exchange(Payload(12).u32(0, code).u32(4, 0).bytes(), reply, replyTimeout(),
                           "get capture time failed", kError);
    if (r != 0) return r;
    if (!echoes(reply, code) || reply.size() < 8) return 1;
    *time = readI32(reply.data() + 4);
    return 0;
}

int DeviceParamProcessor::GetUndistortIRStatus(bool& on) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    const int r = Exchange(Payload(8).u32(0, 8).u8(4, 0).u8(5, 0xFF).bytes(), reply, replyTimeout(),
                           "get undistort ir status failed", kDebug);
    if (r != 0) return r;
    if (reply.size() < 6 || readU32(reply.data()) != 8 || reply[4] != 0) return 4;
    on = reply[5] == 1;
    return 0;
}

// ---- per-sensor values ------------------------------------------------------------

int DeviceParamProcessor::SetRgbAutoExpo(int sensor, bool on) {
    return SensorExchange(16, sensor, on ? -1 : 0, "set rgb auto expo", kDebug, nullptr);
}

int DeviceParamProcessor::GetRgbAutoExpo(int sensor, bool* on) {
    if (on == nullptr) return 4;
    int32_t v;
    const int r = SensorExchange(16 | kRead, sensor, -1, "get rgb auto expo", kDebug, &v);
    if (r == 0) *on = v == -1;
    return r;
}

int DeviceParamProcessor::SetRgbExpo(int sensor, int exposure) {
    return SensorExchange(16, sensor, exposure, "set rgb expo", kDebug, nullptr);
}

int DeviceParamProcessor::GetRgbExpo(int sensor, int* exposure) {
    if (exposure == nullptr) return 4;
    int32_t v;
    const int r = SensorExchange(16 | kRead, sensor, 0, "get rgb expo", kDebug, &v);
    if (r == 0) *exposure = v;
    return r;
}

int DeviceParamProcessor::SetRgbAWB(int sensor, bool on) {
    return SensorExchange(17, sensor, on ? 1 : 0, "set rgb awb", kDebug, nullptr);
}

int DeviceParamProcessor::GetRgbAWB(int sensor, bool* on) {
    if (on == nullptr) return 4;
    int32_t v;
    const int r = SensorExchange(17 | kRead, sensor, 0, "get rgb awb", kDebug, &v);
    if (r == 0) *on = v != 0;
    return r;
}

int DeviceParamProcessor::SetRgbGain(int sensor, const int* gains) {
    if (gains == nullptr) return 4;
    const int32_t values[3] = {gains[0], gains[1], gains[2]};
    return GainsExchange(14, sensor, values, "set rgb gain failed", kDebug, nullptr);
}

int DeviceParamProcessor::GetRgbGain(int sensor, int* gains) {
    if (gains == nullptr) return 4;
    const int32_t zeros[3] = {0, 0, 0};
    int32_t out[3];
    const int r = GainsExchange(14 | kRead, sensor, zeros, "get rgb gain failed", kDebug, out);
    if (r == 0) {
        gains[0] = out[0];
        gains[1] = out[1];
        gains[2] = out[2];
    }
    return r;
}

int DeviceParamProcessor::SetRgbAgc(int sensor, bool on) {
    const int32_t v = on ? -1 : 0;
    const int32_t values[3] = {v, v, v};
    return GainsExchange(14, sensor, values, "set rgb agc failed", kError, nullptr);
}

int DeviceParamProcessor::GetRgbAgc(int sensor, bool* on) {
    if (on == nullptr) return 4;
    const int32_t query[3] = {-1, 0, 0};
    int32_t out[3];
    const int r = GainsExchange(14 | kRead, sensor, query, "get rgb agc failed", kError, out);
    if (r == 0) *on = out[0] == -1;
    return r;
}

int DeviceParamProcessor::SetCamGain(int sensor, int gain) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    const int r = Exchange(Payload(8)
                               .u32(0, 11)
                               .u16(4, static_cast<uint32_t>(sensor))
                               .u16(6, static_cast<uint32_t>(gain))
                               .bytes(),
                           reply, replyTimeout(), "set cam gain failed", kDebug);
    if (r != 0) return r;
    if (reply.size() != 8) return 1;
    if (readI16(reply.data() + 4) < 0) return 4;
    return 0;
}

int DeviceParamProcessor::GetCamGain(int sensor, int* gain) {
    if (gain == nullptr) return 4;
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    const int r = Exchange(Payload(8).u32(0, 11 | kRead).u16(4, static_cast<uint32_t>(sensor)).u16(6, 0).bytes(),
                           reply, replyTimeout(), "set cam gain failed", kDebug);
    if (r != 0) return r;
    if (reply.size() != 8) return 1;
    if (readI16(reply.data() + 4) < 0) return 4;
    *gain = readI16(reply.data() + 6);
    return 0;
}

// ---- trigger parameters --------------------------------------------------------------

int DeviceParamProcessor::SetCaptureStructTriggerMode(QX_TRIGGER_PARAM p) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    const int r = Exchange(Payload(8).u32(0, 23).u16(4, static_cast<uint16_t>(p.triggerMode)).u8(6, p.param).bytes(),
                           reply, replyTimeout(), "set capture struct trigger mode failed", kDebug);
    if (r != 0) return r;
    return reply.size() == 8 ? 0 : 1;
}

int DeviceParamProcessor::GetCaptureStructTriggerMode(QX_TRIGGER_PARAM* p) {
    if (p == nullptr) return 4;
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    const int r = Exchange(Payload(8).u32(0, 23 | kRead).u16(4, 0).bytes(), reply, replyTimeout(),
                           "get capture struct trigger mode", kDebug);
    if (r != 0) return r;
    if (reply.size() != 8 || !echoes(reply, 23)) return 1;
    QX_TRIGGER_PARAM out{};
    out.triggerMode = readI16(reply.data() + 4);
    out.param = reply[6];
    out.reserved = 0;
    *p = out;
    return 0;
}

int DeviceParamProcessor::SetCaptureStructTriggerModeEX(QX_TRIGGER_PARAM_EX p) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    Payload payload(136);
    payload.u32(0, 37).i32(4, p.triggerMode);
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(&p);
    if (p.triggerMode == 31) {
        payload.u32(8, readU32(rec + 2)).u32(12, readU32(rec + 6));
    } else {
        payload.i32(8, static_cast<int8_t>(rec[2])).i32(12, static_cast<int8_t>(rec[3]));
        for (int i = 0; i < 4; ++i) payload.u32(16 + 4 * i, readU32(rec + 4 + 4 * i));
    }
    std::vector<uint8_t> reply;
    const int r = Exchange(payload.bytes(), reply, replyTimeout(), "set capture struct trigger mode2 failed", kDebug);
    if (r != 0) return r;
    return reply.size() == 136 ? 0 : 1;
}

int DeviceParamProcessor::GetCaptureStructTriggerModeEX(QX_TRIGGER_PARAM_EX* p) {
    if (p == nullptr) return 4;
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    const int r = Exchange(Payload(136).u32(0, 37 | kRead).i32(4, 0).bytes(), reply, replyTimeout(),
                           "get capture struct trigger mode", kDebug);
    if (r != 0) return r;
    if (reply.size() != 136 || !echoes(reply, 37)) return 1;
    QX_TRIGGER_PARAM_EX out;
    std::memset(&out, 0, sizeof(out));
    auto* rec = reinterpret_cast<uint8_t*>(&out);
    const uint8_t* b = reply.data();
    out.triggerMode = static_cast<int16_t>(readU32(b + 4) & 0xFFFF);
    if (out.triggerMode == 31) {
        writeU32(rec + 2, readU32(b + 8));
        writeU32(rec + 6, readU32(b + 12));
    } else {
        rec[2] = b[8];
        rec[3] = b[12];
        for (int i = 0; i < 4; ++i) writeU32(rec + 4 + 4 * i, readU32(b + 16 + 4 * i));
    }
    *p = out;
    return 0;
}

// ---- wider set commands -----------------------------------------------------------------

int DeviceParamProcessor::SetTriggerDelay(int delay) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    return Exchange(Payload(12).u32(0, 27).i32(4, delay).bytes(), reply, replyTimeout(), "set trigger delay failed",
                    kError);
}

int DeviceParamProcessor::SetRgbAecRoi(int sensor, unsigned x, unsigned y, unsigned w, unsigned h) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    return Exchange(Payload(24).u32(0, 29).i32(4, sensor).u32(8, x).u32(12, y).u32(16, w).u32(20, h).bytes(), reply,
                    replyTimeout(), "set rgb aec ro failed", kError);
}

int DeviceParamProcessor::GetRgbAecRoi(int sensor, unsigned* x, unsigned* y, unsigned* w, unsigned* h) {
    if (x == nullptr || y == nullptr || w == nullptr || h == nullptr) return 4;
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    const int r = Exchange(Payload(24).u32(0, 29 | kRead).i32(4, sensor).bytes(), reply, replyTimeout(),
                           "get rgb aec roi failed", kError);
    if (r != 0) return r;
    if (!echoes(reply, 29) || reply.size() < 24) return 1;
    *x = readU32(reply.data() + 8);
    *y = readU32(reply.data() + 12);
    *w = readU32(reply.data() + 16);
    *h = readU32(reply.data() + 20);
    return 0;
}

// ---- presence, firmware version, descriptor, device clock -------------------------

int DeviceParamProcessor::Ping(int timeout) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    const int wait = timeout == -1 ? replyTimeout() : timeout;
    const int r = Exchange(Payload(4).u32(0, 0).bytes(), reply, wait, "ping no response", kError);
    if (r != 0) return r;
    // The after-presence packet always carries packet id 0.
    uint8_t after[24];
    encodePacketPrefix(after, 0, kPacketTypeParam, 8);
    writeU32(after + 16, 0xF2);
    writeU32(after + 20, 0);
    DeviceReceiveController* c = controller();
    c->LockStream();
    c->SendData(reinterpret_cast<const char*>(after), sizeof(after));
    c->UnlockStream();
    return 0;
}

int DeviceParamProcessor::GetFirmwareVersion(int* first, int* second) {
    if (first == nullptr || second == nullptr) return 4;
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    std::vector<uint8_t> reply;
    const int r = Exchange(Payload(16).u32(0, 0).u32(4, 0).u32(8, 0).u32(12, 1).bytes(), reply, replyTimeout(),
                           "get firmware version no response", kError, 12);
    if (r != 0) return r;
    if (reply.size() < 4 || readU32(reply.data()) != 0) return 5;
    if (reply.size() < 12) return 1;
    *first = readI32(reply.data() + 4);
    *second = readI32(reply.data() + 8);
    return 0;
}

int DeviceParamProcessor::GetDeviceDescriptor(std::vector<unsigned char>& out) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    out.clear();
    std::vector<uint8_t> reply;
    const int r = Exchange(Payload(8).u32(0, 12 | kRead).u32(4, 0).bytes(), reply, replyTimeout(),
                           "get device descriptor failed", kError);
    if (r != 0) return r;
    if (reply.size() < 4) return 1;
    if ((readU32(reply.data()) & ~kRead) != 12) return 5;
    if (reply.size() < 8) return 1;
    const size_t n = reply.size() - 8;
    if (n == 0) return 0;
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + reply[8 + i]);
    if (sum != reply[6]) return 5;
    out.assign(reply.begin() + 8, reply.end());
    out.push_back(0);
    return 0;
}

int DeviceParamProcessor::SetSysTime() {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    return SendOnly(Payload(16).u32(0, 33).u32(4, 0).i64(8, getWallMicros()).bytes());
}

}  // namespace orvantis
