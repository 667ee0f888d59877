/*
 * Takes in packets of the IMU type by sizing one reusable payload buffer for the reader to fill,
 * then hands that buffer to the registered callback sample by sample.
 */
#include "dpb/imu_processor.h"

namespace orvantis {

bool ImuProcessor::AcceptPacket(const DataPacketHeader* header, const DataPacketImageHeader*, char** destination,
                                int* destinationLength) {
    if (header->type != kPacketTypeImu) return false;
    m_payload.resize(header->length, 0);
    *destination = m_payload.empty() ? nullptr : reinterpret_cast<char*>(m_payload.data());
    *destinationLength = static_cast<int>(m_payload.size());
    return true;
}

void ImuProcessor::ProcessPacketOverride(const DataPacketHeader*, const PacketData& data) {
    QX_IMU_CALLBACK callback;
    void* user;
    {
        // Callback and user pointer are copied as a pair under the lock, and the calls run after
        // it is released, so a callback may itself call SetImuCallback.
        std::lock_guard<std::mutex> lock(m_callbackMutex);
        callback = m_callback;
        user = m_userData;
    }
    if (callback == nullptr || data.status == -1) return;
    // Integer division drops an incomplete tail: 100 bytes give two samples.
    const size_t samples = m_payload.size() / kSampleSize;
    for (size_t i = 0; i < samples; ++i) {
        callback(reinterpret_cast<QX_IMU_DATA*>(m_payload.data() + i * kSampleSize), user);
    }
}

void ImuProcessor::SetImuCallback(QX_IMU_CALLBACK callback, void* userData) {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_callback = callback;
    m_userData = userData;
}

}  // namespace orvantis
