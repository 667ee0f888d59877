// The parameter actions end to end on an emulated network camera in the veth
// lab, through the SDK's own feature calls (no test seam): features written
// through the device wrapper travel into the camera's parameter block and
// out into a file, an erased block reads as empty, a parameter file copied
// into the camera is applied back from it, and the camera's colour-ISP blob
// beside the block is never touched. Skipped where the lab cannot be built.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GevEmulatorDescriptor.h"
#include "GevLab.h"
#include "ParametersParse.h"
#include "QXApiAdapter.h"
#include "TempDir.h"
#include "cam_storage_block.h"
#include "device_core.h"
#include "parameter_actions.h"
#include "qx_device.h"
#include "qx_device_ids.h"
#include "qx_option.h"

namespace {

namespace storage = orvantis::storage;
using orvantis::dev::kFeatIspBlob;

constexpr const char* kSerial = "OG1-PRM-0001";
constexpr uint64_t kMac = 0x02004F470B01ULL;
constexpr const char* kCameraIpText = "10.77.0.20";
constexpr uint32_t kCameraIp = 0x0A4D0014;
constexpr uint32_t kNetmask = 0xFFFFFF00;
constexpr uint32_t kMaxDevices = 16;
constexpr std::time_t kDocumentTime = 1700000000;
constexpr int kSdkConsoleOff = 7;  // the SDK log level that switches its console output off

// Features of the emulator's descriptor and their registers (component
// address + feature address).
constexpr uint32_t kFeatExposure = 0x1301;
constexpr uint32_t kFeatDigitalGain = 0x1303;
constexpr uint32_t kFeatAnalogGain = 0x1524;
constexpr uint32_t kLeftIrExposureReg = 0x02040010;
constexpr uint32_t kRightIrGainReg = 0x02080014;
constexpr uint32_t kColorGainReg = 0x02100014;
constexpr uint32_t kDepthImageModeReg = 0x02010020;
constexpr uint32_t kDepthLargeMode = 0x20500320;
constexpr const char* kDepthLargeModeName = "depth 1280x800";
constexpr uint32_t kBlockSize = 4096;

// A parameter file as another camera saved it (file form): three features
// of three components.
constexpr const char* kParameterFile = R"({
    "model": "Orvantis G1",
    "sn": "OG1-OTHER",
    "version": "1.0.0",
    "timestamp": "2026-01-02 03:04:05",
    "component": [
        {
            "id": "0x00040000",
            "desc": "leftir",
            "feature": [
                {
                    "name": "exposure",
                    "id": "0x00001301",
                    "value": 777
                }
            ]
        },
        {
            "id": "0x00080000",
            "desc": "rightir",
            "feature": [
                {
                    "name": "digital gain",
                    "id": "0x00001303",
                    "value": 99
                }
            ]
        },
        {
            "id": "0x00100000",
            "desc": "rgb",
            "feature": [
                {
                    "name": "analog gain",
                    "id": "0x00001524",
                    "value": 7
                }
            ]
        }
    ]
}
)";

class StorageGev : public ::testing::Test {
protected:
    void SetUp() override {
        m_lab = std::make_unique<vxtest::GevLab>();
        if (!m_lab->ok()) GTEST_SKIP() << m_lab->why();
        ASSERT_TRUE(m_lab->addDeviceAddress(kCameraIpText));
        gevemu::DeviceOptions options;
        options.identity.serial = kSerial;
        options.identity.mac = kMac;
        options.identity.ip = kCameraIp;
        options.identity.mask = kNetmask;
        options.descriptorText = vxtest::gevEmulatorDescriptor();
        ASSERT_FALSE(options.descriptorText.empty());
        m_camera = std::make_shared<gevemu::DeviceCore>(options);
        ASSERT_TRUE(m_lab->serve({m_camera}));
        ASSERT_TRUE(m_lab->startLibrary());
        QXSetLogLevel(kSdkConsoleOff);

        QX_DEVICE_BASE_INFO info{};
        ASSERT_TRUE(findCamera(info));
        m_device = std::make_unique<OrvantisDevice>(info);
        m_device->parameter_clock = [] { return kDocumentTime; };
        m_device->parameter_hooks.file_dialog = [this](int mode, const std::string&, const std::string&,
                                                       const std::string&) {
            m_dialogModes.push_back(mode);
            return m_dialogAnswer;
        };
    }

    void TearDown() override {
        m_device.reset();
        m_lab.reset();
    }

    bool findCamera(QX_DEVICE_BASE_INFO& out) {
        QX_INTERFACE_HANDLE iface = nullptr;
        if (QXAdapterOpenInterface(m_lab->ifaceId().c_str(), &iface) != QX_SUCCESS) return false;
        if (QXAdapterUpdateDeviceList(iface) != QX_SUCCESS) return false;
        QX_DEVICE_BASE_INFO infos[kMaxDevices] = {};
        uint32_t filled = 0;
        if (QXAdapterGetDeviceList(iface, infos, kMaxDevices, &filled) != QX_SUCCESS) return false;
        for (uint32_t i = 0; i < filled && i < kMaxDevices; ++i) {
            if (std::strcmp(infos[i].id, kSerial) == 0) {
                out = infos[i];
                return true;
            }
        }
        ADD_FAILURE() << "the emulated camera is not listed";
        return false;
    }

    // A storage feature's bytes as the camera holds them.
    std::vector<uint8_t> storageBytes(uint32_t feature) {
        uint32_t size = 0;
        EXPECT_EQ(QXAdapterGetByteArraySize(m_device->get_handle(), storage::kStorageComponent, feature, &size),
                  QX_SUCCESS);
        std::vector<uint8_t> bytes(size);
        EXPECT_EQ(
            QXAdapterGetByteArray(m_device->get_handle(), storage::kStorageComponent, feature, bytes.data(), size),
            QX_SUCCESS);
        return bytes;
    }

    bool setOption(uint32_t component, uint32_t feature, int32_t value) {
        option_data data;
        data.value.i = value;
        return m_device->qx_set_option(component, Feature2opt(feature), data);
    }

    int run(int action, std::string& message) { return m_device->parameters_config(nullptr, action, message); }

    std::unique_ptr<vxtest::GevLab> m_lab;
    std::shared_ptr<gevemu::DeviceCore> m_camera;
    std::unique_ptr<OrvantisDevice> m_device;  // closed before the lab goes
    std::optional<std::string> m_dialogAnswer;
    std::vector<int> m_dialogModes;
};

// The component ids of a document, in document order.
std::vector<uint32_t> componentIds(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    std::vector<uint32_t> ids;
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("component")) return ids;
    for (const rapidjson::Value& c : doc["component"].GetArray()) {
        ids.push_back(static_cast<uint32_t>(std::stoul(c["id"].GetString(), nullptr, 16)));
    }
    return ids;
}

TEST_F(StorageGev, WrittenFeaturesTravelThroughTheParameterBlockIntoAFile) {
    const std::vector<uint8_t> ispBefore = storageBytes(kFeatIspBlob);
    ASSERT_EQ(ispBefore.size(), kBlockSize);
    ASSERT_EQ(storageBytes(storage::kParameterBlockFeature), std::vector<uint8_t>(kBlockSize, 0));

    // Colour first, so the cache's order is not the ascending one.
    ASSERT_TRUE(setOption(QX_COMPONENT_COLOR, kFeatAnalogGain, 9));
    ASSERT_TRUE(setOption(QX_COMPONENT_LEFT_IR, kFeatExposure, 250));
    ASSERT_TRUE(m_device->set_image_mode(QX_COMPONENT_DEPTH, kDepthLargeModeName));
    ASSERT_EQ(m_camera->readRegister(kDepthImageModeReg), kDepthLargeMode);

    std::string message = "untouched";
    ASSERT_EQ(run(DEV_PARAMETERS_WRITE_TO_STORAGE, message), kParameterActionDone) << message;
    const std::vector<uint8_t> block = storageBytes(storage::kParameterBlockFeature);
    EXPECT_NE(block, std::vector<uint8_t>(kBlockSize, 0));

    vxtest::TempDir dir("vx-storage-gev");
    m_dialogAnswer = dir.file("stored");
    ASSERT_EQ(run(DEV_PARAMETERS_STORAGE_TO_FILE, message), kParameterActionDone) << message;
    EXPECT_EQ(message, "untouched");
    ASSERT_TRUE(dir.exists("stored.json"));
    const std::string text = dir.read("stored.json");

    // The storage form of what was written: ascending component ids, no
    // final line feed, the values as cached.
    EXPECT_EQ(componentIds(text),
              (std::vector<uint32_t>{QX_COMPONENT_DEPTH, QX_COMPONENT_LEFT_IR, QX_COMPONENT_COLOR}));
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text, orvantis::params::build_document(m_device->parameter_seam(), m_device->config_cache,
                                                     m_device->document_identity(),
                                                     orvantis::params::document_form::storage));
    EXPECT_NE(text.find("\"value\": 250"), std::string::npos) << text;
    EXPECT_NE(text.find("\"sn\": \"OG1-PRM-0001\""), std::string::npos) << text;

    // Reading never changes the block.
    EXPECT_EQ(storageBytes(storage::kParameterBlockFeature), block);
    EXPECT_EQ(storageBytes(kFeatIspBlob), ispBefore);
}

TEST_F(StorageGev, AnErasedBlockReadsAsEmpty) {
    const std::vector<uint8_t> ispBefore = storageBytes(kFeatIspBlob);
    ASSERT_TRUE(setOption(QX_COMPONENT_LEFT_IR, kFeatExposure, 300));
    std::string message;
    ASSERT_EQ(run(DEV_PARAMETERS_WRITE_TO_STORAGE, message), kParameterActionDone) << message;
    ASSERT_NE(storageBytes(storage::kParameterBlockFeature), std::vector<uint8_t>(kBlockSize, 0));

    ASSERT_EQ(run(DEV_PARAMETERS_ERASE_STORAGE, message), kParameterActionDone) << message;
    EXPECT_EQ(storageBytes(storage::kParameterBlockFeature), std::vector<uint8_t>(kBlockSize, 0));
    EXPECT_EQ(run(DEV_PARAMETERS_LOAD_FROM_STORAGE, message), kParameterActionFailed);
    EXPECT_EQ(message, storage::kMsgEmptyBlock);
    EXPECT_EQ(storageBytes(kFeatIspBlob), ispBefore);
}

TEST_F(StorageGev, AParameterFileCopiedIntoTheCameraIsAppliedFromIt) {
    const std::vector<uint8_t> ispBefore = storageBytes(kFeatIspBlob);
    vxtest::TempDir dir("vx-storage-gev");
    dir.write("other.json", kParameterFile);
    m_dialogAnswer = dir.file("other.json");
    std::string message = "untouched";
    ASSERT_EQ(run(DEV_PARAMETERS_FILE_TO_STORAGE, message), kParameterActionDone) << message;
    EXPECT_EQ(m_dialogModes, std::vector<int>{1});
    // Copying only stores the file: the camera's features are as before.
    EXPECT_NE(m_camera->readRegister(kLeftIrExposureReg), 777u);

    // Features moved elsewhere in between come back to the file's values.
    ASSERT_TRUE(setOption(QX_COMPONENT_LEFT_IR, kFeatExposure, 123));
    ASSERT_TRUE(setOption(QX_COMPONENT_RIGHT_IR, kFeatDigitalGain, 12));
    ASSERT_EQ(run(DEV_PARAMETERS_LOAD_FROM_STORAGE, message), kParameterActionDone) << message;
    EXPECT_EQ(message, "untouched");
    EXPECT_EQ(m_camera->readRegister(kLeftIrExposureReg), 777u);
    EXPECT_EQ(m_camera->readRegister(kRightIrGainReg), 99u);
    EXPECT_EQ(m_camera->readRegister(kColorGainReg), 7u);
    // The SDK reads the same values back.
    int32_t exposure = 0;
    ASSERT_EQ(QXAdapterGetInt(m_device->get_handle(), QX_COMPONENT_LEFT_IR, kFeatExposure, &exposure), QX_SUCCESS);
    EXPECT_EQ(exposure, 777);
    EXPECT_EQ(storageBytes(kFeatIspBlob), ispBefore);
}

}  // namespace
