// The network camera kind: a GigE Vision camera that discovery found on one
// host adapter. Every device operation goes through the client's device
// object (OrvantisStream::Gev::GevDevice), which the camera shares with the
// network interface's discovery list: registers and memory over the GVCP
// control channel, the control privilege and the heartbeat that reports a
// lost device.
//
// Beyond the base camera it keeps:
//  - the component id of every data stream of the device (read once per open
//    while the number of streams stays the same, kept across closes);
//  - the byte-order flag of structure values, read at open;
//  - the streams of a running capture.
//
// Feature hooks run under the base camera's feature lock and hold it during
// their GVCP exchange; the heartbeat thread never takes it. Registers go
// through the device's readOne/writeOne, memory through ReadMemory and
// WriteMemory; failures are POCO exceptions, which the hooks turn into
// statuses (their message() is what the log lines show).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/QxCamera.h"

namespace OrvantisStream {
class IStream;
namespace Gev {
class GevDevice;
}
}  // namespace OrvantisStream

namespace orvantis {

class QxComponent;
class QxFeature;
class QxGevReceiver;

// Maker registers and memory of a network camera.
namespace gev_reg {
inline constexpr uint32_t kStreamComponentIds = 0x00100000;  // + 4 i: component id of data stream i
inline constexpr uint32_t kByteOrder = 0x01400000;           // non-zero: structures in the other byte order
inline constexpr uint32_t kTrigger = 0x0140000C;             // write 1: software trigger
inline constexpr uint32_t kDescriptorLength = 0x01400010;
inline constexpr uint32_t kDescriptorStored = 0x0140001C;  // write 1: a new descriptor is in memory
inline constexpr uint32_t kHostTime = 0x01400028;          // 8 bytes of memory
inline constexpr uint32_t kDeviceError = 0x01400030;
inline constexpr uint32_t kReboot = 0x01400034;            // write 1 at a close that asks for it
inline constexpr uint32_t kDescriptorMemory = 0x01500000;  // the descriptor text

// Standard registers served as features.
inline constexpr uint32_t kHeartbeatTimeout = 0x00000938;
inline constexpr uint32_t kGvcpConfiguration = 0x00000954;
inline constexpr uint32_t kHeartbeatDisable = 0x1;  // bit of kGvcpConfiguration

// A descriptor longer than this is no descriptor (real ones have 10-200 KB).
inline constexpr uint32_t kMaxDescriptorLength = 4u << 20;
}  // namespace gev_reg

class QxCameraGev : public QxCamera {
public:
    QxCameraGev(QxInterface* iface, std::shared_ptr<OrvantisStream::Gev::GevDevice> device);
    ~QxCameraGev() override;

    bool isValid() override;

    const std::shared_ptr<OrvantisStream::Gev::GevDevice>& device() const { return m_device; }
    std::vector<uint32_t> streamComponentIds() const { return m_streamComponentIds; }
    bool byteOrderFlag() const { return m_byteOrderFlag; }

    // The heartbeat's offline report; `context` is the camera.
    static void offlineCb(void* context);
    // Structure byte-order conversion, which the SDK does not do: always
    // raises.
    static void StructRevertVal(std::vector<uint8_t>& value, QxFeature* feature);

    struct WorkingStreamInfo {
        std::shared_ptr<OrvantisStream::IStream> stream;
        uint32_t componentId = 0;
        uint32_t payloadSize = 0;
    };

protected:
    void setInfoAfterConstruct(QX_DEVICE_BASE_INFO& info) override;
    int doOpen(std::string& desc) override;
    int doOverrideRemoteDev(const std::string& desc) override;
    int doPostParseDesc() override;
    int doClose(bool reboot) override;
    int doStart(int componentMask) override;
    int doStop() override;
    int doTrigger() override;
    int doReadFeature(QxComponent* component, QxFeature* feature) override;
    int doWriteFeature(QxComponent* component, QxFeature* feature, const void* value, int size) override;

private:
    // Open steps (QxCameraGev.cpp).
    int readDescriptor(std::string& desc);
    int readStreamComponentIds();
    // Capture step (QxCameraGev.cpp): opens the selected streams into the
    // working list.
    int openWorkingStreams(uint32_t componentMask);

    // Feature hooks (QxCameraGevFeatures.cpp).
    int readSpecial(QxFeature* feature, bool& served);
    int writeSpecial(QxFeature* feature, const void* value, int size, bool& served);
    int readStatistics(QxFeature* feature);
    int writeSyncType(QxFeature* feature, int32_t value);

    std::shared_ptr<OrvantisStream::Gev::GevDevice> m_device;
    std::vector<WorkingStreamInfo> m_workingStreams;  // capture only: filled by doStart, emptied by doStop
    std::vector<uint32_t> m_streamComponentIds;       // written by the open, kept across closes
    std::atomic<bool> m_byteOrderFlag{false};         // written by the open
    bool m_offlineRegistered = false;                 // written by the open
    // Reads m_workingStreams and the frame buffers while capturing; declared
    // last so that it goes first.
    std::unique_ptr<QxGevReceiver> m_receiver;
};

}  // namespace orvantis
