// The scriptable fake camera and the QXAdapter... functions answering from
// it (see fake_qx.h).
#include "fake_qx.h"

#include "QXApiAdapter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace fake_qx {
namespace {

// Tokens whose addresses are the fake's handles.
char interface_token;
char device_token;

constexpr uint32_t kTypeMask = QX_FEATURE_TYPE_MASK;
constexpr uint8_t kAccessRead = 1;
constexpr uint8_t kAccessWrite = 2;
constexpr uint32_t kLaserPowerMax = 100;
constexpr int32_t kLaserPowerDefault = 50;

// Fills a fixed-size text field, cutting text that is too long. The field is zeroed first and at
// most capacity - 1 bytes are copied, so the last byte stays zero as the terminator. capacity must
// be at least 1, since 0 - 1 would wrap around in size_t.
void copyText(char* dst, size_t capacity, const std::string& text) {
    std::memset(dst, 0, capacity);
    std::memcpy(dst, text.data(), std::min(text.size(), capacity - 1));
}

// Pinhole calibration with equal focal lengths and the principal point at the image centre:
// 1280x800 gives cx 640 and cy 400. Whatever is not assigned here stays zero from the value
// initialisation.
QX_CAMERA_CALIB_INFO defaultCalibration(int32_t width, int32_t height, float fx) {
    QX_CAMERA_CALIB_INFO calib{};
    calib.intrinsicWidth = width;
    calib.intrinsicHeight = height;
    calib.intrinsic.data[0] = fx;
    calib.intrinsic.data[2] = static_cast<float>(width) / 2.0f;
    calib.intrinsic.data[4] = fx;
    calib.intrinsic.data[5] = static_cast<float>(height) / 2.0f;
    calib.intrinsic.data[8] = 1.0f;
    // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so the extrinsic is the identity.
    for (int i = 0; i < 4; ++i) calib.extrinsic.data[i * 5] = 1.0f;
    return calib;
}

// Builds one entry per size, keeping the order given. For 1280x800 with "DEPTH16" the description
// is "1280x800 DEPTH16", and the low 24 bits of the value are 0x500320 (1280 is 0x500, 800 is
// 0x320), below the format's top byte.
std::vector<QX_ENUM_ENTRY> modeList(int32_t format, const char* formatName,
                                    std::initializer_list<std::pair<uint32_t, uint32_t>> sizes) {
    std::vector<QX_ENUM_ENTRY> entries;
    for (auto [w, h] : sizes) {
        entries.push_back(enumEntry(std::to_string(w) + "x" + std::to_string(h) + " " + formatName,
                                    static_cast<int32_t>(modeValue(format, w, h))));
    }
    return entries;
}

}  // namespace

QX_ENUM_ENTRY enumEntry(const std::string& description, int32_t value) {
    QX_ENUM_ENTRY entry{};
    copyText(entry.description, sizeof(entry.description), description);
    entry.value = value;
    return entry;
}

// The frame stays zero-initialised, so a failing answer carries no image pointers.
FetchResult fetchStatus(QX_STATUS status) {
    FetchResult result;
    result.status = status;
    return result;
}

FetchResult fetchFrame(const QX_FRAME_DATA& frame) {
    FetchResult result;
    result.status = QX_SUCCESS;
    result.frame = frame;
    return result;
}

QX_INTERFACE_HANDLE interfaceHandle() {
    return &interface_token;
}

QX_DEV_HANDLE deviceHandle() {
    return &device_token;
}

// Built on the first call; C++ makes that initialisation thread-safe. The same object is then
// shared by every caller until the program ends.
Camera& camera() {
    static Camera instance;
    return instance;
}

// Restores the camera member by member, because its mutex and condition variable can be neither
// copied nor assigned. The defaults are built before the lock is taken, which keeps construction
// out of the locked section. Replacing the feature map destroys the old entries, so any Feature
// reference obtained before a reset is dangling afterwards.
void reset() {
    Camera fresh;  // the defaults, built once more
    Camera& cam = camera();
    std::lock_guard lock(cam.mutex);
    cam.libVersion = fresh.libVersion;
    cam.baseInfo = fresh.baseInfo;
    cam.moreInterfaceIds.clear();
    cam.componentMask = fresh.componentMask;
    cam.frameBufferSize = fresh.frameBufferSize;
    cam.features = std::move(fresh.features);
    cam.rules.clear();
    cam.log.clear();
    cam.fetchScript.clear();
    cam.defaultFetch = FetchResult{};
    cam.fetchCount = 0;
    cam.fetchHoldAfter = UINT64_MAX;
    cam.fetchHeld = false;
    cam.ifaceOpens = 0;
    cam.devOpen = false;
    cam.captureOn = false;
    cam.enabled = 0;
    cam.buffers.clear();
    cam.eventCallback = nullptr;
    cam.eventUser = nullptr;
    cam.libStarted = false;
    // Lets threads waiting on changed test their conditions again against the reset counters.
    cam.changed.notify_all();
}

// Fills in what the member initialisers in the header leave empty. No lock is needed while the
// object is under construction, and the add and set helpers called here take none themselves.
Camera::Camera() {
    copyText(baseInfo.iface.name, sizeof(baseInfo.iface.name), "USB/TCP");
    copyText(baseInfo.iface.id, sizeof(baseInfo.iface.id), kIfaceId);
    baseInfo.iface.type = QX_INTERFACE_TYPE_USB;
    copyText(baseInfo.id, sizeof(baseInfo.id), kDeviceId);
    copyText(baseInfo.vendorName, sizeof(baseInfo.vendorName), kVendor);
    copyText(baseInfo.modelName, sizeof(baseInfo.modelName), kModel);
    baseInfo.hardwareVersion = {1, 0, 0, 0};
    baseInfo.firmwareVersion = {1, 2, 3, 0};
    copyText(baseInfo.buildHash, sizeof(baseInfo.buildHash), "fake");
    copyText(baseInfo.configVersion, sizeof(baseInfo.configVersion), "1.2.3");

    addBytes(QX_COMPONENT_DEVICE, kFeatTriggerStruct, std::vector<uint8_t>(kTriggerStructBytes, 0));
    setCalibration(QX_COMPONENT_DEPTH, defaultCalibration(1280, 800, kDepthFx));
    setCalibration(QX_COMPONENT_COLOR, defaultCalibration(1280, 960, kColorFx));
    setCalibration(QX_COMPONENT_LEFT_IR, defaultCalibration(1280, 800, kDepthFx));
    setCalibration(QX_COMPONENT_RIGHT_IR, defaultCalibration(1280, 800, kDepthFx));
    setModes(QX_COMPONENT_DEPTH,
             modeList(QX_PIXEL_FORMAT_DEPTH16, "DEPTH16", {{1280, 800}, {640, 400}, {320, 200}}),
             modeValue(QX_PIXEL_FORMAT_DEPTH16, 1280, 800));
    setModes(QX_COMPONENT_COLOR, modeList(QX_PIXEL_FORMAT_YUYV, "YUYV", {{1280, 960}, {640, 480}}),
             modeValue(QX_PIXEL_FORMAT_YUYV, 1280, 960));
    for (uint32_t ir : {QX_COMPONENT_LEFT_IR, QX_COMPONENT_RIGHT_IR}) {
        setModes(ir, modeList(QX_PIXEL_FORMAT_MONO, "MONO", {{1280, 800}, {640, 400}}),
                 modeValue(QX_PIXEL_FORMAT_MONO, 1280, 800));
    }
    addInt(QX_COMPONENT_LASER, kFeatLaserPower, kLaserPowerDefault, {0, kLaserPowerMax, 1, 0});
    addBool(QX_COMPONENT_LASER, kFeatLaserAuto, false);
    addFloat(QX_COMPONENT_DEPTH, kFeatDepthScale, 1.0f, {0.1f, 10.0f, 0.0f, 0.0f});
}

// ---- identity ----

void Camera::setInterfaceType(int32_t type) {
    std::lock_guard lock(mutex);
    baseInfo.iface.type = type;
}

void Camera::setConfigVersion(const std::string& text) {
    std::lock_guard lock(mutex);
    copyText(baseInfo.configVersion, sizeof(baseInfo.configVersion), text);
}

// ---- features ----

Feature& Camera::feature(uint32_t component, uint32_t id) {
    // try_emplace leaves an existing feature as it is, so the default metadata below is written
    // once, when the entry is created. The mutex is not taken here: bind() and setAccess() call
    // this while holding it, and a second lock of a std::mutex by the same thread is undefined
    // behaviour. The returned reference stays valid while other features come and go, until this
    // one is removed or the map is replaced.
    auto [it, added] = features.try_emplace({component, id});
    if (added) {
        QX_FEATURE_INFO& info = it->second.info;
        info.isValid = true;
        info.accessMode = kAccessRead | kAccessWrite;
        info.writableAtRun = true;
        info.componentID = component;
        info.featureID = id;
        std::snprintf(info.name, sizeof(info.name), "feature 0x%04X", id);
    }
    return it->second;
}

// Removing a feature that is not held does nothing. References to the removed feature become
// invalid.
void Camera::removeFeature(uint32_t component, uint32_t id) {
    std::lock_guard lock(mutex);
    features.erase({component, id});
}

bool Camera::holds(uint32_t component, uint32_t id) {
    std::lock_guard lock(mutex);
    return features.count({component, id}) != 0;
}

// On an existing feature this replaces the value and range but keeps its access mode, binding and
// recorded writes. Like the other add functions it works without the lock, so the caller must hold
// the mutex once other threads use the camera.
Feature& Camera::addInt(uint32_t component, uint32_t id, int32_t value, QX_INT_RANGE range) {
    Feature& f = feature(component, id);
    f.intValue = value;
    f.intRange = range;
    return f;
}

Feature& Camera::addFloat(uint32_t component, uint32_t id, float value, QX_FLOAT_RANGE range) {
    Feature& f = feature(component, id);
    f.floatValue = value;
    f.floatRange = range;
    return f;
}

// value is stored as given and is not checked against entries, so a test can set a current value
// that the list does not contain.
Feature& Camera::addEnum(uint32_t component, uint32_t id, std::vector<QX_ENUM_ENTRY> entries, uint32_t value) {
    Feature& f = feature(component, id);
    f.entries = std::move(entries);
    f.enumValue = value;
    return f;
}

Feature& Camera::addBool(uint32_t component, uint32_t id, bool value) {
    Feature& f = feature(component, id);
    f.boolValue = value;
    return f;
}

// Replaces what a read answers; the writes recorded so far are kept.
Feature& Camera::addBytes(uint32_t component, uint32_t id, std::vector<uint8_t> bytes) {
    Feature& f = feature(component, id);
    f.bytes = std::move(bytes);
    return f;
}

// Creates the feature with default metadata if it is missing, so binding a mistyped id adds a
// feature instead of failing.
void Camera::bind(uint32_t component, uint32_t id, uint32_t boundComponent, uint32_t boundId) {
    std::lock_guard lock(mutex);
    Feature& f = feature(component, id);
    f.info.bindComponentID = boundComponent;
    f.info.bindFeatureID = boundId;
}

void Camera::setAccess(uint32_t component, uint32_t id, uint8_t accessMode, bool writableAtRun) {
    std::lock_guard lock(mutex);
    Feature& f = feature(component, id);
    f.info.accessMode = accessMode;
    f.info.writableAtRun = writableAtRun;
}

// The lock is taken in the first branch alone, because addBytes() expects the caller to lock while
// removeFeature() locks by itself; one lock around both would make the second branch lock twice.
// Calling it with true again zeroes the bytes.
void Camera::setTriggerFeature(bool present) {
    if (present) {
        std::lock_guard lock(mutex);
        addBytes(QX_COMPONENT_DEVICE, kFeatTrigger, std::vector<uint8_t>(kTriggerBytes, 0));
    } else {
        removeFeature(QX_COMPONENT_DEVICE, kFeatTrigger);
    }
}

// Stores the struct as its raw bytes, so a reader must interpret them with the same struct layout.
// Takes no lock, as the constructor and set-up code call it.
void Camera::setCalibration(uint32_t component, const QX_CAMERA_CALIB_INFO& calib) {
    std::vector<uint8_t> bytes(sizeof(calib));
    std::memcpy(bytes.data(), &calib, sizeof(calib));
    addBytes(component, kFeatCalibration, std::move(bytes));
}

void Camera::setModes(uint32_t component, std::vector<QX_ENUM_ENTRY> entries, uint32_t current) {
    addEnum(component, kFeatImageMode, std::move(entries), current);
}

namespace {
// Looks the feature up and copies the value out under the lock, so no reference to shared data
// escapes. A missing feature gives T{}, which looks the same as a stored 0, false or empty list;
// holds() tells them apart.
template <typename T, typename Get>
T readFeature(Camera& cam, uint32_t component, uint32_t id, Get get) {
    std::lock_guard lock(cam.mutex);
    auto it = cam.features.find({component, id});
    return it == cam.features.end() ? T{} : get(it->second);
}
}  // namespace

int32_t Camera::intValue(uint32_t component, uint32_t id) {
    return readFeature<int32_t>(*this, component, id, [](const Feature& f) { return f.intValue; });
}

float Camera::floatValue(uint32_t component, uint32_t id) {
    return readFeature<float>(*this, component, id, [](const Feature& f) { return f.floatValue; });
}

uint32_t Camera::enumValue(uint32_t component, uint32_t id) {
    return readFeature<uint32_t>(*this, component, id, [](const Feature& f) { return f.enumValue; });
}

bool Camera::boolValue(uint32_t component, uint32_t id) {
    return readFeature<bool>(*this, component, id, [](const Feature& f) { return f.boolValue; });
}

std::vector<std::vector<uint8_t>> Camera::writes(uint32_t component, uint32_t id) {
    return readFeature<std::vector<std::vector<uint8_t>>>(*this, component, id,
                                                          [](const Feature& f) { return f.writes; });
}

// ---- statuses ----

void Camera::fail(const std::string& name, QX_STATUS status) {
    addRule(Rule{name, status});
}

// nth counts from 1; passing 0 would make the rule the same as fail(), which applies to every
// call.
void Camera::failNth(const std::string& name, int nth, QX_STATUS status) {
    addRule(Rule{name, status, nth});
}

void Camera::failFeature(const std::string& name, uint32_t component, uint32_t feature, QX_STATUS status,
                         int nth) {
    // Rule is an aggregate filled by position, and nth comes before component and feature there,
    // unlike in this function's parameters.
    addRule(Rule{name, status, nth, component, feature});
}

// Clearing matched lets a Rule object that was copied from a used one start counting afresh. Rules
// are kept in the order they were added.
void Camera::addRule(Rule rule) {
    std::lock_guard lock(mutex);
    rule.matched = 0;
    rules.push_back(std::move(rule));
}

void Camera::clearRules() {
    std::lock_guard lock(mutex);
    rules.clear();
}

// ---- state ----

int Camera::interfacesOpen() {
    std::lock_guard lock(mutex);
    return ifaceOpens;
}

bool Camera::deviceOpen() {
    std::lock_guard lock(mutex);
    return devOpen;
}

bool Camera::capturing() {
    std::lock_guard lock(mutex);
    return captureOn;
}

uint32_t Camera::enabledComponents() {
    std::lock_guard lock(mutex);
    return enabled;
}

// Returns a copy of the pointer and size pairs; the buffers they point to are not copied.
std::vector<std::pair<void*, uint32_t>> Camera::enqueuedBuffers() {
    std::lock_guard lock(mutex);
    return buffers;
}

// ---- frames ----

void Camera::pushFetch(FetchResult result) {
    std::lock_guard lock(mutex);
    fetchScript.push_back(std::move(result));
}

// The whole batch is added under one lock, so a fetching thread cannot see part of it. A count of
// zero or less adds nothing.
void Camera::pushFetches(int count, const FetchResult& result) {
    std::lock_guard lock(mutex);
    for (int i = 0; i < count; ++i) fetchScript.push_back(result);
}

void Camera::setDefaultFetch(FetchResult result) {
    std::lock_guard lock(mutex);
    defaultFetch = std::move(result);
}

uint64_t Camera::fetchCalls() {
    std::lock_guard lock(mutex);
    return fetchCount;
}

// n is a total since the last reset, not a number of further calls: with 5 calls completed,
// waiting for 3 returns at once and waiting for 2 more means passing 7. The wait releases the
// mutex, so other threads can go on using the camera.
void Camera::waitFetchCalls(uint64_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return fetchCount >= n; });
}

// n is compared with the running total too; to allow 2 more calls, pass fetchCalls() + 2. Waiters
// are woken because their condition may depend on the new limit.
void Camera::holdFetchAfter(uint64_t n) {
    std::lock_guard lock(mutex);
    fetchHoldAfter = n;
    changed.notify_all();
}

void Camera::waitFetchHeld() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return fetchHeld; });
}

// UINT64_MAX is the "no hold" value, the same one the member starts with.
void Camera::releaseFetch() {
    std::lock_guard lock(mutex);
    fetchHoldAfter = UINT64_MAX;
    changed.notify_all();
}

// ---- events ----

bool Camera::injectEvent(int32_t eventId) {
    QX_EVENT_CALLBACK callback;
    void* user;
    {
        // The callback and its user pointer are copied under the lock and called after it is
        // released, so the callback may itself use the locking functions of the camera without
        // deadlock. Whatever user points to must stay alive until the callback returns, even if
        // the registration changes meanwhile.
        std::lock_guard lock(mutex);
        callback = eventCallback;
        user = eventUser;
    }
    if (callback == nullptr) return false;
    // The event lives on this stack frame, so its address is valid for the duration of the
    // callback only.
    QX_EVENT_INFO event{};
    event.eventId = eventId;
    callback(&event, user);
    return true;
}

// join() both waits for the callback and makes the write to delivered visible here. The caller
// must not hold a lock that the callback needs, or the join never returns.
bool Camera::injectEventOnThread(int32_t eventId) {
    bool delivered = false;
    std::thread sdkThread([&] { delivered = injectEvent(eventId); });
    sdkThread.join();
    return delivered;
}

// ---- call log ----

std::vector<Call> Camera::calls() {
    std::lock_guard lock(mutex);
    return log;
}

namespace {
// Names must be equal in full; kAny in component or feature accepts any value there. Takes no
// lock, so callers hold the mutex that guards the log.
bool matches(const Call& c, const std::string& name, uint32_t component, uint32_t feature) {
    return c.name == name && (component == kAny || c.component == component) &&
           (feature == kAny || c.feature == feature);
}
}  // namespace

std::vector<Call> Camera::calls(const std::string& name, uint32_t component, uint32_t feature) {
    std::lock_guard lock(mutex);
    std::vector<Call> out;
    for (const Call& c : log) {
        if (matches(c, name, component, feature)) out.push_back(c);
    }
    return out;
}

int Camera::count(const std::string& name, uint32_t component, uint32_t feature) {
    return static_cast<int>(calls(name, component, feature).size());
}

// Counts with matches() directly, since count() would lock the mutex already held here. Entries
// logged before the call count as well, so clear the log first to wait for new ones. Clearing it
// during the wait starts the count again from zero.
void Camera::waitCount(const std::string& name, int n, uint32_t component, uint32_t feature) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] {
        return std::count_if(log.begin(), log.end(),
                             [&](const Call& c) { return matches(c, name, component, feature); }) >= n;
    });
}

void Camera::clearCalls() {
    std::lock_guard lock(mutex);
    log.clear();
}

}  // namespace fake_qx
