/*
 * Reads and replaces the text of single feature elements in a descriptor held as one string,
 * without building an XML tree. Both the lookup and the replacement go through locateFeatureText,
 * which scans the start tags in order and yields the offsets of the text. Entities are decoded on
 * the way out and escaped on the way in, and the rest of the string stays byte for byte the same.
 */
#include "descriptor_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace dpbemu {

// Binary mode keeps line endings as they are in the file. An empty file is no error and gives an
// empty string; out is written only on success.
bool loadTextFile(const std::string& path, std::string& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    out = ss.str();
    return true;
}

// Only a lowercase "0x" marks hexadecimal. "0X1F" is read as decimal, stops at the 'X' and fails.
bool parseDescriptorInt(const std::string& text, uint32_t& out) {
    if (text.empty()) return false;
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long long v;
    if (text.size() > 2 && s[0] == '0' && s[1] == 'x') {
        v = std::strtoull(s + 2, &end, 16);
        if (end == s + 2) return false;
    } else {
        if (!std::isdigit(static_cast<unsigned char>(s[0]))) return false;
        v = std::strtoull(s, &end, 10);
    }
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

namespace {

struct Element {
    size_t tagStart = 0;  // '<'
    size_t tagEnd = 0;    // one past '>'
    bool selfClosing = false;
    std::map<std::string, std::string> attributes;
};

// Parses the start tag at `at` ('<' of "<feature"); false when malformed.
bool parseStartTag(const std::string& xml, size_t at, Element& e) {
    // Clears attributes left from an earlier tag.
    e = Element{};
    e.tagStart = at;
    size_t i = at + 1;
    while (i < xml.size() && !std::isspace(static_cast<unsigned char>(xml[i])) && xml[i] != '>' && xml[i] != '/') ++i;
    for (;;) {
        while (i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i]))) ++i;
        if (i >= xml.size()) return false;
        if (xml[i] == '>') {
            e.tagEnd = i + 1;
            return true;
        }
        if (xml[i] == '/') {
            if (i + 1 < xml.size() && xml[i + 1] == '>') {
                e.selfClosing = true;
                e.tagEnd = i + 2;
                return true;
            }
            return false;
        }
        const size_t nameStart = i;
        while (i < xml.size() && xml[i] != '=' && !std::isspace(static_cast<unsigned char>(xml[i])) && xml[i] != '>')
            ++i;
        const std::string name = xml.substr(nameStart, i - nameStart);
        while (i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i]))) ++i;
        // Each attribute needs a value: in "<feature id>" the name is followed by '>', so the tag
        // counts as malformed.
        if (i >= xml.size() || xml[i] != '=') return false;
        ++i;
        while (i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i]))) ++i;
        if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) return false;
        const char quote = xml[i++];
        // Looks for the same kind of quote that opened the value, so a '>', a '/' or the other
        // quote inside it doesn't end the tag.
        const size_t close = xml.find(quote, i);
        if (close == std::string::npos) return false;
        // Values are stored raw, without decoding entities; if a name repeats, the last value
        // stays.
        e.attributes[name] = xml.substr(i, close - i);
        i = close + 1;
    }
}

// Locates the feature element; on success `textStart`/`textEnd` delimit its
// text (the character data before its first child or end tag).
bool locateFeatureText(const std::string& xml, uint32_t featureId, size_t& textStart, size_t& textEnd) {
    size_t at = 0;
    while ((at = xml.find("<feature", at)) != std::string::npos) {
        const size_t after = at + 8;
        // 8 is the length of "<feature". The next character must end the name, or a longer one
        // such as "<features>" would match too.
        if (after >= xml.size() ||
            !(std::isspace(static_cast<unsigned char>(xml[after])) || xml[after] == '>' || xml[after] == '/')) {
            at = after;
            continue;
        }
        Element e;
        // After a malformed feature tag the search gives up rather than guess where the next one
        // starts.
        if (!parseStartTag(xml, at, e)) return false;
        at = e.tagEnd;
        uint32_t id = 0, bind = 0;
        auto idIt = e.attributes.find("id");
        if (idIt == e.attributes.end() || !parseDescriptorInt(idIt->second, id) || id != featureId) continue;
        auto bindIt = e.attributes.find("bind");
        // Skips an element with a nonzero bind and goes on to later ones with the same id. A bind
        // that is missing, zero or unreadable doesn't exclude the element.
        if (bindIt != e.attributes.end() && parseDescriptorInt(bindIt->second, bind) && bind != 0) continue;
        // A self-closing tag has no room for text, so both reading and replacing fail.
        if (e.selfClosing) return false;
        textStart = e.tagEnd;
        // For "<feature id='1'>AB</feature>" the range covers "AB". If the next tag follows at
        // once, the range is empty but still valid, and a replacement inserts there.
        textEnd = xml.find('<', textStart);
        return textEnd != std::string::npos;
    }
    return false;
}

// One pass, and decoded characters aren't looked at again: "&amp;lt;" becomes "&lt;", not "<".
// Anything outside the table, such as "&#65;", is copied unchanged.
std::string decodeEntities(const std::string& s) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == '&') {
            for (const auto& [name, ch] : kEntities) {
                const size_t len = std::strlen(name);
                if (s.compare(i, len, name) == 0) {
                    out += ch;
                    i += len;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += s[i++];
    }
    return out;
}

// Quotes stay as they are, which is enough for element text but not for attribute values.
std::string escapeText(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

}  // namespace

bool findFeatureText(const std::string& xml, uint32_t featureId, std::string& text) {
    size_t start = 0, end = 0;
    if (!locateFeatureText(xml, featureId, start, end)) return false;
    text = decodeEntities(xml.substr(start, end - start));
    return true;
}

// The new text may differ in length, which shifts what follows it; offsets are therefore located
// afresh on each call and not kept. If no element matches, xml is unchanged.
bool setFeatureText(std::string& xml, uint32_t featureId, const std::string& text) {
    size_t start = 0, end = 0;
    if (!locateFeatureText(xml, featureId, start, end)) return false;
    xml.replace(start, end - start, escapeText(text));
    return true;
}

}  // namespace dpbemu
