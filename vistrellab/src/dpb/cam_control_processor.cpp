/*
 * Builds a fixed-size register packet and sends it through the controller between its stream lock
 * and unlock, while incoming register packets of the matching length are claimed without being
 * processed.
 */
#include "dpb/cam_control_processor.h"

#include "dpb/device_receive_controller.h"

namespace orvantis {

bool CamControlProcessor::AcceptPacket(const DataPacketHeader* header, const DataPacketImageHeader*, char**, int*) {
    return header->type == kPacketTypeRegister && header->length == 10;
}

void CamControlProcessor::ProcessPacketOverride(const DataPacketHeader*, const PacketData&) {}

int CamControlProcessor::WriteRegister(int target, int address, int value) {
    DeviceReceiveController* c = controller();
    if (c == nullptr) return 1;
    uint8_t packet[kRegisterPacketSize] = {};
    // Length 10 is two 4-byte fields plus two single bytes, which with the 16-byte prefix fills
    // the 26-byte packet exactly.
    encodePacketPrefix(packet, 0, kPacketTypeRegister, 10);
    writeU32(packet + 16, static_cast<uint32_t>(address));
    writeU32(packet + 20, static_cast<uint32_t>(value));
    packet[24] = static_cast<uint8_t>(target & 0xFF);
    packet[25] = 0;
    c->LockStream();
    const int result = c->SendData(reinterpret_cast<const char*>(packet), sizeof(packet));
    c->UnlockStream();
    return result == 0 ? 0 : 1;
}

}  // namespace orvantis
