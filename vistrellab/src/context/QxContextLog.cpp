// Log control of the SDK context: console, file and log-server outputs of the
// SDK log, their levels and the line prefix. None of these takes the context
// mutex; the log wrapper serialises output changes itself.
#include <cstring>
#include <string>

#include "context/QxContext.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

// Size and count of the rotating files added by QXAppendLogToFile.
constexpr unsigned kLogFileMaxSize = 10485760;
constexpr unsigned kLogFileCount = 10;
// A prefixed pattern must fit the log's pattern store with its NUL.
constexpr std::size_t kPatternLimit = 1024;

enum class ServerKind { None, Udp, Tcp };

}  // namespace

QX_STATUS QxContext::QXSetLogLevel(int level) {
    QxSpdLogSetLogLevel(level);
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXSetLogPrefix(const char* prefix) {
    if (prefix == nullptr) return QX_ERR_INVALID_PARAMETER;
    std::string pattern(prefix);
    pattern += defaultLogPattern;
    if (pattern.size() >= kPatternLimit) return QX_ERR_INVALID_PARAMETER;
    QxSpdLogSetGlobalLogPattern(pattern.c_str());
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXAppendLogToFile(const char* filePath, int level) {
    if (filePath == nullptr) return QX_ERR_INVALID_PARAMETER;
    if (QxSpdLogAddFileSink(filePath, kLogFileMaxSize, kLogFileCount) == -1) return QX_ERR_ERROR;
    QxSpdLogSetFileSinkLogLevel(filePath, level);
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXRemoveLogFile(const char* filePath) {
    if (filePath == nullptr) return QX_ERR_INVALID_PARAMETER;
    if (QxSpdLogRemoveFileSink(filePath) == -1) return QX_ERR_ERROR;
    return QX_SUCCESS;
}

QX_STATUS QxContext::QXAppendLogToServer(const char* protocol, const char* ip, uint16_t port, int level) {
    if (protocol == nullptr || ip == nullptr) return QX_ERR_INVALID_PARAMETER;
    ServerKind kind = ServerKind::None;
    if (std::strcmp(protocol, "udp") == 0 || std::strcmp(protocol, "UDP") == 0) {
        kind = ServerKind::Udp;
    } else if (std::strcmp(protocol, "tcp") == 0 || std::strcmp(protocol, "TCP") == 0) {
        kind = ServerKind::Tcp;
    }
    switch (kind) {
    case ServerKind::Udp:
        if (QxSpdLogAddUdpSink(ip, port) == -1) return QX_ERR_ERROR;
        QxSpdLogSetUdpSinkLogLevel(ip, port, level);
        return QX_SUCCESS;
    case ServerKind::Tcp:
        if (QxSpdLogAddTcpSink(ip, port) == -1) return QX_ERR_ERROR;
        QxSpdLogSetTcpSinkLogLevel(ip, port, level);
        return QX_SUCCESS;
    case ServerKind::None:
        break;
    }
    return QX_ERR_INVALID_PARAMETER;
}

QX_STATUS QxContext::QXRemoveLogServer(const char* protocol, const char* ip, uint16_t port) {
    if (protocol == nullptr || ip == nullptr) return QX_ERR_INVALID_PARAMETER;
    int rc;
    if (std::strcmp(protocol, "udp") == 0) {
        rc = QxSpdLogRemoveUdpSink(ip, port);
    } else if (std::strcmp(protocol, "tcp") == 0) {
        rc = QxSpdLogRemoveTcpSink(ip, port);
    } else {
        return QX_ERR_INVALID_PARAMETER;
    }
    return rc == -1 ? QX_ERR_ERROR : QX_SUCCESS;
}

}  // namespace orvantis
