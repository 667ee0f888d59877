// Parameter commands (type-0 packets) of one USB/TCP camera: builds each
// request, sends it through the receive controller, recognises its reply
// among the incoming packets and decodes it. Every command is one row of the
// catalogue in device_param_catalogue.cpp; the operations below are calls
// into it.
//
// Results of the command operations: see Result; any other value is the
// result of a failed send or the error code of the device's failure reply.
//
// One exchange runs at a time per camera: a command holds the processor's
// exchange lock from its request to its decoded reply, so commands from the
// UI thread, the auto exposure and discovery never mix their replies.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <type_traits>
#include <vector>

#include "QXApi.h"
#include "dpb/dpb_types.h"
#include "dpb/packet_processor.h"

namespace orvantis {

class DeviceParamProcessor : public IPacketProcessor {
public:
    // Largest reply payload the processor accepts.
    static constexpr uint32_t kMaxReplyLength = 51199;
    // A time-out argument that selects the processor's reply time-out.
    static constexpr int kDefaultTimeout = -1;

    enum Result : int {
        kOk = 0,
        // No controller to send with; or the reply has the wrong length,
        // echoes another command or is malformed.
        kBadReply = 1,
        kNoReply = 2,  // no reply within the time-out
        // A negative reply status, a null output pointer (tested before
        // anything is sent), or an undistortion reply that does not echo
        // the query.
        kRejected = 4,
        // A firmware-version or descriptor reply that echoes another
        // command, or a descriptor checksum that does not match.
        kWrongAnswer = 5,
    };

    DeviceParamProcessor();
    ~DeviceParamProcessor() override;

    // Major, minor and patch of the device's firmware (enables the
    // firmware-dependent behaviour of the laser-power command); 0.
    int SetFirmwareVersionFlag(QX_VERSION_INFO version);

    bool AcceptPacket(const DataPacketHeader* header, const DataPacketImageHeader* imageHeader, char** destination,
                      int* destinationLength) override;
    void ProcessPacketOverride(const DataPacketHeader* header, const PacketData& data) override;

    // ---- set and action commands with one 16-bit value -----------------
    int SetLaserPow(unsigned char power);
    int ChangeDeviceMode(DeviceWorkModes mode);
    int SetDepthResolution(ResolutionModes mode);
    int SetUndistortIRStatus(bool on);
    int SetCaptureTriggerMode(bool on);
    int TriggerOnce();
    int SetRgbResolution(ResolutionModes mode);
    int SetFramePerTrigger(int count);
    int SetLaserAutoCtrl(bool on);
    int SetKeepAliveOnoff(bool on);
    int SetKeepAliveTimeout(int timeout);
    int SetCmosSync(bool on);
    int SetStreamAsync(int mode);
    int SetTriggerPol(int polarity);
    int SetImuDataOnoff(bool on);
    int SetImuFps(int rate);
    int SetSyncType(int type);

    // ---- reads of one 16-bit value ---------------------------------------
    int GetLaserPow(int* power);
    int GetDeviceDepthResolution(ResolutionModes* mode);
    int GetRgbResolution(ResolutionModes* mode);
    int GetFramePerTrigger(int* count);
    int GetLaserAutoCtrl(bool* on);
    int GetKeepAliveOnoff(bool* on);
    int GetKeepAliveTimeout(int* timeout);
    int GetCmosSync(bool& on);
    int GetImuDataOnoff(bool* on);
    int GetImuFps(int* rate);
    int GetSyncType(int* type);
    int GetSyncReady(bool* ready);
    int GetCaptureTime(int* time);
    int GetUndistortIRStatus(bool& on);

    // ---- per-sensor values (0 left IR, 1 right IR, 2 colour) -------------
    int SetRgbAutoExpo(int sensor, bool on);
    int GetRgbAutoExpo(int sensor, bool* on);
    int SetRgbExpo(int sensor, int exposure);
    int GetRgbExpo(int sensor, int* exposure);
    int SetRgbAWB(int sensor, bool on);
    int GetRgbAWB(int sensor, bool* on);
    int SetRgbGain(int sensor, const int* gains);
    int GetRgbGain(int sensor, int* gains);
    int SetRgbAgc(int sensor, bool on);
    int GetRgbAgc(int sensor, bool* on);
    int SetCamGain(int sensor, int gain);
    int GetCamGain(int sensor, int* gain);

    // ---- trigger parameters ----------------------------------------------
    int SetCaptureStructTriggerMode(QX_TRIGGER_PARAM p);
    int GetCaptureStructTriggerMode(QX_TRIGGER_PARAM* p);
    int SetCaptureStructTriggerModeEX(QX_TRIGGER_PARAM_EX p);
    int GetCaptureStructTriggerModeEX(QX_TRIGGER_PARAM_EX* p);

    // ---- wider set commands ----------------------------------------------
    int SetTriggerDelay(int delay);
    int SetRgbAecRoi(int sensor, unsigned x, unsigned y, unsigned w, unsigned h);
    int GetRgbAecRoi(int sensor, unsigned* x, unsigned* y, unsigned* w, unsigned* h);

    // ---- presence, firmware version, descriptor, device clock ------------
    // timeout kDefaultTimeout: the processor's reply time-out; otherwise 0
    // or less waits without limit.
    int Ping(int timeout);
    int GetFirmwareVersion(int* first, int* second);
    // On 0: the descriptor text plus a terminating zero (empty for an empty
    // descriptor).
    int GetDeviceDescriptor(std::vector<unsigned char>& out);
    int SetSysTime();

private:
    // SDK log levels of the processor's lines.
    static constexpr int kLogDebug = 2;
    static constexpr int kLogWarning = 4;
    static constexpr int kLogError = 5;

    // The catalogue (device_param_catalogue.cpp): one row per operation,
    // with everything its request, its wait and its reply checks need.
    enum class Command : uint8_t;
    struct Row;
    static const Row& RowOf(Command command);

    // One request value: a number, or an on/off switch that the command's
    // row turns into the value it sends for on.
    struct Arg {
        template <typename T>
        requires std::integral<T> || std::is_enum_v<T> Arg(T v)
            : value(static_cast<int64_t>(v)), isSwitch(std::is_same_v<T, bool>) {}
        int64_t value;
        bool isSwitch;
    };
    using Args = std::initializer_list<Arg>;
    // The values a reply hands back, in the order of the row's reply fields.
    static constexpr size_t kMaxValues = 7;
    using Values = std::array<int64_t, kMaxValues>;

    // One command: builds the row's request from `args` (in the order of its
    // request fields), sends it, waits as the row says and checks the reply;
    // on kOk `values` (when given) holds the reply's values.
    int Run(Command command, Args args, Values* values = nullptr, int timeoutMs = kDefaultTimeout);
    int Send(Command command, Args args = {});
    // Run, then the reply's values into the outputs in order; a null output
    // gives kRejected before anything is sent, and the outputs stay
    // untouched unless the result is kOk.
    template <typename... Out>
    int Read(Command command, Args args, Out*... outputs);
    static std::vector<uint8_t> BuildRequest(const Row& row, Args args);
    // The row's request as its wait says; on kOk after a wait `reply` holds
    // the reply payload.
    int Transmit(const Row& row, const std::vector<uint8_t>& payload, std::vector<uint8_t>& reply, int timeoutMs);
    bool Awaits(const Row& row) const;

    // One whole exchange: request, wait, reply checks common to all
    // commands. On 0, `reply` holds the delivered reply payload.
    int Exchange(const std::vector<uint8_t>& payload, std::vector<uint8_t>& reply, int timeoutMs, const char* failText,
                 int failLevel, size_t firstPiece = 0);
    // Sends a request without waiting for a reply; 0 or the send result.
    int SendOnly(const std::vector<uint8_t>& payload);
    int SendLocked(const std::vector<uint8_t>& payload, uint8_t packetId, size_t firstPiece);
    bool FirmwareAtLeast303() const;

    std::recursive_mutex m_exchangeMutex;  // one exchange at a time per camera

    std::vector<uint8_t> m_incoming;  // filled by the receive path
    std::mutex m_replyMutex;          // guards the delivered reply
    std::vector<uint8_t> m_reply;
    uint32_t m_replyLength = 0;
    bool m_replyMalformed = false;

    int m_fwMajor = 0;
    int m_fwMinor = 0;
    int m_fwPatch = 0;
};

}  // namespace orvantis
