/*
 * Receives management packets into one reusable buffer, acts on their code and sends the host's
 * own messages over the same stream. AcceptPacket sizes the buffer that ProcessPacketOverride
 * later decodes, and a time request is answered from there through SendSyncDiffReq. All sending
 * passes through Send, which needs a controller and holds its stream lock.
 */
#include "dpb/mgmt_processor.h"

#include "dpb/device_receive_controller.h"
#include "dpb/dpb_commands.h"
#include "log/QxSpdLog.h"

namespace orvantis {

bool MgmtProcessor::AcceptPacket(const DataPacketHeader* header, const DataPacketImageHeader*, char** destination,
                                 int* destinationLength) {
    if (header->type != kPacketTypeMgmt) return false;
    m_payload.resize(header->length, 0);
    *destination = m_payload.empty() ? nullptr : reinterpret_cast<char*>(m_payload.data());
    *destinationLength = static_cast<int>(m_payload.size());
    return true;
}

void MgmtProcessor::ProcessPacketOverride(const DataPacketHeader* header, const PacketData& data) {
    // Only what was really read counts: a packet cut short holds no more
    // than its destination.
    const size_t size = data.status == -1 ? 0 : m_payload.size();
    if (size < 4) return;
    const uint8_t* p = m_payload.data();
    const uint32_t code = readU32(p);
    switch (code) {
    case dpb::mgmt::kTimeSyncRequest:
        // The device time sits at byte 8, so the packet needs 16 bytes; a shorter one gets no
        // answer. With host time 1000 and device time 1500 the answer is -500.
        if (size >= 16) {
            // Any device time is accepted: the difference wraps instead of
            // overflowing.
            const uint64_t diff = static_cast<uint64_t>(getWallMicros()) - static_cast<uint64_t>(readI64(p + 8));
            SendSyncDiffReq(static_cast<int64_t>(diff));
        }
        break;
    case dpb::mgmt::kKeepAlive:
        if (controller() != nullptr) controller()->TouchLastPacketTime();
        break;
    case dpb::mgmt::kFirmwareInitError:
    case dpb::mgmt::kFirmwareInitErrorOld:
        if (size >= 8) {
            const uint32_t error = readU32(p + 4);
            // Zero reports no error and leaves the controller's stored value alone.
            if (error != 0) {
                if (controller() != nullptr) controller()->SetFirmwareInitError(static_cast<int>(error));
                QxSpdLogPrint(5, "firmware init error code : 0x%x", error);
            }
        }
        break;
    default:
        break;
    }
    // Checked after the switch whatever the code, so a firmware error packet can both set the
    // controller's error and record a failure.
    if (header->failure == 1 && size >= 8) {
        QxSpdLogPrint(5, "command %d failed, error code: %d", static_cast<int>(readU32(p)),
                      static_cast<int>(readU32(p + 4)));
        setFailure(static_cast<int>(readU32(p + 4)));
    }
}

int MgmtProcessor::Send(const uint8_t* payload, uint32_t length) {
    DeviceReceiveController* c = controller();
    if (c == nullptr) return 1;
    uint8_t prefix[kPacketPrefixSize];
    encodePacketPrefix(prefix, nextPacketId(), kPacketTypeMgmt, length);
    // Prefix and payload go out under one lock so that another sender using it cannot slip bytes
    // between them. A failed prefix suppresses the payload.
    c->LockStream();
    int result = c->SendData(reinterpret_cast<const char*>(prefix), sizeof(prefix));
    if (result == 0) result = c->SendData(reinterpret_cast<const char*>(payload), static_cast<int>(length));
    if (result != 0) QxSpdLogPrint(5, "send data failed(%d)", result);
    c->UnlockStream();
    return result;
}

int MgmtProcessor::SendKeepAliveReq() {
    uint8_t payload[8] = {};
    writeU32(payload, dpb::mgmt::kKeepAlive);
    return Send(payload, sizeof(payload));
}

int MgmtProcessor::SendSyncDiffReq(int64_t difference) {
    // Bytes 4 to 7 stay zero; the difference starts at byte 8, as the time does in the request.
    uint8_t payload[16] = {};
    writeU32(payload, dpb::mgmt::kTimeSyncDiff);
    writeI64(payload + 8, difference);
    return Send(payload, sizeof(payload));
}

}  // namespace orvantis
