// Process-wide registry of TCP camera streams. TCP cameras exist only because
// an application asked for a device by IP address; nothing enumerates them.
// The list of connected IP texts has a lock of its own (not held while a
// stream connects), so opens by IP and list updates may run at once.
#pragma once

#include <string>
#include <vector>

#include "dpb/tcp_stream.h"

namespace orvantis {

class TcpCluster {
public:
    static constexpr uint16_t kCameraPort = 7001;

    // Empties the list of connected IP texts; 0.
    static int InitTcpLib();
    static void DeinitTcpLib();
    // The IP texts of the streams GetStreamByIP connected, in connection
    // order, duplicates kept.
    static std::vector<std::string> GetStreamIDs();
    // TCP streams are made only by address: always null.
    static ITransferStream* GetStream(const char* id);
    // A stream connected to ip:7001 (the caller owns it), or null.
    static ITransferStream* GetStreamByIP(const char* ip);

    static std::vector<std::string> m_streamIDs;
};

}  // namespace orvantis
