/*
 * Does the text work of the camera code: fixed-width field copies, version scanning and checks on
 * serial numbers. The functions share no state. QxCamera::checkCamDescIO calls usableInFileName
 * before it builds a file name from a serial number, and logs the form from printableSerial when
 * that check fails.
 */
#include "camera/QxCameraText.h"

#include <climits>
#include <cstring>

namespace orvantis::camtext {

void copyText(char* field, size_t width, const std::string& text) {
    const size_t n = text.size() < width ? text.size() : width;
    std::memcpy(field, text.data(), n);
    if (n < width) {
        std::memset(field + n, 0, width - n);
    }
}

int scanVersion(const char* text, int parts[3]) {
    const char* p = text;
    int n = 0;
    while (n < 3) {
        if (n > 0) {
            if (*p != '.') {
                break;
            }
            ++p;
        }
        while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
            ++p;
        }
        bool negative = false;
        if (*p == '+' || *p == '-') {
            negative = *p == '-';
            ++p;
        }
        if (*p < '0' || *p > '9') {
            break;
        }
        long long v = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            // Once v exceeds INT_MAX it stops growing, but the digits are still consumed:
            // 99999999999 stops at 9999999999 and is stored as INT_MAX.
            if (v <= INT_MAX) {
                v = v * 10 + (*p - '0');
            }
        }
        if (negative) {
            v = -v;
        }
        parts[n++] = v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
    }
    return n;
}

bool usableInFileName(const std::string& serial) {
    if (serial.empty() || serial[0] == '.') {
        return false;
    }
    for (char c : serial) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (!plain) {
            return false;
        }
    }
    return true;
}

std::string printableSerial(const std::string& serial) {
    std::string shown;
    for (char c : serial.substr(0, 64)) {
        // Bytes from 0x80 up fail one of the two tests whether char is signed or not, so they show
        // as '?'.
        shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    if (serial.size() > 64) {
        shown += "...";
    }
    return shown;
}

}  // namespace orvantis::camtext
