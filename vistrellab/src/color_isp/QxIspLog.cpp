/*
 * Formats messages and prints those whose level reaches the threshold feature.
 */
#include "color_isp/QxIspLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace qxisp {

Logger::Logger() : m_level(QX_ISP_FEATURE_DEBUG_LOG, "QX_ISP_FEATURE_DEBUG_LOG", kLogSilent) {}

void Logger::print(int level, const char*, int, const char* format, ...) {
    if (level < std::max(kLogDebug, m_level.value())) return;
    // vsnprintf cuts longer messages to 1023 characters and still ends them with a null.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::printf("[%d]%s\n", level, text);
}

}  // namespace qxisp
