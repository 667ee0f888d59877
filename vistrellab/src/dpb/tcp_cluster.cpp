#include "dpb/tcp_cluster.h"

#include <memory>

namespace orvantis {

std::vector<std::string> TcpCluster::m_streamIDs;

int TcpCluster::InitTcpLib() {
    m_streamIDs.clear();
    return 0;
}

void TcpCluster::DeinitTcpLib() {}

std::vector<std::string> TcpCluster::GetStreamIDs() { return m_streamIDs; }

ITransferStream* TcpCluster::GetStream(const char*) { return nullptr; }

ITransferStream* TcpCluster::GetStreamByIP(const char* ip) {
    if (ip == nullptr) return nullptr;
    auto stream = std::make_unique<tcp_stream>(ip, kCameraPort);
    if (stream->Open() != 0) return nullptr;
    m_streamIDs.emplace_back(ip);
    return stream.release();
}

}  // namespace orvantis
