/*
 * Connects camera streams by IP and records each successful address in a mutex-guarded list shared
 * by the static methods.
 */
#include "dpb/tcp_cluster.h"

#include <memory>
#include <mutex>

namespace orvantis {

namespace {
// Guards m_streamIDs; never held while a stream connects.
std::mutex g_streamIDsMutex;
}  // namespace

std::vector<std::string> TcpCluster::m_streamIDs;

int TcpCluster::InitTcpLib() {
    std::lock_guard<std::mutex> lock(g_streamIDsMutex);
    m_streamIDs.clear();
    return 0;
}

void TcpCluster::DeinitTcpLib() {}

std::vector<std::string> TcpCluster::GetStreamIDs() {
    std::lock_guard<std::mutex> lock(g_streamIDsMutex);
    // The copy is made while the lock is held, so later opens do not change the caller's vector.
    return m_streamIDs;
}

ITransferStream* TcpCluster::GetStream(const char*) { return nullptr; }

ITransferStream* TcpCluster::GetStreamByIP(const char* ip) {
    if (ip == nullptr) return nullptr;
    auto stream = std::make_unique<tcp_stream>(ip, kCameraPort);
    // A failed open leaves the list untouched, and the unique_ptr frees the stream.
    if (stream->Open() != 0) return nullptr;
    std::lock_guard<std::mutex> lock(g_streamIDsMutex);
    m_streamIDs.emplace_back(ip);
    return stream.release();
}

}  // namespace orvantis
