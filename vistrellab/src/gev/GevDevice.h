// One GigE Vision network device found by discovery: what its discovery
// acknowledge told, opening and closing it (control privilege, heartbeat
// time-out, pending acknowledge), listing and pointing its stream channels,
// starting and stopping acquisition, and the heartbeat that keeps it.
// Register and memory access is the control channel it derives from;
// failures are POCO exceptions.
#pragma once

#include <Poco/Net/DatagramSocket.h>
#include <Poco/Net/IPAddress.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gev/GevDiscoveryInfo.h"
#include "gev/GevHeartBeater.h"
#include "gev/GevInterfaces.h"
#include "gev/GvcpControlChannel.h"

namespace OrvantisStream::Gev {

class GevInterface;

// Registers of the device and its stream channels (channel i's register lies
// kChannelStride * i above channel 0's).
namespace DeviceReg {
inline constexpr uint32_t kStreamChannels = 0x00000904;
inline constexpr uint32_t kCapability = 0x00000934;
inline constexpr uint32_t kConfiguration = 0x00000954;
inline constexpr uint32_t kChannelPort = 0x00000D00;
inline constexpr uint32_t kChannelDestination = 0x00000D18;
inline constexpr uint32_t kChannelSourcePort = 0x00000D1C;
inline constexpr uint32_t kChannelStride = 0x40;
inline constexpr uint32_t kHostTime = 0x01400028;

inline constexpr uint32_t kCapabilityResend = 0x4;
inline constexpr uint32_t kCapabilityPendingAck = 0x20;
inline constexpr uint32_t kConfigurationPendingAck = 0x2;

inline constexpr uint32_t kPrivilegeExclusive = 1;
inline constexpr uint32_t kPrivilegeNone = 0;
inline constexpr uint32_t kAcquisitionStart = 1;
inline constexpr uint32_t kAcquisitionStop = 0;
}  // namespace DeviceReg

class GevDevice : public IDevice, public GvcpControlChannel, private HeartbeatTarget {
public:
    static constexpr uint32_t kMinHeartbeatTimeoutMs = 500;
    static constexpr uint32_t kMaxStreamChannels = 512;
    static constexpr uint32_t kFullAcceptance = 100;

    // Sends nothing; the control socket is bound at the first Open.
    GevDevice(GevInterface* owner, const DiscoveryInfo& info, const Poco::Net::IPAddress& host,
              std::shared_ptr<GevClock> clock = GevClock::system());
    ~GevDevice() override;

    void Open() override;
    void Close() override;
    void ListDataStreams(std::vector<std::shared_ptr<IStream>>& streams) override;
    void ReadMemory(uint64_t address, uint8_t* buffer, uint32_t& length) override {
        GvcpControlChannel::ReadMemory(address, buffer, length);
    }
    void WriteMemory(uint64_t address, const uint8_t* data, uint32_t& length) override {
        GvcpControlChannel::WriteMemory(address, data, length);
    }

    // Points stream channel `channel` at `socket`'s local port on the host
    // address; gives the device's address and the channel's source port.
    void OpenStream(int channel, Poco::Net::DatagramSocket& socket, Poco::Net::IPAddress& deviceAddress,
                    uint32_t& sourcePort);
    // Stops the channel; never fails.
    void CloseStream(int channel);

    void StartAcquisition();
    void StopAcquisition();

    // 0, or -1 when resend was asked for and the device cannot resend.
    int SetResendEnable(bool enable);
    bool GetResendEnable() const { return m_resendEnabled; }
    bool pendingAckEnabled() const { return m_pendingAckEnabled; }
    bool isOpen() const { return m_open; }

    void updateStatics();

    GevHeartBeater& heartbeat() { return *m_heartBeater; }
    GevInterface* owner() const { return m_owner; }
    const DiscoveryInfo& info() const { return m_info; }
    const Poco::Net::IPAddress& hostAddress() const { return m_host; }

    // Statistics totals over the streams, read and written by the camera.
    uint64_t packetsReceived = 0;
    uint64_t packetsLost = 0;
    uint64_t framesDelivered = 0;
    uint64_t framesDropped = 0;
    std::atomic<uint32_t> acceptablePercentage{kFullAcceptance};

    // One register; a read that delivers no value raises DataException.
    uint32_t readOne(uint32_t address);
    void writeOne(uint32_t address, uint32_t value);

private:
    // HeartbeatTarget
    uint32_t readControlPrivilege() override;
    void writeHostTime(const uint8_t* record, uint32_t length) override;

    GevInterface* m_owner;
    DiscoveryInfo m_info;
    Poco::Net::IPAddress m_host;
    bool m_open = false;
    bool m_streamsListed = false;
    bool m_controlReady = false;
    bool m_resendEnabled = false;
    bool m_pendingAckEnabled = false;
    std::shared_ptr<GevHeartBeater> m_heartBeater;
    std::vector<std::shared_ptr<IStream>> m_streams;
};

}  // namespace OrvantisStream::Gev
