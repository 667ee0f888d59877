// Fuzz target: the descriptor parser and the feature model built from it.
// Each input is parsed into a camera (twice, as a re-open does), and the
// resulting model, also one that a failed parse left half built, is walked:
// state queries, reads, ranges, writes of the current values, the feature
// lists, the image modes and register reads.
//
// Script run time has no bound in the engine, so inputs whose scripts could
// loop (loop keywords, dynamic code, regular expressions) are left out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../vistrellab/feature/support/IdleCamera.h"
#include "camera/QxCamera.h"
#include "feature/QxFeatureFloat.h"
#include "feature/QxFeatureInt.h"

using namespace orvantis;

namespace {

// Every device hook succeeds without traffic.
using FuzzCamera = vxtest::IdleCamera;

bool isIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// True when `word` stands in the text as a word of its own.
bool hasWord(const std::string& text, const char* word) {
    const size_t n = std::strlen(word);
    for (size_t pos = text.find(word); pos != std::string::npos; pos = text.find(word, pos + 1)) {
        const bool before = pos == 0 || !isIdentChar(text[pos - 1]);
        const bool after = pos + n >= text.size() || !isIdentChar(text[pos + n]);
        if (before && after) {
            return true;
        }
    }
    return false;
}

bool mayLoop(const std::string& text) {
    static const char* const words[] = {"while", "for",   "do",    "eval",    "Function", "constructor",
                                        "RegExp", "test", "exec",  "match",   "replace",  "search",
                                        "split",  "sort", "every", "some",    "reduce",   "map",
                                        "filter", "forEach", "join", "repeat"};
    for (const char* w : words) {
        if (hasWord(text, w)) {
            return true;
        }
    }
    // Escapes could spell any of them.
    return text.find("\\u") != std::string::npos || text.find("\\x") != std::string::npos ||
           text.find("&#") != std::string::npos || text.find('[') != std::string::npos;
}

void walk(FuzzCamera& cam) {
    QxComponentManager::ComponentMap comps = cam.componentManager().components();
    uint32_t mask = 0;
    for (const auto& [cid, comp] : comps) {
        mask |= static_cast<uint32_t>(cid);
        QxComponent::FeatureMap features = comp->features();
        std::vector<QX_FEATURE_INFO> infos(features.size() + 1);
        unsigned int filled = 0;
        cam.getFeatureList(comp->id(), infos.data(), static_cast<unsigned int>(infos.size()), &filled);
        for (const auto& [fid, f] : features) {
            (void)fid;
            f->isAvailable();
            f->IsImplemented();
            f->isLocked();
            std::vector<unsigned char> buf(f->size() + 8, 0);
            cam.readFeature(comp.get(), f.get(), buf.data(), static_cast<int>(f->size()), true);
            cam.readFeature(comp.get(), f.get(), nullptr, 0, false);
            if (f->type() == QX_FEATURE_TYPE_INT) {
                static_cast<QxFeatureInt*>(f.get())->range();
            } else if (f->type() == QX_FEATURE_TYPE_FLOAT) {
                static_cast<QxFeatureFloat*>(f.get())->range();
            }
            cam.writeFeature(comp.get(), f.get(), buf.data(), static_cast<int>(f->size()));
            const uint32_t small = 7;
            cam.writeFeature(comp.get(), f.get(), &small, sizeof small);
            if (f->address() != 0xFFFFFFFFu) {
                cam.readRegister(f->address(), buf.data(), static_cast<int>(buf.size()));
            }
        }
    }
    std::vector<QxCamera::QxImageInfo> images;
    cam.getImageInfos(static_cast<int>(mask), images);
    cam.getComponentIDs();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    if (mayLoop(text)) {
        return 0;
    }
    FuzzCamera cam;
    cam.parseDesc(text);
    walk(cam);
    cam.parseDesc(text);
    cam.setCapturing(true);
    walk(cam);
    return 0;
}
