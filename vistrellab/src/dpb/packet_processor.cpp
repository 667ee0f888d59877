/*
 * Lets a requester sleep on a condition variable until the receive path flags a reply.
 */
#include "dpb/packet_processor.h"

#include <chrono>

namespace orvantis {

void IPacketProcessor::markReplyArrived() {
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        // Stored under the mutex, so a waiter between its check and its sleep cannot miss the
        // wake.
        m_replyArrived.store(1);
    }
    m_waitCond.notify_all();
}

bool IPacketProcessor::waitReplyArrived(int ms) {
    std::unique_lock<std::mutex> lock(m_waitMutex);
    return m_waitCond.wait_for(lock, std::chrono::milliseconds(ms < 1 ? 1 : ms), [this] { return replyArrived(); });
}

}  // namespace orvantis
