// The single SDK context: owns the interface list, finds cameras by handle and
// carries the log-control calls. One instance exists while the library is
// started (see QXInitLib / QXDeinitLib).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "QXApi.h"

namespace orvantis {

class QxContext {
public:
    QxContext();
    ~QxContext();
    QxContext(const QxContext&) = delete;
    QxContext& operator=(const QxContext&) = delete;

    // The pattern every log line uses; QXSetLogPrefix puts the prefix in front.
    static const std::string defaultLogPattern;

    // Log control (QxContextLog.cpp). None of these takes the context mutex.
    QX_STATUS QXSetLogLevel(int level);
    QX_STATUS QXSetLogPrefix(const char* prefix);
    QX_STATUS QXAppendLogToFile(const char* filePath, int level);
    QX_STATUS QXRemoveLogFile(const char* filePath);
    QX_STATUS QXAppendLogToServer(const char* protocol, const char* ip, uint16_t port, int level);
    QX_STATUS QXRemoveLogServer(const char* protocol, const char* ip, uint16_t port);

private:
    std::recursive_mutex m_mutex;
};

}  // namespace orvantis
