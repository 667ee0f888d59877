// IMU packets (type 3) of a USB/TCP camera: the payload is a sequence of
// 40-byte samples, each passed unread to the application's IMU callback.
#pragma once

#include <mutex>
#include <vector>

#include "QXApi.h"
#include "dpb/packet_processor.h"

namespace orvantis {

class ImuProcessor : public IPacketProcessor {
public:
    static constexpr size_t kSampleSize = 40;

    ImuProcessor() = default;

    bool AcceptPacket(const DataPacketHeader* header, const DataPacketImageHeader* imageHeader, char** destination,
                      int* destinationLength) override;
    void ProcessPacketOverride(const DataPacketHeader* header, const PacketData& data) override;

    void SetImuCallback(QX_IMU_CALLBACK callback, void* userData);

private:
    std::vector<uint8_t> m_payload;
    std::mutex m_callbackMutex;
    QX_IMU_CALLBACK m_callback = nullptr;
    void* m_userData = nullptr;
};

}  // namespace orvantis
