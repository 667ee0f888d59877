// Management packets (type 0xF0) of a USB/TCP camera: keep-alive requests
// and answers, the device's time-synchronisation requests and the host's
// answer, firmware initialisation errors reported by the device, and failed
// commands reported on this channel.
#pragma once

#include <cstdint>
#include <vector>

#include "dpb/packet_processor.h"

namespace orvantis {

class MgmtProcessor : public IPacketProcessor {
public:
    MgmtProcessor() = default;

    bool AcceptPacket(const DataPacketHeader* header, const DataPacketImageHeader* imageHeader, char** destination,
                      int* destinationLength) override;
    void ProcessPacketOverride(const DataPacketHeader* header, const PacketData& data) override;

    // One keep-alive request (code 0xE0); 0 when sent, else the send result.
    int SendKeepAliveReq();
    // One time-difference packet (code 0xE2) carrying `difference` µs.
    int SendSyncDiffReq(int64_t difference);

private:
    int Send(const uint8_t* payload, uint32_t length);

    std::vector<uint8_t> m_payload;
};

}  // namespace orvantis
