// The QXAdapter... functions of the fake camera: each answers from
// fake_qx::camera() under its mutex and appends itself to the call log.
#include "QXApiAdapter.h"
#include "fake_qx.h"

#include <algorithm>
#include <cstring>
#include <optional>

using fake_qx::Call;
using fake_qx::Camera;
using fake_qx::Feature;

namespace {

// Bits of accessMode that lookup tests one at a time. A mode of 3 passes both reads and writes,
// while a mode of 1 refuses writes and a mode of 2 refuses reads.
constexpr uint8_t kAccessRead = 1;
constexpr uint8_t kAccessWrite = 2;

// The status of the first rule this call matches, counting the call for
// every rule with its name, component and feature.
std::optional<QX_STATUS> scripted(Camera& cam, const Call& call) {
    // The caller must hold the camera's mutex, since the loop below changes the rules' counters.
    std::optional<QX_STATUS> status;
    for (fake_qx::Rule& rule : cam.rules) {
        if (rule.name != call.name) continue;
        if (rule.component != fake_qx::kAny && rule.component != call.component) continue;
        if (rule.feature != fake_qx::kAny && rule.feature != call.feature) continue;
        // The count goes up before nth is tested, so nth is 1-based. The loop also runs on after a
        // status is found, which keeps the counters of later rules right. With rule A at nth 2
        // followed by rule B at nth 0, the first call gets B's status and the second gets A's, and
        // both rules then stand at 2 matches.
        ++rule.matched;
        // An nth of 0 answers each match. When several rules apply to the same call, their order
        // in cam.rules decides.
        if (!status && (rule.nth == 0 || rule.nth == rule.matched)) status = rule.status;
    }
    return status;
}

// Runs body under the camera's mutex unless a rule answers the call, logs
// the call with its status and returns the status.
template <typename Body>
QX_STATUS answer(const char* name, uint32_t component, uint32_t feature, double value, Body body,
                 const char* text = nullptr) {
    // The lock is held from the rule check to the log entry, so the log order is the order in
    // which calls took effect. The body therefore works on cam directly and must not call another
    // adapter function, which would lock the same mutex again.
    Camera& cam = fake_qx::camera();
    std::lock_guard lock(cam.mutex);
    Call call{name, component, feature, value, QX_SUCCESS, text != nullptr ? text : ""};
    // A scripted status replaces the body altogether: no state changes, no output parameter is
    // written and no argument is checked. This also holds for a rule that scripts QX_SUCCESS.
    if (auto status = scripted(cam, call)) {
        call.status = *status;
    } else {
        // The body gets the call by reference so that a getter can replace the logged value with
        // the one it returned. On a failure the value stays what the caller of answer passed in.
        call.status = body(cam, call);
    }
    cam.log.push_back(call);
    // Wakes threads that wait on the camera's state, among them a fetch held in
    // QXAdapterFetchFrame, whose condition a body may just have changed.
    cam.changed.notify_all();
    return call.status;
}

// Compares the handle value alone and does not look at devOpen, so the result does not depend on
// whether the camera is open at the moment.
QX_STATUS checkDevice(QX_DEV_HANDLE device) {
    return device == fake_qx::deviceHandle() ? QX_SUCCESS : QX_ERR_INVALID_HANDLE;
}

// The interface handle counts as valid while at least one open is outstanding. After two opens and
// one close it still passes; after the second close it gives QX_ERR_INVALID_INTERFACE.
QX_STATUS checkInterface(Camera& cam, QX_INTERFACE_HANDLE iface) {
    return iface == fake_qx::interfaceHandle() && cam.ifaceOpens > 0 ? QX_SUCCESS : QX_ERR_INVALID_INTERFACE;
}

// The feature a typed call reaches, or the SDK's status for why not.
QX_STATUS lookup(Camera& cam, QX_DEV_HANDLE device, uint32_t component, uint32_t id, uint32_t type,
                 uint8_t access, Feature** out) {
    // The order of the checks decides which status wins when several things are wrong: handle,
    // component, feature, type, availability, then access. Tests that expect a certain status
    // depend on this order.
    if (QX_STATUS s = checkDevice(device); s != QX_SUCCESS) return s;
    // A typed call must name exactly one component. Clearing the lowest set bit leaves 0 for a
    // single bit (4 & 3 is 0) but not for a combination (6 & 5 is 4), so 6 is refused even if the
    // camera has both components.
    if (component == 0 || (component & (component - 1)) != 0 || (component & cam.componentMask) == 0) {
        return QX_ERR_INVALID_COMPONENT;
    }
    auto it = cam.features.find({component, id});
    if (it == cam.features.end()) return QX_ERR_INVALID_FEATURE;
    // The type is part of the feature id, so this compares the id with the type the called
    // function serves. It comes after the search, so an id the camera does not hold gives
    // QX_ERR_INVALID_FEATURE whatever its type bits are.
    if ((id & QX_FEATURE_TYPE_MASK) != type) return QX_ERR_WRONG_TYPE;
    Feature& f = it->second;
    if (!f.info.isValid) return QX_ERR_NOT_PERMITTED;
    // The two directions fail differently: writing a feature with mode 1 gives QX_ERR_READ_ONLY,
    // and reading one with mode 2 gives QX_ERR_NOT_PERMITTED.
    if ((f.info.accessMode & access) == 0) {
        return access == kAccessWrite ? QX_ERR_READ_ONLY : QX_ERR_NOT_PERMITTED;
    }
    *out = &f;
    return QX_SUCCESS;
}

// Common path of the typed getters and setters: the lookup runs as the first part of the body
// given to answer, so a scripted rule outranks even the handle check. The inner body sees a
// feature that passed all checks, and may use the reference because the mutex is held until it
// returns.
template <typename Body>
QX_STATUS featureCall(const char* name, QX_DEV_HANDLE device, uint32_t component, uint32_t id, uint32_t type,
                      uint8_t access, double value, Body body) {
    return answer(name, component, id, value, [&](Camera& cam, Call& call) -> QX_STATUS {
        Feature* f = nullptr;
        if (QX_STATUS s = lookup(cam, device, component, id, type, access, &f); s != QX_SUCCESS) return s;
        return body(*f, call);
    });
}

// The first write to an empty feature fixes its size and later writes must match it. After a first
// write of 16 bytes, one of 12 gives QX_ERR_WRONG_SIZE and leaves the contents and the history as
// they were.
QX_STATUS writeBytes(Feature& f, const void* buffer, uint32_t size) {
    if (buffer == nullptr) return QX_ERR_NULL_POINTER;
    if (!f.bytes.empty() && size != f.bytes.size()) return QX_ERR_WRONG_SIZE;
    const auto* p = static_cast<const uint8_t*>(buffer);
    f.bytes.assign(p, p + size);
    // Keeps a copy of each accepted write, so a test can look at earlier contents that a later
    // write has replaced.
    f.writes.push_back(f.bytes);
    return QX_SUCCESS;
}

// The size must match exactly, in contrast to string reads, where a larger buffer will do. Callers
// learn the size of a byte array from QXAdapterGetByteArraySize.
QX_STATUS readBytes(const Feature& f, void* buffer, uint32_t size) {
    if (buffer == nullptr) return QX_ERR_NULL_POINTER;
    if (size != f.bytes.size()) return QX_ERR_WRONG_SIZE;
    std::memcpy(buffer, f.bytes.data(), size);
    return QX_SUCCESS;
}

// Shared by both ways of opening, so they compete for the same single device: a second open by
// either one gives QX_ERR_BUSY until a close. The output handle is written on success alone. The
// caller must hold the mutex.
QX_STATUS openDevice(Camera& cam, QX_DEV_HANDLE* outDevice) {
    if (outDevice == nullptr) return QX_ERR_NULL_POINTER;
    if (cam.devOpen) return QX_ERR_BUSY;
    cam.devOpen = true;
    *outDevice = fake_qx::deviceHandle();
    return QX_SUCCESS;
}

}  // namespace

// ---- library ----

QX_STATUS QXAdapterInitLib() {
    // The flag is a record of the call. The other functions here do not test it, so they answer
    // the same before and after the library is started.
    return answer("QXAdapterInitLib", 0, 0, 0, [](Camera& cam, Call&) -> QX_STATUS {
        cam.libStarted = true;
        return QX_SUCCESS;
    });
}

// Clears the flag alone: an open device, open interfaces and a running capture keep their state.
QX_STATUS QXAdapterDeinitLib() {
    return answer("QXAdapterDeinitLib", 0, 0, 0, [](Camera& cam, Call&) -> QX_STATUS {
        cam.libStarted = false;
        return QX_SUCCESS;
    });
}

QX_STATUS QXAdapterLibVersion(QX_VERSION_INFO* version) {
    return answer("QXAdapterLibVersion", 0, 0, 0, [&](Camera& cam, Call&) -> QX_STATUS {
        if (version == nullptr) return QX_ERR_NULL_POINTER;
        *version = cam.libVersion;
        return QX_SUCCESS;
    });
}

// The status of the logged call is dropped, so a rule for this name is counted and shows in the
// log but does not change the returned text.
const char* QXAdapterErrorString(int code) {
    answer("QXAdapterErrorString", 0, 0, code, [](Camera&, Call&) -> QX_STATUS { return QX_SUCCESS; });
    return QXErrorString(code);  // a pure table of the SDK
}

// ---- interfaces ----

QX_STATUS QXAdapterUpdateInterfaceList() {
    // There is no list to refresh, since the queries answer straight from the camera's current
    // state. The call matters for its log entry and as a place for a rule to fail.
    return answer("QXAdapterUpdateInterfaceList", 0, 0, 0, [](Camera&, Call&) -> QX_STATUS { return QX_SUCCESS; });
}

// The fake has one interface to enumerate. The logged value is 1 even when the call fails, because
// it is passed in before the body runs.
QX_STATUS QXAdapterGetInterfaceNumber(uint32_t* count) {
    return answer("QXAdapterGetInterfaceNumber", 0, 0, 1, [&](Camera&, Call&) -> QX_STATUS {
        if (count == nullptr) return QX_ERR_NULL_POINTER;
        *count = 1;
        return QX_SUCCESS;
    });
}

// A capacity of 5 yields 1 entry. A capacity of 0 yields 0 entries with success and leaves infos
// untouched, though infos must still not be null.
QX_STATUS QXAdapterGetInterfaceList(QX_INTERFACE_INFO* infos, uint32_t capacity, uint32_t* filled) {
    return answer("QXAdapterGetInterfaceList", 0, 0, capacity, [&](Camera& cam, Call&) -> QX_STATUS {
        if (infos == nullptr || filled == nullptr) return QX_ERR_NULL_POINTER;
        *filled = std::min<uint32_t>(capacity, 1);
        if (*filled > 0) infos[0] = cam.baseInfo.iface;
        return QX_SUCCESS;
    });
}

QX_STATUS QXAdapterOpenInterface(const char* ifaceID, QX_INTERFACE_HANDLE* outHandle) {
    return answer("QXAdapterOpenInterface", 0, 0, 0, [&](Camera& cam, Call&) -> QX_STATUS {
        if (ifaceID == nullptr || outHandle == nullptr) return QX_ERR_NULL_POINTER;
        // Accepts the listed interface or one of the extra ids, which QXAdapterGetInterfaceList
        // does not report. The comparison is bounded by the size of the id field, so it does not
        // run past the field if the id fills it.
        if (std::strncmp(ifaceID, cam.baseInfo.iface.id, sizeof(cam.baseInfo.iface.id)) != 0 &&
            std::find(cam.moreInterfaceIds.begin(), cam.moreInterfaceIds.end(), ifaceID) ==
                cam.moreInterfaceIds.end()) {
            return QX_ERR_INVALID_INTERFACE;
        }
        // All accepted ids share one handle and one counter, so opening two different interfaces
        // needs two closes before the handle stops being valid.
        ++cam.ifaceOpens;
        *outHandle = fake_qx::interfaceHandle();
        return QX_SUCCESS;
    }, ifaceID);
}

QX_STATUS QXAdapterCloseInterface(QX_INTERFACE_HANDLE iface) {
    return answer("QXAdapterCloseInterface", 0, 0, 0, [&](Camera& cam, Call&) -> QX_STATUS {
        // Refuses a close without an outstanding open, which keeps the counter from dropping below
        // zero.
        if (QX_STATUS s = checkInterface(cam, iface); s != QX_SUCCESS) return s;
        --cam.ifaceOpens;
        return QX_SUCCESS;
    });
}

// Logged text: "MAC IP NETMASK GATEWAY".
QX_STATUS QXAdapterForceDeviceIP(QX_INTERFACE_HANDLE iface, const char* mac, const char* ip, const char* netmask,
                                 const char* gateway) {
    // The text is put together before answer runs, so the log shows the arguments even when a rule
    // or the interface check refuses the call. A null ip, for example, gives "MAC (null) NETMASK
    // GATEWAY". The request is only logged: baseInfo keeps its address.
    std::string text;
    for (const char* part : {mac, ip, netmask, gateway}) {
        if (!text.empty()) text += ' ';
        text += part != nullptr ? part : "(null)";
    }
    return answer("QXAdapterForceDeviceIP", 0, 0, 0,
                  [&](Camera& cam, Call&) -> QX_STATUS { return checkInterface(cam, iface); }, text.c_str());
}

// ---- devices ----

QX_STATUS QXAdapterUpdateDeviceList(QX_INTERFACE_HANDLE iface) {
    // Checks the interface and changes nothing, since the device list is read from baseInfo at
    // each query.
    return answer("QXAdapterUpdateDeviceList", 0, 0, 0,
                  [&](Camera& cam, Call&) -> QX_STATUS { return checkInterface(cam, iface); });
}

// The interface is checked before the pointer, so a closed interface together with a null count
// gives QX_ERR_INVALID_INTERFACE.
QX_STATUS QXAdapterGetDeviceNumber(QX_INTERFACE_HANDLE iface, uint32_t* count) {
    return answer("QXAdapterGetDeviceNumber", 0, 0, 1, [&](Camera& cam, Call&) -> QX_STATUS {
        if (QX_STATUS s = checkInterface(cam, iface); s != QX_SUCCESS) return s;
        if (count == nullptr) return QX_ERR_NULL_POINTER;
        *count = 1;
        return QX_SUCCESS;
    });
}

// Follows the same capacity rule as the interface list: at most one entry is filled, and a
// capacity of 0 succeeds with none.
QX_STATUS QXAdapterGetDeviceList(QX_INTERFACE_HANDLE iface, QX_DEVICE_BASE_INFO* infos, uint32_t capacity,
                                 uint32_t* filled) {
    return answer("QXAdapterGetDeviceList", 0, 0, capacity, [&](Camera& cam, Call&) -> QX_STATUS {
        if (QX_STATUS s = checkInterface(cam, iface); s != QX_SUCCESS) return s;
        if (infos == nullptr || filled == nullptr) return QX_ERR_NULL_POINTER;
        *filled = std::min<uint32_t>(capacity, 1);
        if (*filled > 0) infos[0] = cam.baseInfo;
        return QX_SUCCESS;
    });
}

// Returns the same baseInfo that the device list reports, so the two agree unless a test changes
// the camera between the calls.
QX_STATUS QXAdapterGetDeviceInfo(QX_DEV_HANDLE device, QX_DEVICE_BASE_INFO* info) {
    return answer("QXAdapterGetDeviceInfo", 0, 0, 0, [&](Camera& cam, Call&) -> QX_STATUS {
        if (QX_STATUS s = checkDevice(device); s != QX_SUCCESS) return s;
        if (info == nullptr) return QX_ERR_NULL_POINTER;
        *info = cam.baseInfo;
        return QX_SUCCESS;
    });
}

QX_STATUS QXAdapterOpenDevice(QX_INTERFACE_HANDLE iface, const char* deviceID, QX_DEV_HANDLE* outDevice,
                              QX_FW_ERRORCODE* outFwErrorCode) {
    // Does not go through answer, because there a scripted status skips the body, while here a
    // scripted QX_ERR_FIRMWARE_INIT has to open the device as well. Locking, logging and waking
    // waiters are therefore repeated by hand and must stay in step with answer.
    Camera& cam = fake_qx::camera();
    std::lock_guard lock(cam.mutex);
    Call call{"QXAdapterOpenDevice", 0, 0, 0, QX_SUCCESS, deviceID != nullptr ? deviceID : ""};
    auto status = scripted(cam, call);
    // Without a rule, or with the firmware error, the real checks and the open run. Other scripted
    // statuses, QX_SUCCESS included, skip them, so devOpen and the output handle stay untouched.
    if (!status || *status == QX_ERR_FIRMWARE_INIT) {
        // A firmware init error leaves the camera open, as the SDK does.
        QX_STATUS s = checkInterface(cam, iface);
        // Each step runs only while s is still a success. This keeps a null deviceID away from
        // strncmp below and makes the first failure the one that is reported.
        if (s == QX_SUCCESS && deviceID == nullptr) s = QX_ERR_NULL_POINTER;
        if (s == QX_SUCCESS && std::strncmp(deviceID, cam.baseInfo.id, sizeof(cam.baseInfo.id)) != 0) {
            s = QX_ERR_INVALID_PARAMETER;
        }
        if (s == QX_SUCCESS) s = openDevice(cam, outDevice);
        if (s == QX_SUCCESS && outFwErrorCode != nullptr) *outFwErrorCode = 0;
        // The scripted firmware error is returned only if the open itself worked, and the caller
        // then holds a device it has to close. If a check failed, for example with QX_ERR_BUSY,
        // that status wins over the rule.
        call.status = status && s == QX_SUCCESS ? *status : s;
    } else {
        call.status = *status;
    }
    cam.log.push_back(call);
    cam.changed.notify_all();
    return call.status;
}

// The ip is logged and must not be null, but it is not compared with the camera's own, so an
// unknown one opens the device too.
QX_STATUS QXAdapterOpenDeviceWithIP(QX_INTERFACE_HANDLE iface, const char* ip, QX_DEV_HANDLE* outDevice) {
    return answer("QXAdapterOpenDeviceWithIP", 0, 0, 0, [&](Camera& cam, Call&) -> QX_STATUS {
        if (QX_STATUS s = checkInterface(cam, iface); s != QX_SUCCESS) return s;
        if (ip == nullptr) return QX_ERR_NULL_POINTER;
        return openDevice(cam, outDevice);
    }, ip);
}

// The reboot flag has no effect beyond the log, where it shows as value 1.
QX_STATUS QXAdapterCloseDevice(QX_DEV_HANDLE device, bool reboot) {
    return answer("QXAdapterCloseDevice", 0, 0, reboot ? 1 : 0, [&](Camera& cam, Call&) -> QX_STATUS {
        if (QX_STATUS s = checkDevice(device); s != QX_SUCCESS) return s;
        cam.devOpen = false;
        cam.captureOn = false;
        cam.eventCallback = nullptr;
        cam.eventUser = nullptr;
        // QXAdapterFetchFrame waits until fetchCount is below this limit, so the largest value
        // ends the hold, and the notify at the end of answer wakes the waiting thread. If a rule
        // answers the close, this line does not run and the fetch stays held.
        cam.fetchHoldAfter = UINT64_MAX;  // a held fetch goes on
        return QX_SUCCESS;
    });
}

// A null callback is accepted and removes the registration. Closing the device clears the callback
// and the user pointer too.
QX_STATUS QXAdapterRegisterEventCallback(QX_DEV_HANDLE device, QX_EVENT_CALLBACK callback, void* userData) {
    return answer("QXAdapterRegisterEventCallback", 0, 0, 0, [&](Camera& cam, Call&) -> QX_STATUS {
        if (QX_STATUS s = checkDevice(device); s != QX_SUCCESS) return s;
        cam.eventCallback = callback;
        cam.eventUser = userData;
        return QX_SUCCESS;
    });
}

// ---- components ----

QX_STATUS QXAdapterGetComponentIDs(QX_DEV_HANDLE device, QX_COMPONENT_ID* outComponents) {
    return answer("QXAdapterGetComponentIDs", 0, 0, 0, [&](Camera& cam, Call& call) -> QX_STATUS {
        if (QX_STATUS s = checkDevice(device); s != QX_SUCCESS) return s;
        if (outComponents == nullptr) return QX_ERR_NULL_POINTER;
        *outComponents = cam.componentMask;
        // Logs the mask that was returned, so that the log shows the answer and not just the
        // question. A double holds all 32-bit values exactly.
        call.value = cam.componentMask;
        return QX_SUCCESS;
    });
}

// Takes a mask of several components, unlike the typed calls. A rule compares its component with
// the whole mask, so a rule for component 1 does not match a call that enables 3.
QX_STATUS QXAdapterEnableComponents(QX_DEV_HANDLE device, QX_COMPONENT_ID components) {
    return answer("QXAdapterEnableComponents", components, 0, components, [&](Camera& cam, Call&) -> QX_STATUS {
        if (QX_STATUS s = checkDevice(device); s != QX_SUCCESS) return s;
        // One unknown bit refuses the whole request: with a camera mask of 3, a request for 6
        // leaves bit 4 over, and component 2 is not enabled either. A request of 0 passes and
        // changes nothing.
        if ((components & ~cam.componentMask) != 0) return QX_ERR_INVALID_COMPONENT;
        cam.enabled |= components;
        return QX_SUCCESS;
    });
}

QX_STATUS QXAdapterDisableComponents(QX_DEV_HANDLE device, QX_COMPONENT_ID components) {
    return answer("QXAdapterDisableComponents", components, 0, components, [&](Camera& cam, Call&) -> QX_STATUS {
        if (QX_STATUS s = checkDevice(device); s != QX_SUCCESS) return s;
        if ((components & ~cam.componentMask) != 0) return QX_ERR_INVALID_COMPONENT;
        // Components that are already off may be disabled again. With 3 enabled, disabling 2
        // leaves 1.
        cam.enabled &= ~components;
        return QX_SUCCESS;
    });
}

// ---- features ----

QX_STATUS QXAdapterHasFeature(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, bool* value) {
    // Does not use lookup, because a missing feature is a valid answer here: the call succeeds and
    // sets false. An unknown component is still an error.
    return answer("QXAdapterHasFeature", component, feature, 0, [&](Camera& cam, Call& call) -> QX_STATUS {
        if (QX_STATUS s = checkDevice(device); s != QX_SUCCESS) return s;
        if (value == nullptr) return QX_ERR_NULL_POINTER;
        if ((component & cam.componentMask) == 0) return QX_ERR_INVALID_COMPONENT;
        auto it = cam.features.find({component, feature});
        *value = it != cam.features.end();  // held, available or not, as the SDK answers
        call.value = *value ? 1 : 0;
        return QX_SUCCESS;
    });
}

QX_STATUS QXAdapterGetFeatureInfo(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                  QX_FEATURE_INFO* info) {
    // Skips lookup so that a feature can be described whatever its type, availability or access
    // mode. Callers can thus find out why a typed call would be refused.
    return answer("QXAdapterGetFeatureInfo", component, feature, 0, [&](Camera& cam, Call&) -> QX_STATUS {
        if (QX_STATUS s = checkDevice(device); s != QX_SUCCESS) return s;
        if (info == nullptr) return QX_ERR_NULL_POINTER;
        if ((component & cam.componentMask) == 0) return QX_ERR_INVALID_COMPONENT;
        auto it = cam.features.find({component, feature});
        if (it == cam.features.end()) {
            // Cleared but for the ids, as the SDK answers a missing feature.
            *info = QX_FEATURE_INFO{};
            info->componentID = component;
            info->featureID = feature;
            return QX_ERR_INVALID_FEATURE;
        }
        *info = it->second.info;
        return QX_SUCCESS;
    });
}

QX_STATUS QXAdapterSetInt(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, int32_t value) {
    return featureCall("QXAdapterSetInt", device, component, feature, QX_FEATURE_TYPE_INT, kAccessWrite, value,
                       [&](Feature& f, Call&) -> QX_STATUS {
                           // Stored without a comparison with intRange, so a value outside the
                           // range succeeds. A test that wants a refusal adds a rule for this
                           // call.
                           f.intValue = value;
                           return QX_SUCCESS;
                       });
}

QX_STATUS QXAdapterGetInt(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, int32_t* value) {
    return featureCall("QXAdapterGetInt", device, component, feature, QX_FEATURE_TYPE_INT, kAccessRead, 0,
                       [&](Feature& f, Call& call) -> QX_STATUS {
                           if (value == nullptr) return QX_ERR_NULL_POINTER;
                           *value = f.intValue;
                           // Replaces the 0 passed to featureCall, so a log entry with 0 and an
                           // error status means that no value was read.
                           call.value = f.intValue;
                           return QX_SUCCESS;
                       });
}

// Counts as a read, so the range of a write-only feature gives QX_ERR_NOT_PERMITTED.
QX_STATUS QXAdapterGetIntRange(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                               QX_INT_RANGE* range) {
    return featureCall("QXAdapterGetIntRange", device, component, feature, QX_FEATURE_TYPE_INT, kAccessRead, 0,
                       [&](Feature& f, Call&) -> QX_STATUS {
                           if (range == nullptr) return QX_ERR_NULL_POINTER;
                           *range = f.intRange;
                           return QX_SUCCESS;
                       });
}

// The log holds the float widened to double: 0.1f appears as about 0.10000000149. Tests should
// compare it with 0.1f and not with 0.1.
QX_STATUS QXAdapterSetFloat(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, float value) {
    return featureCall("QXAdapterSetFloat", device, component, feature, QX_FEATURE_TYPE_FLOAT, kAccessWrite, value,
                       [&](Feature& f, Call&) -> QX_STATUS {
                           f.floatValue = value;
                           return QX_SUCCESS;
                       });
}

QX_STATUS QXAdapterGetFloat(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, float* value) {
    return featureCall("QXAdapterGetFloat", device, component, feature, QX_FEATURE_TYPE_FLOAT, kAccessRead, 0,
                       [&](Feature& f, Call& call) -> QX_STATUS {
                           if (value == nullptr) return QX_ERR_NULL_POINTER;
                           *value = f.floatValue;
                           call.value = f.floatValue;
                           return QX_SUCCESS;
                       });
}

QX_STATUS QXAdapterGetFloatRange(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                 QX_FLOAT_RANGE* range) {
    return featureCall("QXAdapterGetFloatRange", device, component, feature, QX_FEATURE_TYPE_FLOAT, kAccessRead,
                       0, [&](Feature& f, Call&) -> QX_STATUS {
                           if (range == nullptr) return QX_ERR_NULL_POINTER;
                           *range = f.floatRange;
                           return QX_SUCCESS;
                       });
}

// The value is not checked against the feature's entries, so one that is not listed is stored as
// well.
QX_STATUS QXAdapterSetEnum(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, uint32_t value) {
    return featureCall("QXAdapterSetEnum", device, component, feature, QX_FEATURE_TYPE_ENUM, kAccessWrite, value,
                       [&](Feature& f, Call&) -> QX_STATUS {
                           f.enumValue = value;
                           return QX_SUCCESS;
                       });
}

QX_STATUS QXAdapterGetEnum(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, uint32_t* value) {
    return featureCall("QXAdapterGetEnum", device, component, feature, QX_FEATURE_TYPE_ENUM, kAccessRead, 0,
                       [&](Feature& f, Call& call) -> QX_STATUS {
                           if (value == nullptr) return QX_ERR_NULL_POINTER;
                           *value = f.enumValue;
                           call.value = f.enumValue;
                           return QX_SUCCESS;
                       });
}

// Gives the capacity that QXAdapterGetEnumEntryInfo needs to return the full list.
QX_STATUS QXAdapterGetEnumEntryCount(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                     uint32_t* count) {
    return featureCall("QXAdapterGetEnumEntryCount", device, component, feature, QX_FEATURE_TYPE_ENUM,
                       kAccessRead, 0, [&](Feature& f, Call& call) -> QX_STATUS {
                           if (count == nullptr) return QX_ERR_NULL_POINTER;
                           *count = static_cast<uint32_t>(f.entries.size());
                           call.value = *count;
                           return QX_SUCCESS;
                       });
}

QX_STATUS QXAdapterGetEnumEntryInfo(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                    QX_ENUM_ENTRY* entries, uint32_t capacity, uint32_t* filled) {
    return featureCall("QXAdapterGetEnumEntryInfo", device, component, feature, QX_FEATURE_TYPE_ENUM, kAccessRead,
                       capacity, [&](Feature& f, Call&) -> QX_STATUS {
                           // A null array is allowed with a capacity of 0. The count is then 0 and
                           // the copy below does nothing.
                           if (filled == nullptr || (entries == nullptr && capacity > 0)) {
                               return QX_ERR_NULL_POINTER;
                           }
                           *filled = std::min<uint32_t>(capacity, static_cast<uint32_t>(f.entries.size()));
                           // A short array gets the first entries and the call still succeeds:
                           // with 3 entries and a capacity of 2, filled is 2. Callers that need
                           // them all must ask for the count first.
                           std::copy_n(f.entries.begin(), *filled, entries);
                           return QX_SUCCESS;
                       });
}

QX_STATUS QXAdapterSetBool(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, bool value) {
    return featureCall("QXAdapterSetBool", device, component, feature, QX_FEATURE_TYPE_BOOL, kAccessWrite,
                       value ? 1 : 0, [&](Feature& f, Call&) -> QX_STATUS {
                           f.boolValue = value;
                           return QX_SUCCESS;
                       });
}

QX_STATUS QXAdapterGetBool(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, bool* value) {
    return featureCall("QXAdapterGetBool", device, component, feature, QX_FEATURE_TYPE_BOOL, kAccessRead, 0,
                       [&](Feature& f, Call& call) -> QX_STATUS {
                           if (value == nullptr) return QX_ERR_NULL_POINTER;
                           *value = f.boolValue;
                           call.value = f.boolValue ? 1 : 0;
                           return QX_SUCCESS;
                       });
}

QX_STATUS QXAdapterSetString(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, const char* text) {
    return featureCall("QXAdapterSetString", device, component, feature, QX_FEATURE_TYPE_STRING, kAccessWrite, 0,
                       [&](Feature& f, Call&) -> QX_STATUS {
                           // Needed before the assignment, since building a string from a null
                           // pointer is undefined. The log entry does not carry the text, so tests
                           // read it from the feature.
                           if (text == nullptr) return QX_ERR_NULL_POINTER;
                           f.text = text;
                           return QX_SUCCESS;
                       });
}

QX_STATUS QXAdapterGetString(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, char* buffer,
                             uint32_t bufferSize) {
    return featureCall("QXAdapterGetString", device, component, feature, QX_FEATURE_TYPE_STRING, kAccessRead,
                       bufferSize, [&](Feature& f, Call&) -> QX_STATUS {
                           if (buffer == nullptr) return QX_ERR_NULL_POINTER;
                           // The terminating zero needs room too: "abc" takes a buffer of 4, and
                           // one of 3 gives QX_ERR_WRONG_SIZE with nothing written, not a cut
                           // string.
                           if (bufferSize < f.text.size() + 1) return QX_ERR_WRONG_SIZE;
                           std::memcpy(buffer, f.text.c_str(), f.text.size() + 1);
                           return QX_SUCCESS;
                       });
}

// The length leaves out the terminating zero, so a caller has to add 1 for the buffer it hands to
// QXAdapterGetString.
QX_STATUS QXAdapterGetStringLength(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                   uint32_t* length) {
    return featureCall("QXAdapterGetStringLength", device, component, feature, QX_FEATURE_TYPE_STRING,
                       kAccessRead, 0, [&](Feature& f, Call& call) -> QX_STATUS {
                           if (length == nullptr) return QX_ERR_NULL_POINTER;
                           *length = static_cast<uint32_t>(f.text.size());
                           call.value = *length;
                           return QX_SUCCESS;
                       });
}

// The log shows the size of the write. The bytes themselves are found in the feature's contents
// and its write history.
QX_STATUS QXAdapterSetByteArray(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                const void* buffer, uint32_t size) {
    return featureCall("QXAdapterSetByteArray", device, component, feature, QX_FEATURE_TYPE_BYTEARRAY,
                       kAccessWrite, size, [&](Feature& f, Call&) -> QX_STATUS { return writeBytes(f, buffer, size); });
}

QX_STATUS QXAdapterGetByteArray(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, void* buffer,
                                uint32_t size) {
    return featureCall("QXAdapterGetByteArray", device, component, feature, QX_FEATURE_TYPE_BYTEARRAY,
                       kAccessRead, size, [&](Feature& f, Call&) -> QX_STATUS { return readBytes(f, buffer, size); });
}

// Returns the current size, which a first write to an empty feature may have changed. A result of
// 0 means that the next write may have whatever size it likes.
QX_STATUS QXAdapterGetByteArraySize(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                    uint32_t* size) {
    return featureCall("QXAdapterGetByteArraySize", device, component, feature, QX_FEATURE_TYPE_BYTEARRAY,
                       kAccessRead, 0, [&](Feature& f, Call& call) -> QX_STATUS {
                           if (size == nullptr) return QX_ERR_NULL_POINTER;
                           *size = static_cast<uint32_t>(f.bytes.size());
                           call.value = *size;
                           return QX_SUCCESS;
                       });
}

QX_STATUS QXAdapterGetByteArrayAttr(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                                    QX_BYTEARRAY_ATTR* attr) {
    return featureCall("QXAdapterGetByteArrayAttr", device, component, feature, QX_FEATURE_TYPE_BYTEARRAY,
                       kAccessRead, 0, [&](Feature& f, Call&) -> QX_STATUS {
                           if (attr == nullptr) return QX_ERR_NULL_POINTER;
                           *attr = f.attr;
                           // A stored size of 0 means that the test set no attributes, so they are
                           // derived from the contents. With 12 bytes and a unit size of 4 the
                           // result is size 12 and validSize 3. Attributes with a size are
                           // returned as they are.
                           if (attr->size == 0) {
                               attr->size = static_cast<int32_t>(f.bytes.size());
                               // Raises a unit size of 0 to 1 so that the division below is
                               // defined; 12 bytes then count as 12 units.
                               attr->unitSize = std::max(attr->unitSize, 1);
                               attr->validSize = attr->size / attr->unitSize;
                           }
                           return QX_SUCCESS;
                       });
}

// Structs share the bytes, the size rule and the write history with byte arrays. The type bits in
// the id are what keeps the two families of calls apart.
QX_STATUS QXAdapterSetStruct(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature,
                             const void* buffer, uint32_t size) {
    return featureCall("QXAdapterSetStruct", device, component, feature, QX_FEATURE_TYPE_STRUCT, kAccessWrite,
                       size, [&](Feature& f, Call&) -> QX_STATUS { return writeBytes(f, buffer, size); });
}

QX_STATUS QXAdapterGetStruct(QX_DEV_HANDLE device, QX_COMPONENT_ID component, uint32_t feature, void* buffer,
                             uint32_t size) {
    return featureCall("QXAdapterGetStruct", device, component, feature, QX_FEATURE_TYPE_STRUCT, kAccessRead,
                       size, [&](Feature& f, Call&) -> QX_STATUS { return readBytes(f, buffer, size); });
}

// ---- capture ----

QX_STATUS QXAdapterGetFrameBufferSize(QX_DEV_HANDLE device, uint32_t* size) {
    // The size is whatever the test stored in the camera; it is not computed from the image
    // features.
    return answer("QXAdapterGetFrameBufferSize", 0, 0, 0, [&](Camera& cam, Call& call) -> QX_STATUS {
        if (QX_STATUS s = checkDevice(device); s != QX_SUCCESS) return s;
        if (size == nullptr) return QX_ERR_NULL_POINTER;
        *size = cam.frameBufferSize;
        call.value = *size;
        return QX_SUCCESS;
    });
}

QX_STATUS QXAdapterStartCapture(QX_DEV_HANDLE device) {
    return answer("QXAdapterStartCapture", 0, 0, 0, [&](Camera& cam, Call&) -> QX_STATUS {
        if (QX_STATUS s = checkDevice(device); s != QX_SUCCESS) return s;
        // Starting twice succeeds. Fetching does not test this flag, so frames come from the fetch
        // script whether or not capture was started.
        cam.captureOn = true;
        return QX_SUCCESS;
    });
}

QX_STATUS QXAdapterStopCapture(QX_DEV_HANDLE device) {
    return answer("QXAdapterStopCapture", 0, 0, 0, [&](Camera& cam, Call&) -> QX_STATUS {
        if (QX_STATUS s = checkDevice(device); s != QX_SUCCESS) return s;
        cam.captureOn = false;
        // Works as in QXAdapterCloseDevice: it lets a thread blocked in a held fetch return, so
        // that a caller can stop the capture and then join that thread.
        cam.fetchHoldAfter = UINT64_MAX;  // a held fetch goes on
        return QX_SUCCESS;
    });
}

QX_STATUS QXAdapterSendSoftTrigger(QX_DEV_HANDLE device) {
    // A trigger checks the handle and is logged but produces no frame; what a fetch returns is set
    // by the fetch script alone.
    return answer("QXAdapterSendSoftTrigger", 0, 0, 0, [&](Camera&, Call&) -> QX_STATUS { return checkDevice(device); });
}

// Empties the list that QXAdapterEnqueueBuffer fills. The fetch script is left alone, so frames
// still waiting there are delivered later.
QX_STATUS QXAdapterClearBufferQueue(QX_DEV_HANDLE device) {
    return answer("QXAdapterClearBufferQueue", 0, 0, 0, [&](Camera& cam, Call&) -> QX_STATUS {
        if (QX_STATUS s = checkDevice(device); s != QX_SUCCESS) return s;
        cam.buffers.clear();
        return QX_SUCCESS;
    });
}

QX_STATUS QXAdapterEnqueueBuffer(QX_DEV_HANDLE device, void* buffer, uint32_t size) {
    return answer("QXAdapterEnqueueBuffer", 0, 0, size, [&](Camera& cam, Call&) -> QX_STATUS {
        if (QX_STATUS s = checkDevice(device); s != QX_SUCCESS) return s;
        if (buffer == nullptr) return QX_ERR_NULL_POINTER;
        // Records the buffer for tests to inspect. The same pointer queued twice gives two
        // entries, and a fetch does not take entries away.
        cam.buffers.emplace_back(buffer, size);
        return QX_SUCCESS;
    });
}

QX_STATUS QXAdapterFetchFrame(QX_DEV_HANDLE device, QX_FRAME_DATA* frame, int timeoutMs) {
    // Written out instead of using answer because a held fetch has to give up the mutex while it
    // waits, which needs a unique_lock and a wait before the rules are consulted.
    Camera& cam = fake_qx::camera();
    std::unique_lock lock(cam.mutex);
    // With fetchHoldAfter at 2, the fetches that find a count of 0 or 1 pass and the third one is
    // held.
    if (cam.fetchCount >= cam.fetchHoldAfter) {
        // Set and announced before waiting, so a test can wait until the fetch is really blocked
        // before it stops or closes the device.
        cam.fetchHeld = true;
        cam.changed.notify_all();
        // The wait releases the mutex so that other calls can run and lift the hold. Each logged
        // call also wakes this thread, hence the condition is tested again each time. The caller's
        // timeoutMs does not limit this wait.
        cam.changed.wait(lock, [&] { return cam.fetchCount < cam.fetchHoldAfter; });
        cam.fetchHeld = false;
    }
    // Made after the wait, so rules are matched and the entry is logged once the hold is over: a
    // stop that released the fetch stands before it in the log. The timeout is logged but not
    // slept through, so a scripted timeout returns at once.
    Call call{"QXAdapterFetchFrame", 0, 0, static_cast<double>(timeoutMs), QX_SUCCESS, ""};
    if (auto status = scripted(cam, call)) {
        // A rule's status leaves the fetch script alone, so the next scripted frame is still there
        // for the following fetch.
        call.status = *status;
    } else if (QX_STATUS s = checkDevice(device); s != QX_SUCCESS) {
        call.status = s;
    } else if (frame == nullptr) {
        call.status = QX_ERR_NULL_POINTER;
    } else {
        // Scripted results are used up from the front, one per fetch. Once the script is empty the
        // default is returned again and again.
        fake_qx::FetchResult result = cam.defaultFetch;
        if (!cam.fetchScript.empty()) {
            result = cam.fetchScript.front();
            cam.fetchScript.pop_front();
        }
        call.status = result.status;
        // On a failed result the caller's frame keeps its old contents.
        if (result.status == QX_SUCCESS) *frame = result.frame;
    }
    // Failed and rule-answered fetches count as well, so fetchHoldAfter limits calls and not
    // delivered frames. The count goes up after the hold, so a held fetch is not yet part of it.
    ++cam.fetchCount;
    cam.log.push_back(call);
    cam.changed.notify_all();
    return call.status;
}
