// Descriptor completion of the network camera: the features every network
// camera offers whether or not its descriptor declares them (the client's
// own settings, the standard heartbeat registers and the stream statistics,
// all served by the feature hooks by their id), and the fixed image mode of
// the fifth image source. A feature the descriptor declares always stays.
#include <cstdint>
#include <memory>
#include <vector>

#include "feature/QxComponent.h"
#include "feature/QxComponentManager.h"
#include "feature/QxFeatureBool.h"
#include "feature/QxFeatureIds.h"
#include "feature/QxFeatureInt.h"
#include "feature/QxFeatureStruct.h"
#include "gevcam/QxCameraGev.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

constexpr int kLogWarning = 4;
// The added features have no register of their own.
constexpr unsigned kNoAddress = 0xFFFFFFFFu;
constexpr int kReadWrite = 3;
constexpr int kReadOnly = 1;

struct IntRow {
    int32_t value;
    int32_t min;
    int32_t max;
};

std::shared_ptr<QxFeature> makeBool(uint32_t id, const char* name, bool writableAtRun) {
    auto f = std::make_shared<QxFeatureBool>(id, kNoAddress, name, true, writableAtRun, kReadWrite, true, 0, false);
    const uint8_t off = 0;
    f->setVal(&off, sizeof off);
    return f;
}

std::shared_ptr<QxFeature> makeInt(uint32_t id, const char* name, IntRow row) {
    auto f = std::make_shared<QxFeatureInt>(id, kNoAddress, name, true, true, kReadWrite, true, 0, false);
    f->setBounds(row.min, row.max, 1);
    f->setVal(&row.value, sizeof row.value);
    return f;
}

}  // namespace

int QxCameraGev::doPostParseDesc() {
    QxComponentManager& manager = componentManager();
    std::shared_ptr<QxComponent> device = manager.component(QX_COMPONENT_DEVICE);
    if (!device) {
        QxSpdLogPrint(kLogWarning, "descriptor without device component: network camera features not added");
    } else {
        const std::vector<std::shared_ptr<QxFeature>> added = {
            makeBool(feature_id::kKeepAlive, "keep alive", true),
            makeInt(feature_id::kKeepAliveTimeout, "keep alive timeout", {3000, 500, 30000}),
            makeBool(feature_id::kGvspResend, "GVSP resend", false),
            std::make_shared<QxFeatureStruct>(feature_id::kStatistics, kNoAddress, "statistics", false, false,
                                              kReadOnly, true, 0, false,
                                              QxFeatureStruct::declaredSize(feature_id::kStatistics)),
            makeInt(feature_id::kAcceptablePercent, "acceptable percent", {100, 0, 100}),
            makeInt(feature_id::kLinkCmdTimeout, "device link cmd timeout in ms", {20, 20, 65536}),
        };
        for (const auto& feature : added) {
            if (device->feature(static_cast<int>(feature->id()))) continue;
            feature->setOwner(device, &manager);
            device->insert(feature);
        }
    }
    completeAuxImageMode();
    return 0;
}

}  // namespace orvantis
