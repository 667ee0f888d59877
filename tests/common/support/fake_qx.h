// A scriptable camera behind the viewer's SDK seam: fake_qx.cpp defines
// every QXAdapter... function of QXApiAdapter.h and answers from one
// in-process camera that a test configures, scripts and inspects. The test
// executables of the areas whose folder ends in _fake link it in place of
// the real forwarders; the SDK calls the viewer makes directly (image
// mapping, depth filters, colour ISP, the internal-function table) still
// reach the real SDK, which refuses the fake's handles.
//
// Every call is answered under one mutex and appended to a call log, so the
// fake may be called from the fetch, processing and event threads while the
// test thread scripts and inspects it. feature() hands out a reference for
// set-up: configure features before threads run, or use the locked setters.
#pragma once

#include <QXApi.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace fake_qx {

// Matches any component or feature in a status rule or a log query.
inline constexpr uint32_t kAny = 0xFFFFFFFFu;

// The image components and the mask the default camera reports.
inline constexpr uint32_t kImageComponents[] = {QX_COMPONENT_DEPTH, QX_COMPONENT_COLOR, QX_COMPONENT_LEFT_IR,
                                                QX_COMPONENT_RIGHT_IR};
inline constexpr uint32_t kDefaultComponents = QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR | QX_COMPONENT_LEFT_IR |
                                               QX_COMPONENT_RIGHT_IR | QX_COMPONENT_LASER | QX_COMPONENT_DEVICE;

// Features the default camera holds (besides the image modes).
inline constexpr uint32_t kFeatTrigger = 0x7523;        // device: present only with setTriggerFeature(true)
inline constexpr uint32_t kFeatTriggerStruct = 0x7525;  // device: 130-byte struct
inline constexpr uint32_t kFeatCalibration = 0x7007;    // image components: QX_CAMERA_CALIB_INFO
inline constexpr uint32_t kFeatImageMode = 0x3109;      // image components: enumeration
inline constexpr uint32_t kFeatLaserPower = 0x1500;     // laser: int 0..100
inline constexpr uint32_t kFeatLaserAuto = 0x4501;      // laser: bool
inline constexpr uint32_t kFeatDepthScale = 0x210A;     // depth: float
inline constexpr uint32_t kTriggerStructBytes = 130;
inline constexpr uint32_t kTriggerBytes = 4;

// Default identity.
inline constexpr const char* kIfaceId = "usb-dpb";
inline constexpr const char* kDeviceId = "FAKE0001";
inline constexpr const char* kVendor = "Orvantis";
inline constexpr const char* kModel = "FAKE-Q1";
inline constexpr float kColorFx = 948.61f;  // fx of the default colour calibration
inline constexpr float kDepthFx = 512.5f;   // fx of the default depth calibration

// An image-mode value: pixel-format byte, 12-bit width, 12-bit height.
constexpr uint32_t modeValue(int32_t format, uint32_t width, uint32_t height) {
    return (static_cast<uint32_t>(format) & 0xFF000000u) | ((width & 0xFFFu) << 12) | (height & 0xFFFu);
}
QX_ENUM_ENTRY enumEntry(const std::string& description, int32_t value);

// One feature of one component. Its value type follows bits 12..15 of its
// id; the fake stores any value of the right type (no range checks).
struct Feature {
    QX_FEATURE_INFO info{};  // isValid, accessMode (1 read, 2 write), writableAtRun, name, bind
    int32_t intValue = 0;
    QX_INT_RANGE intRange{0, 1000, 1, 0};
    float floatValue = 0.0f;
    QX_FLOAT_RANGE floatRange{0.0f, 1000.0f, 0.0f, 0.0f};
    uint32_t enumValue = 0;
    std::vector<QX_ENUM_ENTRY> entries;
    bool boolValue = false;
    std::string text;
    // Byte arrays and structs: what a read answers (a read or write of
    // another size fails with -1011 unless the feature is empty), and every
    // write's bytes in order.
    std::vector<uint8_t> bytes;
    QX_BYTEARRAY_ATTR attr{0, 1, 0};  // size follows bytes when left 0
    std::vector<std::vector<uint8_t>> writes;
};

// "Answer the nth (1-based; 0 = every) call of name that matches component
// and feature with status." A failing call changes nothing, except that
// QXAdapterOpenDevice answered with -1024 still opens the camera, as the SDK
// does for a firmware init error.
struct Rule {
    std::string name;  // e.g. "QXAdapterOpenDevice"
    QX_STATUS status = QX_ERR_ERROR;
    int nth = 0;
    uint32_t component = kAny;
    uint32_t feature = kAny;
    int matched = 0;  // kept by the fake
};

// One entry of the call log. value: the value written or read, the fetch
// time-out, the byte count of a byte/struct transfer, the mask of a
// component call; 0 where none.
struct Call {
    std::string name;
    uint32_t component = 0;
    uint32_t feature = 0;
    double value = 0.0;
    QX_STATUS status = QX_SUCCESS;
    // The interface id, MAC or address text the call named; empty where none.
    std::string text;
};

// One answer of QXAdapterFetchFrame: a status and, on status 0, the frame
// copied to the caller (its image buffers belong to the test and must
// outlive the fetch).
struct FetchResult {
    QX_STATUS status = QX_ERR_TIMEOUT;
    QX_FRAME_DATA frame{};
};
FetchResult fetchStatus(QX_STATUS status);
FetchResult fetchFrame(const QX_FRAME_DATA& frame);

// The default camera opens as the viewer's device expects: interface
// "usb-dpb" of type 2; components depth, colour, left and right IR, laser
// and device; on each image component the calibration 0x7007 (156 bytes;
// colour fx kColorFx, the others kDepthFx) and the image modes 0x3109
// described "<w>x<h> <format>" (depth DEPTH16 1280x800 (current), 640x400,
// 320x200; colour YUYV 1280x960 (current), 640x480; IR MONO 1280x800
// (current), 640x400); the device's trigger struct 0x7525 (130 bytes), no
// trigger feature 0x7523 (which the real SDK gives every USB/TCP camera);
// laser power 0x1500 (50 in 0..100) and laser auto 0x4501; depth scale
// 0x210A (1.0). Fetches time out (-1014). HasFeature answers whether the
// feature is held, available or not, as the SDK does.
class Camera {
public:
    Camera();

    // ---- identity (set-up) ----
    QX_VERSION_INFO libVersion{3, 6, 0, 1};
    QX_DEVICE_BASE_INFO baseInfo{};  // iface part is the one interface
    uint32_t componentMask = kDefaultComponents;
    uint32_t frameBufferSize = 8u << 20;
    void setInterfaceType(int32_t type);
    void setConfigVersion(const std::string& text);
    // Interface ids that open besides the camera's own (the same handle).
    std::vector<std::string> moreInterfaceIds;

    // ---- features ----
    // The feature, created (valid, read/write, writable at run, named) when
    // missing.
    Feature& feature(uint32_t component, uint32_t id);
    void removeFeature(uint32_t component, uint32_t id);
    bool holds(uint32_t component, uint32_t id);
    Feature& addInt(uint32_t component, uint32_t id, int32_t value, QX_INT_RANGE range = {0, 1000, 1, 0});
    Feature& addFloat(uint32_t component, uint32_t id, float value, QX_FLOAT_RANGE range = {0.f, 1000.f, 0.f, 0.f});
    Feature& addEnum(uint32_t component, uint32_t id, std::vector<QX_ENUM_ENTRY> entries, uint32_t value);
    Feature& addBool(uint32_t component, uint32_t id, bool value);
    Feature& addBytes(uint32_t component, uint32_t id, std::vector<uint8_t> bytes);  // byte array or struct
    void bind(uint32_t component, uint32_t id, uint32_t boundComponent, uint32_t boundId);
    void setAccess(uint32_t component, uint32_t id, uint8_t accessMode, bool writableAtRun = true);
    void setTriggerFeature(bool present);
    void setCalibration(uint32_t component, const QX_CAMERA_CALIB_INFO& calib);
    void setModes(uint32_t component, std::vector<QX_ENUM_ENTRY> entries, uint32_t current);

    // Locked reads of what the product wrote.
    int32_t intValue(uint32_t component, uint32_t id);
    float floatValue(uint32_t component, uint32_t id);
    uint32_t enumValue(uint32_t component, uint32_t id);
    bool boolValue(uint32_t component, uint32_t id);
    std::vector<std::vector<uint8_t>> writes(uint32_t component, uint32_t id);

    // ---- statuses ----
    void fail(const std::string& name, QX_STATUS status);            // every call
    void failNth(const std::string& name, int nth, QX_STATUS status);  // the nth call only
    void failFeature(const std::string& name, uint32_t component, uint32_t feature, QX_STATUS status, int nth = 0);
    void addRule(Rule rule);
    void clearRules();

    // ---- state the product leaves behind ----
    int interfacesOpen();  // opens minus closes
    bool deviceOpen();
    bool capturing();
    uint32_t enabledComponents();
    std::vector<std::pair<void*, uint32_t>> enqueuedBuffers();

    // ---- frames ----
    // Fetch answers are taken from the script in order; when it is empty
    // the default answers (-1014, time-out, unless set).
    void pushFetch(FetchResult result);
    void pushFetches(int count, const FetchResult& result);
    void setDefaultFetch(FetchResult result);
    // Completed fetch calls; waits (no time-out) until at least n completed.
    uint64_t fetchCalls();
    void waitFetchCalls(uint64_t n);
    // Holds every fetch call after the nth completed one: it waits inside
    // the fake until the hold is released, so a test inspects the state
    // after exactly n calls. waitFetchHeld() returns once a call waits.
    // QXAdapterStopCapture and QXAdapterCloseDevice release the hold too;
    // otherwise release it before the fetch thread is joined (FetchHold
    // does it).
    void holdFetchAfter(uint64_t n);
    void waitFetchHeld();
    void releaseFetch();

    // ---- events ----
    // Calls the registered event callback with the event id, on the
    // calling thread or on a thread of its own (joined before returning).
    // Returns false when no callback is registered.
    bool injectEvent(int32_t eventId = QX_EVENT_DEVICE_OFFLINE);
    bool injectEventOnThread(int32_t eventId = QX_EVENT_DEVICE_OFFLINE);

    // ---- call log ----
    std::vector<Call> calls();
    std::vector<Call> calls(const std::string& name, uint32_t component = kAny, uint32_t feature = kAny);
    int count(const std::string& name, uint32_t component = kAny, uint32_t feature = kAny);
    // Waits (no time-out) until at least n such calls are logged.
    void waitCount(const std::string& name, int n, uint32_t component = kAny, uint32_t feature = kAny);
    void clearCalls();

    // ---- used by the QXAdapter functions (fake_qx_adapter.cpp) ----
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::pair<uint32_t, uint32_t>, Feature> features;
    std::vector<Rule> rules;
    std::vector<Call> log;
    std::deque<FetchResult> fetchScript;
    FetchResult defaultFetch;
    uint64_t fetchCount = 0;
    uint64_t fetchHoldAfter = UINT64_MAX;
    bool fetchHeld = false;
    int ifaceOpens = 0;
    bool devOpen = false;
    bool captureOn = false;
    uint32_t enabled = 0;
    std::vector<std::pair<void*, uint32_t>> buffers;
    QX_EVENT_CALLBACK eventCallback = nullptr;
    void* eventUser = nullptr;
    bool libStarted = false;
};

// The one camera; reset() puts back the defaults (every test starts with it;
// call it in SetUp). Threads using the fake must have ended.
Camera& camera();
void reset();

// The fake's handles (the SDK refuses them).
QX_INTERFACE_HANDLE interfaceHandle();
QX_DEV_HANDLE deviceHandle();

// Holds fetch calls after n completed ones for its lifetime; releases on
// destruction. Declare it after the object whose threads fetch, so it is
// released before they are joined.
class FetchHold {
public:
    explicit FetchHold(uint64_t n) { camera().holdFetchAfter(n); }
    ~FetchHold() { camera().releaseFetch(); }
    FetchHold(const FetchHold&) = delete;
    FetchHold& operator=(const FetchHold&) = delete;
};

}  // namespace fake_qx
