// The hub of one USB/TCP camera's packet traffic: owns the packet parser over
// the camera's byte stream, keeps the ordered list of packet processors,
// runs the receive thread (packets, keep-alives, device-lost detection) and
// offers the stream lock and the send operation every requester uses.
//
// Requesters: take the stream lock, send the request, arm the processor
// (pending packet id, reply flag cleared) while still holding the lock, then
// release it and wait. Delivery of a packet holds the lock, so a reply can
// never be delivered before its request is armed. Without a receive thread,
// requesters read packets themselves with DoReceiveEvents.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "QXApi.h"
#include "dpb/data_packet_parser.h"
#include "dpb/packet_processor.h"
#include "dpb/transfer_stream.h"

namespace orvantis {

class MgmtProcessor;

class DeviceReceiveController {
public:
    static constexpr int kDefaultKeepAliveIntervalMs = 3000;
    static constexpr int kDefaultKeepAliveTimeoutMs = 16000;

    DeviceReceiveController();
    // Stops and joins the receive thread when it runs; neither closes the
    // stream nor destroys the processors.
    ~DeviceReceiveController();
    DeviceReceiveController(const DeviceReceiveController&) = delete;
    DeviceReceiveController& operator=(const DeviceReceiveController&) = delete;

    void set_underlay_stream(ITransferStream* stream);
    ITransferStream* underlay_stream() const { return m_stream; }
    // Not while the receive thread runs.
    void AddProcessor(IPacketProcessor* processor);
    void SetKeepAliveSender(MgmtProcessor* sender) { m_keepAliveSender = sender; }

    int SetEventCallback(QX_EVENT_CALLBACK callback, void* userData);
    int SetKeepAliveOnoff(bool on);
    // Time-out t + 1000 ms, interval t / 5 ms.
    int SetKeepAliveTimeout(int t);
    bool GetKeepAliveOnoff() const { return m_keepAliveOn.load(); }
    int GetKeepAliveInterval() const { return m_keepAliveInterval.load(); }
    int GetKeepAliveTimeout() const { return m_keepAliveTimeout.load(); }

    int StartReceive();
    // 0; 1 when the thread cannot be waited for (called on the receive
    // thread itself).
    int StopReceive();
    // True while the receive thread's loop runs.
    bool IsReceiving() const { return m_receiving.load(); }

    // Reads one packet on the caller's thread; throws std::runtime_error
    // "transfer data error" after a stream error.
    void DoReceiveEvents();

    void LockStream();
    void UnlockStream();
    // Writes all bytes: 0 sent, 1 failed.
    int SendData(const char* data, int len);

    // Firmware initialisation error reported by the device.
    void SetFirmwareInitError(int code);
    bool HasFirmwareInitError() const { return m_fwInitError.load(); }
    int FirmwareInitErrorCode() const { return m_fwInitErrorCode.load(); }

    // A sign of life from the device (a packet, or a keep-alive answer).
    void TouchLastPacketTime();

    DataPacketParser& parser() { return m_parser; }

private:
    friend void PacketReceivedCallback(const DataPacketHeader* header, const PacketData& data,
                                       DeviceReceiveController* controller);
    friend void HeadReceivedCallback(const DataPacketHeader* header, const DataPacketImageHeader* imageHeader,
                                     char** destination, int* destinationLength,
                                     DeviceReceiveController* controller);

    void ReceiveWorkLoop();
    void RaiseOffline(const char* why);

    std::mutex m_callbackMutex;
    QX_EVENT_CALLBACK m_eventCallback = nullptr;
    void* m_eventUserData = nullptr;
    std::atomic<bool> m_receiving{false};
    ITransferStream* m_stream = nullptr;
    DataPacketParser m_parser;
    std::vector<IPacketProcessor*> m_processors;
    IPacketProcessor* m_current = nullptr;
    MgmtProcessor* m_keepAliveSender = nullptr;

    std::thread m_thread;
    std::mutex m_runMutex;  // orders the thread's start against StopReceive
    bool m_stopRequested = false;
    std::atomic<bool> m_threadActive{false};  // from StartReceive until the thread's last step

    std::atomic<int64_t> m_lastKeepAliveUs{0};
    std::atomic<int64_t> m_lastPacketUs{0};
    std::atomic<bool> m_keepAliveOn{true};
    std::atomic<int32_t> m_keepAliveInterval{kDefaultKeepAliveIntervalMs};
    std::atomic<int32_t> m_keepAliveTimeout{kDefaultKeepAliveTimeoutMs};
    std::atomic<bool> m_fwInitError{false};
    std::atomic<int32_t> m_fwInitErrorCode{0};
    QX_EVENT_INFO m_eventInfo{};
    std::recursive_mutex m_streamMutex;
};

void PacketReceivedCallback(const DataPacketHeader* header, const PacketData& data,
                            DeviceReceiveController* controller);
void HeadReceivedCallback(const DataPacketHeader* header, const DataPacketImageHeader* imageHeader,
                          char** destination, int* destinationLength, DeviceReceiveController* controller);

}  // namespace orvantis
