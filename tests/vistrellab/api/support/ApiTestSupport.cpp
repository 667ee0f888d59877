/*
 * Pairs API function names with closures that call them on null handles, null pointers and zero
 * values, and holds the start and stop steps for tests that need a running library. Building the
 * table calls nothing; a test runs the closures one by one and checks the status each returns. The
 * last four closures go through the function table handed in, the others through the free
 * functions of the API. The fixture starts the library before its first guarded call and drops a
 * test's call hook before it stops the library.
 */
#include "ApiTestSupport.h"

#include "api/QxApiFrame.h"

namespace vxapitest {

// The pointer itself is copied into the last four closures and is followed only when one of them
// runs. The object behind it must therefore stay alive as long as those closures may be called,
// while the other closures do not use it at all.
std::vector<EntryCall> guardedEntryCalls(QXInternalFunc* table) {
    // Typed null handles give the calls the right argument types. The closures capture them by
    // value because these locals are gone once the function returns; a capture by reference would
    // dangle.
    QX_INTERFACE_HANDLE i = nullptr;
    QX_DEV_HANDLE d = nullptr;
    // Each lambda is converted to the std::function of an EntryCall, so its result has to convert
    // to QX_STATUS. The table order has no effect on the calls, since no closure depends on
    // another.
    return {
        {"QXSetLogLevel", [] { return QXSetLogLevel(0); }},
        {"QXSetLogPrefix", [] { return QXSetLogPrefix(nullptr); }},
        {"QXAppendLogToFile", [] { return QXAppendLogToFile(nullptr, 0); }},
        {"QXRemoveLogFile", [] { return QXRemoveLogFile(nullptr); }},
        {"QXAppendLogToServer", [] { return QXAppendLogToServer(nullptr, nullptr, 0, 0); }},
        {"QXRemoveLogServer", [] { return QXRemoveLogServer(nullptr, nullptr, 0); }},
        {"QXUpdateInterfaceList", [] { return QXUpdateInterfaceList(); }},
        {"QXGetInterfaceNumber", [] { return QXGetInterfaceNumber(nullptr); }},
        {"QXGetInterfaceList", [] { return QXGetInterfaceList(nullptr, 0, nullptr); }},
        {"QXHasInterface", [] { return QXHasInterface(nullptr, nullptr); }},
        {"QXOpenInterface", [] { return QXOpenInterface(nullptr, nullptr); }},
        {"QXCloseInterface", [=] { return QXCloseInterface(i); }},
        {"QXUpdateDeviceList", [=] { return QXUpdateDeviceList(i); }},
        {"QXUpdateAllDeviceList", [] { return QXUpdateAllDeviceList(); }},
        {"QXGetDeviceNumber", [=] { return QXGetDeviceNumber(i, nullptr); }},
        {"QXGetDeviceList", [=] { return QXGetDeviceList(i, nullptr, 0, nullptr); }},
        {"QXHasDevice", [=] { return QXHasDevice(i, nullptr, nullptr); }},
        {"QXOpenDevice", [=] { return QXOpenDevice(i, nullptr, nullptr, nullptr); }},
        {"QXOpenDeviceWithIP", [=] { return QXOpenDeviceWithIP(i, nullptr, nullptr); }},
        {"QXGetDeviceInterface", [=] { return QXGetDeviceInterface(d, nullptr); }},
        {"QXForceDeviceIP", [=] { return QXForceDeviceIP(i, nullptr, nullptr, nullptr, nullptr); }},
        {"QXCloseDevice", [=] { return QXCloseDevice(d, false); }},
        {"QXStartCapture", [=] { return QXStartCapture(d); }},
        {"QXStopCapture", [=] { return QXStopCapture(d); }},
        {"QXSendSoftTrigger", [=] { return QXSendSoftTrigger(d); }},
        {"QXRegisterEventCallback", [=] { return QXRegisterEventCallback(d, nullptr, nullptr); }},
        {"QXRegisterImuCallback", [=] { return QXRegisterImuCallback(d, nullptr, nullptr); }},
        {"QXFetchFrame", [=] { return QXFetchFrame(d, nullptr, 0); }},
        {"QXGetFrameBufferSize", [=] { return QXGetFrameBufferSize(d, nullptr); }},
        {"QXEnqueueBuffer", [=] { return QXEnqueueBuffer(d, nullptr, 0); }},
        {"QXClearBufferQueue", [=] { return QXClearBufferQueue(d); }},
        {"QXGetDeviceInfo", [=] { return QXGetDeviceInfo(d, nullptr); }},
        {"QXGetComponentIDs", [=] { return QXGetComponentIDs(d, nullptr); }},
        {"QXEnableComponents", [=] { return QXEnableComponents(d, 0); }},
        {"QXDisableComponents", [=] { return QXDisableComponents(d, 0); }},
        {"QXGetEnabledComponents", [=] { return QXGetEnabledComponents(d, nullptr); }},
        {"QXGetDeviceFeatureNumber", [=] { return QXGetDeviceFeatureNumber(d, 0, nullptr); }},
        {"QXGetDeviceFeatureInfo", [=] { return QXGetDeviceFeatureInfo(d, 0, nullptr, 0, nullptr); }},
        {"QXGetDeviceXMLSize", [=] { return QXGetDeviceXMLSize(d, nullptr); }},
        {"QXGetDeviceXML", [=] { return QXGetDeviceXML(d, nullptr, 0, nullptr); }},
        {"QXHasFeature", [=] { return QXHasFeature(d, 0, 0, nullptr); }},
        {"QXGetFeatureInfo", [=] { return QXGetFeatureInfo(d, 0, 0, nullptr); }},
        {"QXGetIntRange", [=] { return QXGetIntRange(d, 0, 0, nullptr); }},
        {"QXGetInt", [=] { return QXGetInt(d, 0, 0, nullptr); }},
        {"QXSetInt", [=] { return QXSetInt(d, 0, 0, 0); }},
        {"QXGetFloatRange", [=] { return QXGetFloatRange(d, 0, 0, nullptr); }},
        {"QXGetFloat", [=] { return QXGetFloat(d, 0, 0, nullptr); }},
        {"QXSetFloat", [=] { return QXSetFloat(d, 0, 0, 0.0f); }},
        {"QXGetEnumEntryCount", [=] { return QXGetEnumEntryCount(d, 0, 0, nullptr); }},
        {"QXGetEnumEntryInfo", [=] { return QXGetEnumEntryInfo(d, 0, 0, nullptr, 0, nullptr); }},
        {"QXGetEnum", [=] { return QXGetEnum(d, 0, 0, nullptr); }},
        {"QXSetEnum", [=] { return QXSetEnum(d, 0, 0, 0); }},
        {"QXGetBool", [=] { return QXGetBool(d, 0, 0, nullptr); }},
        {"QXSetBool", [=] { return QXSetBool(d, 0, 0, false); }},
        {"QXGetStringLength", [=] { return QXGetStringLength(d, 0, 0, nullptr); }},
        {"QXGetString", [=] { return QXGetString(d, 0, 0, nullptr, 0); }},
        {"QXSetString", [=] { return QXSetString(d, 0, 0, nullptr); }},
        {"QXGetStruct", [=] { return QXGetStruct(d, 0, 0, nullptr, 0); }},
        {"QXSetStruct", [=] { return QXSetStruct(d, 0, 0, nullptr, 0); }},
        {"QXGetByteArraySize", [=] { return QXGetByteArraySize(d, 0, 0, nullptr); }},
        {"QXGetByteArray", [=] { return QXGetByteArray(d, 0, 0, nullptr, 0); }},
        {"QXSetByteArray", [=] { return QXSetByteArray(d, 0, 0, nullptr, 0); }},
        {"QXGetByteArrayAttr", [=] { return QXGetByteArrayAttr(d, 0, 0, nullptr); }},
        {"ReleaseQXInternalFunc", [] { return ReleaseQXInternalFunc(nullptr); }},
        {"QXGetDeviceDescriptor", [=] { return table->QXGetDeviceDescriptor(d, nullptr, 0); }},
        {"QXOverrideDeviceDescriptor", [=] { return table->QXOverrideDeviceDescriptor(d, nullptr); }},
        {"QXReadRegister", [=] { return table->QXReadRegister(d, 0, nullptr, 0); }},
        {"QXWriteRegister", [=] { return table->QXWriteRegister(d, 0, nullptr, 0); }},
    };
}

// ---- Fixture ------------------------------------------------------------------

void StartedLibrary::SetUp() {
    // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs.
    ASSERT_EQ(QXInitLib(), QX_SUCCESS);
    // Has to follow the start, because the log level call is itself guarded and answers
    // QX_ERR_NOT_INITIALIZED before it.
    ASSERT_EQ(QXSetLogLevel(7), QX_SUCCESS);  // console off
}

void StartedLibrary::TearDown() {
    // The hook goes first, so that one which refers to locals of the finished test body is not
    // called during the stop or by the next test.
    orvantis::api_test::SetCallHook(nullptr);
    // A status other than QX_SUCCESS fails the test that just ran, even when its body passed.
    EXPECT_EQ(QXDeinitLib(), QX_SUCCESS);
}

}  // namespace vxapitest
