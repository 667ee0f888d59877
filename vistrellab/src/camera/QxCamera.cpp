/*
 * Implements the common part of a camera: feature reads and writes, the model built from the
 * descriptor, the open, start, stop and close steps, and the lending and fetching of frames,
 * leaving device work to the do... methods. open turns the descriptor into a model, start reads
 * the image modes from it to build a buffer layout, and enqueueBuffer gives that layout to later
 * lendings. m_featureMutex guards model, descriptor and device information, m_mutex the current
 * layout, and m_stateMutex the choice of the running step. No step holds m_stateMutex while it
 * works; m_step keeps the others out.
 */
#include "camera/QxCamera.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "camera/QxCameraText.h"
#include "feature/QxDeviceDescriptorParser.h"
#include "feature/QxFeatureIds.h"
#include "feature/QxFeatureInt.h"
#include "feature/QxFeatureString.h"
#include "log/QxSpdLog.h"

namespace orvantis {

namespace {

namespace rules {

// Script arguments of one rule parameter, as the feature unit makes them,
// except that a structure is reported through the log. `data` holds at least
// 4 bytes and a zero byte after `size` bytes.
void feature_data_to_js_data(const void* data, int size, unsigned int valueType, std::vector<JS_DATA_DESC>& out) {
    // A structure adds nothing to `out`, so the rule function is then called with one argument
    // fewer than the rule has ids.
    if ((valueType & QX_FEATURE_TYPE_MASK) == QX_FEATURE_TYPE_STRUCT) {
        QxSpdLogPrint(5, "Struct feature is not supported!");
        return;
    }
    orvantis::feature_data_to_js_data(data, size, valueType, out);
}

}  // namespace rules

// Register access: the feature of `address` in the component whose address
// is the top byte of it, handed to `access` when `size` holds its value.
template <class Access>
int atRegister(QxComponentManager& components, unsigned int address, int size, Access&& access) {
    // For address 0x02000010 the component must have address 0x02000000, and the feature is then
    // matched on the whole 0x02000010. The search ends at the first component that matches,
    // whether or not it has the feature. `access` gets raw pointers, so the caller must hold
    // m_featureMutex to keep the model from being replaced meanwhile.
    for (const auto& [cid, comp] : components.components()) {
        (void)cid;
        if (comp->address() != (address & 0xFF000000u)) {
            continue;
        }
        for (const auto& [fid, f] : comp->features()) {
            (void)fid;
            if (f && f->address() == address) {
                // Only a buffer that is too small is refused here. The callers pass their own size
                // on, so writeFeature can still refuse an oversized structure.
                if (size < static_cast<int>(f->size())) {
                    return QX_ERR_NO_ENQUEUE_BUFFER;
                }
                return access(comp.get(), f.get());
            }
        }
        return QX_ERR_INVALID_PARAMETER;
    }
    return QX_ERR_INVALID_PARAMETER;
}

// Copy of a value with room for a 4-byte read and a terminating zero.
std::vector<char> paddedCopy(const void* value, int size) {
    const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
    // A 2-byte value gives 7 bytes: the value and five zeros, so a 4-byte read at the start stays
    // in bounds. A null value or a size of 0 or below gives zeros only, which the float check
    // reads as 0.0.
    std::vector<char> buf(n + 5, '\0');
    if (value != nullptr && n > 0) {
        std::memcpy(buf.data(), value, n);
    }
    return buf;
}

// A bound feature acts on its target: component and feature are redirected to
// it, and `hold` keeps the target alive while it is used. -1009 when the
// target is missing.
struct BoundTarget {
    std::shared_ptr<QxComponent> component;
    std::shared_ptr<QxFeature> feature;
};

int followBinding(const QxComponentManager& manager, QxComponent*& component, QxFeature*& feature, BoundTarget& hold) {
    // A bind id of 0 means the feature stands for itself, and both references stay as they were.
    if (feature->bindID() == 0) {
        return 0;
    }
    // One step is followed: the target's own bindID is not looked at here. The caller's references
    // change only after both parts have been found.
    hold.feature = manager.featureByFullId(static_cast<uint32_t>(feature->bindID()), &hold.component);
    if (!hold.component || !hold.feature) {
        return QX_ERR_INVALID_FEATURE;
    }
    component = hold.component.get();
    feature = hold.feature.get();
    return 0;
}

}  // namespace

QxCamera::QxCamera(QxInterface* iface)
    : m_bufferLayout(std::make_shared<QxBufferLayout>()),
      m_componentManager(std::make_unique<QxComponentManager>()),
      m_constraintManager(std::make_unique<QxConstraintManager>()),
      m_interface(iface) {
    m_componentManager->setCamera(this);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aliveCount = 1;
}

QxCamera::~QxCamera() {
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_aliveCount;
}

// ---------------------------------------------------------------------------
// Feature access

int QxCamera::readFeature(QxComponent* component, QxFeature* feature, void* buffer, int size, bool checkAvailable) {
    // The mutex must be recursive: getCurIntrinsic and the rule check in writeFeature call back
    // into this method while they hold it.
    std::lock_guard<std::recursive_mutex> lock(m_featureMutex);
    if (component == nullptr || feature == nullptr) {
        return QX_ERR_INVALID_FEATURE;
    }
    // The intrinsic is calculated from several features at each read, so it branches off before
    // the binding, availability and cache steps. A null buffer skips the size test, because
    // getCurIntrinsic then writes nothing.
    if (feature->id() == feature_id::kIntrinsic) {
        if (buffer != nullptr && size < static_cast<int>(sizeof(QX_CAMERA_INTRINSIC))) {
            return QX_ERR_WRONG_SIZE;
        }
        return getCurIntrinsic(component, feature, static_cast<QX_CAMERA_INTRINSIC*>(buffer));
    }
    BoundTarget bound;
    if (followBinding(*m_componentManager, component, feature, bound) != 0) {
        return QX_ERR_INVALID_FEATURE;
    }
    if (checkAvailable && !feature->isAvailable()) {
        return QX_ERR_INVALID_FEATURE;
    }
    if (!feature->isReadable()) {
        return QX_ERR_NOT_PERMITTED;
    }
    // Skipping the fetch takes both flags. A feature that is not cachable is fetched at each read,
    // even though markCached(true) below is applied to it as well.
    if (!feature->cachable() || !feature->cached()) {
        const int st = feature->hasPValue() ? feature->tryGetCamPValue(buffer, size > 0 ? size : 0)
                                            : doReadFeature(component, feature);
        if (st != 0) {
            return st;
        }
    }
    // With a null buffer the call only brings the feature's stored value up to date;
    // getCurIntrinsic uses it this way for width and height.
    if (buffer != nullptr && size > 0) {
        feature->getVal(buffer, static_cast<size_t>(size));
    }
    feature->markCached(true);
    return 0;
}

// The checks run in a fixed order: binding, structure size, NaN, availability, access, capture
// state, rules. The value goes out only after all of them have passed, and the feature's stored
// value follows only when that write has succeeded, so a refused write leaves the stored value as
// it was.
int QxCamera::writeFeature(QxComponent* component, QxFeature* feature, const void* value, int size) {
    std::lock_guard<std::recursive_mutex> lock(m_featureMutex);
    if (component == nullptr || feature == nullptr) {
        return QX_ERR_INVALID_FEATURE;
    }
    BoundTarget bound;
    if (followBinding(*m_componentManager, component, feature, bound) != 0) {
        return QX_ERR_INVALID_FEATURE;
    }
    // A structure keeps its declared size: a value of another size is
    // refused rather than stored.
    if (feature->type() == QX_FEATURE_TYPE_STRUCT && (size < 0 || static_cast<size_t>(size) != feature->size())) {
        return QX_ERR_WRONG_SIZE;
    }
    const std::vector<char> newValue = paddedCopy(value, size);
    // NaN makes each ordered comparison false, so a rule written as "value < minimum" would not
    // catch it. The memcpy avoids an unaligned read, and the padding of newValue covers values
    // shorter than 4 bytes.
    if (feature->type() == QX_FEATURE_TYPE_FLOAT) {
        float f;
        std::memcpy(&f, newValue.data(), sizeof f);
        if (std::isnan(f)) {
            return QX_ERR_OUT_OF_RANGE;
        }
    }
    if (!feature->isAvailable()) {
        return QX_ERR_INVALID_FEATURE;
    }
    if (!feature->isWritable()) {
        return QX_ERR_NOT_PERMITTED;
    }
    if (m_isCapturing && !feature->writableAtRun()) {
        return QX_ERR_BUSY;
    }

    // Kept by value, so the loop does not depend on the feature's own list while its body reads
    // other features and runs script code.
    const std::vector<rule_desc> featureRules = feature->rules();
    for (const rule_desc& rule : featureRules) {
        std::vector<JS_DATA_DESC> args;
        // Declared outside the id loop so that the buffers outlive the script call; an argument
        // that points into one of them stays readable until the rule has answered.
        std::vector<std::vector<char>> keep;
        keep.reserve(rule.ids.size());
        for (uint32_t id : rule.ids) {
            // A parameter id packs two numbers: 0x00020015 means feature 0x15 of component
            // 0x00020000.
            std::shared_ptr<QxComponent> pc = m_componentManager->component(id & 0xFFFF0000u);
            if (!pc) {
                QxSpdLogPrint(5, "Invalid component of parameter ID %08x", id);
                return QX_ERR_INVALID_FEATURE;
            }
            std::shared_ptr<QxFeature> pf = pc->feature(static_cast<int32_t>(id & 0xFFFFu));
            if (!pf) {
                QxSpdLogPrint(5, "Invalid feature of parameter ID %08x", id);
                return QX_ERR_INVALID_FEATURE;
            }
            // The feature being written takes part with its new value, which is not stored yet.
            // The other parameters take part with their current values, so the rule judges the
            // state that the write would produce.
            if (pc.get() == component && pf.get() == feature) {
                rules::feature_data_to_js_data(newValue.data(), size, feature->type(), args);
            } else {
                const size_t n = pf->size();
                keep.emplace_back(n + 5, '\0');
                // checkAvailable is false, so a parameter that is unavailable at the moment does
                // not rule out reading its value.
                readFeature(pc.get(), pf.get(), keep.back().data(), static_cast<int>(n), false);
                rules::feature_data_to_js_data(keep.back().data(), static_cast<int>(n), pf->type(), args);
            }
        }
        int st = 0;
        const bool ok = m_constraintManager->context().invokeJSFunctionBool(rule.funcName, args, &st);
        if (!ok) {
            QxSpdLogPrint(5, "%s", rule.msg.c_str());
            return QX_ERR_INVALID_PARAMETER;
        }
    }

    // The caller's original pointer and size go to the device, not the padded copy, which serves
    // the checks only.
    const int st = feature->hasPValue() ? feature->trySetCamPValue(value, size > 0 ? size : 0)
                                        : doWriteFeature(component, feature, value, size);
    if (st != 0) {
        return st;
    }
    feature->setVal(value, size > 0 ? static_cast<size_t>(size) : 0);
    feature->markCached(true);
    feature->markInvalidator();
    return 0;
}

// The matrix belongs to the calibration image size and is scaled here to the current width and
// height. All four size features must exist in the same component as the intrinsic.
int QxCamera::getCurIntrinsic(QxComponent* component, QxFeature* feature, QX_CAMERA_INTRINSIC* out) {
    std::lock_guard<std::recursive_mutex> lock(m_featureMutex);
    std::shared_ptr<QxFeature> w = component->feature(feature_id::kWidth);
    std::shared_ptr<QxFeature> h = component->feature(feature_id::kHeight);
    std::shared_ptr<QxFeature> iw = component->feature(feature_id::kCalibrationWidth);
    std::shared_ptr<QxFeature> ih = component->feature(feature_id::kCalibrationHeight);
    if (!w || !h || !iw || !ih) {
        QxSpdLogPrint(5, "At least one parameter is missing: w, h, intriW, or intriH");
        return QX_ERR_INVALID_DESCRIPTOR;
    }
    // Width and height are refreshed through readFeature, while the calibration size and the
    // matrix are taken as the features already hold them.
    int st = readFeature(component, w.get(), nullptr, 0, true);
    if (st != 0) {
        return st;
    }
    st = readFeature(component, h.get(), nullptr, 0, true);
    if (st != 0) {
        return st;
    }
    // Starting from 0 means that a size which getVal leaves unset is refused by the test below.
    int32_t wv = 0, hv = 0, iwv = 0, ihv = 0;
    w->getVal(&wv, sizeof wv);
    h->getVal(&hv, sizeof hv);
    iw->getVal(&iwv, sizeof iwv);
    ih->getVal(&ihv, sizeof ihv);

    // A size of 0 or below has no scale: dividing by it would hand out
    // infinities or NaNs as a valid matrix.
    if (wv <= 0 || hv <= 0 || iwv <= 0 || ihv <= 0) {
        QxSpdLogPrint(5, "Intrinsic cannot be scaled: w %d, h %d, intriW %d, intriH %d", wv, hv, iwv, ihv);
        return QX_ERR_OUT_OF_RANGE;
    }
    QX_CAMERA_INTRINSIC m{};
    feature->getVal(&m, sizeof m);
    // A null `out` comes after all checks, so a caller can ask whether the intrinsic could be
    // delivered without receiving it.
    if (out == nullptr) {
        return 0;
    }
    // With a calibration width of 1280 and a current width of 640, sx is 2 and an entry of 1000 in
    // data[0] becomes 500. Entries 0 and 2 follow the width, 4 and 5 the height; the others are
    // copied unchanged.
    const float sx = static_cast<float>(static_cast<double>(iwv) / static_cast<double>(wv));
    const float sy = static_cast<float>(static_cast<double>(ihv) / static_cast<double>(hv));
    *out = m;
    out->data[0] = m.data[0] / sx;
    out->data[2] = m.data[2] / sx;
    out->data[4] = m.data[4] / sy;
    out->data[5] = m.data[5] / sy;
    return 0;
}

int QxCamera::readRegister(unsigned int address, void* buffer, int size) {
    // Locked here as well as in readFeature, so that the component and feature found by the lookup
    // cannot be replaced by a new model before they are read.
    std::lock_guard<std::recursive_mutex> lock(m_featureMutex);
    return atRegister(*m_componentManager, address, size,
                      [&](QxComponent* comp, QxFeature* f) { return readFeature(comp, f, buffer, size, true); });
}

int QxCamera::writeRegister(unsigned int address, const void* buffer, int size) {
    std::lock_guard<std::recursive_mutex> lock(m_featureMutex);
    return atRegister(*m_componentManager, address, size,
                      [&](QxComponent* comp, QxFeature* f) { return writeFeature(comp, f, buffer, size); });
}

int QxCamera::getFeatureCnt(unsigned int componentId, unsigned int* count) {
    std::lock_guard<std::recursive_mutex> lock(m_featureMutex);
    std::shared_ptr<QxComponent> comp = m_componentManager->component(componentId);
    if (!comp) {
        return QX_ERR_INVALID_COMPONENT;
    }
    if (count != nullptr) {
        *count = static_cast<unsigned int>(comp->features().size());
    }
    return 0;
}

int QxCamera::getFeatureList(unsigned int componentId, QX_FEATURE_INFO* infos, unsigned int capacity,
                             unsigned int* filled) {
    std::lock_guard<std::recursive_mutex> lock(m_featureMutex);
    std::shared_ptr<QxComponent> comp = m_componentManager->component(componentId);
    if (!comp) {
        return QX_ERR_INVALID_COMPONENT;
    }
    unsigned int n = 0;
    // Copy: a formula run must not be able to change the walk.
    const QxComponent::FeatureMap features = comp->features();
    for (const auto& [fid, f] : features) {
        (void)fid;
        // A list that is too short is not an error: with room for 10 of 25 features the call
        // returns 0 and `filled` is 10. A null `infos` gives `filled` 0. getFeatureCnt tells how
        // much room is enough; null entries are skipped, so fewer may be filled.
        if (n >= capacity || infos == nullptr) {
            break;
        }
        if (!f) {
            continue;
        }
        QX_FEATURE_INFO& info = infos[n];
        std::memset(&info, 0, sizeof info);
        const bool available = f->isAvailable();
        info.isValid = available && f->IsImplemented();
        int access = f->accessMode();
        // A locked feature loses the bit of value 2 in the reported mode, so 3 becomes 1. The
        // feature's own access mode is not changed.
        if (f->isLocked()) {
            access &= ~2;
        }
        info.accessMode = static_cast<uint8_t>(access & 0xFF);
        info.writableAtRun = f->writableAtRun();
        info.componentID = componentId;
        info.featureID = f->id();
        camtext::copyText(info.name, sizeof info.name, f->name());
        // Split like a rule's parameter id. An unbound feature has bindID 0 and so reports 0 for
        // both halves.
        const uint32_t bind = static_cast<uint32_t>(f->bindID());
        info.bindComponentID = bind & 0xFFFF0000u;
        info.bindFeatureID = bind & 0xFFFFu;
        ++n;
    }
    if (filled != nullptr) {
        *filled = n;
    }
    return 0;
}

int QxCamera::getImageInfos(int componentMask, std::vector<QxImageInfo>& infos) {
    std::lock_guard<std::recursive_mutex> lock(m_featureMutex);
    infos.clear();
    const uint32_t mask = static_cast<uint32_t>(componentMask);
    // Going up bit by bit gives the entries in ascending order of component id, and
    // updateBufferLayout passes the image parts on in that order.
    for (int bit = 0; bit < 32; ++bit) {
        const uint32_t id = 1u << bit;
        if ((mask & id) == 0) {
            continue;
        }
        std::shared_ptr<QxComponent> comp = m_componentManager->component(id);
        if (!comp) {
            QxSpdLogPrint(5, "Component 0x%x not found", id);
            continue;
        }
        std::shared_ptr<QxFeature> mode = comp->feature(feature_id::kImageMode);
        if (!mode) {
            QxSpdLogPrint(2, "Component 0x%x has no QX_ENUM_IMAGE_MODE", id);
            continue;
        }
        uint32_t v = 0;
        const int st = readFeature(comp.get(), mode.get(), &v, sizeof v, true);
        // A missing component or mode is skipped, but a failed read ends the query. start then
        // fails too, instead of going on with a layout that lacks an enabled image.
        if (st != 0) {
            QxSpdLogPrint(5, "Image mode of component 0x%x cannot be read (%d)", id, st);
            return st;
        }
        // The mode packs three fields: 0x01500320 gives pixel format 0x01000000, width 0x500 =
        // 1280 and height 0x320 = 800. Width and height have 12 bits each, so neither can exceed
        // 4095.
        infos.push_back(QxImageInfo{id, v & 0xFF000000u, (v >> 12) & 0xFFFu, v & 0xFFFu});
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Descriptor

int QxCamera::parseDesc(const std::string& desc) {
    std::lock_guard<std::recursive_mutex> lock(m_featureMutex);
    // This local ends up with whatever is discarded: the replaced managers after a success, or the
    // rejected new ones after a failure. They are destroyed on return.
    FeatureModel model;
    const int st = buildModel(desc, model);
    if (st != 0) {
        return st;
    }
    return installModel(model);
}

// Works on local objects and hands them to `model` only after the last check, so a failure at any
// stage leaves the camera's current model in use. The components come first because the
// invalidator links and the constraints are generated from them.
int QxCamera::buildModel(const std::string& text, FeatureModel& model) {
    QxSpdLogPrint(2, "Parsing description information");
    QxDeviceDescriptorParser parser;
    int st = parser.parse(text.c_str());
    if (st != 0) {
        return st;
    }
    auto components = std::make_unique<QxComponentManager>();
    components->setCamera(this);
    auto constraints = std::make_unique<QxConstraintManager>();
    QxSpdLogPrint(2, "Generating components");
    st = parser.generateComponentManager(*components, this);
    if (st != 0) {
        return st;
    }
    QxSpdLogPrint(2, "Finding invalidators link");
    st = parser.generateFeatureInvalidators(*components);
    if (st != 0) {
        return st;
    }
    st = parser.generateConstraintManager(*components, *constraints);
    if (st != 0) {
        return st;
    }
    if (components->components().empty()) {
        QxSpdLogPrint(5, "Invalid device descriptor");
        return QX_ERR_INVALID_DESCRIPTOR;
    }
    model.components = std::move(components);
    model.constraints = std::move(constraints);
    return 0;
}

// The caller must hold m_featureMutex. The new managers are swapped in before updateDeviceInfo and
// doPostParseDesc, because both have to work on the new model. `model` keeps the previous managers
// and device information, so that restoreModel can undo the change.
int QxCamera::installModel(FeatureModel& model) {
    model.devInfo = m_devInfo;
    std::swap(m_componentManager, model.components);
    std::swap(m_constraintManager, model.constraints);
    QxSpdLogPrint(2, "Updating device information");
    updateDeviceInfo();
    const int st = doPostParseDesc();
    if (st != 0) {
        restoreModel(model);
    }
    return st;
}

// Undoes one installModel. Since it swaps, a second call on the same `model` would bring the
// rejected managers back.
void QxCamera::restoreModel(FeatureModel& model) {
    std::swap(m_componentManager, model.components);
    std::swap(m_constraintManager, model.constraints);
    m_devInfo = model.devInfo;
}

int QxCamera::updateDeviceInfo() {
    std::lock_guard<std::recursive_mutex> lock(m_featureMutex);
    std::shared_ptr<QxComponent> dev = m_componentManager->component(QX_COMPONENT_DEVICE);
    // A model without a device component is accepted, and the device information stays as it was.
    if (!dev) {
        return 0;
    }
    // Answers false for a missing feature or one that is not a string, and the field concerned
    // then keeps its earlier content. The type test is what makes the static_cast below valid.
    auto text = [&](int id, std::string& out) {
        std::shared_ptr<QxFeature> f = dev->feature(id);
        if (!f || f->type() != QX_FEATURE_TYPE_STRING) {
            return false;
        }
        out = static_cast<QxFeatureString*>(f.get())->value();
        return true;
    };
    auto version = [&](int id, QX_VERSION_INFO& v, const char* error) {
        std::string s;
        if (!text(id, s)) {
            return;
        }
        // Seeded with the present numbers, and only the parts found are taken over. If the version
        // is 3.0.7 and the text "1.2" yields two parts, the result is 1.2.7 and the error is
        // logged.
        int parts[3] = {v.major, v.minor, v.patch};
        const int n = camtext::scanVersion(s.c_str(), parts);
        if (n < 3) {
            QxSpdLogPrint(5, "%s", error);
        }
        if (n >= 1) {
            v.major = parts[0];
        }
        if (n >= 2) {
            v.minor = parts[1];
        }
        if (n >= 3) {
            v.patch = parts[2];
        }
    };
    std::string s;
    // An empty serial number does not erase the id the device already has.
    if (text(feature_id::kSerialNumber, s) && !s.empty()) {
        // The id is the key applications look devices up by and print: it
        // always ends inside its field, so a longer serial is cut to 31
        // characters.
        camtext::copyText(m_devInfo.id, sizeof m_devInfo.id - 1, s);
        m_devInfo.id[sizeof m_devInfo.id - 1] = '\0';
    }
    if (text(feature_id::kVendorName, s)) {
        camtext::copyText(m_devInfo.vendorName, sizeof m_devInfo.vendorName, s);
    }
    if (text(feature_id::kModelName, s)) {
        camtext::copyText(m_devInfo.modelName, sizeof m_devInfo.modelName, s);
    }
    version(feature_id::kHardwareVersion, m_devInfo.hardwareVersion, "Error: failed to read hardware version!\n");
    version(feature_id::kFirmwareVersion, m_devInfo.firmwareVersion, "Error: failed to read firmware version!\n");
    if (text(feature_id::kBuildHash, s)) {
        camtext::copyText(m_devInfo.reserved, sizeof m_devInfo.reserved, s);
        camtext::copyText(m_devInfo.buildHash, sizeof m_devInfo.buildHash, s);
    }
    if (text(feature_id::kConfigVersion, s)) {
        camtext::copyText(m_devInfo.configVersion, sizeof m_devInfo.configVersion, s);
    }
    if (text(feature_id::kUserDefinedName, s)) {
        camtext::copyText(m_devInfo.userDefinedName, sizeof m_devInfo.userDefinedName, s);
    }
    return 0;
}

uint32_t QxCamera::getComponentIDs() {
    std::lock_guard<std::recursive_mutex> lock(m_featureMutex);
    uint32_t ids = 0;
    for (const auto& [cid, comp] : m_componentManager->components()) {
        (void)comp;
        ids |= static_cast<uint32_t>(cid);
    }
    return ids;
}

// Each component present clears its bit, and what is left is missing. With components 0x1 and 0x2,
// a mask of 0x5 leaves 0x4 and gives false; a mask of 0 gives true.
bool QxCamera::hasComponents(unsigned int mask) {
    std::lock_guard<std::recursive_mutex> lock(m_featureMutex);
    for (const auto& [cid, comp] : m_componentManager->components()) {
        (void)comp;
        mask &= ~static_cast<uint32_t>(cid);
    }
    return mask == 0;
}

// ---------------------------------------------------------------------------
// Lifecycle

int QxCamera::beginStep(LifecycleStep step) {
    // Test and claim happen under one lock, so when two threads call start together one gets the
    // step and the other QX_ERR_BUSY. A refused call leaves m_step alone and must not reach
    // endStep, which would end the other thread's step; the callers therefore create their
    // StepScope only after a 0.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    const bool busy = m_step != LifecycleStep::None;
    switch (step) {
    case LifecycleStep::Opening:
        if (m_isOpen || m_step == LifecycleStep::Opening) {
            QxSpdLogPrint(5, "Attempted to open the device while it is already open");
            return QX_ERR_BUSY;
        }
        if (busy || m_isCapturing) {
            QxSpdLogPrint(5, "Attempted to open the device while it is being closed or capturing");
            return QX_ERR_BUSY;
        }
        m_openInProgress = true;
        break;
    case LifecycleStep::Closing:
        // This test comes before the one for `busy`, so a second close during a close gets
        // QX_ERR_IDLE, while a close during a start or stop gets QX_ERR_BUSY.
        if (!m_isOpen || m_step == LifecycleStep::Closing) {
            QxSpdLogPrint(3, "Attempted to close the camera while it was not opened");
            return QX_ERR_IDLE;
        }
        if (busy) {
            QxSpdLogPrint(5, "Attempted to close the camera while its capture is being started or stopped");
            return QX_ERR_BUSY;
        }
        break;
    case LifecycleStep::Starting:
        if (m_isCapturing || m_step == LifecycleStep::Starting) {
            QxSpdLogPrint(5, "Attempting to start the camera while it is already running");
            return QX_ERR_BUSY;
        }
        if (busy) {
            QxSpdLogPrint(5, "Attempting to start the camera while it is being opened, closed or stopped");
            return QX_ERR_BUSY;
        }
        break;
    case LifecycleStep::Stopping:
        // A stop or close that runs already ends the capture.
        if (!m_isCapturing || busy) {
            QxSpdLogPrint(5, "Attempting to stop the camera while it is not running");
            return QX_ERR_IDLE;
        }
        break;
    case LifecycleStep::None:
        return QX_ERR_INVALID_PARAMETER;
    }
    m_step = step;
    return 0;
}

void QxCamera::endStep() {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // An open has set m_isOpen before this, so isInUse() never drops in
    // between.
    m_openInProgress = false;
    m_step = LifecycleStep::None;
}

int QxCamera::open() {
    if (const int refused = beginStep(LifecycleStep::Opening); refused != 0) {
        return refused;
    }
    StepScope scope{*this};
    m_openStatus = 0;
    QxSpdLogPrint(2, "Attempting to open the camera");
    std::string desc;
    int st = doOpen(desc);
    // QX_ERR_FIRMWARE_INIT is the one failure that does not end the open: the remaining stages
    // still run and the code becomes the result. After any other failure the device is closed
    // again and m_isOpen stays false.
    if (st != 0 && st != QX_ERR_FIRMWARE_INIT) {
        doClose(false);
        return st;
    }
    int result = st;

    bool overridden = false;
    // `desc` and `overridden` are both passed in for checkCamDescIO to change, so the text used
    // from here on may differ from the one doOpen delivered. A failure is noted in m_openStatus
    // and the open goes on.
    if (checkCamDescIO(desc, overridden) != 0) {
        m_openStatus |= kOpenDescFilesFailed;
        result = QX_ERR_FIRMWARE_INIT;
    }

    {
        std::lock_guard<std::recursive_mutex> lock(m_featureMutex);
        // Stored before it is parsed, so descriptor() returns the text of this open even when no
        // model comes of it. overrideDescriptor does the opposite and stores its text last.
        m_descriptor = desc;
        // The new model replaces the current one only when it is whole, and
        // an overridden text reaches the device only once it has made one.
        FeatureModel model;
        st = buildModel(m_descriptor, model);
        if (st == 0) {
            st = installModel(model);
        }
        if (st != 0) {
            m_openStatus |= kOpenDescParseFailed;
            result = QX_ERR_FIRMWARE_INIT;
            if (overridden) {
                QxSpdLogPrint(5, "Overridden descriptor does not parse: not stored in the device");
            }
        } else if (overridden && doOverrideRemoteDev(m_descriptor) != 0) {
            m_openStatus |= kOpenRemoteOverrideFailed;
            result = QX_ERR_FIRMWARE_INIT;
        }
    }

    if (doPostOpen() != 0) {
        result = QX_ERR_FIRMWARE_INIT;
    }
    // Also reached with QX_ERR_FIRMWARE_INIT as the result: the camera then counts as open and has
    // to be closed. The bits in m_openStatus add up, so one open can report several failed
    // descriptor stages.
    m_isOpen = true;
    return result;
}

int QxCamera::overrideDescriptor(const char* text) {
    if (text == nullptr) {
        return QX_ERR_NULL_POINTER;
    }
    std::lock_guard<std::recursive_mutex> lock(m_featureMutex);
    const std::string desc = text;
    FeatureModel model;
    // The text must produce a working model before the device gets it. Whatever goes wrong in
    // building or installing is reported as QX_ERR_INVALID_PARAMETER.
    if (buildModel(desc, model) != 0 || installModel(model) != 0) {
        return QX_ERR_INVALID_PARAMETER;
    }
    const int st = doOverrideRemoteDev(desc);
    if (st != 0) {
        // The device did not take the text, so the previous model returns, and m_descriptor still
        // matches it because it has not been changed yet.
        restoreModel(model);
        return st;
    }
    m_descriptor = desc;
    return 0;
}

int QxCamera::close(bool reboot) {
    if (const int refused = beginStep(LifecycleStep::Closing); refused != 0) {
        return refused;
    }
    StepScope scope{*this};
    // A fetch waiting now returns; no filler gets a buffer any more.
    m_frameBufferManager.halt(QX_ERR_IDLE);
    if (m_isCapturing) {
        QxSpdLogPrint(2, "Stopping the camera operation");
        QxSpdLogPrint(2, "Executing stop operation");
        // The status of doStop is dropped: closing goes on regardless, and the caller gets the
        // status of doClose.
        doStop();
        m_isCapturing = false;
    }
    QxSpdLogPrint(2, "Closing the camera operation");
    // The transport lets go of a frame it is receiving before the buffers
    // are taken back.
    const int st = doClose(reboot);
    QxSpdLogPrint(2, "Freeing buffer memory");
    // Returns once no filler writes into lent memory any more.
    m_frameBufferManager.releaseAll();
    m_isOpen = false;
    return st;
}

int QxCamera::stop() {
    if (const int refused = beginStep(LifecycleStep::Stopping); refused != 0) {
        return refused;
    }
    StepScope scope{*this};
    QxSpdLogPrint(2, "Executing stop operation");
    // A fetch waiting now returns as if its time had run out.
    m_frameBufferManager.halt(QX_ERR_TIMEOUT);
    // Kept for the return value only. The buffers are taken back and the capture ends whatever
    // doStop answers.
    const int st = doStop();
    // Returns once no filler writes into lent memory any more; the lendings
    // stay.
    m_frameBufferManager.setAllEmpty();
    // With every lending back among the free buffers, the next start finds the filling and full
    // queues empty, as setBufferLayout requires. The pool stays halted until then.
    m_isCapturing = false;
    return st;
}

int QxCamera::start() {
    if (const int refused = beginStep(LifecycleStep::Starting); refused != 0) {
        return refused;
    }
    StepScope scope{*this};
    QxSpdLogPrint(2, "Updating buffer layout");
    int st = updateBufferLayout();
    if (st != 0) {
        return st;
    }
    QxSpdLogPrint(2, "Setting buffer layout");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Success also opens the pool to fillers, so frames that arrive while doStart is still
        // running find buffers. m_mutex is held so that enqueueBuffer cannot add a buffer with the
        // older layout; the manager's own mutex is taken inside it, never the other way round.
        st = m_aliveCount != 0 ? m_frameBufferManager.setBufferLayout(m_bufferLayout) : QX_ERR_ERROR;
    }
    if (st != 0) {
        return st;
    }
    const uint32_t mask = m_enabledComponents.load();
    QxSpdLogPrint(3, "Starting device with component identifier 0x%x", mask);
    st = doStart(static_cast<int>(mask));
    if (st == 0) {
        m_isCapturing = true;
    } else {
        // setBufferLayout has already opened the pool, so a failed start must close it again.
        // Fetches that began to wait in between return with QX_ERR_IDLE.
        m_frameBufferManager.halt(QX_ERR_IDLE);
    }
    return st;
}

int QxCamera::trigger() { return doTrigger(); }

// ---------------------------------------------------------------------------
// Frames

int QxCamera::updateBufferLayout() {
    std::vector<QxImageInfo> infos;
    int st = getImageInfos(static_cast<int>(m_enabledComponents.load()), infos);
    if (st != 0) {
        return st;
    }
    std::vector<QxBufferLayout::ImagePart> parts;
    parts.reserve(infos.size());
    for (const QxImageInfo& info : infos) {
        parts.push_back({static_cast<int32_t>(info.componentId), info.pixelFormat, info.width, info.height});
    }
    QxBufferLayoutPtr layout;
    st = QxBufferLayout::build(parts, layout);
    if (st != 0) {
        return st;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_aliveCount == 0) {
        return QX_ERR_ERROR;
    }
    // The pointer is replaced and the old layout object is not edited, so buffers that still share
    // it keep consistent offsets until setBufferLayout gives them the new one.
    m_bufferLayout = std::move(layout);
    return 0;
}

int QxCamera::frameBufferSize(uint32_t& size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_aliveCount == 0) {
        return QX_ERR_ERROR;
    }
    // This is the size for the layout computed last. A changed image mode does not show here until
    // updateBufferLayout has run again; before its first run the constructor's initial layout
    // answers.
    size = m_bufferLayout->volume();
    return 0;
}

int QxCamera::enqueueBuffer(void* address, int size) {
    // Each lending gets its own object, so memory that was fetched or taken back earlier starts
    // again with a zeroed frame record and no revoked mark.
    auto buffer = std::make_shared<QxFrameBuffer>(static_cast<uint8_t*>(address), size);
    // Held while the buffer takes the layout and joins the free buffers, so
    // that a start cannot give the free buffers a newer layout in between.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_aliveCount == 0) {
        return QX_ERR_ERROR;
    }
    // A block too small for the current layout is refused at once. One that fits now can still be
    // refused by a later start, when the new layout is larger.
    const int st = buffer->setLayout(m_bufferLayout);
    if (st != 0) {
        return st;
    }
    return m_frameBufferManager.emptyEnq(buffer);
}

// Hands the frame record out by value. The fetch ends the lending, so the application must pass
// the memory to enqueueBuffer again before it can receive another frame.
int QxCamera::fetchFrame(QX_FRAME_DATA* frame, int timeout) {
    if (frame == nullptr) {
        return QX_ERR_NULL_POINTER;
    }
    {
        // Held for this check only. Keeping it during the wait below would block enqueueBuffer,
        // and a fetch on an empty pool could then never be served.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_aliveCount == 0) {
            return QX_ERR_ERROR;
        }
    }
    // The wait is the buffer manager's own: lending, stop, clear and close
    // go on meanwhile, and stop, clear and close end it.
    QxFrameBufferPtr buffer;
    const int st = m_frameBufferManager.fullDeq(buffer, timeout);
    if (st != 0 || !buffer) {
        return st != 0 ? st : QX_ERR_TIMEOUT;
    }
    // No queue holds the buffer any more: no filler can reach it, and the
    // stages work on it without a lock.
    m_postProcess.Process(buffer.get());
    *frame = buffer->frame();
    return 0;
}

void QxCamera::clearBufferQueue() {
    // A wake and not a halt: the pool stays open, so during a capture buffers lent after this call
    // are filled as usual. The earlier lendings are forgotten and have to be made again.
    m_frameBufferManager.wakeWaiters(QX_ERR_TIMEOUT);
    // Returns once no filler writes into lent memory any more.
    m_frameBufferManager.releaseAll();
}

// ---------------------------------------------------------------------------
// State for the context

void QxCamera::setEventCallback(QX_EVENT_CALLBACK callback, void* userData) {
    // Function and user data change under one lock, so eventCallback never returns a new function
    // with the old data.
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_eventCallback = callback;
    m_eventUserData = userData;
}

void QxCamera::setImuCallback(QX_IMU_CALLBACK callback, void* userData) {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    m_imuCallback = callback;
    m_imuUserData = userData;
}

void QxCamera::eventCallback(QX_EVENT_CALLBACK& callback, void*& userData) {
    // Both are copied out, so the caller can run the function without holding m_callbackMutex, and
    // the function may itself set a new callback.
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    callback = m_eventCallback;
    userData = m_eventUserData;
}

void QxCamera::imuCallback(QX_IMU_CALLBACK& callback, void*& userData) {
    std::lock_guard<std::mutex> lock(m_callbackMutex);
    callback = m_imuCallback;
    userData = m_imuUserData;
}

std::string QxCamera::descriptor() {
    // Returns a copy made under the lock, because open and overrideDescriptor may replace the text
    // at any time.
    std::lock_guard<std::recursive_mutex> lock(m_featureMutex);
    return m_descriptor;
}

QX_DEVICE_BASE_INFO QxCamera::deviceInfoCopy() {
    std::lock_guard<std::recursive_mutex> lock(m_featureMutex);
    return m_devInfo;
}

}  // namespace orvantis
