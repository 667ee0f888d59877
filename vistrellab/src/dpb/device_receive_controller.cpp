/*
 * Moves one camera's packets from the parser to the processors and runs the thread that does so.
 * For each packet the parser first reports the header, which selects a processor and a destination
 * for the payload, and later the complete packet, which is processed under the stream lock. The
 * receive loop repeats this until a stop is requested or a step throws; then it closes the stream,
 * and the thread itself reports a lost device. m_current links the callbacks of one packet,
 * m_runMutex orders start against stop, and m_streamMutex keeps sending, delivery and closing
 * apart.
 */
#include "dpb/device_receive_controller.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "dpb/deferred_join.h"
#include "dpb/mgmt_processor.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Whole milliseconds, the rest cut off: 2999 us elapsed reads as 2.
int64_t msSince(int64_t sinceUs) { return (getMonotonicMicros() - sinceUs) / 1000; }

}  // namespace

void HeadReceivedCallback(const DataPacketHeader* header, const DataPacketImageHeader* imageHeader, char** destination,
                          int* destinationLength, DeviceReceiveController* controller) {
    // Cleared first, so that a packet nobody accepts is not handed to the processor of the packet
    // before it.
    controller->m_current = nullptr;
    // The first processor to accept wins, so the order of the AddProcessor calls is the priority.
    for (IPacketProcessor* p : controller->m_processors) {
        if (p->AcceptPacket(header, imageHeader, destination, destinationLength)) {
            controller->m_current = p;
            return;
        }
    }
    QxSpdLogPrint(2, "no processor for this packet");
    *destination = nullptr;
    *destinationLength = 0;
}

void PacketReceivedCallback(const DataPacketHeader* header, const PacketData& data,
                            DeviceReceiveController* controller) {
    // Runs after the whole payload is in. Without a current processor the packet is dropped here
    // and does not count as a sign of life.
    QxSpdLogPrint(2, "%s, %s(Line %d)\n", baseName(__FILE__), "PacketReceived", __LINE__);
    IPacketProcessor* current = controller->m_current;
    if (current == nullptr) return;
    current->OnPayloadRead();
    QxSpdLogPrint(2, "%s, %s(Line %d)\n", baseName(__FILE__), "PacketReceived", __LINE__);
    // Undoes the lock on every way out, also when ProcessPacketOverride throws; otherwise
    // requesters would block for good. m_current is cleared while the lock is still held.
    struct Release {
        DeviceReceiveController* c;
        ~Release() {
            c->m_current = nullptr;
            c->UnlockStream();
        }
    };
    controller->LockStream();
    // Built only after LockStream has succeeded, so a lock that failed is not unlocked.
    Release release{controller};
    // -1 lets any packet through. With 7 pending, a reply with id 7 is processed and a late one
    // with id 6 is skipped, unless its async field is 1.
    const int pending = current->pendingPacketId();
    if (pending == -1 || pending == header->packetId || header->async == 1) {
        current->ProcessPacketOverride(header, data);
        current->markReplyArrived();
    }
    // A skipped reply counts too: it still shows that the device is alive.
    controller->TouchLastPacketTime();
}

// The processor's answer matters only at the start of a write. With no processor the result is
// simply begin: true at the start, false at the end.
bool PayloadWriteCallback(bool begin, DeviceReceiveController* controller) {
    IPacketProcessor* current = controller->m_current;
    if (current == nullptr) return begin;
    if (begin) return current->BeginPayloadWrite();
    current->EndPayloadWrite();
    return true;
}

DeviceReceiveController::DeviceReceiveController() {
    m_parser.set_packet_received_callback(PacketReceivedCallback, this);
    m_parser.set_header_received_callback(HeadReceivedCallback, this);
    m_parser.set_payload_write_callback(PayloadWriteCallback, this);
    m_parser.set_timeout(DataPacketParser::kDefaultTimeoutMs);
}

DeviceReceiveController::~DeviceReceiveController() {
    // A thread cannot join itself, and destroying a std::thread that is still joinable terminates
    // the process, so m_thread must be moved out here.
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id()) {
        // Destroyed on the receive thread itself (its event callback let go
        // of the camera): the loop has ended, the thread touches nothing of
        // this object any more, and another thread joins it.
        joinOnAnotherThread(std::move(m_thread));
        return;
    }
    try {
        StopReceive();
    } catch (...) {
    }
}

void DeviceReceiveController::set_underlay_stream(ITransferStream* stream) {
    // Sending uses m_stream and reading uses the parser's pointer; both must name the same stream.
    m_stream = stream;
    m_parser.set_receive_stream(stream);
}

void DeviceReceiveController::AddProcessor(IPacketProcessor* processor) {
    if (processor == nullptr) return;
    processor->setController(this);
    m_processors.push_back(processor);
}

int DeviceReceiveController::SetEventCallback(QX_EVENT_CALLBACK callback, void* userData) {
    // The pair changes under one lock, so the ending loop cannot pick up a new callback with the
    // old user data.
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_eventCallback = callback;
    m_eventUserData = userData;
    return 0;
}

int DeviceReceiveController::SetKeepAliveOnoff(bool on) {
    m_keepAliveOn.store(on);
    return 0;
}

int DeviceReceiveController::SetKeepAliveTimeout(int t) {
    // For t = 5000 the loss limit becomes 6000 ms and a request goes out each 1000 ms, so several
    // requests fit in before the device is given up.
    m_keepAliveTimeout.store(t + 1000);
    m_keepAliveInterval.store(t / 5);
    return 0;
}

int DeviceReceiveController::StartReceive() {
    QxSpdLogPrint(3, "StartReceive\n");
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) return 1;
        // Started and not yet ended: nothing to do.
        if (m_run && !m_run->loopEnded.load()) return 0;
        // A loop that ended on its own: collect its thread first.
        m_thread.join();
    }
    {
        // Clears a stop left from an earlier run, which would otherwise end the new loop before
        // its first packet.
        std::lock_guard<std::mutex> lock(m_runMutex);
        m_stopRequested = false;
    }
    // Set before the thread exists, so that no requester can start reading the stream beside it.
    // It is never set back, not even when the thread cannot be created.
    m_threadStarted.store(true);
    auto run = std::make_shared<RunState>();
    try {
        m_thread = std::thread(&DeviceReceiveController::RunThread, this, run);
    } catch (const std::system_error& e) {
        QxSpdLogPrint(5, "cannot start the receive thread: %s", e.what());
        return 1;
    }
    m_run = std::move(run);
    return 0;
}

int DeviceReceiveController::StopReceive() {
    {
        // Under this lock there are two cases: the loop has not begun and will see
        // m_stopRequested, or it has already raised both flags and they are lowered here. Without
        // the lock a starting loop could raise them again after the stop, and the join would hang.
        std::lock_guard<std::mutex> lock(m_runMutex);
        m_stopRequested = true;
        m_receiving.store(false);
        m_parser.set_work_flag(false);
    }
    if (!m_thread.joinable()) return 0;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // From the event callback: the loop has ended already.
        QxSpdLogPrint(3, "StopReceive called on the receive thread");
        return 1;
    }
    try {
        m_thread.join();
    } catch (const std::system_error&) {
        return 1;
    }
    return 0;
}

void DeviceReceiveController::DoReceiveEvents() {
    if (m_threadStarted.load()) {
        // The stream belongs to the receive thread, which closes it on its
        // way out: a requester never reads it.
        QxSpdLogPrint(2, "no receive thread any more: packets are not read on a requester's thread");
        throw std::runtime_error("transfer data error");
    }
    m_parser.ReceiveOnePacket();
    const int error = m_parser.get_lasterror();
    if (error != 0) {
        QxSpdLogPrint(5, "parse error code :%d", error);
        throw std::runtime_error("transfer data error");
    }
}

void DeviceReceiveController::LockStream() {
    try {
        m_streamMutex.lock();
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "cannot lock mutex");
    }
}

void DeviceReceiveController::UnlockStream() { m_streamMutex.unlock(); }

// Send may take only a part: of 10 bytes it may take 6, and the next turn offers the remaining 4.
// A result of 0 or less ends the attempt as failed. Without a stream only an empty send succeeds.
int DeviceReceiveController::SendData(const char* data, int len) {
    if (m_stream == nullptr) return len > 0 ? 1 : 0;
    while (len > 0) {
        const int n = m_stream->Send(data, len);
        if (n <= 0) return 1;
        // Limits the step to what was offered, so that data cannot run past its end.
        const int taken = n > len ? len : n;
        data += taken;
        len -= taken;
    }
    return 0;
}

int DeviceReceiveController::SendPacket(uint8_t type, const uint8_t* payload, uint32_t length) {
    uint8_t prefix[kPacketPrefixSize];
    encodePacketPrefix(prefix, nextPacketId(), type, length);
    // Held over both sends, so no other packet gets between prefix and payload. The mutex is
    // recursive, so a caller that already holds the stream lock may call this.
    std::lock_guard<std::recursive_mutex> lock(m_streamMutex);
    int result = SendData(reinterpret_cast<const char*>(prefix), sizeof(prefix));
    if (result == 0) result = SendData(reinterpret_cast<const char*>(payload), static_cast<int>(length));
    return result;
}

void DeviceReceiveController::SetFirmwareInitError(int code) {
    // The code goes in before the flag, so whoever sees the flag set also reads the matching code.
    m_fwInitErrorCode.store(code);
    m_fwInitError.store(true);
}

void DeviceReceiveController::TouchLastPacketTime() { m_lastPacketUs.store(getMonotonicMicros()); }

// Static, with its own reference to the run state and the callback copied into LoopEnd, so the
// last part works without the controller.
void DeviceReceiveController::RunThread(DeviceReceiveController* self, std::shared_ptr<RunState> run) {
    const LoopEnd end = self->ReceiveWorkLoop();
    run->loopEnded.store(true);
    // From here on `self` is not touched: the event callback may stop and
    // close the camera and drop the last reference to it.
    if (!end.lost || end.callback == nullptr) return;
    QX_EVENT_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.eventId = QX_EVENT_DEVICE_OFFLINE;
    try {
        end.callback(&info, end.user);
    } catch (...) {
        QxSpdLogPrint(5, "the device-offline callback raised an exception");
    }
}

void DeviceReceiveController::ReceiveStep() {
    if (m_keepAliveOn.load()) {
        // Come back in time for the next keep-alive and the loss check.
        const int64_t toKeepAlive = m_keepAliveInterval.load() - msSince(m_lastKeepAliveUs.load());
        const int64_t toLoss = m_keepAliveTimeout.load() - msSince(m_lastPacketUs.load());
        // The read must return at the nearer deadline. At the default times, 1000 ms after the
        // last request and 500 ms after the last packet, that is min(2000, 15500) = 2000 ms. An
        // overdue deadline is negative and becomes 1, not 0, which is the value used when
        // keep-alive is off.
        m_parser.set_call_budget(static_cast<int>(std::clamp<int64_t>(std::min(toKeepAlive, toLoss), 1, 60000)));
    } else {
        m_parser.set_call_budget(0);
    }
    m_parser.ReceiveOnePacket();
    const int error = m_parser.get_lasterror();
    if (error != 0) {
        QxSpdLogPrint(5, "parse error code :%d", error);
        throw std::runtime_error("transfer data error");
    }
    // m_receiving is read again because a stop may have come during the read; no request is sent
    // then.
    if (m_keepAliveOn.load() && m_receiving.load()) {
        if (msSince(m_lastKeepAliveUs.load()) >= m_keepAliveInterval.load()) {
            if (m_keepAliveSender != nullptr) m_keepAliveSender->SendKeepAliveReq();
            m_lastKeepAliveUs.store(getMonotonicMicros());
            QxSpdLogPrint(3, "KeepAlive request sent, timestamp %d\n", static_cast<int>(getSystemTime()));
        }
        // Throwing is how a loss is reported: ReceiveWorkLoop treats an exception as a lost
        // device.
        if (msSince(m_lastPacketUs.load()) >= m_keepAliveTimeout.load()) {
            throw std::runtime_error("keep alive failed");
        }
    }
}

// Whatever ended the loop: the stream is closed and the processors are
// cleared before the thread reads as gone, so that nobody who sees it gone
// finds the stream still in use.
void DeviceReceiveController::EndLoop() {
    try {
        std::lock_guard<std::recursive_mutex> lock(m_streamMutex);
        if (m_stream != nullptr) m_stream->Close();
    } catch (const std::exception& e) {
        QxSpdLogPrint(5, "closing the stream failed: %s", e.what());
    }
    for (IPacketProcessor* p : m_processors) {
        // Each processor has its own try, so one that throws does not keep the others from being
        // cleared.
        try {
            p->ClearPacket();
        } catch (...) {
        }
    }
    m_parser.set_call_budget(0);
    m_receiving.store(false);
}

DeviceReceiveController::LoopEnd DeviceReceiveController::ReceiveWorkLoop() {
    bool run;
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        run = !m_stopRequested;
        if (run) {
            m_receiving.store(true);
            m_parser.set_work_flag(true);
        }
    }
    if (run) {
        m_parser.Reset();
        // Both clocks start now; the time before the start would otherwise count as silence and
        // could end the loop at once.
        m_lastKeepAliveUs.store(getMonotonicMicros());
        m_lastPacketUs.store(getMonotonicMicros());
    }
    LoopEnd end;
    // Leaving through the condition is a requested stop and lost stays false; leaving through an
    // exception sets it, and only then is the event callback called.
    while (m_receiving.load()) {
        try {
            ReceiveStep();
            continue;
        } catch (const std::exception& e) {
            QxSpdLogPrint(5, "receiver got excpetion: %s", e.what());
        } catch (...) {
            QxSpdLogPrint(5, "receiver got excpetion: %s", "unknown exception");
        }
        end.lost = true;
        break;
    }
    EndLoop();
    if (end.lost) {
        // Read only now, so a callback set while the loop was running is the one used.
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        end.callback = m_eventCallback;
        end.user = m_eventUserData;
    }
    return end;
}

}  // namespace orvantis
