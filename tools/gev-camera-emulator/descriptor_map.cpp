/*
 * Scans the descriptor text from tag to tag and turns each addressed feature into a FeatureStore.
 * It is no XML parser: the only context kept is the base address and id of the component last
 * opened. The helpers return an empty optional for missing or unreadable attributes, so
 * featureStores can chain fallbacks with value_or.
 */
#include "descriptor_map.h"

#include <cstdlib>
#include <optional>

namespace gevemu {

namespace {

// The value of attribute `name` in the tag text, if present.
std::optional<std::string> attribute(const std::string& tag, const std::string& name) {
    size_t pos = 0;
    while ((pos = tag.find(name, pos)) != std::string::npos) {
        // The name must follow whitespace, otherwise looking for "addr" would hit the end of
        // "absaddr" and return the wrong address.
        const bool boundary = pos > 0 && (tag[pos - 1] == ' ' || tag[pos - 1] == '\t' || tag[pos - 1] == '\n');
        size_t eq = pos + name.size();
        while (eq < tag.size() && tag[eq] == ' ') ++eq;
        if (boundary && eq < tag.size() && tag[eq] == '=') {
            size_t q = eq + 1;
            while (q < tag.size() && tag[q] == ' ') ++q;
            if (q < tag.size() && (tag[q] == '"' || tag[q] == '\'')) {
                // The value ends at the same kind of quote that opened it, so the other kind may
                // occur inside. Without a closing quote the attribute counts as missing.
                const size_t end = tag.find(tag[q], q + 1);
                if (end == std::string::npos) return std::nullopt;
                return tag.substr(q + 1, end - q - 1);
            }
        }
        pos += name.size();
    }
    return std::nullopt;
}

// Accepts decimal, 0x hex and 0-prefixed octal, and keeps the low 32 bits. Text after the digits,
// even a newline, makes it no number.
std::optional<uint32_t> number(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text->c_str(), &end, 0);
    if (end == text->c_str() || *end != '\0') return std::nullopt;
    return static_cast<uint32_t>(v);
}

}  // namespace

std::vector<FeatureStore> featureStores(const std::string& xml) {
    std::vector<FeatureStore> stores;
    uint32_t componentBase = 0;
    uint32_t componentId = 0;
    size_t pos = 0;
    while ((pos = xml.find('<', pos)) != std::string::npos) {
        const size_t close = xml.find('>', pos);
        if (close == std::string::npos) break;
        const std::string tag = xml.substr(pos, close - pos + 1);
        pos = close + 1;
        if (tag.rfind("<component", 0) == 0) {
            componentBase = number(attribute(tag, "addr")).value_or(0);
            componentId = number(attribute(tag, "id")).value_or(0);
            continue;
        }
        if (tag.rfind("</component", 0) == 0) {
            componentBase = 0;
            componentId = 0;
            continue;
        }
        // The second test keeps longer element names that begin with "<feature_" from being read
        // as features.
        if (tag.rfind("<feature", 0) != 0 || tag.rfind("<feature_", 0) == 0) continue;
        const auto id = number(attribute(tag, "id"));
        const auto absAddr = number(attribute(tag, "absaddr"));
        const auto relAddr = number(attribute(tag, "addr"));
        if (!id || (!absAddr && !relAddr)) continue;

        FeatureStore store;
        store.componentId = componentId;
        store.featureId = *id;
        // An absolute address wins over a relative one. With a component base of 0x01400000, addr
        // 0x30 gives 0x01400030; outside a component the base is 0.
        store.address = absAddr ? *absAddr : componentBase + *relAddr;
        // For id 0x5F00 the mask leaves 0x5000, a string, so it becomes a memory block instead of
        // a register.
        const uint32_t type = *id & kFeatureTypeMask;
        store.memory = type == kFeatureString || type == kFeatureByteArray || type == kFeatureStruct;
        const bool selfClosing = tag.size() >= 2 && tag[tag.size() - 2] == '/';
        std::string text;
        // A self-closing tag has no content, and the text after it belongs to the surrounding
        // element.
        if (!selfClosing) {
            const size_t end = xml.find('<', pos);
            if (end != std::string::npos) text = xml.substr(pos, end - pos);
        }
        if (store.memory) {
            const uint32_t fallback = type == kFeatureString ? kDefaultStringSize : kDefaultBlockSize;
            store.size = number(attribute(tag, "size")).value_or(fallback);
            store.initialBytes.assign(text.begin(), text.end());
            // Text is cut to the declared size but not padded; DeviceCore fills the rest with
            // zeros.
            if (store.initialBytes.size() > store.size) store.initialBytes.resize(store.size);
        } else {
            // The default attribute comes first, then an integer element text, then 0.
            store.initialValue = number(attribute(tag, "default")).value_or(number(text).value_or(0));
        }
        stores.push_back(std::move(store));
    }
    return stores;
}

}  // namespace gevemu
