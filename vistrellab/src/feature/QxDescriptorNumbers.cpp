/*
 * Turns descriptor text into numbers and back, independent of the process locale. The three
 * descParse functions first set their output to zero or false and report by return value whether
 * they read something; the attribute readers build on them through attrParsed and drop that
 * report. Float lists go through streams fixed to the classic locale.
 */
#include "feature/QxDescriptorNumbers.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

#include <locale.h>

using tinyxml2::XMLElement;

namespace orvantis {

// ---------------------------------------------------------------------------
// Number syntax

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Created once and kept for the life of the process. Under a process locale with a decimal comma,
// plain strtod would stop at the point in "1.5".
locale_t cLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

bool descParseInt(const char* text, int32_t& out) {
    out = 0;
    if (text == nullptr) {
        return false;
    }
    // Hex needs a lower-case 0x as the very first characters. Digits shift through 32 bits, so
    // 0xFFFFFFFF gives -1, and of a longer number the last eight digits remain.
    if (text[0] == '0' && text[1] == 'x') {
        uint32_t v = 0;
        bool any = false;
        for (const char* p = text + 2; hexValue(*p) >= 0; ++p) {
            v = (v << 4) | static_cast<uint32_t>(hexValue(*p));
            any = true;
        }
        out = static_cast<int32_t>(v);
        return any;
    }
    const char* p = text;
    while (isBlank(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!isDigit(*p)) {
        return false;
    }
    int64_t v = 0;
    // Once v reaches 2^40, further digits are skipped. The last step from below it ends near
    // 1.1e13 at most, far from overflowing int64_t yet beyond 32 bits, so the value still
    // saturates.
    constexpr int64_t kCap = int64_t{1} << 40;
    for (; isDigit(*p); ++p) {
        if (v < kCap) {
            v = v * 10 + (*p - '0');
        }
    }
    if (negative) {
        v = -v;
    }
    // Values up to 0xFFFFFFFF keep their 32-bit pattern (unsigned ids written
    // in decimal); beyond the 32-bit range the value saturates.
    if (v < std::numeric_limits<int32_t>::min()) {
        out = std::numeric_limits<int32_t>::min();
    } else if (v > int64_t{0xFFFFFFFF}) {
        // 4294967295 keeps its pattern and gives -1, while 4294967296 lands here and gives
        // 2147483647.
        out = std::numeric_limits<int32_t>::max();
    } else {
        out = static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    return true;
}

bool descParseFloat(const char* text, float& out) {
    out = 0.0f;
    if (text == nullptr) {
        return false;
    }
    const char* p = text;
    while (isBlank(*p)) {
        ++p;
    }
    const char* start = p;
    if (*p == '+' || *p == '-') {
        ++p;
    }
    bool digits = false;
    while (isDigit(*p)) {
        ++p;
        digits = true;
    }
    if (*p == '.') {
        ++p;
        while (isDigit(*p)) {
            ++p;
            digits = true;
        }
    }
    if (!digits) {
        return false;
    }
    // The exponent counts only when a digit follows: "2e3" is 2000, while "2e" is read as 2.
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') {
            ++q;
        }
        if (isDigit(*q)) {
            while (isDigit(*q)) {
                ++q;
            }
            p = q;
        }
    }
    // Only the characters checked above are converted, which keeps out forms strtod_l would also
    // take, such as hex floats, "inf" and "nan".
    const std::string number(start, p);
    const double d = strtod_l(number.c_str(), nullptr, cLocale());
    if (std::fabs(d) > static_cast<double>(FLT_MAX)) {
        out = d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    } else {
        out = static_cast<float>(d);
    }
    return true;
}

bool descParseBool(const char* text, bool& out) {
    out = false;
    if (text == nullptr) {
        return false;
    }
    if (std::strcmp(text, "true") == 0) {
        out = true;
        return true;
    }
    if (std::strcmp(text, "false") == 0) {
        return true;
    }
    // Other text is read as an integer: "2" is true, "yes" gives false and a false return.
    int32_t v = 0;
    const bool ok = descParseInt(text, v);
    out = v != 0;
    return ok;
}

// ---------------------------------------------------------------------------
// Float lists

int ParseFloatArrayString(const char* textIn, float* out, int n) {
    if (textIn == nullptr || out == nullptr) {
        return 0;
    }
    std::istringstream in{std::string(textIn)};
    in.imbue(std::locale::classic());
    int count = 0;
    // Stops at the first word that is no number: "1 2.5 x 4" with n 8 stores two values and
    // returns 2.
    while (count < n) {
        float v;
        if (!(in >> v)) {
            break;
        }
        out[count++] = v;
    }
    return count;
}

// Default stream precision keeps six significant digits, and a blank follows each value, the last
// one too.
std::string FloatArrayToString(const float* values, int n) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    for (int i = 0; i < n; ++i) {
        s << static_cast<double>(values[i]) << ' ';
    }
    return s.str();
}

// ---------------------------------------------------------------------------
// Attributes

namespace descriptor {

namespace {

// Each number reader leaves 0 when it finds no number.
template <typename T>
T attrParsed(const XMLElement* e, const char* name, T def, bool (*parse)(const char*, T&)) {
    const char* a = e->Attribute(name);
    // The default stands in only for an absent attribute; unreadable text such as "abc" gives 0
    // even when the default is 7.
    if (a == nullptr) {
        return def;
    }
    T v{};
    parse(a, v);
    return v;
}

}  // namespace

int32_t attrInt(const XMLElement* e, const char* name, int32_t def) { return attrParsed(e, name, def, descParseInt); }
float attrFloat(const XMLElement* e, const char* name, float def) { return attrParsed(e, name, def, descParseFloat); }
bool attrBool(const XMLElement* e, const char* name, bool def) { return attrParsed(e, name, def, descParseBool); }

}  // namespace descriptor

}  // namespace orvantis
