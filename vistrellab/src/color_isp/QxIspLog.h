// The colour ISP's own logger: "[level]" and the message on standard output,
// printed only at or above the threshold held in QX_ISP_FEATURE_DEBUG_LOG
// (600 at start: silent) and never below 200. The ISP does not use the SDK
// log.
#pragma once

#include "color_isp/QxIspFeature.h"

namespace qxisp {

constexpr int kLogDebug = 200;
constexpr int kLogWarning = 300;
constexpr int kLogError = 500;
constexpr int kLogSilent = 600;

class Logger {
public:
    Logger();
    void print(int level, const char* file, int line, const char* format, ...) __attribute__((format(printf, 5, 6)));
    ValueFeature<int>& feature() { return m_level; }

private:
    ValueFeature<int> m_level;
};

}  // namespace qxisp

// Print through a logger pointer that may be null (a stage not yet
// registered prints nothing).
#define QXISP_LOG(logger, level, ...)                                                       \
    do {                                                                                    \
        if ((logger) != nullptr) (logger)->print((level), __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)
#define QXISP_ERROR(logger, ...) QXISP_LOG(logger, ::qxisp::kLogError, __VA_ARGS__)
#define QXISP_WARN(logger, ...) QXISP_LOG(logger, ::qxisp::kLogWarning, __VA_ARGS__)
#define QXISP_DEBUG(logger, ...) QXISP_LOG(logger, ::qxisp::kLogDebug, __VA_ARGS__)
