// The checks the C API makes before a call reaches the context: library
// state, null outputs, sizes and the address text of QXOpenDeviceWithIP.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "QXApi.h"
#include "support/ApiTestSupport.h"

using namespace vxapitest;

namespace {

// A handle the SDK never handed out. Handles are only compared, never
// dereferenced, so any address will do.
int g_bogusObject;
// Typed as void* so that the same address passes without a cast as an interface handle and as a
// device handle.
void* const kBogus = &g_bogusObject;

// Stops the library first, so the test does not depend on what ran before it. The function table
// is created while the library is stopped, because some guarded calls are reached only through it.
// Each entry must then answer QX_ERR_NOT_INITIALIZED although its arguments are bad too, which
// proves the order of the two checks.
TEST(ApiNotStarted, EveryGuardedCallAnswersNotInitializedBeforeItsArgumentChecks) {
    ASSERT_EQ(QXDeinitLib(), QX_SUCCESS);
    QXInternalFunc* table = nullptr;
    ASSERT_EQ(CreateQXInternalFunc(&table), QX_SUCCESS);

    const std::vector<EntryCall> calls = guardedEntryCalls(table);
    std::set<std::string> names;
    for (const EntryCall& entry : calls) {
        SCOPED_TRACE(entry.name);
        // insert() returns false in .second for a name already in the set, so an entry listed
        // twice is reported by name here and also lowers the final count.
        EXPECT_TRUE(names.insert(entry.name).second) << "listed twice";
        // All pointer arguments are null: the library check comes first.
        EXPECT_EQ(entry.call(), QX_ERR_NOT_INITIALIZED);
    }
    // Pins the size of the list from guardedEntryCalls. Adding or removing a guarded call there
    // means changing this number as well, otherwise the test fails.
    EXPECT_EQ(names.size(), 68u);

    // The four unguarded calls work without a start.
    QX_VERSION_INFO v{};
    EXPECT_EQ(QXLibVersion(&v), QX_SUCCESS);
    // The library is already stopped at this point, so this also shows that a repeated stop
    // succeeds.
    EXPECT_EQ(QXDeinitLib(), QX_SUCCESS);
    EXPECT_NE(QXErrorString(0), nullptr);

    // ReleaseQXInternalFunc is itself a guarded call, so the library has to be started before the
    // table can be given back. The final stop leaves the library as the test found it after its
    // first line.
    ASSERT_EQ(QXInitLib(), QX_SUCCESS);
    QXSetLogLevel(7);
    EXPECT_EQ(ReleaseQXInternalFunc(&table), QX_SUCCESS);
    EXPECT_EQ(QXDeinitLib(), QX_SUCCESS);
}

// Gives each test a started library and its own function table, so that a status other than
// QX_ERR_NOT_INITIALIZED can be expected and the table's calls can be tested beside the exported
// ones.
class ApiChecks : public StartedLibrary {
protected:
    void SetUp() override {
        StartedLibrary::SetUp();
        // A failed ASSERT in SetUp keeps the test body from running, so no test dereferences a
        // null table.
        ASSERT_EQ(CreateQXInternalFunc(&m_table), QX_SUCCESS);
    }
    void TearDown() override {
        // The release must come before the base class teardown: on a stopped library it would
        // answer QX_ERR_NOT_INITIALIZED and the table would not be given back.
        EXPECT_EQ(ReleaseQXInternalFunc(&m_table), QX_SUCCESS);
        StartedLibrary::TearDown();
    }
    QXInternalFunc* m_table = nullptr;
};

// One call with the label that SCOPED_TRACE prints when it fails. The lambdas capture the test's
// locals by reference, so a Case must not outlive the test function that built it.
struct Case {
    const char* what;
    std::function<QX_STATUS()> call;
};

// Makes each call with one bad argument and otherwise usable ones, so the status can be traced to
// that argument. Some rows also fix the order of two checks: a null output handle wins over the
// malformed address "bad", and a null buffer wins over a size or length of 0. QXGetDeviceList with
// capacity 0 is a special row, as it answers null pointer with no null argument at all.
TEST_F(ApiChecks, NullOutputsAndNullTextsAnswerNullPointer) {
    // Both handles are bogus on purpose. The null check has to answer before the handle is looked
    // up, or another status would come back.
    QX_INTERFACE_HANDLE ih = kBogus;
    QX_DEV_HANDLE d = kBogus;
    QX_DEV_HANDLE dh = nullptr;
    QX_INTERFACE_HANDLE oh = nullptr;
    QX_FW_ERRORCODE fw = 0;
    uint32_t u = 0;
    bool b = false;
    char text[16] = {};
    QX_INTERFACE_INFO ifaces[1];
    QX_DEVICE_BASE_INFO devs[1];
    QX_FEATURE_INFO fi[1];
    QX_ENUM_ENTRY entries[1];
    // ReleaseQXInternalFunc takes the address of the caller's pointer, so there are two nulls to
    // refuse: a null address, and a valid address whose pointer is null. This variable serves the
    // second case.
    QXInternalFunc* noTable = nullptr;
    QXInternalFunc* table = m_table;
    const uint32_t c = QX_COMPONENT_DEPTH;
    // No device has to offer this feature, since the null check answers before component and
    // feature are looked up.
    const uint32_t f = 0x1001;

    const std::vector<Case> cases = {
        {"QXLibVersion", [&] { return QXLibVersion(nullptr); }},
        {"QXGetInterfaceNumber", [&] { return QXGetInterfaceNumber(nullptr); }},
        {"QXGetInterfaceList infos", [&] { return QXGetInterfaceList(nullptr, 1, &u); }},
        {"QXGetInterfaceList count", [&] { return QXGetInterfaceList(ifaces, 1, nullptr); }},
        {"QXHasInterface id", [&] { return QXHasInterface(nullptr, &b); }},
        {"QXHasInterface value", [&] { return QXHasInterface("usb-dpb", nullptr); }},
        {"QXOpenInterface id", [&] { return QXOpenInterface(nullptr, &oh); }},
        {"QXOpenInterface handle", [&] { return QXOpenInterface("usb-dpb", nullptr); }},
        {"QXGetDeviceNumber", [&] { return QXGetDeviceNumber(ih, nullptr); }},
        {"QXGetDeviceList infos", [&] { return QXGetDeviceList(ih, nullptr, 1, &u); }},
        {"QXGetDeviceList count", [&] { return QXGetDeviceList(ih, devs, 1, nullptr); }},
        {"QXGetDeviceList bufferCount 0", [&] { return QXGetDeviceList(ih, devs, 0, &u); }},
        {"QXHasDevice id", [&] { return QXHasDevice(ih, nullptr, &b); }},
        {"QXHasDevice value", [&] { return QXHasDevice(ih, "SN", nullptr); }},
        {"QXOpenDevice id", [&] { return QXOpenDevice(ih, nullptr, &dh, &fw); }},
        {"QXOpenDevice handle", [&] { return QXOpenDevice(ih, "SN", nullptr, &fw); }},
        {"QXOpenDeviceWithIP ip", [&] { return QXOpenDeviceWithIP(ih, nullptr, &dh); }},
        {"QXOpenDeviceWithIP handle", [&] { return QXOpenDeviceWithIP(ih, "127.0.0.1", nullptr); }},
        {"QXOpenDeviceWithIP handle, bad ip", [&] { return QXOpenDeviceWithIP(ih, "bad", nullptr); }},
        {"QXGetDeviceInterface", [&] { return QXGetDeviceInterface(d, nullptr); }},
        {"QXForceDeviceIP mac", [&] { return QXForceDeviceIP(ih, nullptr, "1.2.3.4", "255.0.0.0", "0.0.0.0"); }},
        {"QXForceDeviceIP ip",
         [&] { return QXForceDeviceIP(ih, "00:11:22:33:44:55", nullptr, "255.0.0.0", "0.0.0.0"); }},
        {"QXForceDeviceIP mask",
         [&] { return QXForceDeviceIP(ih, "00:11:22:33:44:55", "1.2.3.4", nullptr, "0.0.0.0"); }},
        {"QXForceDeviceIP gateway",
         [&] { return QXForceDeviceIP(ih, "00:11:22:33:44:55", "1.2.3.4", "255.0.0.0", nullptr); }},
        {"QXFetchFrame", [&] { return QXFetchFrame(d, nullptr, 10); }},
        {"QXGetFrameBufferSize", [&] { return QXGetFrameBufferSize(d, nullptr); }},
        {"QXEnqueueBuffer", [&] { return QXEnqueueBuffer(d, nullptr, 16); }},
        {"QXEnqueueBuffer null before size", [&] { return QXEnqueueBuffer(d, nullptr, 0); }},
        {"QXGetDeviceInfo", [&] { return QXGetDeviceInfo(d, nullptr); }},
        {"QXGetComponentIDs", [&] { return QXGetComponentIDs(d, nullptr); }},
        {"QXGetEnabledComponents", [&] { return QXGetEnabledComponents(d, nullptr); }},
        {"QXGetDeviceFeatureNumber", [&] { return QXGetDeviceFeatureNumber(d, c, nullptr); }},
        {"QXGetDeviceFeatureInfo infos", [&] { return QXGetDeviceFeatureInfo(d, c, nullptr, 1, &u); }},
        {"QXGetDeviceFeatureInfo count", [&] { return QXGetDeviceFeatureInfo(d, c, fi, 1, nullptr); }},
        {"QXGetDeviceXMLSize", [&] { return QXGetDeviceXMLSize(d, nullptr); }},
        {"QXGetDeviceXML xml", [&] { return QXGetDeviceXML(d, nullptr, 16, &u); }},
        {"QXGetDeviceXML size", [&] { return QXGetDeviceXML(d, text, 16, nullptr); }},
        {"QXHasFeature", [&] { return QXHasFeature(d, c, f, nullptr); }},
        {"QXGetFeatureInfo", [&] { return QXGetFeatureInfo(d, c, f, nullptr); }},
        {"QXGetIntRange", [&] { return QXGetIntRange(d, c, f, nullptr); }},
        {"QXGetInt", [&] { return QXGetInt(d, c, f, nullptr); }},
        {"QXGetFloatRange", [&] { return QXGetFloatRange(d, c, f, nullptr); }},
        {"QXGetFloat", [&] { return QXGetFloat(d, c, f, nullptr); }},
        {"QXGetEnumEntryCount", [&] { return QXGetEnumEntryCount(d, c, f, nullptr); }},
        {"QXGetEnumEntryInfo entries", [&] { return QXGetEnumEntryInfo(d, c, f, nullptr, 1, &u); }},
        {"QXGetEnumEntryInfo count", [&] { return QXGetEnumEntryInfo(d, c, f, entries, 1, nullptr); }},
        {"QXGetEnum", [&] { return QXGetEnum(d, c, f, nullptr); }},
        {"QXGetBool", [&] { return QXGetBool(d, c, f, nullptr); }},
        {"QXGetStringLength", [&] { return QXGetStringLength(d, c, f, nullptr); }},
        {"QXGetString", [&] { return QXGetString(d, c, f, nullptr, 16); }},
        {"QXSetString", [&] { return QXSetString(d, c, f, nullptr); }},
        {"QXGetStruct", [&] { return QXGetStruct(d, c, f, nullptr, 16); }},
        {"QXSetStruct", [&] { return QXSetStruct(d, c, f, nullptr, 16); }},
        {"QXGetByteArraySize", [&] { return QXGetByteArraySize(d, c, f, nullptr); }},
        {"QXGetByteArray", [&] { return QXGetByteArray(d, c, f, nullptr, 16); }},
        {"QXSetByteArray", [&] { return QXSetByteArray(d, c, f, nullptr, 16); }},
        {"QXGetByteArrayAttr", [&] { return QXGetByteArrayAttr(d, c, f, nullptr); }},
        {"ReleaseQXInternalFunc pointer", [&] { return ReleaseQXInternalFunc(nullptr); }},
        {"ReleaseQXInternalFunc table", [&] { return ReleaseQXInternalFunc(&noTable); }},
        {"QXGetDeviceDescriptor", [&] { return table->QXGetDeviceDescriptor(d, nullptr, 16); }},
        {"QXGetDeviceDescriptor null before length", [&] { return table->QXGetDeviceDescriptor(d, nullptr, 0); }},
        {"QXOverrideDeviceDescriptor", [&] { return table->QXOverrideDeviceDescriptor(d, nullptr); }},
        {"QXReadRegister", [&] { return table->QXReadRegister(d, 0, nullptr, 4); }},
        {"QXWriteRegister", [&] { return table->QXWriteRegister(d, 0, nullptr, 4); }},
    };
    // EXPECT rather than ASSERT lets the loop go on after a failure, so one run names every case
    // that is wrong.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.call(), QX_ERR_NULL_POINTER);
    }
    // Nothing was written through the other arguments.
    EXPECT_EQ(dh, nullptr);
    EXPECT_EQ(oh, nullptr);
    EXPECT_EQ(fw, 0u);
    // All the count cases share u, so a stray write of a nonzero count by one of them shows up
    // here.
    EXPECT_EQ(u, 0u);
}

// The counterpart of the null pointer test: these arguments look similar but must get past the
// argument checks. What comes back afterwards depends on the bogus or null handle, so the test
// only rules out the two statuses of the early checks and does not pin the final one.
TEST_F(ApiChecks, OptionalOrCountArgumentsPassTheChecks) {
    QX_DEV_HANDLE dh = nullptr;
    uint32_t u = 0;
    QX_INTERFACE_INFO ifaces[1];
    QX_ENUM_ENTRY entries[1];
    QX_FEATURE_INFO fi[1];
    const std::vector<Case> cases = {
        // The firmware error code output may be null.
        {"QXOpenDevice without error code", [&] { return QXOpenDevice(kBogus, "SN", &dh, nullptr); }},
        // A zero capacity is no null pointer, except for QXGetDeviceList.
        {"QXGetInterfaceList capacity 0", [&] { return QXGetInterfaceList(ifaces, 0, &u); }},
        {"QXGetEnumEntryInfo capacity 0", [&] { return QXGetEnumEntryInfo(kBogus, 1, 2, entries, 0, &u); }},
        {"QXGetDeviceFeatureInfo capacity 0", [&] { return QXGetDeviceFeatureInfo(kBogus, 1, fi, 0, &u); }},
        // Callbacks and handles are not checked by the API layer.
        {"QXRegisterEventCallback null", [&] { return QXRegisterEventCallback(nullptr, nullptr, nullptr); }},
        {"QXRegisterImuCallback null", [&] { return QXRegisterImuCallback(nullptr, nullptr, nullptr); }},
        {"QXCloseInterface null", [&] { return QXCloseInterface(nullptr); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The status is kept in a variable so that the call runs once although two expectations
        // look at it.
        const QX_STATUS st = k.call();
        EXPECT_NE(st, QX_ERR_NULL_POINTER);
        EXPECT_NE(st, QX_ERR_NOT_INITIALIZED);
    }
}

// Runs with a null and with a bogus handle to show that the size is checked before the handle. The
// second call repeats the first with 16 bytes, so the size is the only difference and
// QX_ERR_WRONG_SIZE must disappear.
TEST_F(ApiChecks, EnqueueBufferOfSizeZeroIsWrongSizeWhateverTheHandle) {
    unsigned char buffer[16];
    // The cast is needed because a braced list in a range-based for must have a single element
    // type: a bare nullptr beside a void* would not compile.
    for (QX_DEV_HANDLE h : {static_cast<void*>(nullptr), kBogus}) {
        EXPECT_EQ(QXEnqueueBuffer(h, buffer, 0), QX_ERR_WRONG_SIZE);
        const QX_STATUS st = QXEnqueueBuffer(h, buffer, sizeof buffer);
        EXPECT_NE(st, QX_ERR_WRONG_SIZE);
        EXPECT_NE(st, QX_ERR_NULL_POINTER);
    }
}

// The length is a signed int, so negative values have to be refused along with 0. Read as
// unsigned, -1 would turn into a huge length and pass a plain test for zero.
TEST_F(ApiChecks, DescriptorLengthBelowOneIsWrongSize) {
    char buffer[16];
    for (int length : {0, -1, -100000}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(m_table->QXGetDeviceDescriptor(kBogus, buffer, length), QX_ERR_WRONG_SIZE);
    }
    // The smallest accepted length, which puts the limit exactly between 0 and 1.
    EXPECT_NE(m_table->QXGetDeviceDescriptor(kBogus, buffer, 1), QX_ERR_WRONG_SIZE);
}

// Separates address texts that must be refused from those that must pass, judging only by
// QX_ERR_INVALID_PARAMETER, because the bogus handle leaves the later result open.
TEST_F(ApiChecks, OpenDeviceWithIPTakesOnlyDottedIPv4Addresses) {
    const char* const refused[] = {
        "",         "256.1.1.1",  "1.2.3.999",      "1.2.3",      "1.2.3.4.5", "1..2.3",
        "::1",      "fe80::1",    "::ffff:1.2.3.4", "localhost",  " 1.2.3.4",  "1.2.3.4 ",
        "1.2.3.-4", "0x7f.0.0.1", "1.2.3.4/24",     "1.2.3.4:80", "abc",
    };
    QX_DEV_HANDLE dh = nullptr;
    for (const char* ip : refused) {
        SCOPED_TRACE(ip);
        // Refused before the interface handle is looked at.
        EXPECT_EQ(QXOpenDeviceWithIP(kBogus, ip, &dh), QX_ERR_INVALID_PARAMETER);
        // The null handle gets the same answer as the bogus one, so the text is checked first in
        // both cases. The output handle must stay null after a refusal.
        EXPECT_EQ(QXOpenDeviceWithIP(nullptr, ip, &dh), QX_ERR_INVALID_PARAMETER);
        EXPECT_EQ(dh, nullptr);
    }
    for (const char* ip : {"127.0.0.1", "0.0.0.0", "255.255.255.255", "192.168.1.10"}) {
        SCOPED_TRACE(ip);
        const QX_STATUS st = QXOpenDeviceWithIP(kBogus, ip, &dh);
        EXPECT_NE(st, QX_ERR_INVALID_PARAMETER);
        EXPECT_NE(st, QX_ERR_NULL_POINTER);
    }
}

}  // namespace
