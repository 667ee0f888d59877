// The fuzz builds leave the SDK log out: each line is formatted (so a format
// that does not fit its arguments still shows under the sanitizers) and
// dropped.
#include <cstdarg>
#include <cstdio>

#include "log/QxSpdLog.h"

int QxSpdLogPrint(int, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    return n;
}
