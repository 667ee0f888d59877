// The SDK log: one asynchronous spdlog logger with a single worker thread and
// a list of outputs (console, files, UDP and TCP log servers), each with its
// own level. Every SDK part logs through QxSpdLogPrint with a printf format.
//
// SDK levels: 1 trace, 2 debug, 3 info, 4 warning, 5 error, 6 critical; when
// setting an output's level 7 and 9 mean off and 8 means debug.
//
// A record below the level of every output is dropped before it is
// formatted; QxSpdLogPrint and QxSpdLogPrintRaw then return 0. Otherwise they
// return the length of the formatted message.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace spdlog::sinks {
class sink;
}

#if defined(__GNUC__)
#define QX_PRINTF_FMT(a, b) __attribute__((format(printf, a, b)))
#else
#define QX_PRINTF_FMT(a, b)
#endif

void QxSpdLogInit();
void QxSpdLogDeinit();
int QxSpdLogPrint(int level, const char* format, ...) QX_PRINTF_FMT(2, 3);
int QxSpdLogPrintRaw(int level, const char* format, ...) QX_PRINTF_FMT(2, 3);
int QxSpdLogSetGlobalLogPattern(const char* pattern);
void QxSpdLogClearGlobalLogPattern();
void QxSpdLogSetLogLevel(int level);
void QxSpdLogSetStdLogLevel(int level);

int QxSpdLogAddFileSink(const char* path, unsigned maxSize, unsigned maxFiles);
int QxSpdLogAddFileSink(const char* path);
int QxSpdLogRemoveFileSink(const char* path);
void QxSpdLogSetFileSinkLogLevel(const char* path, int level);
int QxSpdLogAddUdpSink(const char* host, uint16_t port);
int QxSpdLogRemoveUdpSink(const char* host, uint16_t port);
void QxSpdLogSetUdpSinkLogLevel(const char* host, uint16_t port, int level);
int QxSpdLogAddTcpSink(const char* host, uint16_t port);
int QxSpdLogRemoveTcpSink(const char* host, uint16_t port);
void QxSpdLogSetTcpSinkLogLevel(const char* host, uint16_t port, int level);

// Joins `output` to the outputs of the running log (and takes it away
// again), so that a record at or above its level reaches it like any other
// output: for tests and tools that watch the log. 0 done; -1 before
// start-up, for an empty output, for one joined already (Attach) or not
// joined (Detach).
int QxSpdLogAttachOutput(const std::shared_ptr<spdlog::sinks::sink>& output);
int QxSpdLogDetachOutput(const std::shared_ptr<spdlog::sinks::sink>& output);

// The time source of the log's timing rules (the reconnect delays of TCP log
// servers); null restores the steady clock. Tests set it to step time.
using QxSpdLogClock = std::chrono::steady_clock::time_point (*)();
void QxSpdLogSetClock(QxSpdLogClock clock);
