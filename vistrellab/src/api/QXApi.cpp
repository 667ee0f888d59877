// The C API of the SDK: the frame of every entry point (trace, library check,
// argument checks, context call, help lines) and the library lifecycle.
#include "QXApi.h"

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "api/QxApiFrame.h"
#include "api/QxHelpText.h"
#include "context/QxContext.h"
#include "interface/QxInterface.h"
#include "log/QxSpdLog.h"

// The library's version text: "v" major "." minor "." patch, a suffix, then
// "g" and the hexadecimal build number. The build may override it.
#ifndef QX_LIB_VERSION_TEXT
#define QX_LIB_VERSION_TEXT "v3.6.76-0-gf7efc9c5"
#endif

// ---------------------------------------------------------------------------
// Record layout. Applications allocate these records themselves, so their
// sizes and field offsets are part of the binary interface.
// ---------------------------------------------------------------------------
#define QX_PIN_SIZE(T, n) static_assert(sizeof(T) == (n), #T " size changed")
// offsetof and sizeof are evaluated at compile time, so a moved field stops the build and costs
// nothing at run time. The message is pasted together from the arguments: a moved y in QX_VECT_3F
// reports "QX_VECT_3F.y offset changed".
#define QX_PIN_OFFSET(T, f, n) static_assert(offsetof(T, f) == (n), #T "." #f " offset changed")

// Every text slot up to broadcast is 32 bytes wide, so reserved starts at 160 and fills the
// remaining 96 bytes. A new field has to come out of reserved to keep the total at 256.
QX_PIN_SIZE(QX_DEVICE_NET_INFO, 256);
QX_PIN_OFFSET(QX_DEVICE_NET_INFO, ip, 32);
QX_PIN_OFFSET(QX_DEVICE_NET_INFO, netmask, 64);
QX_PIN_OFFSET(QX_DEVICE_NET_INFO, gateway, 96);
QX_PIN_OFFSET(QX_DEVICE_NET_INFO, broadcast, 128);
QX_PIN_OFFSET(QX_DEVICE_NET_INFO, reserved, 160);

// Padded to the same 256 bytes as the network record, which lets the two share one place in
// QX_DEVICE_BASE_INFO.
QX_PIN_SIZE(QX_DEVICE_USB_INFO, 256);
QX_PIN_OFFSET(QX_DEVICE_USB_INFO, addr, 4);
QX_PIN_OFFSET(QX_DEVICE_USB_INFO, reserved, 8);

// netInfo is the tail of this record: 68 + 256 = 324. Growing QX_DEVICE_NET_INFO would therefore
// break this record and the device record as well.
QX_PIN_SIZE(QX_INTERFACE_INFO, 324);
QX_PIN_OFFSET(QX_INTERFACE_INFO, id, 32);
QX_PIN_OFFSET(QX_INTERFACE_INFO, type, 64);
QX_PIN_OFFSET(QX_INTERFACE_INFO, netInfo, 68);

QX_PIN_SIZE(QX_VERSION_INFO, 16);
QX_PIN_OFFSET(QX_VERSION_INFO, minor, 4);
QX_PIN_OFFSET(QX_VERSION_INFO, patch, 8);
QX_PIN_OFFSET(QX_VERSION_INFO, build, 12);

// id starts at 324, which is exactly the size of a QX_INTERFACE_INFO, so a change of that size
// would move every later field here.
QX_PIN_SIZE(QX_DEVICE_BASE_INFO, 1508);
QX_PIN_OFFSET(QX_DEVICE_BASE_INFO, id, 324);
QX_PIN_OFFSET(QX_DEVICE_BASE_INFO, vendorName, 356);
QX_PIN_OFFSET(QX_DEVICE_BASE_INFO, userDefinedName, 388);
QX_PIN_OFFSET(QX_DEVICE_BASE_INFO, modelName, 420);
QX_PIN_OFFSET(QX_DEVICE_BASE_INFO, hardwareVersion, 452);
QX_PIN_OFFSET(QX_DEVICE_BASE_INFO, firmwareVersion, 468);
// netInfo and usbInfo lie at the same offset and share their storage, so writing one overwrites
// the other. Both are 256 bytes, which puts buildHash at 484 + 256 = 740 in either case.
QX_PIN_OFFSET(QX_DEVICE_BASE_INFO, netInfo, 484);
QX_PIN_OFFSET(QX_DEVICE_BASE_INFO, usbInfo, 484);
QX_PIN_OFFSET(QX_DEVICE_BASE_INFO, buildHash, 740);
QX_PIN_OFFSET(QX_DEVICE_BASE_INFO, configVersion, 996);
QX_PIN_OFFSET(QX_DEVICE_BASE_INFO, reserved, 1252);

// The first four bytes are single-byte fields; reserved0 at 3 fills the gap, so that componentID
// falls on a four-byte boundary without hidden padding.
QX_PIN_SIZE(QX_FEATURE_INFO, 304);
QX_PIN_OFFSET(QX_FEATURE_INFO, accessMode, 1);
QX_PIN_OFFSET(QX_FEATURE_INFO, writableAtRun, 2);
QX_PIN_OFFSET(QX_FEATURE_INFO, reserved0, 3);
QX_PIN_OFFSET(QX_FEATURE_INFO, componentID, 4);
QX_PIN_OFFSET(QX_FEATURE_INFO, featureID, 8);
QX_PIN_OFFSET(QX_FEATURE_INFO, name, 12);
QX_PIN_OFFSET(QX_FEATURE_INFO, bindComponentID, 44);
QX_PIN_OFFSET(QX_FEATURE_INFO, bindFeatureID, 48);
QX_PIN_OFFSET(QX_FEATURE_INFO, reserved, 52);

QX_PIN_SIZE(QX_ENUM_ENTRY, 80);
QX_PIN_OFFSET(QX_ENUM_ENTRY, value, 64);
QX_PIN_OFFSET(QX_ENUM_ENTRY, reserved, 68);

// Both range records hold three four-byte values and are padded to 16 bytes, so the integer and
// the float form have the same shape.
QX_PIN_SIZE(QX_INT_RANGE, 16);
QX_PIN_OFFSET(QX_INT_RANGE, max, 4);
QX_PIN_OFFSET(QX_INT_RANGE, inc, 8);
QX_PIN_SIZE(QX_FLOAT_RANGE, 16);
QX_PIN_OFFSET(QX_FLOAT_RANGE, max, 4);
QX_PIN_OFFSET(QX_FLOAT_RANGE, inc, 8);

QX_PIN_SIZE(QX_BYTEARRAY_ATTR, 12);
QX_PIN_OFFSET(QX_BYTEARRAY_ATTR, unitSize, 4);
QX_PIN_OFFSET(QX_BYTEARRAY_ATTR, validSize, 8);

QX_PIN_SIZE(QX_EVENT_INFO, 136);
QX_PIN_OFFSET(QX_EVENT_INFO, reserved, 4);
QX_PIN_SIZE(QX_IMU_DATA, 40);

// buffer has the eight bytes from 24 to 31, the room of a pointer on a 64-bit target. If it is
// four bytes wide, width moves and the build stops here.
QX_PIN_SIZE(QX_IMAGE_DATA, 80);
QX_PIN_OFFSET(QX_IMAGE_DATA, imageIndex, 8);
QX_PIN_OFFSET(QX_IMAGE_DATA, status, 12);
QX_PIN_OFFSET(QX_IMAGE_DATA, componentID, 16);
QX_PIN_OFFSET(QX_IMAGE_DATA, size, 20);
QX_PIN_OFFSET(QX_IMAGE_DATA, buffer, 24);
QX_PIN_OFFSET(QX_IMAGE_DATA, width, 32);
QX_PIN_OFFSET(QX_IMAGE_DATA, height, 36);
QX_PIN_OFFSET(QX_IMAGE_DATA, pixelFormat, 40);
QX_PIN_OFFSET(QX_IMAGE_DATA, reserved, 44);

// The images start at 40 and the record ends at 840, which leaves 800 bytes, or ten QX_IMAGE_DATA
// records of 80 bytes each.
QX_PIN_SIZE(QX_FRAME_DATA, 840);
QX_PIN_OFFSET(QX_FRAME_DATA, bufferSize, 8);
QX_PIN_OFFSET(QX_FRAME_DATA, validCount, 12);
QX_PIN_OFFSET(QX_FRAME_DATA, reserved, 16);
QX_PIN_OFFSET(QX_FRAME_DATA, image, 40);

QX_PIN_SIZE(QX_CAMERA_INTRINSIC, 36);
QX_PIN_SIZE(QX_CAMERA_EXTRINSIC, 64);
// The parts follow each other without gaps: 8 + 36 = 44 for the extrinsic block, 44 + 64 = 108 for
// the distortion block, which keeps the last 48 bytes.
QX_PIN_SIZE(QX_CAMERA_CALIB_INFO, 156);
QX_PIN_OFFSET(QX_CAMERA_CALIB_INFO, intrinsicHeight, 4);
QX_PIN_OFFSET(QX_CAMERA_CALIB_INFO, intrinsic, 8);
QX_PIN_OFFSET(QX_CAMERA_CALIB_INFO, extrinsic, 44);
QX_PIN_OFFSET(QX_CAMERA_CALIB_INFO, distortion, 108);

QX_PIN_SIZE(QX_VECT_3F, 12);
QX_PIN_OFFSET(QX_VECT_3F, y, 4);
QX_PIN_OFFSET(QX_VECT_3F, z, 8);

// The language leaves the size of bool to the platform. Besides the records, it matters for the
// bool pointers that calls such as QXHasDevice and QXGetBool write through.
static_assert(sizeof(bool) == 1, "records carry one-byte flags");
// These types appear in records and behind output pointers, for example in QXGetComponentIDs, so
// an application and the library have to agree on four bytes.
static_assert(sizeof(QX_STATUS) == 4 && sizeof(QX_COMPONENT_ID) == 4 && sizeof(QX_INTERFACE_TYPE) == 4 &&
                  sizeof(QX_FW_ERRORCODE) == 4,
              "scalar widths");

#undef QX_PIN_SIZE
#undef QX_PIN_OFFSET

// ---------------------------------------------------------------------------
// Library state
// ---------------------------------------------------------------------------
orvantis::QxContext* gCtx = nullptr;

namespace {

// QXLibVersion reports these three numbers directly and takes only the build number from
// QX_LIB_VERSION_TEXT. A new release has to change both places, and a build that overrides the
// text does not change these.
constexpr int kLibMajor = 3;
constexpr int kLibMinor = 6;
constexpr int kLibPatch = 76;

// QXErrorString returns this in two cases: before the first successful library start, and for a
// code that has no row in the table.
const char* const kUnknownStatusText = "QXErrorString called with invalid error id.";

// One row of the status table. The texts are string literals, so a pointer handed to an
// application stays valid for the whole run and must not be freed.
struct StatusText {
    QX_STATUS code;
    const char* text;
};

// The status texts. They become visible with the first library start and stay
// so for the life of the process.
constexpr StatusText _errstrs[] = {
    {QX_SUCCESS, "no error"},
    {QX_ERR_ERROR, "some error"},
    {QX_ERR_NOT_INITIALIZED, "not initialized"},
    {QX_ERR_NOT_IMPLEMENTED, "not implemented"},
    {QX_ERR_NOT_PERMITTED, "not permitted"},
    {QX_ERR_DEVICE, "device error"},
    {QX_ERR_INVALID_PARAMETER, "invalid parameter"},
    {QX_ERR_INVALID_HANDLE, "invalid device handle"},
    {QX_ERR_INVALID_COMPONENT, "invalid component"},
    {QX_ERR_INVALID_FEATURE, "invalid feature"},
    {QX_ERR_WRONG_TYPE, "wrong type"},
    {QX_ERR_WRONG_SIZE, "wrong size"},
    {QX_ERR_OUT_OF_MEMORY, "out of memory"},
    {QX_ERR_OUT_OF_RANGE, "out of range"},
    {QX_ERR_TIMEOUT, "timeout"},
    {QX_ERR_WRONG_MODE, "wrong mode"},
    {QX_ERR_BUSY, "system busy"},
    {QX_ERR_IDLE, "system idle"},
    {QX_ERR_NO_DATA, "no data"},
    {QX_ERR_NO_ENQUEUE_BUFFER, "no enqueue buffer"},
    {QX_ERR_NULL_POINTER, "null pointer"},
    {QX_ERR_READ_ONLY, "read only feature"},
    {QX_ERR_INVALID_DESCRIPTOR, "invalid descriptor"},
    {QX_ERR_FIRMWARE_INIT, "firmware init error"},
    {QX_ERR_EPERM, "operation not permitted"},
    {QX_ERR_EIO, "I/O err"},
    {QX_ERR_ENOMEM, "not enough memory"},
    {QX_ERR_EBUSY, "device is busy"},
    {QX_ERR_EINVAL, "invalid parameter"},
};
// Adding or removing a row stops the build until this number is adjusted. A status without a row
// would otherwise silently get the unknown-status text.
static_assert(sizeof(_errstrs) / sizeof(_errstrs[0]) == 29, "29 status texts");

// Set by the first successful library start, never cleared.
std::atomic<bool> g_statusTextsFilled{false};

// Null means that no hook is set. It is atomic because a test may change it while other threads
// are inside entry points.
std::atomic<orvantis::api_test::CallHook> g_callHook{nullptr};

// Which calls are inside the library, and whether a stop runs. gCtx is
// written under `mutex` too.
struct LibraryState {
    // Entry points read gCtx without this mutex. What protects them is the inside count: the
    // context is not deleted while a call is counted.
    std::mutex mutex;
    std::condition_variable changed;  // a call inside left, or a stop ended; waited on with `mutex`
    // Raised by enterLibrary and lowered by leaveLibrary; a stop may delete the context only when
    // this is 0.
    int inside = 0;                   // guarded by mutex: calls that got in and have not left
    // Only ever compared for inequality, so its absolute value has no meaning. It lets a stop tell
    // a real departure from a wakeup without cause.
    uint64_t leaves = 0;              // guarded by mutex: calls that have left
    // True from the moment a stop takes charge until the old context is deleted. Meanwhile
    // enterLibrary refuses calls, and further starts and stops wait.
    bool stopping = false;            // guarded by mutex
};

// The state is built on first use, and the language makes that initialization thread-safe. An
// entry point called from another file's static initializer therefore still finds a working mutex.
LibraryState& libraryState() {
    static LibraryState state;
    return state;
}

using orvantis::apiCall;
using orvantis::kLogHelp;

}  // namespace

// ---------------------------------------------------------------------------
// Frame helpers
// ---------------------------------------------------------------------------
namespace orvantis {

// The constructor is noexcept, so an exception leaving the log call would end the process.
// Swallowing it means that a failing log costs only the trace line. Callers pass __func__, which
// lives for the whole program and is still valid in the destructor.
ApiTrace::ApiTrace(const char* name) noexcept : m_name(name) {
    try {
        QxSpdLogPrint(1, "[Enter] %s", m_name);
    } catch (...) {
    }
}

// Runs on each way out of the scope, early returns and exceptions included, so the exit line needs
// no code at the return statements. A throw from here during unwinding would end the process,
// hence the catch.
ApiTrace::~ApiTrace() {
    try {
        QxSpdLogPrint(1, "[Exit ] %s", m_name);
    } catch (...) {
    }
}

namespace api_test {
// Replaces the previous hook; null switches it off. A call that has already loaded the old hook
// may still run it after this returns, so the old function has to stay callable for a while.
void SetCallHook(CallHook hook) noexcept { g_callHook.store(hook); }
}  // namespace api_test

namespace api_detail {

// A null text is replaced by an empty one because formatting a null pointer with %s is undefined.
// Failures while logging are dropped, since this function must not throw itself.
void reportException(const char* name, const char* what) noexcept {
    try {
        QxSpdLogPrint(5, "%s: exception caught at the API boundary: %s", name, what ? what : "");
    } catch (...) {
    }
}

// The hook is loaded once into a local, so clearing it on another thread between the test and the
// call cannot lead to a call through null. Exceptions from the hook pass on to the caller.
void runCallHook(const char* name) {
    if (api_test::CallHook hook = g_callHook.load()) {
        hook(name);
    }
}

// Swallows whatever the help output throws, so trouble with logging cannot replace the status that
// the entry point is about to return.
void logHelp(const char* name, QX_STATUS status) noexcept {
    try {
        check_ret_and_logit(name, status);
    } catch (...) {
    }
}

// Registers a call with the library. After true, the caller owes exactly one leaveLibrary and may
// use gCtx without a lock until then. After false nothing was counted, and leaveLibrary must not
// be called.
bool enterLibrary() noexcept {
    LibraryState& state = libraryState();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The test and the increment happen under one lock. Otherwise a stop could see inside at 0
    // between them and delete the context that this call is about to use.
    if (gCtx == nullptr || state.stopping) return false;
    ++state.inside;
    return true;
}

// Ends the stay that a successful enterLibrary began. After this the caller must not touch gCtx
// again, because a waiting stop may delete the context at once.
void leaveLibrary() noexcept {
    LibraryState& state = libraryState();
    std::lock_guard<std::mutex> lock(state.mutex);
    --state.inside;
    ++state.leaves;
    // Departures matter only to a running stop, so ordinary calls skip the notification. Since
    // stopping is read under the mutex, a stop that begins later sees the lowered count itself.
    if (state.stopping) state.changed.notify_all();
}

// Creates the context. Starts are not counted: a second start while the library runs returns
// QX_ERR_ERROR and leaves the running context alone, and a single stop ends it.
QX_STATUS startLibrary() {
    LibraryState& state = libraryState();
    std::unique_lock<std::mutex> lock(state.mutex);
    // During a stop gCtx becomes null before the old cameras are closed, so testing gCtx alone is
    // not enough. Waiting here keeps a new context from being built while the old one still holds
    // its devices.
    state.changed.wait(lock, [&] { return !state.stopping; });
    if (gCtx != nullptr) return QX_ERR_ERROR;
    // If construction throws, neither the flag nor gCtx has changed, and the lock is released by
    // unwinding, so a later start can try again. The mutex is held meanwhile and is not recursive,
    // so the constructor must not call back into an entry point that takes it.
    auto ctx = std::make_unique<QxContext>();
    g_statusTextsFilled.store(true);
    // Ownership passes to the raw global pointer here; stopLibrary deletes it.
    gCtx = ctx.release();
    return QX_SUCCESS;
}

// Stops in fixed steps: refuse new calls, wait until the calls inside have left, clear gCtx, close
// the cameras, delete the context, then admit starts again. It must not be run by a thread that is
// itself counted inside, since it would wait for its own departure.
QX_STATUS stopLibrary() {
    LibraryState& state = libraryState();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (state.stopping) {
        // Another thread stops the library: this stop ends with it.
        state.changed.wait(lock, [&] { return !state.stopping; });
        return QX_SUCCESS;
    }
    // Kept in a local because gCtx is cleared before the context is closed and deleted. Null means
    // the library was not running, which counts as success, so a repeated stop does no work.
    QxContext* ctx = gCtx;
    if (ctx == nullptr) return QX_SUCCESS;
    // Claims the stop for this thread. The mutex can be released below because other stops now
    // wait and no other thread will delete ctx.
    state.stopping = true;

    // No call gets in any more. The calls inside end by themselves except a
    // fetch that waits for a frame: wake the waiting fetches, and again each
    // time a call leaves (a start that was still inside may have opened a
    // camera's buffers to fetches again), until none is inside.
    while (state.inside > 0) {
        // Taken under the lock, before it is released. If leaves is 7 here and a call departs
        // while the fetches are being woken, it becomes 8, and the wait below returns at once
        // instead of missing that departure.
        const uint64_t seen = state.leaves;
        // A woken call needs this mutex in leaveLibrary to depart, so it must not be held while
        // the fetches are woken.
        lock.unlock();
        try {
            ctx->wakeFetches(QX_ERR_NOT_INITIALIZED);
        } catch (...) {
            // Tried again when the next call leaves.
        }
        lock.lock();
        // Comes back after each departure, not only after the last one, so the fetches are woken
        // again while calls remain. Going from two calls inside to one ends this wait and runs the
        // loop once more.
        state.changed.wait(lock, [&] { return state.inside == 0 || state.leaves != seen; });
    }
    // No call is inside and none can enter, so no entry point is still using the pointer.
    gCtx = nullptr;
    // Closing cameras may take time. Without the lock, calls arriving meanwhile are refused
    // immediately by enterLibrary instead of blocking until the cameras are closed.
    lock.unlock();

    try {
        // Has its own catch so that a failure here skips neither the delete nor the reset of
        // stopping below.
        ctx->closeDevices();
    } catch (...) {
        // The cameras close when the context releases them.
    }
    // Deleted while stopping is still true, so a start waiting in startLibrary cannot go ahead
    // before the old context is gone.
    delete ctx;

    lock.lock();
    // If this reset were skipped, each later start or stop would wait forever. Both may be waiting
    // on the same condition, so all threads are notified.
    state.stopping = false;
    state.changed.notify_all();
    return QX_SUCCESS;
}

}  // namespace api_detail
}  // namespace orvantis

// ---------------------------------------------------------------------------
// Internal-function table
// ---------------------------------------------------------------------------
namespace {

// Holds nothing: each operation is an ordinary entry point under its bare
// operation name.
class QXInternalFuncImpl final : public QXInternalFunc {
public:
    // __func__ is an argument of apiCall, outside the lambda, and so gives the bare method name.
    // Inside the lambda it would name the lambda's own call operator, and the trace would be
    // useless.
    QX_STATUS QXGetDeviceDescriptor(QX_DEV_HANDLE hDevice, char* buffer, int length) override {
        return apiCall(__func__, [&]() -> QX_STATUS {
            if (buffer == nullptr) return QX_ERR_NULL_POINTER;
            // Tested after the pointer, so a null buffer with length 0 reports
            // QX_ERR_NULL_POINTER. A length below 1 has no room even for a terminating zero.
            if (length < 1) return QX_ERR_WRONG_SIZE;
            return gCtx->QXGetDeviceDescriptor(hDevice, buffer, length);
        });
    }

    // Only the presence of the text is checked here; judging its content is left to the context.
    QX_STATUS QXOverrideDeviceDescriptor(QX_DEV_HANDLE hDevice, const char* descriptor) override {
        return apiCall(__func__, [&]() -> QX_STATUS {
            if (descriptor == nullptr) return QX_ERR_NULL_POINTER;
            return gCtx->QXOverrideDeviceDescriptor(hDevice, descriptor);
        });
    }

    // address and length are passed on as given, so the context has to judge whether they fit the
    // device. Unlike in QXGetDeviceDescriptor, a length below 1 is not turned away here.
    QX_STATUS QXReadRegister(QX_DEV_HANDLE hDevice, uint32_t address, void* buffer, int length) override {
        return apiCall(__func__, [&]() -> QX_STATUS {
            if (buffer == nullptr) return QX_ERR_NULL_POINTER;
            return gCtx->QXReadRegister(hDevice, address, buffer, length);
        });
    }

    QX_STATUS QXWriteRegister(QX_DEV_HANDLE hDevice, uint32_t address, const void* buffer, int length) override {
        return apiCall(__func__, [&]() -> QX_STATUS {
            if (buffer == nullptr) return QX_ERR_NULL_POINTER;
            return gCtx->QXWriteRegister(hDevice, address, buffer, length);
        });
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------
extern "C" {

// ---- Library start and stop -------------------------------------------------

QX_STATUS _QXInitLib(void) {
    // Passes explicit flags because the usual library check asks for a running context, which does
    // not exist yet. startLibrary does its own test of gCtx under the mutex.
    return apiCall(__func__, kLogHelp, [&]() -> QX_STATUS { return orvantis::api_detail::startLibrary(); });
}

QX_STATUS QXDeinitLib(void) {
    // No flag is set. The stop must not be counted as a call inside, or stopLibrary would wait for
    // itself, and a library that is not running is a success here, not an error.
    return apiCall(__func__, 0u, [&]() -> QX_STATUS { return orvantis::api_detail::stopLibrary(); });
}

// Uses no context, so the version can be asked for before the library is started.
QX_STATUS QXLibVersion(QX_VERSION_INFO* ver) {
    return apiCall(__func__, kLogHelp, [&]() -> QX_STATUS {
        if (ver == nullptr) return QX_ERR_NULL_POINTER;
        ver->major = kLibMajor;
        ver->minor = kLibMinor;
        ver->patch = kLibPatch;
        int major = 0;
        int minor = 0;
        int patch = 0;
        unsigned int build = 0;
        // For "v3.6.76-0-gf7efc9c5" the numbers 3, 6 and 76 are read, %*[^g] skips "-0-", and %x
        // reads f7efc9c5. The skipped part is not counted, hence 4. It needs at least one
        // character and ends at the first g, so a suffix containing an earlier g does not match.
        if (std::sscanf(QX_LIB_VERSION_TEXT, "v%d.%d.%d%*[^g]g%x", &major, &minor, &patch, &build) == 4) {
            // Written only after a full match; otherwise build keeps the value that the caller had
            // in the record.
            ver->build = build;
        }
        return QX_SUCCESS;
    });
}

// Returns a text rather than a status, so it writes its trace directly instead of going through
// apiCall. It never touches gCtx and keeps working after the library has been stopped.
const char* QXErrorString(int code) {
    orvantis::ApiTrace trace(__func__);
    if (!g_statusTextsFilled.load()) return kUnknownStatusText;
    for (const StatusText& row : _errstrs) {
        // Compared as plain integers, so any int may be passed in; a number without a row simply
        // runs through the table to the fallback below.
        if (row.code == code) return row.text;
    }
    return kUnknownStatusText;
}

// ---- Log control ------------------------------------------------------------

QX_STATUS QXSetLogLevel(int lvl) {
    // The short form for calls without arguments to check here: the lambda returns the context's
    // status as it is. gCtx may be used without a lock because the call is counted inside until it
    // returns.
    return apiCall(__func__, [&] { return gCtx->QXSetLogLevel(lvl); });
}

// The log calls do not test their texts; a null prefix, path or address reaches the context, which
// decides what it means.
QX_STATUS QXSetLogPrefix(const char* prefix) {
    return apiCall(__func__, [&] { return gCtx->QXSetLogPrefix(prefix); });
}

QX_STATUS QXAppendLogToFile(const char* filePath, int lvl) {
    return apiCall(__func__, [&] { return gCtx->QXAppendLogToFile(filePath, lvl); });
}

QX_STATUS QXRemoveLogFile(const char* filePath) {
    return apiCall(__func__, [&] { return gCtx->QXRemoveLogFile(filePath); });
}

QX_STATUS QXAppendLogToServer(const char* protocol, const char* ip, uint16_t port, int lvl) {
    return apiCall(__func__, [&] { return gCtx->QXAppendLogToServer(protocol, ip, port, lvl); });
}

// Takes the same protocol, address and port as QXAppendLogToServer, but no level.
QX_STATUS QXRemoveLogServer(const char* protocol, const char* ip, uint16_t port) {
    return apiCall(__func__, [&] { return gCtx->QXRemoveLogServer(protocol, ip, port); });
}

// ---- Interfaces and device lists ------------------------------------------

QX_STATUS QXUpdateInterfaceList(void) {
    return apiCall(__func__, [&] { return gCtx->QXUpdateInterfaceList(); });
}

QX_STATUS QXGetInterfaceNumber(uint32_t* pNumIfaces) {
    // The return type is written out where a lambda has several return statements, so that the
    // check and the context call yield the same type.
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pNumIfaces == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetInterfaceNumber(pNumIfaces);
    });
}

QX_STATUS QXGetInterfaceList(QX_INTERFACE_INFO* pIfaceInfos, uint32_t bufferCount, uint32_t* filledCount) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        // Only the pointers are checked. A bufferCount of 0 goes on to the context, whereas
        // QXGetDeviceList turns it away.
        if (pIfaceInfos == nullptr || filledCount == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetInterfaceList(pIfaceInfos, bufferCount, filledCount);
    });
}

QX_STATUS QXHasInterface(const char* ifaceID, bool* value) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (ifaceID == nullptr || value == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXHasInterface(ifaceID, value);
    });
}

QX_STATUS QXOpenInterface(const char* ifaceID, QX_INTERFACE_HANDLE* outHandle) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (ifaceID == nullptr || outHandle == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXOpenInterface(ifaceID, outHandle);
    });
}

// Handles are not checked in this layer, here or in the device calls; recognizing a stale or
// unknown one is up to the context.
QX_STATUS QXCloseInterface(QX_INTERFACE_HANDLE ifaceHandle) {
    return apiCall(__func__, [&] { return gCtx->QXCloseInterface(ifaceHandle); });
}

QX_STATUS QXUpdateDeviceList(QX_INTERFACE_HANDLE ifaceHandle) {
    return apiCall(__func__, [&] { return gCtx->QXUpdateDeviceList(ifaceHandle); });
}

QX_STATUS QXUpdateAllDeviceList(void) {
    return apiCall(__func__, [&] { return gCtx->QXUpdateAllDeviceList(); });
}

QX_STATUS QXGetDeviceNumber(QX_INTERFACE_HANDLE ifaceHandle, uint32_t* pDeviceNumber) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pDeviceNumber == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetDeviceNumber(ifaceHandle, pDeviceNumber);
    });
}

QX_STATUS QXGetDeviceList(QX_INTERFACE_HANDLE ifaceHandle, QX_DEVICE_BASE_INFO* pDeviceInfos, uint32_t bufferCount,
                          uint32_t* pFilledDeviceCount) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        // An empty buffer is reported like a missing one: with valid pointers and bufferCount 0
        // the result is still QX_ERR_NULL_POINTER, not a size error.
        if (bufferCount == 0 || pFilledDeviceCount == nullptr || pDeviceInfos == nullptr) {
            return QX_ERR_NULL_POINTER;
        }
        return gCtx->QXGetDeviceList(ifaceHandle, pDeviceInfos, bufferCount, pFilledDeviceCount);
    });
}

QX_STATUS QXHasDevice(QX_INTERFACE_HANDLE ifaceHandle, const char* deviceID, bool* value) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (deviceID == nullptr || value == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXHasDevice(ifaceHandle, deviceID, value);
    });
}

// ---- Devices -----------------------------------------------------------------

QX_STATUS QXOpenDevice(QX_INTERFACE_HANDLE ifaceHandle, const char* deviceID, QX_DEV_HANDLE* outDeviceHandle,
                       QX_FW_ERRORCODE* outFwErrorcode) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        // outFwErrorcode is left out of the check, so a null there does not fail the call at this
        // point and is passed on.
        if (deviceID == nullptr || outDeviceHandle == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXOpenDevice(ifaceHandle, deviceID, outDeviceHandle, outFwErrorcode);
    });
}

QX_STATUS QXOpenDeviceWithIP(QX_INTERFACE_HANDLE ifaceHandle, const char* IP, QX_DEV_HANDLE* outDeviceHandle) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (IP == nullptr || outDeviceHandle == nullptr) return QX_ERR_NULL_POINTER;
        // Only a dotted IPv4 address is accepted, read no further than an
        // address field of a record; the text goes on unchanged.
        const std::string ip = orvantis::boundedText(IP, orvantis::kAddressTextBytes);
        in_addr parsed{};
        // inet_pton returns 1 only for four complete decimal parts, so "192.168.1" and host names
        // are refused before the context is asked. The parsed form serves only this test and is
        // then dropped.
        if (inet_pton(AF_INET, ip.c_str(), &parsed) != 1) return QX_ERR_INVALID_PARAMETER;
        return gCtx->QXOpenDeviceWithIP(ifaceHandle, ip.c_str(), outDeviceHandle);
    });
}

QX_STATUS QXGetDeviceInterface(QX_DEV_HANDLE hDevice, QX_INTERFACE_HANDLE* pIface) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pIface == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetDeviceInterface(hDevice, pIface);
    });
}

QX_STATUS QXForceDeviceIP(QX_INTERFACE_HANDLE ifaceHandle, const char* MAC, const char* newIP, const char* newNetMask,
                          const char* newGateway) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        // Each text must be present, but unlike in QXOpenDeviceWithIP their form is not examined
        // here, so the context receives them unchanged.
        if (MAC == nullptr || newIP == nullptr || newNetMask == nullptr || newGateway == nullptr) {
            return QX_ERR_NULL_POINTER;
        }
        return gCtx->QXForceDeviceIP(ifaceHandle, MAC, newIP, newNetMask, newGateway);
    });
}

QX_STATUS QXCloseDevice(QX_DEV_HANDLE hDevice, bool reboot) {
    return apiCall(__func__, [&] { return gCtx->QXCloseDevice(hDevice, reboot); });
}

QX_STATUS QXStartCapture(QX_DEV_HANDLE hDevice) {
    return apiCall(__func__, [&] { return gCtx->QXStartCapture(hDevice); });
}

QX_STATUS QXStopCapture(QX_DEV_HANDLE hDevice) {
    return apiCall(__func__, [&] { return gCtx->QXStopCapture(hDevice); });
}

QX_STATUS QXSendSoftTrigger(QX_DEV_HANDLE hDevice) {
    return apiCall(__func__, [&] { return gCtx->QXSendSoftTrigger(hDevice); });
}

QX_STATUS QXRegisterEventCallback(QX_DEV_HANDLE hDevice, QX_EVENT_CALLBACK callback, void* userdata) {
    // Neither pointer is tested: a null callback reaches the context, and userdata is handed on
    // without being looked at.
    return apiCall(__func__, [&] { return gCtx->QXRegisterEventCallback(hDevice, callback, userdata); });
}

QX_STATUS QXRegisterImuCallback(QX_DEV_HANDLE hDevice, QX_IMU_CALLBACK callback, void* userdata) {
    return apiCall(__func__, [&] { return gCtx->QXRegisterImuCallback(hDevice, callback, userdata); });
}

// A fetch stays counted inside for as long as it waits for a frame. That is why stopLibrary has to
// wake waiting fetches instead of just waiting for them to end.
QX_STATUS QXFetchFrame(QX_DEV_HANDLE hDevice, QX_FRAME_DATA* pFrame, int timeout) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pFrame == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXFetchFrame(hDevice, pFrame, timeout);
    });
}

QX_STATUS QXGetFrameBufferSize(QX_DEV_HANDLE hDevice, uint32_t* outSize) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (outSize == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetFrameBufferSize(hDevice, outSize);
    });
}

QX_STATUS QXEnqueueBuffer(QX_DEV_HANDLE hDevice, void* buffer, uint32_t bufferSize) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (buffer == nullptr) return QX_ERR_NULL_POINTER;
        // Refused separately from the null check, so the caller can tell a missing buffer from an
        // empty one.
        if (bufferSize == 0) return QX_ERR_WRONG_SIZE;
        return gCtx->QXEnqueueBuffer(hDevice, buffer, bufferSize);
    });
}

QX_STATUS QXClearBufferQueue(QX_DEV_HANDLE hDevice) {
    return apiCall(__func__, [&] { return gCtx->QXClearBufferQueue(hDevice); });
}

QX_STATUS QXGetDeviceInfo(QX_DEV_HANDLE hDevice, QX_DEVICE_BASE_INFO* info) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (info == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetDeviceInfo(hDevice, info);
    });
}

QX_STATUS QXGetComponentIDs(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID* outComponentIDs) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (outComponentIDs == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetComponentIDs(hDevice, outComponentIDs);
    });
}

QX_STATUS QXEnableComponents(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentIDs) {
    return apiCall(__func__, [&] { return gCtx->QXEnableComponents(hDevice, componentIDs); });
}

QX_STATUS QXDisableComponents(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentIDs) {
    return apiCall(__func__, [&] { return gCtx->QXDisableComponents(hDevice, componentIDs); });
}

QX_STATUS QXGetEnabledComponents(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID* componentIDs) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (componentIDs == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetEnabledComponents(hDevice, componentIDs);
    });
}

QX_STATUS QXGetDeviceFeatureNumber(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t* size) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (size == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetDeviceFeatureNumber(hDevice, componentID, size);
    });
}

QX_STATUS QXGetDeviceFeatureInfo(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, QX_FEATURE_INFO* featureInfo,
                                 uint32_t entryCount, uint32_t* filledEntryCount) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        // entryCount is passed on even when it is 0; only missing output pointers are refused
        // here.
        if (featureInfo == nullptr || filledEntryCount == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetDeviceFeatureInfo(hDevice, componentID, featureInfo, entryCount, filledEntryCount);
    });
}

QX_STATUS QXGetDeviceXMLSize(QX_DEV_HANDLE hDevice, uint32_t* size) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (size == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetDeviceXMLSize(hDevice, size);
    });
}

QX_STATUS QXGetDeviceXML(QX_DEV_HANDLE hDevice, char* xml, uint32_t in_size, uint32_t* out_size) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        // out_size is required even if the caller already knows the length from
        // QXGetDeviceXMLSize.
        if (xml == nullptr || out_size == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetDeviceXML(hDevice, xml, in_size, out_size);
    });
}

// ---- Typed feature calls ------------------------------------------------------

QX_STATUS QXHasFeature(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, bool* value) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        // The typed feature calls address a feature by device, component and feature ID. This
        // layer checks only pointers; whether the feature exists and has the right type is for the
        // context to decide.
        if (value == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXHasFeature(hDevice, componentID, featureID, value);
    });
}

QX_STATUS QXGetFeatureInfo(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                           QX_FEATURE_INFO* pFeatureInfo) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pFeatureInfo == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetFeatureInfo(hDevice, componentID, featureID, pFeatureInfo);
    });
}

QX_STATUS QXGetIntRange(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                        QX_INT_RANGE* pIntRange) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pIntRange == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetIntRange(hDevice, componentID, featureID, pIntRange);
    });
}

QX_STATUS QXGetInt(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, int32_t* pValue) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pValue == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetInt(hDevice, componentID, featureID, pValue);
    });
}

QX_STATUS QXSetInt(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, int32_t value) {
    // Setters that take a plain value have no pointer to test, so the value goes on unchecked, and
    // limits such as those from QXGetIntRange are not applied here.
    return apiCall(__func__, [&] { return gCtx->QXSetInt(hDevice, componentID, featureID, value); });
}

QX_STATUS QXGetFloatRange(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                          QX_FLOAT_RANGE* pFloatRange) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pFloatRange == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetFloatRange(hDevice, componentID, featureID, pFloatRange);
    });
}

QX_STATUS QXGetFloat(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, float* pValue) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pValue == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetFloat(hDevice, componentID, featureID, pValue);
    });
}

QX_STATUS QXSetFloat(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, float value) {
    return apiCall(__func__, [&] { return gCtx->QXSetFloat(hDevice, componentID, featureID, value); });
}

QX_STATUS QXGetEnumEntryCount(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                              uint32_t* pEntryCount) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pEntryCount == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetEnumEntryCount(hDevice, componentID, featureID, pEntryCount);
    });
}

QX_STATUS QXGetEnumEntryInfo(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                             QX_ENUM_ENTRY* pEnumDescription, uint32_t entryCount, uint32_t* pFilledEntryCount) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        // The array and the count of filled entries are both required, so this call cannot be used
        // with a null array just to learn the count; QXGetEnumEntryCount serves that purpose.
        if (pEnumDescription == nullptr || pFilledEntryCount == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetEnumEntryInfo(hDevice, componentID, featureID, pEnumDescription, entryCount,
                                        pFilledEntryCount);
    });
}

QX_STATUS QXGetEnum(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, uint32_t* pValue) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pValue == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetEnum(hDevice, componentID, featureID, pValue);
    });
}

QX_STATUS QXSetEnum(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, uint32_t value) {
    return apiCall(__func__, [&] { return gCtx->QXSetEnum(hDevice, componentID, featureID, value); });
}

QX_STATUS QXGetBool(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, bool* pValue) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pValue == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetBool(hDevice, componentID, featureID, pValue);
    });
}

QX_STATUS QXSetBool(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, bool value) {
    return apiCall(__func__, [&] { return gCtx->QXSetBool(hDevice, componentID, featureID, value); });
}

QX_STATUS QXGetStringLength(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, uint32_t* pLength) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pLength == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetStringLength(hDevice, componentID, featureID, pLength);
    });
}

QX_STATUS QXGetString(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, char* pBuffer,
                      uint32_t bufferSize) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        // bufferSize is not tested here, so a size of 0 reaches the context together with the
        // pointer.
        if (pBuffer == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetString(hDevice, componentID, featureID, pBuffer, bufferSize);
    });
}

QX_STATUS QXSetString(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, const char* pBuffer) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pBuffer == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXSetString(hDevice, componentID, featureID, pBuffer);
    });
}

// The structure is untyped at this boundary. structSize is the only hint of its layout that goes
// on with the pointer, so the caller should pass the sizeof of the record it really supplies.
QX_STATUS QXGetStruct(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, void* pStruct,
                      uint32_t structSize) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pStruct == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetStruct(hDevice, componentID, featureID, pStruct, structSize);
    });
}

QX_STATUS QXSetStruct(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, const void* pStruct,
                      uint32_t structSize) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pStruct == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXSetStruct(hDevice, componentID, featureID, pStruct, structSize);
    });
}

QX_STATUS QXGetByteArraySize(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, uint32_t* pSize) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pSize == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetByteArraySize(hDevice, componentID, featureID, pSize);
    });
}

QX_STATUS QXGetByteArray(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, void* pBuffer,
                         uint32_t bufferSize) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pBuffer == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetByteArray(hDevice, componentID, featureID, pBuffer, bufferSize);
    });
}

QX_STATUS QXSetByteArray(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, const void* pBuffer,
                         uint32_t bufferSize) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        // A null buffer is refused even when bufferSize is 0, so an empty array still needs a
        // valid pointer.
        if (pBuffer == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXSetByteArray(hDevice, componentID, featureID, pBuffer, bufferSize);
    });
}

QX_STATUS QXGetByteArrayAttr(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                             QX_BYTEARRAY_ATTR* pAttr) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        if (pAttr == nullptr) return QX_ERR_NULL_POINTER;
        return gCtx->QXGetByteArrayAttr(hDevice, componentID, featureID, pAttr);
    });
}

// ---- Internal-function table ------------------------------------------------

QX_STATUS CreateQXInternalFunc(QXInternalFunc** out) {
    // Works without a started library and writes no trace.
    if (out == nullptr) return QX_ERR_NULL_POINTER;
    *out = new (std::nothrow) QXInternalFuncImpl();
    // The nothrow form of new gives null instead of throwing, which matters because this function
    // runs outside apiCall and has no catch of its own. After a failure *out is null.
    return *out != nullptr ? QX_SUCCESS : QX_ERR_OUT_OF_MEMORY;
}

QX_STATUS ReleaseQXInternalFunc(QXInternalFunc** ptr) {
    return apiCall(__func__, [&]() -> QX_STATUS {
        // Both levels are tested. Because the pointer is cleared after the delete, releasing the
        // same variable twice gives QX_ERR_NULL_POINTER the second time. Other copies of the
        // pointer are not cleared and must not be used again.
        if (ptr == nullptr || *ptr == nullptr) return QX_ERR_NULL_POINTER;
        // Deletes through the interface type, which relies on QXInternalFunc having a virtual
        // destructor.
        delete *ptr;
        *ptr = nullptr;
        return QX_SUCCESS;
    });
}

}  // extern "C"
