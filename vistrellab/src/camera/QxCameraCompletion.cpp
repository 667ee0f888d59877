// Descriptor completion that every camera kind shares.
#include <cstdint>
#include <memory>

#include "camera/QxCamera.h"
#include "feature/QxComponent.h"
#include "feature/QxFeatureEnum.h"
#include "feature/QxFeatureIds.h"

namespace orvantis {

namespace {

constexpr unsigned kSyntheticAddress = 0xFFFFFFFFu;
constexpr uint32_t kAuxImageMode = 0x10004200u;  // mono 8-bit, 4 x 512

}  // namespace

// Gives the AUX component an image mode feature with a single entry, which is also its current
// value. A component that already has an image mode keeps it, and without the component nothing is
// added.
void QxCamera::completeAuxImageMode() {
    std::shared_ptr<QxComponent> aux = m_componentManager->component(QX_COMPONENT_AUX);
    if (!aux || aux->has(feature_id::kImageMode)) return;
    auto mode = std::make_shared<QxFeatureEnum>(feature_id::kImageMode, kSyntheticAddress, "image mode", true, false, 1,
                                                true, 0, true);
    const uint32_t v = kAuxImageMode;
    mode->setVal(&v, sizeof v);
    // The constant lies below 0x80000000, so the signed cast keeps its value.
    mode->addEntry("256 integer x 2", static_cast<int32_t>(kAuxImageMode));
    mode->setOwner(aux, m_componentManager.get());
    aux->insert(mode);
}

}  // namespace orvantis
