// The parameter command catalogue: one row per operation (command word,
// request layout, how the reply is awaited and checked, where its values
// are, failure text and log level), the code that runs a row, and the
// operations as calls into it.
//
// Payload offsets count from the byte after the 16-byte prefix; offset 0 is
// the u32 command word. Bytes no field names are sent as 0.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "dpb/device_param_processor.h"
#include "dpb/device_receive_controller.h"
#include "dpb/dpb_commands.h"
#include "log/QxSpdLog.h"

namespace orvantis {

using namespace dpb::cmd;

namespace {

// Little-endian width of a payload field.
enum class Width : uint8_t { None, U8, U16, I16, U32, I32, I64 };

// A field of a request or reply payload; a request field may carry a
// constant that the command always sends there instead of a caller's value.
struct Field {
    uint8_t at = 0;
    Width width = Width::None;
    bool constant = false;
    int32_t value = 0;

    constexpr Field is(int32_t v) const { return Field{at, width, true, v}; }
};
using Fields = std::array<Field, 7>;

constexpr Field U8(uint8_t at) { return Field{at, Width::U8}; }
constexpr Field U16(uint8_t at) { return Field{at, Width::U16}; }
constexpr Field I16(uint8_t at) { return Field{at, Width::I16}; }
constexpr Field U32(uint8_t at) { return Field{at, Width::U32}; }
constexpr Field I32(uint8_t at) { return Field{at, Width::I32}; }
constexpr Field I64(uint8_t at) { return Field{at, Width::I64}; }

// How a command waits for its reply.
enum class Wait : uint8_t {
    Reply,             // the exchange: request, reply, checks
    Never,             // fire-and-forget
    NeverDropReply,    // fire-and-forget after emptying the last reply
    FromLaserFirmware  // waits only when the firmware answers the laser-power command
};

// What the reply must show before its values are taken. Every check but
// None also wants the reply long enough for the row's reply fields.
enum class Check : uint8_t {
    None,      // any reply without failure (of the row's reply length, if one is given)
    Echo,      // echoes the command word, read flag masked off; else kBadReply
    Answer,    // starts with exactly the command word; else kWrongAnswer
    Status16,  // the i16 status at 4 is not negative; else kRejected
    Status32,  // the i32 status at 4 is not negative; else kRejected
    Query,     // repeats the request's word and selector byte; else kRejected
};

// How an on/off switch is sent and read back.
enum class Switch : uint8_t {
    Flag,       // sends 1; any value but 0 reads as on
    One,        // sends 1; only 1 reads as on
    Automatic,  // sends kAutomatic; only kAutomatic reads as on
};

// The value that switches exposure or gain control to automatic.
constexpr int32_t kAutomatic = -1;
// The query marker of the undistortion read.
constexpr int32_t kUndistortQuery = 0xFF;
// The firmware-version query is the presence word with this flag at 12.
constexpr int32_t kVersionQuery = 1;
// Bytes the firmware-version query writes before the rest.
constexpr uint8_t kVersionQueryFirstPiece = 12;

// Request layouts.
constexpr Fields kNone{};
constexpr Fields kValue16{U16(4)};                                // u16 value or query at 4
constexpr Fields kWord4{U32(4)};                                  // u32 at 4
constexpr Fields kValue32{I32(4)};                                // i32 at 4
constexpr Fields kSwitchAt5{U8(5)};                               // selector byte 0 at 4, switch at 5
constexpr Fields kUndistortAsk{U8(5).is(kUndistortQuery)};        // selector byte 0 at 4, query marker at 5
constexpr Fields kAskWithOne{U16(4).is(1)};                       // u16 query 1 at 4
constexpr Fields kSensorValue{I32(4), I32(8)};                    // i32 sensor, i32 value
constexpr Fields kSensorAskAuto{I32(4), I32(8).is(kAutomatic)};   // i32 sensor, the automatic value as query
constexpr Fields kSensorGains{I32(4), I32(8), I32(12), I32(16)};  // i32 sensor, three i32 gains
constexpr Fields kSensorGain16{U16(4), U16(6)};                   // u16 sensor, u16 gain
constexpr Fields kTriggerRecord{U16(4), U8(6)};                   // u16 mode, the byte after it
constexpr Fields kTriggerRecordEx{I32(4), I32(8), I32(12), I32(16), I32(20), I32(24), I32(28)};
constexpr Fields kRegion{I32(4), U32(8), U32(12), U32(16), U32(20)};  // i32 sensor, u32 x, y, w, h
constexpr Fields kHostClock{I64(8)};                                  // i64 microseconds at 8
constexpr Fields kVersionAsk{U32(12).is(kVersionQuery)};

// Reply fields.
constexpr Fields kI16At4{I16(4)};
constexpr Fields kU16At4{U16(4)};
constexpr Fields kI32At4{I32(4)};
constexpr Fields kU8At5{U8(5)};
constexpr Fields kI32At8{I32(8)};
constexpr Fields kI16At6{I16(6)};
constexpr Fields kGainsAt8{I32(8), I32(12), I32(16)};
constexpr Fields kTriggerRecordOut{I16(4), U8(6)};
constexpr Fields kTriggerRecordExOut{I16(4), I32(8), I32(12), I32(16), I32(20), I32(24), I32(28)};
constexpr Fields kRegionOut{U32(8), U32(12), U32(16), U32(20)};
constexpr Fields kVersionOut{I32(4), I32(8)};

}  // namespace

// clang-format off
enum class DeviceParamProcessor::Command : uint8_t {
    SetLaserPow, ChangeDeviceMode, SetDepthResolution, SetUndistortIRStatus, SetCaptureTriggerMode, TriggerOnce,
    SetRgbResolution, SetFramePerTrigger, SetLaserAutoCtrl, SetKeepAliveOnoff, SetKeepAliveTimeout, SetCmosSync,
    SetStreamAsync, SetTriggerPol, SetImuDataOnoff, SetImuFps, SetSyncType,
    GetLaserPow, GetDeviceDepthResolution, GetRgbResolution, GetFramePerTrigger, GetLaserAutoCtrl, GetKeepAliveOnoff,
    GetKeepAliveTimeout, GetCmosSync, GetImuDataOnoff, GetImuFps, GetSyncType, GetSyncReady, GetCaptureTime,
    GetUndistortIRStatus,
    SetRgbAutoExpo, GetRgbAutoExpo, SetRgbExpo, GetRgbExpo, SetRgbAWB, GetRgbAWB,
    SetRgbGain, GetRgbGain, SetRgbAgc, GetRgbAgc,
    SetCamGain, GetCamGain,
    SetCaptureStructTriggerMode, GetCaptureStructTriggerMode, SetCaptureStructTriggerModeEX,
    GetCaptureStructTriggerModeEX,
    SetTriggerDelay, SetRgbAecRoi, GetRgbAecRoi,
    Ping, GetFirmwareVersion, GetDeviceDescriptor, SetSysTime,
    Count
};
// clang-format on

struct DeviceParamProcessor::Row {
    Command command;
    uint32_t word;   // command word as sent (reads mostly with the read flag)
    uint16_t size;   // request payload bytes, the word included
    Fields request;  // where the caller's values go, in order
    Wait wait;
    uint16_t replyLength;  // the reply payload length required; 0 any
    Check check;
    Fields reply;          // the values handed back, in order
    const char* failText;  // logged on a time-out or a failure reply
    int failLevel;
    Switch onOff = Switch::Flag;
    uint8_t firstPiece = 0;  // bytes written before the rest of the request; 0 one write
};

const DeviceParamProcessor::Row& DeviceParamProcessor::RowOf(Command command) {
    using C = Command;
    using enum Wait;
    constexpr int kDebug = kLogDebug;
    constexpr int kError = kLogError;
    // clang-format off
    static constexpr Row kRows[] = {
        // command, word, request size and layout, wait,
        //     reply length (0 any), check, reply fields, failure text, level[, switch[, first piece]]

        // ---- set and action commands with one 16-bit value
        {C::SetLaserPow, kLaserPower, 8, kValue16, FromLaserFirmware,
            0, Check::None, kNone, "set laser power", kDebug},
        {C::ChangeDeviceMode, kWorkMode, 8, kValue16, Reply,
            0, Check::None, kNone, "change device mode failed", kDebug},
        {C::SetDepthResolution, kDepthResolution, 8, kValue16, NeverDropReply,
            0, Check::None, kNone, nullptr, kDebug},
        {C::SetUndistortIRStatus, kUndistortIR, 8, kSwitchAt5, Reply,
            0, Check::None, kNone, "set undistort ir", kDebug, Switch::One},
        {C::SetCaptureTriggerMode, kTriggerMode, 8, kValue16, Reply,
            8, Check::None, kNone, "set capture trigger mode", kDebug},
        {C::TriggerOnce, kTriggerOnce, 8, kValue16, Reply,
            8, Check::None, kNone, "trigger once", kDebug},
        {C::SetRgbResolution, kColorResolution, 8, kValue16, NeverDropReply,
            0, Check::None, kNone, nullptr, kDebug},
        {C::SetFramePerTrigger, kFramesPerTrigger, 8, kValue16, Reply,
            8, Check::None, kNone, "set frame per trigger", kDebug},
        {C::SetLaserAutoCtrl, kLaserAutoCtrl, 8, kValue16, Never,
            0, Check::None, kNone, nullptr, kDebug},
        {C::SetKeepAliveOnoff, kKeepAliveSwitch, 8, kValue16, Reply,
            0, Check::None, kNone, "set keep alive onoff failed", kError},
        {C::SetKeepAliveTimeout, kKeepAliveTimeout, 8, kValue16, Reply,
            0, Check::None, kNone, "set keep alive timeout failed", kError},
        {C::SetCmosSync, kSensorSync, 8, kValue16, Reply,
            0, Check::None, kNone, "set cmos sync failed", kError},
        {C::SetStreamAsync, kStreamAsync, 8, kValue16, Reply,
            0, Check::None, kNone, "set stream async failed", kError},
        {C::SetTriggerPol, kTriggerPolarity, 8, kValue16, Reply,
            0, Check::None, kNone, "set trigger pol failed", kDebug},
        {C::SetImuDataOnoff, kImuSwitch, 8, kValue16, Reply,
            0, Check::None, kNone, "set imu data onoff failed", kError},
        {C::SetImuFps, kImuRate, 8, kValue16, Reply,
            0, Check::None, kNone, "set imu fps failed", kError},
        {C::SetSyncType, kSyncType, 8, kValue16, Reply,
            0, Check::None, kNone, "set sync type failed", kError},

        // ---- reads of one value
        {C::GetLaserPow, readWord(kLaserPower), 8, kValue16, Reply,
            0, Check::Echo, kI16At4, "get laser power failed", kDebug},
        {C::GetDeviceDepthResolution, readWord(kDepthResolution), 8, kValue16, Reply,
            0, Check::Echo, kI16At4, "get device depth resolution failed", kDebug},
        {C::GetRgbResolution, readWord(kColorResolution), 8, kValue16, Reply,
            0, Check::Echo, kI16At4, "get rgb resolution failed", kDebug},
        {C::GetFramePerTrigger, readWord(kFramesPerTrigger), 8, kValue16, Reply,
            8, Check::Echo, kU16At4, "get frame per trigger", kDebug},
        {C::GetLaserAutoCtrl, readWord(kLaserAutoCtrl), 8, kAskWithOne, Reply,
            0, Check::Echo, kU16At4, "get laser auto ctrl failed", kDebug},
        {C::GetKeepAliveOnoff, readWord(kKeepAliveSwitch), 8, kValue16, Reply,
            0, Check::Echo, kU16At4, "get keep alive onoff failed", kError},
        {C::GetKeepAliveTimeout, readWord(kKeepAliveTimeout), 8, kValue16, Reply,
            0, Check::Echo, kU16At4, "get keep alive timeout failed", kError},
        {C::GetCmosSync, readWord(kSensorSync), 8, kValue16, Reply,
            8, Check::Echo, kU16At4, "get cmos sync failed", kError},
        {C::GetImuDataOnoff, readWord(kImuSwitch), 8, kValue16, Reply,
            0, Check::Echo, kU16At4, "get imu data onoff failed", kDebug},
        {C::GetImuFps, readWord(kImuRate), 8, kValue16, Reply,
            0, Check::Echo, kU16At4, "get imu fps failed", kDebug},
        {C::GetSyncType, readWord(kSyncType), 8, kValue16, Reply,
            0, Check::Echo, kU16At4, "get sync type failed", kError},
        {C::GetSyncReady, readWord(kSyncReady), 8, kValue16, Reply,
            0, Check::Echo, kU16At4, "get sync ready failed", kError},
        {C::GetCaptureTime, readWord(kCaptureTime), 12, kWord4, Reply,
            0, Check::Echo, kI32At4, "get capture time failed", kError},
        {C::GetUndistortIRStatus, kUndistortIR, 8, kUndistortAsk, Reply,
            0, Check::Query, kU8At5, "get undistort ir status failed", kDebug, Switch::One},

        // ---- per-sensor values (0 left IR, 1 right IR, 2 colour)
        {C::SetRgbAutoExpo, kExposure, 12, kSensorValue, Reply,
            12, Check::Status32, kNone, "set rgb auto expo", kDebug, Switch::Automatic},
        {C::GetRgbAutoExpo, readWord(kExposure), 12, kSensorAskAuto, Reply,
            12, Check::Status32, kI32At8, "get rgb auto expo", kDebug, Switch::Automatic},
        {C::SetRgbExpo, kExposure, 12, kSensorValue, Reply,
            12, Check::Status32, kNone, "set rgb expo", kDebug},
        {C::GetRgbExpo, readWord(kExposure), 12, kSensorValue, Reply,
            12, Check::Status32, kI32At8, "get rgb expo", kDebug},
        {C::SetRgbAWB, kAutoWhiteBalance, 12, kSensorValue, Reply,
            12, Check::Status32, kNone, "set rgb awb", kDebug},
        {C::GetRgbAWB, readWord(kAutoWhiteBalance), 12, kSensorValue, Reply,
            12, Check::Status32, kI32At8, "get rgb awb", kDebug},

        // ---- colour gains and automatic gain control
        {C::SetRgbGain, kColorGains, 20, kSensorGains, Reply,
            20, Check::Status32, kNone, "set rgb gain failed", kDebug},
        {C::GetRgbGain, readWord(kColorGains), 20, kSensorGains, Reply,
            20, Check::Status32, kGainsAt8, "get rgb gain failed", kDebug},
        {C::SetRgbAgc, kColorGains, 20, kSensorGains, Reply,
            20, Check::Status32, kNone, "set rgb agc failed", kError, Switch::Automatic},
        {C::GetRgbAgc, readWord(kColorGains), 20, kSensorAskAuto, Reply,
            20, Check::Status32, kI32At8, "get rgb agc failed", kError, Switch::Automatic},

        // ---- sensor gain
        {C::SetCamGain, kSensorGain, 8, kSensorGain16, Reply,
            8, Check::Status16, kNone, "set cam gain failed", kDebug},
        {C::GetCamGain, readWord(kSensorGain), 8, kSensorGain16, Reply,
            8, Check::Status16, kI16At6, "set cam gain failed", kDebug},

        // ---- trigger parameters
        {C::SetCaptureStructTriggerMode, kTriggerParam, 8, kTriggerRecord, Reply,
            8, Check::None, kNone, "set capture struct trigger mode failed", kDebug},
        {C::GetCaptureStructTriggerMode, readWord(kTriggerParam), 8, kValue16, Reply,
            8, Check::Echo, kTriggerRecordOut, "get capture struct trigger mode", kDebug},
        {C::SetCaptureStructTriggerModeEX, kTriggerParamEx, 136, kTriggerRecordEx, Reply,
            136, Check::None, kNone, "set capture struct trigger mode2 failed", kDebug},
        {C::GetCaptureStructTriggerModeEX, readWord(kTriggerParamEx), 136, kValue32, Reply,
            136, Check::Echo, kTriggerRecordExOut, "get capture struct trigger mode", kDebug},

        // ---- wider set commands and the auto-exposure region
        {C::SetTriggerDelay, kTriggerDelay, 12, kValue32, Reply,
            0, Check::None, kNone, "set trigger delay failed", kError},
        {C::SetRgbAecRoi, kAecRegion, 24, kRegion, Reply,
            0, Check::None, kNone, "set rgb aec ro failed", kError},
        {C::GetRgbAecRoi, readWord(kAecRegion), 24, kValue32, Reply,
            0, Check::Echo, kRegionOut, "get rgb aec roi failed", kError},

        // ---- presence, firmware version, descriptor, device clock
        {C::Ping, kPresence, 4, kNone, Reply,
            0, Check::None, kNone, "ping no response", kError},
        {C::GetFirmwareVersion, kPresence, 16, kVersionAsk, Reply,
            0, Check::Answer, kVersionOut, "get firmware version no response", kError,
            Switch::Flag, kVersionQueryFirstPiece},
        {C::GetDeviceDescriptor, readWord(kDescriptor), 8, kWord4, Reply,
            0, Check::None, kNone, "get device descriptor failed", kError},
        {C::SetSysTime, kHostTime, 16, kHostClock, Never,
            0, Check::None, kNone, nullptr, kDebug},
    };
    // clang-format on
    static_assert(std::size(kRows) == static_cast<size_t>(Command::Count), "one row per command");
    static_assert(
        [] {
            for (size_t i = 0; i < std::size(kRows); ++i) {
                if (static_cast<size_t>(kRows[i].command) != i) return false;
            }
            return true;
        }(),
        "rows in command order");
    return kRows[static_cast<size_t>(command)];
}

// ---- running a row ----------------------------------------------------------------

namespace {

size_t widthOf(Width width) {
    switch (width) {
    case Width::None:
        return 0;
    case Width::U8:
        return 1;
    case Width::U16:
    case Width::I16:
        return 2;
    case Width::U32:
    case Width::I32:
        return 4;
    case Width::I64:
        return 8;
    }
    return 0;
}

bool holds(const std::vector<uint8_t>& reply, const Field& f) { return reply.size() >= f.at + widthOf(f.width); }

// Bytes a reply needs to hold every field.
size_t extentOf(const Fields& fields) {
    size_t end = 0;
    for (const Field& f : fields) end = std::max(end, f.at + widthOf(f.width));
    return end;
}

void put(std::vector<uint8_t>& payload, const Field& f, int64_t v) {
    uint8_t* p = payload.data() + f.at;
    switch (f.width) {
    case Width::None:
        break;
    case Width::U8:
        *p = static_cast<uint8_t>(v);
        break;
    case Width::U16:
    case Width::I16:
        writeU16(p, static_cast<uint16_t>(v));
        break;
    case Width::U32:
    case Width::I32:
        writeU32(p, static_cast<uint32_t>(v));
        break;
    case Width::I64:
        writeI64(p, v);
        break;
    }
}

int64_t take(const std::vector<uint8_t>& reply, const Field& f) {
    const uint8_t* p = reply.data() + f.at;
    switch (f.width) {
    case Width::None:
        return 0;
    case Width::U8:
        return *p;
    case Width::U16:
        return readU16(p);
    case Width::I16:
        return readI16(p);
    case Width::U32:
        return readU32(p);
    case Width::I32:
        return readI32(p);
    case Width::I64:
        return readI64(p);
    }
    return 0;
}

int32_t onValueOf(Switch s) { return s == Switch::Automatic ? kAutomatic : 1; }

bool isOn(Switch s, int64_t v) {
    switch (s) {
    case Switch::Flag:
        return v != 0;
    case Switch::One:
        return v == 1;
    case Switch::Automatic:
        return v == kAutomatic;
    }
    return false;
}

bool echoes(const std::vector<uint8_t>& reply, uint32_t word) {
    return reply.size() >= sizeof(uint32_t) && commandOf(readU32(reply.data())) == commandOf(word);
}

// The reply status of the Status checks.
constexpr Field kStatus16 = I16(4);
constexpr Field kStatus32 = I32(4);
// A Query reply repeats the request up to here: the word and the selector
// byte at 4.
constexpr size_t kQuerySelectorEnd = 5;

}  // namespace

std::vector<uint8_t> DeviceParamProcessor::BuildRequest(const Row& row, Args args) {
    std::vector<uint8_t> request(row.size, 0);
    writeU32(request.data(), row.word);
    auto arg = args.begin();
    for (const Field& f : row.request) {
        if (f.width == Width::None) break;
        if (f.constant) {
            put(request, f, f.value);
        } else if (arg != args.end()) {
            put(request, f, arg->isSwitch ? (arg->value != 0 ? onValueOf(row.onOff) : 0) : arg->value);
            ++arg;
        }
    }
    assert(arg == args.end() && "more values than the row has request fields");
    return request;
}

bool DeviceParamProcessor::Awaits(const Row& row) const {
    return row.wait == Wait::Reply || (row.wait == Wait::FromLaserFirmware && FirmwareAtLeast303());
}

int DeviceParamProcessor::Transmit(const Row& row, const std::vector<uint8_t>& payload, std::vector<uint8_t>& reply,
                                   int timeoutMs) {
    if (row.wait == Wait::NeverDropReply) {
        std::lock_guard<std::mutex> replyLock(m_replyMutex);
        m_reply.clear();
    }
    if (!Awaits(row)) return SendOnly(payload);
    const int wait = timeoutMs == kDefaultTimeout ? replyTimeout() : timeoutMs;
    return Exchange(payload, reply, wait, row.failText, row.failLevel, row.firstPiece);
}

int DeviceParamProcessor::Run(Command command, Args args, Values* values, int timeoutMs) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    const Row& row = RowOf(command);

    const std::vector<uint8_t> request = BuildRequest(row, args);
    std::vector<uint8_t> reply;
    const int r = Transmit(row, request, reply, timeoutMs);
    if (r != kOk || !Awaits(row)) return r;

    if (row.replyLength != 0 && reply.size() != row.replyLength) return kBadReply;
    const bool holdsFields = reply.size() >= extentOf(row.reply);
    switch (row.check) {
    case Check::None:
        break;
    case Check::Echo:
        if (!echoes(reply, row.word) || !holdsFields) return kBadReply;
        break;
    case Check::Answer:
        if (reply.size() < sizeof(uint32_t) || readU32(reply.data()) != row.word) return kWrongAnswer;
        if (!holdsFields) return kBadReply;
        break;
    case Check::Status16:
    case Check::Status32: {
        const Field status = row.check == Check::Status16 ? kStatus16 : kStatus32;
        if (!holdsFields || !holds(reply, status)) return kBadReply;
        if (take(reply, status) < 0) return kRejected;
        break;
    }
    case Check::Query:
        if (!holdsFields || reply.size() < kQuerySelectorEnd ||
            std::memcmp(reply.data(), request.data(), kQuerySelectorEnd) != 0) {
            return kRejected;
        }
        break;
    }
    if (values != nullptr) {
        for (size_t i = 0; i < row.reply.size() && row.reply[i].width != Width::None; ++i) {
            (*values)[i] = take(reply, row.reply[i]);
        }
    }
    return kOk;
}

int DeviceParamProcessor::Send(Command command, Args args) { return Run(command, args); }

template <typename... Out>
int DeviceParamProcessor::Read(Command command, Args args, Out*... outputs) {
    if ((!outputs || ...)) return kRejected;
    Values values{};
    const int r = Run(command, args, &values);
    if (r != kOk) return r;
    const Switch onOff = RowOf(command).onOff;
    size_t i = 0;
    auto store = [&](auto* out) {
        using T = std::remove_pointer_t<decltype(out)>;
        if constexpr (std::is_same_v<T, bool>) {
            *out = isOn(onOff, values[i++]);
        } else {
            *out = static_cast<T>(values[i++]);
        }
    };
    (store(outputs), ...);
    return kOk;
}

// ---- the operations ---------------------------------------------------------------

int DeviceParamProcessor::SetLaserPow(unsigned char power) { return Send(Command::SetLaserPow, {power}); }
int DeviceParamProcessor::ChangeDeviceMode(DeviceWorkModes mode) { return Send(Command::ChangeDeviceMode, {mode}); }
int DeviceParamProcessor::SetDepthResolution(ResolutionModes mode) { return Send(Command::SetDepthResolution, {mode}); }
int DeviceParamProcessor::SetUndistortIRStatus(bool on) { return Send(Command::SetUndistortIRStatus, {on}); }
int DeviceParamProcessor::SetCaptureTriggerMode(bool on) { return Send(Command::SetCaptureTriggerMode, {on}); }
int DeviceParamProcessor::TriggerOnce() { return Send(Command::TriggerOnce); }
int DeviceParamProcessor::SetRgbResolution(ResolutionModes mode) { return Send(Command::SetRgbResolution, {mode}); }
int DeviceParamProcessor::SetFramePerTrigger(int count) { return Send(Command::SetFramePerTrigger, {count}); }
int DeviceParamProcessor::SetLaserAutoCtrl(bool on) { return Send(Command::SetLaserAutoCtrl, {on}); }
int DeviceParamProcessor::SetKeepAliveOnoff(bool on) { return Send(Command::SetKeepAliveOnoff, {on}); }
int DeviceParamProcessor::SetKeepAliveTimeout(int timeout) { return Send(Command::SetKeepAliveTimeout, {timeout}); }
int DeviceParamProcessor::SetCmosSync(bool on) { return Send(Command::SetCmosSync, {on}); }
int DeviceParamProcessor::SetStreamAsync(int mode) { return Send(Command::SetStreamAsync, {mode}); }
int DeviceParamProcessor::SetTriggerPol(int polarity) { return Send(Command::SetTriggerPol, {polarity}); }
int DeviceParamProcessor::SetImuDataOnoff(bool on) { return Send(Command::SetImuDataOnoff, {on}); }
int DeviceParamProcessor::SetImuFps(int rate) { return Send(Command::SetImuFps, {rate}); }

// Synchronisation type that runs on the host's clock: setting it also sends
// the host time.
constexpr int kSyncTypeHostClock = 1;

int DeviceParamProcessor::SetSyncType(int type) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    const int r = Send(Command::SetSyncType, {type});
    return r == kOk && type == kSyncTypeHostClock ? SetSysTime() : r;
}

int DeviceParamProcessor::GetLaserPow(int* power) { return Read(Command::GetLaserPow, {}, power); }
int DeviceParamProcessor::GetDeviceDepthResolution(ResolutionModes* mode) {
    return Read(Command::GetDeviceDepthResolution, {}, mode);
}
int DeviceParamProcessor::GetRgbResolution(ResolutionModes* mode) { return Read(Command::GetRgbResolution, {}, mode); }
int DeviceParamProcessor::GetFramePerTrigger(int* count) { return Read(Command::GetFramePerTrigger, {}, count); }
int DeviceParamProcessor::GetLaserAutoCtrl(bool* on) { return Read(Command::GetLaserAutoCtrl, {}, on); }
int DeviceParamProcessor::GetKeepAliveOnoff(bool* on) { return Read(Command::GetKeepAliveOnoff, {}, on); }
int DeviceParamProcessor::GetKeepAliveTimeout(int* timeout) { return Read(Command::GetKeepAliveTimeout, {}, timeout); }
int DeviceParamProcessor::GetCmosSync(bool& on) { return Read(Command::GetCmosSync, {}, &on); }
int DeviceParamProcessor::GetImuDataOnoff(bool* on) { return Read(Command::GetImuDataOnoff, {}, on); }
int DeviceParamProcessor::GetImuFps(int* rate) { return Read(Command::GetImuFps, {}, rate); }
int DeviceParamProcessor::GetSyncType(int* type) { return Read(Command::GetSyncType, {}, type); }
int DeviceParamProcessor::GetSyncReady(bool* ready) { return Read(Command::GetSyncReady, {}, ready); }
int DeviceParamProcessor::GetCaptureTime(int* time) { return Read(Command::GetCaptureTime, {}, time); }
int DeviceParamProcessor::GetUndistortIRStatus(bool& on) { return Read(Command::GetUndistortIRStatus, {}, &on); }

int DeviceParamProcessor::SetRgbAutoExpo(int sensor, bool on) { return Send(Command::SetRgbAutoExpo, {sensor, on}); }
int DeviceParamProcessor::GetRgbAutoExpo(int sensor, bool* on) { return Read(Command::GetRgbAutoExpo, {sensor}, on); }
int DeviceParamProcessor::SetRgbExpo(int sensor, int exposure) { return Send(Command::SetRgbExpo, {sensor, exposure}); }
int DeviceParamProcessor::GetRgbExpo(int sensor, int* exposure) {
    return Read(Command::GetRgbExpo, {sensor}, exposure);
}
int DeviceParamProcessor::SetRgbAWB(int sensor, bool on) { return Send(Command::SetRgbAWB, {sensor, on}); }
int DeviceParamProcessor::GetRgbAWB(int sensor, bool* on) { return Read(Command::GetRgbAWB, {sensor}, on); }

int DeviceParamProcessor::SetRgbGain(int sensor, const int* gains) {
    if (gains == nullptr) return kRejected;
    return Send(Command::SetRgbGain, {sensor, gains[0], gains[1], gains[2]});
}

int DeviceParamProcessor::GetRgbGain(int sensor, int* gains) {
    if (gains == nullptr) return kRejected;
    return Read(Command::GetRgbGain, {sensor}, gains, gains + 1, gains + 2);
}

int DeviceParamProcessor::SetRgbAgc(int sensor, bool on) { return Send(Command::SetRgbAgc, {sensor, on, on, on}); }
int DeviceParamProcessor::GetRgbAgc(int sensor, bool* on) { return Read(Command::GetRgbAgc, {sensor}, on); }
int DeviceParamProcessor::SetCamGain(int sensor, int gain) { return Send(Command::SetCamGain, {sensor, gain}); }
int DeviceParamProcessor::GetCamGain(int sensor, int* gain) { return Read(Command::GetCamGain, {sensor}, gain); }

int DeviceParamProcessor::SetCaptureStructTriggerMode(QX_TRIGGER_PARAM p) {
    return Send(Command::SetCaptureStructTriggerMode, {p.triggerMode, p.param});
}

int DeviceParamProcessor::GetCaptureStructTriggerMode(QX_TRIGGER_PARAM* p) {
    if (p == nullptr) return kRejected;
    QX_TRIGGER_PARAM out{};
    const int r = Read(Command::GetCaptureStructTriggerMode, {}, &out.triggerMode, &out.param);
    if (r == kOk) *p = out;
    return r;
}

// The extended trigger record: for this mode two u32 at record bytes 2 and
// 6; for every other mode an i8 at byte 2, an i8 at byte 3 and four i32 from
// byte 4 (little-endian, not aligned).
constexpr int16_t kTriggerModeTwoWords = 31;

int DeviceParamProcessor::SetCaptureStructTriggerModeEX(QX_TRIGGER_PARAM_EX p) {
    const uint8_t* d = p.data;  // record byte 2 onwards
    if (p.triggerMode == kTriggerModeTwoWords) {
        return Send(Command::SetCaptureStructTriggerModeEX, {p.triggerMode, readU32(d), readU32(d + 4)});
    }
    return Send(Command::SetCaptureStructTriggerModeEX,
                {p.triggerMode, static_cast<int8_t>(d[0]), static_cast<int8_t>(d[1]), readI32(d + 2), readI32(d + 6),
                 readI32(d + 10), readI32(d + 14)});
}

int DeviceParamProcessor::GetCaptureStructTriggerModeEX(QX_TRIGGER_PARAM_EX* p) {
    if (p == nullptr) return kRejected;
    QX_TRIGGER_PARAM_EX out;
    std::memset(&out, 0, sizeof(out));
    int32_t first = 0, second = 0, wide[4] = {};
    const int r = Read(Command::GetCaptureStructTriggerModeEX, {}, &out.triggerMode, &first, &second, &wide[0],
                       &wide[1], &wide[2], &wide[3]);
    if (r != kOk) return r;
    uint8_t* d = out.data;  // record byte 2 onwards
    if (out.triggerMode == kTriggerModeTwoWords) {
        writeI32(d, first);
        writeI32(d + 4, second);
    } else {
        d[0] = static_cast<uint8_t>(first);
        d[1] = static_cast<uint8_t>(second);
        for (int i = 0; i < 4; ++i) writeI32(d + 2 + 4 * i, wide[i]);
    }
    *p = out;
    return kOk;
}

int DeviceParamProcessor::SetTriggerDelay(int delay) { return Send(Command::SetTriggerDelay, {delay}); }

int DeviceParamProcessor::SetRgbAecRoi(int sensor, unsigned x, unsigned y, unsigned w, unsigned h) {
    return Send(Command::SetRgbAecRoi, {sensor, x, y, w, h});
}

int DeviceParamProcessor::GetRgbAecRoi(int sensor, unsigned* x, unsigned* y, unsigned* w, unsigned* h) {
    return Read(Command::GetRgbAecRoi, {sensor}, x, y, w, h);
}

// ---- presence, firmware version, descriptor, device clock -------------------------

// The packet after a successful presence check always carries packet id 0.
constexpr uint8_t kAfterPresencePacketId = 0;
constexpr uint32_t kAfterPresencePayloadSize = 8;

int DeviceParamProcessor::Ping(int timeout) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    const int r = Run(Command::Ping, {}, nullptr, timeout);
    if (r != kOk) return r;
    uint8_t after[kPacketPrefixSize + kAfterPresencePayloadSize] = {};
    encodePacketPrefix(after, kAfterPresencePacketId, kPacketTypeParam, kAfterPresencePayloadSize);
    writeU32(after + kPacketPrefixSize, kAfterPresence);
    DeviceReceiveController* c = controller();
    c->LockStream();
    c->SendData(reinterpret_cast<const char*>(after), sizeof(after));
    c->UnlockStream();
    return kOk;
}

int DeviceParamProcessor::GetFirmwareVersion(int* first, int* second) {
    return Read(Command::GetFirmwareVersion, {}, first, second);
}

// Descriptor reply: the word at 0, the checksum (sum of the text bytes
// modulo 256) at 6, the text without a terminating zero from 8.
constexpr size_t kDescriptorChecksumAt = 6;
constexpr size_t kDescriptorTextAt = 8;

int DeviceParamProcessor::GetDeviceDescriptor(std::vector<unsigned char>& out) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    out.clear();
    const Row& row = RowOf(Command::GetDeviceDescriptor);
    std::vector<uint8_t> reply;
    const int r = Transmit(row, BuildRequest(row, {}), reply, kDefaultTimeout);
    if (r != kOk) return r;
    if (reply.size() < sizeof(uint32_t)) return kBadReply;
    if (!echoes(reply, row.word)) return kWrongAnswer;
    if (reply.size() < kDescriptorTextAt) return kBadReply;
    const auto text = reply.begin() + kDescriptorTextAt;
    if (text == reply.end()) return kOk;
    uint8_t sum = 0;
    for (auto it = text; it != reply.end(); ++it) sum = static_cast<uint8_t>(sum + *it);
    if (sum != reply[kDescriptorChecksumAt]) return kWrongAnswer;
    out.assign(text, reply.end());
    out.push_back(0);
    return kOk;
}

int DeviceParamProcessor::SetSysTime() { return Send(Command::SetSysTime, {getWallMicros()}); }

}  // namespace orvantis
