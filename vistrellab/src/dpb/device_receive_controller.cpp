#include "dpb/device_receive_controller.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "dpb/mgmt_processor.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int64_t msSince(int64_t sinceUs) { return (getMonotonicMicros() - sinceUs) / 1000; }

}  // namespace

void HeadReceivedCallback(const DataPacketHeader* header, const DataPacketImageHeader* imageHeader,
                          char** destination, int* destinationLength, DeviceReceiveController* controller) {
    controller->m_current = nullptr;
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
    QxSpdLogPrint(2, "%s, %s(Line %d)\n", baseName(__FILE__), "PacketReceived", __LINE__);
    IPacketProcessor* current = controller->m_current;
    if (current == nullptr) return;
    current->OnPayloadRead();
    QxSpdLogPrint(2, "%s, %s(Line %d)\n", baseName(__FILE__), "PacketReceived", __LINE__);
    struct Release {
        DeviceReceiveController* c;
        ~Release() {
            c->m_current = nullptr;
            c->UnlockStream();
        }
    };
    controller->LockStream();
    Release release{controller};
    const int pending = current->pendingPacketId();
    if (pending == -1 || pending == header->packetId || header->async == 1) {
        current->ProcessPacketOverride(header, data);
        current->markReplyArrived();
    }
    controller->TouchLastPacketTime();
}

DeviceReceiveController::DeviceReceiveController() {
    m_parser.set_packet_received_callback(PacketReceivedCallback, this);
    m_parser.set_header_received_callback(HeadReceivedCallback, this);
    m_parser.set_timeout(DataPacketParser::kDefaultTimeoutMs);
}

DeviceReceiveController::~DeviceReceiveController() {
    try {
        StopReceive();
    } catch (...) {
    }
    if (m_thread.joinable()) m_thread.detach();
}

void DeviceReceiveController::set_underlay_stream(ITransferStream* stream) {
    m_stream = stream;
    m_parser.set_receive_stream(stream);
}

void DeviceReceiveController::AddProcessor(IPacketProcessor* processor) {
    if (processor == nullptr) return;
    processor->setController(this);
    m_processors.push_back(processor);
}

int DeviceReceiveController::SetEventCallback(QX_EVENT_CALLBACK callback, void* userData) {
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
    m_keepAliveTimeout.store(t + 1000);
    m_keepAliveInterval.store(t / 5);
    return 0;
}

int DeviceReceiveController::StartReceive() {
    QxSpdLogPrint(3, "StartReceive\n");
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) return 1;
        // Started and not yet ended: nothing to do.
        if (m_threadActive.load()) return 0;
        // A loop that ended on its own: collect its thread first.
        m_thread.join();
    }
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        m_stopRequested = false;
    }
    m_threadActive.store(true);
    try {
        m_thread = std::thread([this] { ReceiveWorkLoop(); });
    } catch (const std::system_error& e) {
        m_threadActive.store(false);
        QxSpdLogPrint(5, "cannot start the receive thread: %s", e.what());
        return 1;
    }
    return 0;
}

int DeviceReceiveController::StopReceive() {
    {
        std::lock_guard<std::mutex> lock(m_runMutex);
        m_stopRequested = true;
        m_receiving.store(false);
        m_parser.set_work_flag(false);
    }
    if (!m_thread.joinable()) return 0;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        QxSpdLogPrint(5, "StopReceive called on the receive thread");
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

int DeviceReceiveController::SendData(const char* data, int len) {
    if (m_stream == nullptr) return len > 0 ? 1 : 0;
    while (len > 0) {
        const int n = m_stream->Send(data, len);
        if (n <= 0) return 1;
        const int taken = n > len ? len : n;
        data += taken;
        len -= taken;
    }
    return 0;
}

void DeviceReceiveController::SetFirmwareInitError(int code) {
    m_fwInitErrorCode.store(code);
    m_fwInitError.store(true);
}

void DeviceReceiveController::TouchLastPacketTime() { m_lastPacketUs.store(getMonotonicMicros()); }

void DeviceReceiveController::RaiseOffline(const char* why) {
    QxSpdLogPrint(5, "receiver got excpetion: %s", why);
    m_receiving.store(false);
    QX_EVENT_CALLBACK callback;
    void* user;
    {
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        callback = m_eventCallback;
        user = m_eventUserData;
    }
    std::memset(&m_eventInfo, 0, sizeof(m_eventInfo));
    m_eventInfo.eventId = QX_EVENT_DEVICE_OFFLINE;
    if (callback != nullptr) callback(&m_eventInfo, user);
}

void DeviceReceiveController::ReceiveWorkLoop() {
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
        m_lastKeepAliveUs.store(getMonotonicMicros());
        m_lastPacketUs.store(getMonotonicMicros());
    }
    while (m_receiving.load()) {
        try {
            if (m_keepAliveOn.load()) {
                // Come back in time for the next keep-alive and the loss check.
                const int64_t toKeepAlive = m_keepAliveInterval.load() - msSince(m_lastKeepAliveUs.load());
                const int64_t toLoss = m_keepAliveTimeout.load() - msSince(m_lastPacketUs.load());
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
            if (m_keepAliveOn.load() && m_receiving.load()) {
                if (msSince(m_lastKeepAliveUs.load()) >= m_keepAliveInterval.load()) {
                    if (m_keepAliveSender != nullptr) m_keepAliveSender->SendKeepAliveReq();
                    m_lastKeepAliveUs.store(getMonotonicMicros());
                    QxSpdLogPrint(3, "KeepAlive request sent, timestamp %d\n", static_cast<int>(getSystemTime()));
                }
                if (msSince(m_lastPacketUs.load()) >= m_keepAliveTimeout.load()) {
                    throw std::runtime_error("keep alive failed");
                }
            }
        } catch (const std::exception& e) {
            RaiseOffline(e.what());
        } catch (...) {
            RaiseOffline("unknown exception");
        }
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_streamMutex);
        if (m_stream != nullptr) m_stream->Close();
    }
    for (IPacketProcessor* p : m_processors) {
        try {
            p->ClearPacket();
        } catch (...) {
        }
    }
    // Requesters that read packets themselves from now on wait as usual.
    m_parser.set_call_budget(0);
    m_threadActive.store(false);
}

}  // namespace orvantis
