// Fuzz target: the descriptor parser and the feature model built from it.
// Each input is parsed into a camera (twice, as a re-open does), and the
// resulting model, also one that a failed parse left half built, is walked:
// state queries, reads, ranges, writes of the current values, the feature
// lists, the image modes and register reads.
//
// Scripts may loop for ever: each script run is bounded by its deadline
// (JSRunContext), read from a stepped clock here.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "IdleCamera.h"
#include "camera/QxCamera.h"
#include "feature/JSRunContext.h"
#include "feature/QxFeatureFloat.h"
#include "feature/QxFeatureInt.h"

using namespace orvantis;

namespace {

// Every device hook succeeds without traffic.
using FuzzCamera = vxtest::IdleCamera;

// The script clock moves on a quarter of the time limit at each read, so a
// script that never ends is stopped after a few of the engine's checks, the
// same way on every run of an input.
std::atomic<int64_t> g_clockReads{0};

std::chrono::steady_clock::time_point steppingClock() {
    return std::chrono::steady_clock::time_point(JSRunContext::kTimeLimit / 4 * ++g_clockReads);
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    JSRunContext::setClock(&steppingClock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    FuzzCamera cam;
    cam.parseDesc(text);
    walk(cam);
    cam.parseDesc(text);
    cam.setCapturing(true);
    walk(cam);
    return 0;
}
