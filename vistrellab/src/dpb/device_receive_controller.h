// The hub of one USB/TCP camera's packet traffic: owns the packet parser over
// the camera's byte stream, keeps the ordered list of packet processors,
// runs the receive thread (packets, keep-alives, device-lost detection) and
// offers the stream lock and the send operation every requester uses.
//
// Requesters: take the stream lock, send the request, arm the processor
// (pending packet id, reply flag cleared) while still holding the lock, then
// release it and wait. Delivery of a packet holds the lock, so a reply can
// never be delivered before its request is armed. Before a receive thread
// has run, requesters read packets themselves with DoReceiveEvents; once one
// has been started, only that thread reads the stream.
//
// The receive thread's end, whatever ended it: it closes the stream (under
// the stream lock) and clears the processors, then reads as not receiving,
// and only then, for a lost device, calls the event callback. The callback
// may stop and close the camera, and may drop the last reference to it: the
// thread touches nothing of the controller after the callback, and a
// controller destroyed on its own thread hands the thread over to be joined
// elsewhere (deferred_join.h). The event callback is the only one that may
// do so: the processors' callbacks (IMU samples) run in the middle of the
// loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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
    // Stops and joins the receive thread when it runs (on the receive thread
    // itself the join is handed over); neither closes the stream nor
    // destroys the processors.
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
    // "transfer data error" after a stream error, and at once, without
    // touching the stream, once a receive thread has been started (the
    // stream then belongs to that thread, also after it has ended).
    void DoReceiveEvents();

    // Makes the parser give up the packet it is reading (see
    // DataPacketParser::AbandonPacket); true when the stream was out of step.
    bool AbandonPacket() { return m_parser.AbandonPacket(); }

    void LockStream();
    void UnlockStream();
    // Writes all bytes: 0 sent, 1 failed.
    int SendData(const char* data, int len);
    // One host packet (sync word, header with the next packet id, payload)
    // under the stream lock, without waiting for anything: 0 sent, 1 failed.
    int SendPacket(uint8_t type, const uint8_t* payload, uint32_t length);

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
                                     char** destination, int* destinationLength, DeviceReceiveController* controller);
    friend bool PayloadWriteCallback(bool begin, DeviceReceiveController* controller);

    // What the thread needs once the loop has ended: the thread owns it, so
    // it outlives the controller.
    struct RunState {
        std::atomic<bool> loopEnded{false};
    };
    // The event callback to call for a lost device (none: stopped).
    struct LoopEnd {
        bool lost = false;
        QX_EVENT_CALLBACK callback = nullptr;
        void* user = nullptr;
    };

    LoopEnd ReceiveWorkLoop();
    void ReceiveStep();
    void EndLoop();
    static void RunThread(DeviceReceiveController* self, std::shared_ptr<RunState> run);

    std::mutex m_callbackMutex;
    QX_EVENT_CALLBACK m_eventCallback = nullptr;  // under m_callbackMutex
    void* m_eventUserData = nullptr;              // under m_callbackMutex
    std::atomic<bool> m_receiving{false};
    ITransferStream* m_stream = nullptr;
    DataPacketParser m_parser;
    std::vector<IPacketProcessor*> m_processors;
    IPacketProcessor* m_current = nullptr;  // the thread that reads packets only
    MgmtProcessor* m_keepAliveSender = nullptr;

    std::thread m_thread;
    std::shared_ptr<RunState> m_run;           // shared with m_thread; used where m_thread is
    std::mutex m_runMutex;                     // orders the thread's start against StopReceive
    bool m_stopRequested = false;              // under m_runMutex
    std::atomic<bool> m_threadStarted{false};  // a receive thread has been started: no requester reads

    std::atomic<int64_t> m_lastKeepAliveUs{0};
    std::atomic<int64_t> m_lastPacketUs{0};
    std::atomic<bool> m_keepAliveOn{true};
    std::atomic<int32_t> m_keepAliveInterval{kDefaultKeepAliveIntervalMs};
    std::atomic<int32_t> m_keepAliveTimeout{kDefaultKeepAliveTimeoutMs};
    std::atomic<bool> m_fwInitError{false};
    std::atomic<int32_t> m_fwInitErrorCode{0};
    std::recursive_mutex m_streamMutex;
};

void PacketReceivedCallback(const DataPacketHeader* header, const PacketData& data,
                            DeviceReceiveController* controller);
void HeadReceivedCallback(const DataPacketHeader* header, const DataPacketImageHeader* imageHeader, char** destination,
                          int* destinationLength, DeviceReceiveController* controller);
bool PayloadWriteCallback(bool begin, DeviceReceiveController* controller);

}  // namespace orvantis
