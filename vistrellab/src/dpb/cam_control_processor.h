// Register-access packets (type 1) of a USB/TCP camera: register writes to
// the device, and the device's register packets taken off the stream.
#pragma once

#include "dpb/packet_processor.h"

namespace orvantis {

class CamControlProcessor : public IPacketProcessor {
public:
    static constexpr int kRegisterPacketSize = 26;

    CamControlProcessor() = default;

    // A register packet of length 10 is taken without a destination, so its
    // payload is read and dropped; anything else is left to others.
    bool AcceptPacket(const DataPacketHeader* header, const DataPacketImageHeader* imageHeader, char** destination,
                      int* destinationLength) override;
    void ProcessPacketOverride(const DataPacketHeader* header, const PacketData& data) override;

    // Sends one register write (target: its low byte); 0 sent, 1 failed.
    // No reply is awaited.
    int WriteRegister(int target, int address, int value);
};

}  // namespace orvantis
