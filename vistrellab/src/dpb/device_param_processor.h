// Parameter commands (type-0 packets) of one USB/TCP camera: builds each
// request, sends it through the receive controller, recognises its reply
// among the incoming packets and decodes it.
//
// Results of the command operations: 0 success; 1 a send failed, or the
// reply has the wrong length, echoes another command or is malformed; 2 no
// reply within the time-out; 4 a negative reply status, a null output
// pointer (tested before anything is sent) or an undistortion reply that
// does not echo the query; 5 a firmware-version or descriptor reply that
// echoes another command, or a descriptor checksum that does not match; any
// other value is the error code of the device's failure reply.
//
// One exchange runs at a time per camera: a command holds the processor's
// exchange lock from its request to its decoded reply, so commands from the
// UI thread, the auto exposure and discovery never mix their replies.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "QXApi.h"
#include "dpb/dpb_types.h"
#include "dpb/packet_processor.h"

namespace orvantis {

class DeviceParamProcessor : public IPacketProcessor {
public:
    // Largest reply payload the processor accepts.
    static constexpr uint32_t kMaxReplyLength = 51199;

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
    // timeout -1: the processor's default; 0 or less: without limit.
    int Ping(int timeout);
    int GetFirmwareVersion(int* first, int* second);
    // On 0: the descriptor text plus a terminating zero (empty for an empty
    // descriptor).
    int GetDeviceDescriptor(std::vector<unsigned char>& out);
    int SetSysTime();

private:
    // One whole exchange: request, wait, reply checks common to all
    // commands. On 0, `reply` holds the delivered reply payload.
    int Exchange(const std::vector<uint8_t>& payload, std::vector<uint8_t>& reply, int timeoutMs,
                 const char* failText, int failLevel, size_t firstPiece = 0);
    // Sends a request without waiting for a reply; 0 or the send result.
    int SendOnly(const std::vector<uint8_t>& payload);
    int SendLocked(const std::vector<uint8_t>& payload, uint8_t packetId, size_t firstPiece);

    // Shapes shared by many rows.
    int SetValue16(uint32_t code, uint32_t value, size_t replyLength, const char* failText, int failLevel);
    int GetValue16(uint32_t code, uint16_t query, size_t replyLength, const char* failText, int failLevel,
                   int16_t* out);
    int SensorExchange(uint32_t code, int sensor, int32_t value, const char* failText, int failLevel,
                       int32_t* out);
    int GainsExchange(uint32_t code, int sensor, const int32_t* values, const char* failText, int failLevel,
                      int32_t* out);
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
