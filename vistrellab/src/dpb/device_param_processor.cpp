// The parameter command exchange: framing, waiting for and recognising the
// reply, and the result codes every command shares. The commands themselves
// are in device_param_catalogue.cpp.
#include "dpb/device_param_processor.h"

#include <algorithm>
#include <tuple>

#include "dpb/device_receive_controller.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

// The first firmware (major, minor, patch) that answers the laser-power
// command.
constexpr std::tuple<int, int, int> kLaserReplyFirmware{3, 0, 3};
// A failure reply carries the command word at 0 and the error code at 4.
constexpr size_t kFailureReplySize = 8;
constexpr size_t kErrorCodeAt = 4;
// Pending packet id while no reply is awaited.
constexpr int kNothingPending = -1;
// Longest single wait for a reply delivered by the receive thread.
constexpr int kWaitSliceMs = 100;

}  // namespace

DeviceParamProcessor::DeviceParamProcessor() = default;

DeviceParamProcessor::~DeviceParamProcessor() = default;

int DeviceParamProcessor::SetFirmwareVersionFlag(QX_VERSION_INFO version) {
    std::lock_guard<std::recursive_mutex> lock(m_exchangeMutex);
    m_fwMajor = version.major;
    m_fwMinor = version.minor;
    m_fwPatch = version.patch;
    return kOk;
}

bool DeviceParamProcessor::FirmwareAtLeast303() const {
    return std::tie(m_fwMajor, m_fwMinor, m_fwPatch) >= kLaserReplyFirmware;
}

bool DeviceParamProcessor::AcceptPacket(const DataPacketHeader* header, const DataPacketImageHeader*,
                                        char** destination, int* destinationLength) {
    if (header->type != kPacketTypeParam || header->length < 1 || header->length > kMaxReplyLength) return false;
    m_incoming.resize(header->length, 0);
    *destination = reinterpret_cast<char*>(m_incoming.data());
    *destinationLength = static_cast<int>(m_incoming.size());
    QxSpdLogPrint(kLogDebug, "device param packet accepted");
    return true;
}

void DeviceParamProcessor::ProcessPacketOverride(const DataPacketHeader* header, const PacketData& data) {
    std::lock_guard<std::mutex> lock(m_replyMutex);
    // The requester decodes its own copy: a later packet read into the
    // receive buffer never changes a reply being decoded.
    m_replyLength = header->length;
    m_reply.assign(m_incoming.begin(), m_incoming.end());
    m_replyMalformed = data.status != 0;
    if (header->failure == 1) {
        if (m_reply.size() >= kFailureReplySize) {
            const int errorCode = static_cast<int>(readU32(m_reply.data() + kErrorCodeAt));
            QxSpdLogPrint(kLogDebug, "command %d failed, error code: %d", static_cast<int>(readU32(m_reply.data())),
                          errorCode);
            setFailure(errorCode);
        } else {
            // A failure reply must carry the command code and the error code.
            QxSpdLogPrint(kLogWarning, "failure reply of %u bytes is too short, dropped", header->length);
            m_replyMalformed = true;
        }
    }
}

int DeviceParamProcessor::SendLocked(const std::vector<uint8_t>& payload, uint8_t packetId, size_t firstPiece) {
    DeviceReceiveController* c = controller();
    uint8_t prefix[kPacketPrefixSize];
    encodePacketPrefix(prefix, packetId, kPacketTypeParam, static_cast<uint32_t>(payload.size()));
    int result = c->SendData(reinterpret_cast<const char*>(prefix), sizeof(prefix));
    if (result != 0) return result;
    const char* bytes = reinterpret_cast<const char*>(payload.data());
    const int size = static_cast<int>(payload.size());
    if (firstPiece > 0 && firstPiece < payload.size()) {
        result = c->SendData(bytes, static_cast<int>(firstPiece));
        if (result == 0) result = c->SendData(bytes + firstPiece, size - static_cast<int>(firstPiece));
    } else {
        result = c->SendData(bytes, size);
    }
    return result;
}

int DeviceParamProcessor::SendOnly(const std::vector<uint8_t>& payload) {
    DeviceReceiveController* c = controller();
    if (c == nullptr) return kBadReply;
    c->LockStream();
    const int result = SendLocked(payload, nextPacketId(), 0);
    c->UnlockStream();
    if (result != 0) QxSpdLogPrint(kLogError, "send data failed(%d)", result);
    return result;
}

int DeviceParamProcessor::Exchange(const std::vector<uint8_t>& payload, std::vector<uint8_t>& reply, int timeoutMs,
                                   const char* failText, int failLevel, size_t firstPiece) {
    DeviceReceiveController* c = controller();
    if (c == nullptr) return kBadReply;
    const uint8_t packetId = nextPacketId();

    c->LockStream();
    bool locked = true;
    auto unlock = [&] {
        if (locked) {
            locked = false;
            c->UnlockStream();
        }
    };
    bool threaded = false;
    try {
        const int sent = SendLocked(payload, packetId, firstPiece);
        if (sent != 0) {
            QxSpdLogPrint(kLogError, "send data failed(%d)", sent);
            unlock();
            return sent;
        }
        // Armed while the stream lock is held: the reply cannot be delivered
        // before this point. A failure left over from an unsolicited packet
        // does not belong to this request.
        setPendingPacketId(packetId);
        threaded = c->IsReceiving();
        clearReplyArrived();
        clearFailure();
        {
            std::lock_guard<std::mutex> lock(m_replyMutex);
            m_replyMalformed = false;
        }
        const uint32_t start = getSystemTime();
        while (!replyArrived()) {
            unlock();
            if (!threaded) c->DoReceiveEvents();
            if (replyArrived()) break;
            const int32_t elapsed = elapsedMs(start, getSystemTime());
            const bool timedOut = timeoutMs > 0 && elapsed > timeoutMs;
            // A receive thread that has ended will deliver nothing more.
            const bool threadGone = threaded && !c->IsReceiving();
            if (timedOut || threadGone) {
                if (replyArrived()) break;
                setPendingPacketId(kNothingPending);
                QxSpdLogPrint(failLevel, "%s", failText);
                return kNoReply;
            }
            if (threaded) {
                const int slice = timeoutMs > 0 ? std::clamp(timeoutMs - elapsed + 1, 1, kWaitSliceMs) : kWaitSliceMs;
                waitReplyArrived(slice);
            }
        }
        unlock();
    } catch (...) {
        unlock();
        throw;
    }

    if (failureFlag() && errorCode() != 0) {
        clearFailure();
        QxSpdLogPrint(failLevel, "%s", failText);
        return errorCode();
    }
    bool malformed;
    {
        std::lock_guard<std::mutex> lock(m_replyMutex);
        malformed = m_replyMalformed;
        reply = m_reply;
    }
    setPendingPacketId(kNothingPending);
    return malformed ? kBadReply : kOk;
}

}  // namespace orvantis
