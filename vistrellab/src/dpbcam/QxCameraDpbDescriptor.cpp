// Descriptor completion of the USB/TCP camera. The device describes an image
// component's modes as two enumerations in its own codes, a pixel format
// (0x3107) and a resolution (0x3108); the feature model offers one image-mode
// enumeration (0x3109) whose values combine an SDK pixel format with a size.
// The completion composes it, and adds the few features that older
// descriptors lack (a trigger structure, the colour analog gain, the image
// mode of the fifth image source).
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dpbcam/QxCameraDpb.h"
#include "feature/QxComponent.h"
#include "feature/QxComponentManager.h"
#include "feature/QxFeatureEnum.h"
#include "feature/QxFeatureIds.h"
#include "feature/QxFeatureInt.h"
#include "feature/QxFeatureStruct.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

constexpr unsigned kSyntheticAddress = 0xFFFFFFFFu;

struct Entry {
    std::string name;
    uint32_t value;
};

}  // namespace

int QxCameraDpb::doPostParseDesc() {
    composeImageModes();
    completeTrigger();
    completeAnalogGain();
    completeAuxImageMode();
    return 0;
}

void QxCameraDpb::composeImageModes() {
    QxComponentManager& manager = componentManager();
    m_imageModeComponents = 0;
    for (const auto& [cid, comp] : manager.components()) {
        (void)cid;
        if (!comp || comp->feature(feature_id::kImageMode)) continue;
        auto* formats = dynamic_cast<QxFeatureEnum*>(comp->feature(feature_id::kPixelFormat).get());
        if (formats == nullptr) continue;

        // The resolutions: the descriptor's list, or one entry made from the
        // current width and height.
        std::vector<Entry> sizes;
        int sizeAccess = 0;
        bool sizeCurrent = false;
        uint32_t sizeValue = 0;
        if (auto* resolutions = dynamic_cast<QxFeatureEnum*>(comp->feature(feature_id::kResolution).get())) {
            for (const auto& e : resolutions->entries())
                sizes.push_back({e.description, static_cast<uint32_t>(e.value)});
            sizeAccess = resolutions->rawAccessMode();
            sizeCurrent = resolutions->cached();
            sizeValue = resolutions->value();
        } else {
            auto* width = dynamic_cast<QxFeatureInt*>(comp->feature(feature_id::kWidth).get());
            auto* height = dynamic_cast<QxFeatureInt*>(comp->feature(feature_id::kHeight).get());
            if (width == nullptr || height == nullptr || !width->cached() || !height->cached()) {
                QxSpdLogPrint(2, "comp 0x%x cannot get image size", comp->id());
                continue;
            }
            char name[32];
            std::snprintf(name, sizeof name, "%dx%d", width->value(), height->value());
            sizeValue = static_cast<uint32_t>(width->value()) * 4096u + static_cast<uint32_t>(height->value());
            sizes.push_back({name, sizeValue});
            sizeAccess = formats->rawAccessMode();
            sizeCurrent = true;
        }

        const bool current = formats->cached() && sizeCurrent;
        auto mode = std::make_shared<QxFeatureEnum>(feature_id::kImageMode, kSyntheticAddress, "image mode", true,
                                                    false, formats->rawAccessMode() | sizeAccess, true, 0, current);
        uint32_t value = 0;
        if (current) {
            uint32_t sdk = 0;
            value = sdkPixelFormat(formats->value(), sdk) ? (sizeValue | sdk) : 0xFFFFFFFFu;
        }
        mode->setVal(&value, sizeof value);

        for (const auto& f : formats->entries()) {
            uint32_t sdk = 0;
            const bool known = sdkPixelFormat(static_cast<uint32_t>(f.value), sdk);
            for (const Entry& r : sizes) {
                const uint32_t v = r.value | sdk;
                if (!known || v == 0xFFFFFFFFu) {
                    QxSpdLogPrint(5, "composed wrong image mode");
                    continue;
                }
                std::string name = std::string(f.description) + "_" + r.name;
                if (name.size() > 63) name.resize(63);
                mode->addEntry(name, static_cast<int32_t>(v));
                QxSpdLogPrint(2, "comp 0x%x composed image mode %s: 0x%x", comp->id(), name.c_str(), v);
            }
        }

        mode->setOwner(comp, &manager);
        comp->features().erase(feature_id::kResolution);
        comp->features().erase(feature_id::kPixelFormat);
        comp->insert(mode);
        m_imageModeComponents |= comp->id();
    }
}

void QxCameraDpb::completeTrigger() {
    std::shared_ptr<QxComponent> device = componentManager().component(QX_COMPONENT_DEVICE);
    if (!device) {
        // Nothing to hang a trigger structure on; writes keep the
        // descriptor's own structure, of which there is none.
        m_simpleTrigger = false;
        QxSpdLogPrint(4, "descriptor without device component: no trigger structure");
        return;
    }
    if (device->has(feature_id::kTriggerParam)) {
        m_simpleTrigger = false;
        return;
    }
    auto trigger = std::make_shared<QxFeatureStruct>(feature_id::kTriggerParam, kSyntheticAddress,
                                                     "struct trigger param", true, false, 2, true, 0, false, 4);
    trigger->setOwner(device, &componentManager());
    device->insert(trigger);
    m_simpleTrigger = true;
}

void QxCameraDpb::completeAnalogGain() {
    std::shared_ptr<QxComponent> color = componentManager().component(QX_COMPONENT_COLOR);
    if (!color || !color->has(feature_id::kAnalogGainOld) || color->has(feature_id::kAnalogGain)) return;
    auto* old = dynamic_cast<QxFeatureInt*>(color->feature(feature_id::kAnalogGainOld).get());
    if (old == nullptr) return;
    auto gain =
        std::make_shared<QxFeatureInt>(feature_id::kAnalogGain, old->address(), "analog gain", old->cachable(),
                                       old->writableAtRun(), old->rawAccessMode(), true, old->bindID(), old->cached());
    const QX_INT_RANGE range = old->storedRange();
    gain->setBounds(range.min, range.max, range.inc);
    const int32_t v = old->value();
    gain->setVal(&v, sizeof v);
    gain->setOwner(color, &componentManager());
    color->features().erase(feature_id::kAnalogGainOld);
    // An unavailable 0x1524 of the descriptor gives way to the copy.
    color->features().erase(feature_id::kAnalogGain);
    color->insert(gain);
}

}  // namespace orvantis
