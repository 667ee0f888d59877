// The context's device calls through the C API: opening by id and by IP
// address, force IP, the capture-state tests, buffers, components, the
// descriptor text, registers and callbacks, and the statuses of each.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/CapiFixture.h"

using vxtest::kColor;
using vxtest::kDepth;
using vxtest::kDevice;
using vxtest::kLeftIR;
using vxtest::StreamCamera;
using vxtest::StreamInterface;

namespace {

using CapiDevice = vxtest::CapiFixture;

// Each call gets the address of a plain int as its handle, so the library has to look the pointer
// up among its cameras before using it. The out pointers are real variables, which leaves the
// unknown handle as the reason for the refusal.
TEST_F(CapiDevice, HandlesTheContextDoesNotHoldAreRefused) {
    int bogus = 0;
    QX_DEV_HANDLE h = &bogus;
    QX_FRAME_DATA frame{};
    QX_DEVICE_BASE_INFO info{};
    QX_COMPONENT_ID ids = 0;
    uint32_t u = 0;
    char text[8] = {};
    QX_FEATURE_INFO fi{};
    QX_INTERFACE_HANDLE ih = nullptr;
    // The lambdas capture by reference and share the variables above, which works because they run
    // one after another and each is refused. The name beside each one goes into the failure
    // message. A new call that takes a device handle belongs in this table.
    const std::vector<std::pair<const char*, std::function<QX_STATUS()>>> calls = {
        {"QXCloseDevice", [&] { return QXCloseDevice(h, false); }},
        {"QXGetDeviceInterface", [&] { return QXGetDeviceInterface(h, &ih); }},
        {"QXStartCapture", [&] { return QXStartCapture(h); }},
        {"QXStopCapture", [&] { return QXStopCapture(h); }},
        {"QXSendSoftTrigger", [&] { return QXSendSoftTrigger(h); }},
        {"QXRegisterEventCallback", [&] { return QXRegisterEventCallback(h, nullptr, nullptr); }},
        {"QXRegisterImuCallback", [&] { return QXRegisterImuCallback(h, nullptr, nullptr); }},
        {"QXFetchFrame", [&] { return QXFetchFrame(h, &frame, 0); }},
        {"QXGetFrameBufferSize", [&] { return QXGetFrameBufferSize(h, &u); }},
        {"QXEnqueueBuffer", [&] { return QXEnqueueBuffer(h, text, sizeof text); }},
        {"QXClearBufferQueue", [&] { return QXClearBufferQueue(h); }},
        {"QXGetDeviceInfo", [&] { return QXGetDeviceInfo(h, &info); }},
        {"QXGetComponentIDs", [&] { return QXGetComponentIDs(h, &ids); }},
        {"QXEnableComponents", [&] { return QXEnableComponents(h, kDepth); }},
        {"QXDisableComponents", [&] { return QXDisableComponents(h, kDepth); }},
        {"QXGetEnabledComponents", [&] { return QXGetEnabledComponents(h, &ids); }},
        {"QXGetDeviceFeatureNumber", [&] { return QXGetDeviceFeatureNumber(h, kDepth, &u); }},
        {"QXGetDeviceFeatureInfo", [&] { return QXGetDeviceFeatureInfo(h, kDepth, &fi, 1, &u); }},
        {"QXGetDeviceXMLSize", [&] { return QXGetDeviceXMLSize(h, &u); }},
        {"QXGetDeviceXML", [&] { return QXGetDeviceXML(h, text, sizeof text, &u); }},
    };
    // The check must come before any test of capture state: the start, stop and fetch calls answer
    // QX_ERR_INVALID_HANDLE here, not the QX_ERR_IDLE that a known but idle camera gives.
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(QX_ERR_INVALID_HANDLE, call()) << name;
    }
    // The out handle starts as a recognisable address, so the last check shows that an unknown
    // interface leaves it unwritten.
    QX_DEV_HANDLE dev = &bogus;
    QX_FW_ERRORCODE fw = 0;
    EXPECT_EQ(QX_ERR_INVALID_INTERFACE, QXOpenDevice(&bogus, "SC0001", &dev, &fw));
    EXPECT_EQ(QX_ERR_INVALID_INTERFACE, QXOpenDeviceWithIP(&bogus, "127.0.0.1", &dev));
    EXPECT_EQ(QX_ERR_INVALID_INTERFACE, QXForceDeviceIP(&bogus, "0:1:2:3:4:5", "1.2.3.4", "255.0.0.0", "0.0.0.0"));
    EXPECT_EQ(&bogus, dev);
}

// Open by id has different outcomes for its two out values: an unknown id leaves both alone, a
// failed or busy open sets the handle to null, and a camera that opens with failure bits still
// gives its handle. The three cameras here produce these cases.
TEST_F(CapiDevice, OpenByIdGivesAHandleForSuccessAndForFailureBits) {
    auto good = iface->addStream("SC0001", vxtest::streamDescriptor());
    auto bad = iface->addStream("BAD1", "<device><component");
    auto dead = iface->addStream("DEAD", vxtest::streamDescriptor());
    dead->openResult = QX_ERR_DEVICE;

    // The values 1 and 77 are markers that can be told from anything an open writes, so the two
    // checks after the refused call prove that neither was touched.
    QX_DEV_HANDLE dev = reinterpret_cast<QX_DEV_HANDLE>(1);
    QX_FW_ERRORCODE fw = 77;
    // Ids are compared with their case: "sc0001" does not find the camera listed as "SC0001".
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, QXOpenDevice(ifaceHandle, "sc0001", &dev, &fw));
    EXPECT_EQ(reinterpret_cast<QX_DEV_HANDLE>(1), dev);
    EXPECT_EQ(77u, fw);

    // A device that cannot be opened: its status, no handle, closed, its
    // device information still there.
    EXPECT_EQ(QX_ERR_DEVICE, QXOpenDevice(ifaceHandle, "DEAD", &dev, &fw));
    // Here the id was found, so both out values are written: the handle goes from 1 to null and
    // the code from 77 to 0.
    EXPECT_EQ(nullptr, dev);
    EXPECT_EQ(0u, fw);
    EXPECT_FALSE(dead->isOpen());
    QX_DEVICE_BASE_INFO info{};
    // The handle is the address of the camera object, which is why dead.get() can be passed
    // although the open handed nothing out. The camera stays in the device list after the failed
    // open.
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceInfo(dead.get(), &info));
    EXPECT_STREQ("DEAD", info.id);

    // A descriptor that does not parse: open with the failure bits, and a
    // handle that must be closed.
    EXPECT_EQ(QX_ERR_FIRMWARE_INIT, QXOpenDevice(ifaceHandle, "BAD1", &dev, &fw));
    EXPECT_EQ(bad.get(), dev);
    // Both bits are set together, so the code is 0xC0000; the status alone does not carry them.
    EXPECT_EQ(0x40000u | 0x80000u, fw);
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    // The second close is answered with QX_ERR_IDLE and not QX_ERR_INVALID_HANDLE, because the
    // context still holds the camera; it is only no longer open.
    EXPECT_EQ(QX_ERR_IDLE, QXCloseDevice(dev, false));

    // The firmware code is optional, and a null pointer for it is accepted.
    ASSERT_EQ(QX_SUCCESS, QXOpenDevice(ifaceHandle, "SC0001", &dev, nullptr));
    EXPECT_EQ(good.get(), dev);
    // A second open of an open camera writes null over the marker, so a caller must not pass the
    // variable that holds its working handle.
    QX_DEV_HANDLE again = reinterpret_cast<QX_DEV_HANDLE>(1);
    EXPECT_EQ(QX_ERR_BUSY, QXOpenDevice(ifaceHandle, "SC0001", &again, &fw));
    EXPECT_EQ(nullptr, again);
    QX_INTERFACE_HANDLE owner = nullptr;
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceInterface(dev, &owner));
    EXPECT_EQ(ifaceHandle, owner);
    // Closing keeps the handle valid until a list update drops the camera.
    ASSERT_EQ(QX_SUCCESS, QXCloseDevice(dev, true));
    EXPECT_EQ(QX_SUCCESS, QXGetDeviceInfo(dev, &info));
    // The second argument of the close reaches the camera as its reboot flag.
    EXPECT_TRUE(good->closeReboots.back());
}

// An override file in the working directory replaces the descriptor the camera reports. The text
// in use is then written to the two fetch files and stored in the device, and this test follows it
// to each of those places.
TEST_F(CapiDevice, DescriptorFilesOfTheWorkingDirectoryAtOpen) {
    auto cam = iface->addStream("SC0001", vxtest::streamDescriptor("SC0001"));
    // The extra element makes this text differ from the camera's own descriptor, so the
    // comparisons below can tell which of the two was used.
    const std::string generic = vxtest::streamDescriptor("SC0001", "<intpf>R0VO</intpf>");
    dir.write("override_config.xml", generic);
    // Both files start empty, so any text found in them later was put there by the open.
    dir.write("fetch_config.xml", "");
    dir.write("fetch_config_SC0001.xml", "");

    QX_DEV_HANDLE dev = nullptr;
    QX_FW_ERRORCODE fw = 1;
    ASSERT_EQ(QX_SUCCESS, QXOpenDevice(ifaceHandle, "SC0001", &dev, &fw));
    EXPECT_EQ(0u, fw);
    uint32_t size = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceXMLSize(dev, &size));
    std::vector<char> xml(size);
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceXML(dev, xml.data(), size, &size));
    // The reported size counts the terminating zero, so the string built from the pointer ends
    // inside the buffer.
    EXPECT_EQ(generic, std::string(xml.data()));
    EXPECT_EQ(generic, dir.read("fetch_config.xml"));
    EXPECT_EQ(generic, dir.read("fetch_config_SC0001.xml"));
    ASSERT_EQ(1u, cam->storedDescriptors.size());
    EXPECT_EQ(generic, cam->storedDescriptors[0]);
    ASSERT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));

    // An override that does not parse: open with the failure bits, nothing
    // stored in the device, the copy files untouched.
    dir.write("override_config.xml", "<device><component id=");
    // The open returns an error status but leaves the camera open, which is why the test goes on
    // to read a feature and has to close it at the end.
    ASSERT_EQ(QX_ERR_FIRMWARE_INIT, QXOpenDevice(ifaceHandle, "SC0001", &dev, &fw));
    EXPECT_EQ(0x40000u | 0x80000u, fw);
    // The count is still the one from the first open; a second entry would mean that the broken
    // text had been sent to the device.
    EXPECT_EQ(1u, cam->storedDescriptors.size());
    EXPECT_EQ(generic, dir.read("fetch_config.xml"));
    // The model of the earlier open still answers.
    int32_t exposure = 0;
    EXPECT_EQ(QX_SUCCESS, QXGetInt(dev, kDepth, 0x1010, &exposure));
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
}

// Open by IP asks the interface for a peer at the address and creates the camera if one answers.
// It has no out argument for the failure bits, so unlike open by id it gives no handle when they
// are set and closes the camera itself.
TEST_F(CapiDevice, OpenByIpMakesTheCameraOnDemandAndHandsOutOnlyWhollyOpenOnes) {
    iface->peers["127.0.0.2"] = {"NET2", vxtest::streamDescriptor("NET2"), 0};
    iface->peers["127.0.0.3"] = {"NET3", "<device><component", 0};

    QX_DEV_HANDLE dev = reinterpret_cast<QX_DEV_HANDLE>(1);
    // The wildcard address names no peer.
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, QXOpenDeviceWithIP(ifaceHandle, "0.0.0.0", &dev));
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, QXOpenDeviceWithIP(ifaceHandle, "127.0.0.9", &dev));
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, QXOpenDeviceWithIP(ifaceHandle, "not an ip", &dev));
    // All three refusals happen before a camera exists, so the marker is unchanged. A camera that
    // was reached but failed writes null instead, as checked further down.
    EXPECT_EQ(reinterpret_cast<QX_DEV_HANDLE>(1), dev);

    ASSERT_EQ(QX_SUCCESS, QXOpenDeviceWithIP(ifaceHandle, "127.0.0.2", &dev));
    ASSERT_NE(nullptr, dev);
    uint32_t n = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceNumber(ifaceHandle, &n));
    // The new camera is in the device list at once, without a list update in between.
    EXPECT_EQ(1u, n);
    QX_DEVICE_BASE_INFO info{};
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceInfo(dev, &info));
    EXPECT_STREQ("NET2", info.id);
    EXPECT_STREQ("127.0.0.2", info.netInfo.ip);

    // Open with failure bits: no handle, and the camera is not left open
    // out of the application's reach.
    QX_DEV_HANDLE other = reinterpret_cast<QX_DEV_HANDLE>(1);
    EXPECT_EQ(QX_ERR_FIRMWARE_INIT, QXOpenDeviceWithIP(ifaceHandle, "127.0.0.3", &other));
    EXPECT_EQ(nullptr, other);
    ASSERT_TRUE(iface->lastMade);
    EXPECT_FALSE(iface->lastMade->isOpen());
    // Exactly one close, made by the library, since the test never had a handle to close it with.
    EXPECT_EQ(1, iface->lastMade->closes);
    // So it can be opened by IP again.
    EXPECT_EQ(QX_ERR_FIRMWARE_INIT, QXOpenDeviceWithIP(ifaceHandle, "127.0.0.3", &other));
    EXPECT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
}

// Force IP is passed on to Ethernet interfaces only, and only after the MAC text has been read as
// six hexadecimal numbers separated by colons. The test interface records what reaches it.
TEST_F(CapiDevice, ForceIpNeedsANetworkInterfaceAndSixMacNumbers) {
    auto net = std::make_shared<StreamInterface>("test-net", QX_INTERFACE_TYPE_ETHERNET);
    // The interface must be added to the context before it can be opened by name below.
    gCtx->appendInterfaceForTest(net);
    QX_INTERFACE_HANDLE nh = nullptr;
    ASSERT_EQ(QX_SUCCESS, QXOpenInterface("test-net", &nh));
    QX_INTERFACE_HANDLE usb = nullptr;
    ASSERT_EQ(QX_SUCCESS, QXOpenInterface("usb-dpb", &usb));

    EXPECT_EQ(QX_ERR_WRONG_TYPE, QXForceDeviceIP(usb, "00:11:22:aa:bb:cc", "1.2.3.4", "255.0.0.0", "0.0.0.0"));
    EXPECT_EQ(QX_ERR_WRONG_TYPE, QXForceDeviceIP(ifaceHandle, "00:11:22:aa:bb:cc", "1.2.3.4", "255.0.0.0", "0.0.0.0"));
    // The type is checked first: these calls carry a well-formed MAC and still reach no interface.
    EXPECT_EQ(0, net->forceIPCalls);

    // The six numbers are packed with the first one highest, eight bits apart and without masking.
    // In "0:0:0:0:1ff:0" the fifth number is shifted by 8, so 0x1ff becomes 0x1FF00 and its ninth
    // bit lands in the place of the fourth number. One digit per number is enough.
    struct Case {
        const char* mac;
        int status;
        uint64_t value;
    } cases[] = {
        {"00:11:22:aa:bb:cc", QX_SUCCESS, 0x001122AABBCCull},
        {"0:1:2:3:4:5", QX_SUCCESS, 0x000102030405ull},
        {"0:0:0:0:1ff:0", QX_SUCCESS, 0x1FF00ull},  // spreads into the neighbouring byte
        {"00:11:22:aa:bb", QX_ERR_INVALID_PARAMETER, 0},
        {"00-11-22-aa-bb-cc", QX_ERR_INVALID_PARAMETER, 0},
        {"", QX_ERR_INVALID_PARAMETER, 0},
        {"zz:11:22:aa:bb:cc", QX_ERR_INVALID_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mac);
        // The counter runs on through all the cases, so each one is judged by the difference to
        // this value.
        const int calls = net->forceIPCalls;
        EXPECT_EQ(c.status, QXForceDeviceIP(nh, c.mac, "192.168.7.9", "255.255.255.0", "192.168.7.1"));
        if (c.status == QX_SUCCESS) {
            EXPECT_EQ(calls + 1, net->forceIPCalls);
            EXPECT_EQ(c.value, net->lastMac);
            EXPECT_EQ("192.168.7.9", net->lastIp);
            EXPECT_EQ("255.255.255.0", net->lastMask);
            EXPECT_EQ("192.168.7.1", net->lastGateway);
        } else {
            // A MAC that cannot be read is refused before the interface is called, so nothing is
            // sent for it.
            EXPECT_EQ(calls, net->forceIPCalls);
        }
    }
    // The interface's own result comes back to the caller unchanged, even a value the other cases
    // do not use.
    net->forceIPResult = -2;
    EXPECT_EQ(-2, QXForceDeviceIP(nh, "0:1:2:3:4:5", "192.168.7.9", "255.255.255.0", "192.168.7.1"));
}

using CapiDeviceThreaded = CapiDevice;

// The test walks one camera from idle through capture and back, and checks at each stage which
// calls are refused. Start needs at least one enabled component, stop, trigger and fetch need a
// running capture, and the enabled components cannot be changed while it runs.
TEST_F(CapiDeviceThreaded, CaptureCallsFollowTheCaptureStateAndTheEnabledComponents) {
    std::shared_ptr<StreamCamera> cam;
    QX_DEV_HANDLE dev = openCamera(cam);
    QX_FRAME_DATA frame{};

    EXPECT_EQ(QX_ERR_INVALID_COMPONENT, QXStartCapture(dev));
    EXPECT_EQ(QX_ERR_IDLE, QXStopCapture(dev));
    EXPECT_EQ(QX_ERR_IDLE, QXSendSoftTrigger(dev));
    EXPECT_EQ(QX_ERR_IDLE, QXFetchFrame(dev, &frame, 0));
    // The refused start never reached the camera.
    EXPECT_EQ(0, cam->starts);

    // The value 1 is there to be overwritten: enabling an empty mask succeeds, changes nothing,
    // and the query must then report 0.
    QX_COMPONENT_ID enabled = 1;
    EXPECT_EQ(QX_SUCCESS, QXEnableComponents(dev, 0));
    ASSERT_EQ(QX_SUCCESS, QXGetEnabledComponents(dev, &enabled));
    EXPECT_EQ(0u, enabled);
    // One unknown component is enough to refuse the call, although kDepth in the same mask is
    // valid.
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, QXEnableComponents(dev, kDepth | 0x200000u));
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, QXDisableComponents(dev, 0x200000u));
    ASSERT_EQ(QX_SUCCESS, QXEnableComponents(dev, kDepth | kColor | kLeftIR));
    ASSERT_EQ(QX_SUCCESS, QXDisableComponents(dev, kLeftIR));
    ASSERT_EQ(QX_SUCCESS, QXGetEnabledComponents(dev, &enabled));
    EXPECT_EQ(kDepth | kColor, enabled);

    // The frame size follows from the enabled components and their modes, so both must be set
    // before the size is asked for and memory is lent.
    ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kDepth, 0x3109, vxtest::kDepth64));
    ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kColor, 0x3109, vxtest::kColor32));
    uint32_t size = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetFrameBufferSize(dev, &size));
    std::vector<uint8_t> memory(size);
    EXPECT_EQ(QX_ERR_WRONG_SIZE, QXEnqueueBuffer(dev, memory.data(), size - 1));
    EXPECT_EQ(QX_ERR_NULL_POINTER, QXEnqueueBuffer(dev, nullptr, size));
    // This is the only buffer lent in the test, which matters for the second fetch below.
    ASSERT_EQ(QX_SUCCESS, QXEnqueueBuffer(dev, memory.data(), size));

    ASSERT_EQ(QX_SUCCESS, QXStartCapture(dev));
    // The camera is started with the enabled mask, without kLeftIR, which was disabled again
    // above.
    EXPECT_EQ(static_cast<int>(kDepth | kColor), cam->lastStartMask);
    EXPECT_EQ(QX_ERR_BUSY, QXStartCapture(dev));
    EXPECT_EQ(QX_ERR_BUSY, QXEnableComponents(dev, kLeftIR));
    EXPECT_EQ(QX_ERR_BUSY, QXDisableComponents(dev, kDepth));
    EXPECT_EQ(QX_SUCCESS, QXSendSoftTrigger(dev));
    EXPECT_EQ(1, cam->triggers.load());
    ASSERT_EQ(QX_SUCCESS, QXFetchFrame(dev, &frame, 10000));
    EXPECT_EQ(memory.data(), frame.userBuffer);
    // The fetched buffer was not lent again, so no further frame can be completed, and a wait of 0
    // returns QX_ERR_TIMEOUT immediately.
    EXPECT_EQ(QX_ERR_TIMEOUT, QXFetchFrame(dev, &frame, 0));
    ASSERT_EQ(QX_SUCCESS, QXStopCapture(dev));
    EXPECT_EQ(QX_ERR_IDLE, QXStopCapture(dev));

    // The enabled mask survives stop, close and the next open.
    ASSERT_EQ(QX_SUCCESS, QXCloseDevice(dev, false));
    QX_FW_ERRORCODE fw = 0;
    ASSERT_EQ(QX_SUCCESS, QXOpenDevice(ifaceHandle, "SC0001", &dev, &fw));
    ASSERT_EQ(QX_SUCCESS, QXGetEnabledComponents(dev, &enabled));
    EXPECT_EQ(kDepth | kColor, enabled);
}

// Text size rules come first, for the public call and for the internal one, then replacing the
// descriptor, then raw register access. With a descriptor of n characters the public calls work
// with n + 1 bytes, the extra one being the terminating zero.
TEST_F(CapiDevice, DescriptorTextAndItsBufferSizes) {
    std::shared_ptr<StreamCamera> cam;
    QX_DEV_HANDLE dev = openCamera(cam);
    const std::string desc = cam->descriptorText;
    const uint32_t n = static_cast<uint32_t>(desc.size());

    uint32_t size = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceXMLSize(dev, &size));
    EXPECT_EQ(n + 1, size);
    // Filling with 'x' makes a refused call visible: the first character must still be 'x'
    // afterwards.
    std::vector<char> xml(n + 8, 'x');
    uint32_t out = 99;
    // A buffer of n bytes has no room for the terminating zero. The text is not copied even in
    // part, but the out size is written and goes from 99 to 0.
    EXPECT_EQ(QX_ERR_WRONG_SIZE, QXGetDeviceXML(dev, xml.data(), n, &out));
    EXPECT_EQ(0u, out);
    EXPECT_EQ('x', xml[0]);
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceXML(dev, xml.data(), n + 1, &out));
    EXPECT_EQ(n + 1, out);
    EXPECT_EQ(desc, std::string(xml.data()));

    QXInternalFunc* table = nullptr;
    // The table of internal calls is created here and handed back at the end of the test; the
    // calls through it must lie between the two.
    ASSERT_EQ(QX_SUCCESS, CreateQXInternalFunc(&table));
    std::vector<char> copy(n + 4, 'x');
    EXPECT_EQ(QX_ERR_WRONG_SIZE, table->QXGetDeviceDescriptor(dev, copy.data(), static_cast<int>(n)));
    EXPECT_EQ('x', copy[0]);
    ASSERT_EQ(QX_SUCCESS, table->QXGetDeviceDescriptor(dev, copy.data(), static_cast<int>(n + 4)));
    EXPECT_EQ(desc, std::string(copy.data(), n));
    // The internal call clears the rest of the buffer as well: with n + 4 bytes given, the four
    // from n to n + 3 are zero.
    for (uint32_t k = n; k < n + 4; ++k) EXPECT_EQ('\0', copy[k]);

    // Override: a text that does not parse is refused and never reaches the
    // device; one that parses becomes the descriptor.
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, table->QXOverrideDeviceDescriptor(dev, "<device><comp"));
    // The text is parsed before anything is sent, so a broken one leaves both the device and the
    // descriptor in use as they were.
    EXPECT_TRUE(cam->storedDescriptors.empty());
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceXMLSize(dev, &size));
    EXPECT_EQ(n + 1, size);
    const std::string next = vxtest::streamDescriptor("SC0002");
    ASSERT_EQ(QX_SUCCESS, table->QXOverrideDeviceDescriptor(dev, next.c_str()));
    ASSERT_EQ(1u, cam->storedDescriptors.size());
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceXMLSize(dev, &size));
    EXPECT_EQ(next.size() + 1, size);
    QX_DEVICE_BASE_INFO info{};
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceInfo(dev, &info));
    // The id changed with the descriptor, so device information taken before an override is out of
    // date after it.
    EXPECT_STREQ("SC0002", info.id);

    // Registers: the exposure feature sits at 0x01000010.
    int32_t v = 0;
    ASSERT_EQ(QX_SUCCESS, table->QXReadRegister(dev, 0x01000010, &v, 4));
    EXPECT_EQ(30, v);
    const int32_t w = 60;
    ASSERT_EQ(QX_SUCCESS, table->QXWriteRegister(dev, 0x01000010, &w, 4));
    // The camera's own value is read here, under the key made of component and feature, which ties
    // the raw address to the feature 0x1010 of depth.
    EXPECT_EQ(60, cam->deviceValue<int32_t>(kDepth | 0x1010));
    // A length of 3 is answered with QX_ERR_NO_ENQUEUE_BUFFER, not with the QX_ERR_WRONG_SIZE that
    // short buffers get elsewhere. Callers see this exact status.
    EXPECT_EQ(QX_ERR_NO_ENQUEUE_BUFFER, table->QXReadRegister(dev, 0x01000010, &v, 3));
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, table->QXReadRegister(dev, 0x05000010, &v, 4));
    int bogus = 0;
    EXPECT_EQ(QX_ERR_INVALID_HANDLE, table->QXReadRegister(&bogus, 0x01000010, &v, 4));
    EXPECT_EQ(QX_ERR_INVALID_HANDLE, table->QXOverrideDeviceDescriptor(&bogus, next.c_str()));
    ASSERT_EQ(QX_SUCCESS, ReleaseQXInternalFunc(&table));
}

// Feature lists are read by asking for the number first and then for the entries. The second half
// checks how an event callback is called and replaced.
TEST_F(CapiDevice, FeatureListsAndCallbacks) {
    std::shared_ptr<StreamCamera> cam;
    QX_DEV_HANDLE dev = openCamera(cam);
    uint32_t count = 0;
    EXPECT_EQ(QX_ERR_INVALID_COMPONENT, QXGetDeviceFeatureNumber(dev, 0x200000u, &count));
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceFeatureNumber(dev, kColor, &count));
    EXPECT_EQ(2u, count);
    // Two entries more than needed show that the filled count reports the features written and not
    // the room offered.
    std::vector<QX_FEATURE_INFO> infos(count + 2);
    uint32_t filled = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetDeviceFeatureInfo(dev, kColor, infos.data(), count + 2, &filled));
    EXPECT_EQ(count, filled);
    EXPECT_EQ(kColor, infos[0].componentID);
    EXPECT_EQ(0x1010u, infos[0].featureID);
    // The colour exposure is bound to the depth exposure, and the list shows that link as a
    // component and feature pair.
    EXPECT_EQ(kDepth, infos[0].bindComponentID);
    EXPECT_EQ(0x1010u, infos[0].bindFeatureID);

    struct Seen {
        int events = 0;
    } seen;
    // A lambda without captures converts to the plain function pointer the API takes, so its state
    // has to travel through the user pointer.
    auto cb = [](QX_EVENT_INFO* info, void* user) {
        if (info->eventId == QX_EVENT_DEVICE_OFFLINE) ++static_cast<Seen*>(user)->events;
    };
    ASSERT_EQ(QX_SUCCESS, QXRegisterEventCallback(dev, cb, &seen));
    cam->notifyOffline();
    // The count is read straight after the notification, so the callback has to run within that
    // call and on this thread.
    EXPECT_EQ(1, seen.events);
    // A null callback is stored and never called.
    ASSERT_EQ(QX_SUCCESS, QXRegisterEventCallback(dev, nullptr, &seen));
    cam->notifyOffline();
    EXPECT_EQ(1, seen.events);
    EXPECT_EQ(QX_SUCCESS, QXRegisterImuCallback(dev, nullptr, nullptr));
}

}  // namespace
