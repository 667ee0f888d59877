// The G1 descriptor as the SDK's parser reads it, against the emulator that
// serves it: every feature with an address can be read at its size, and the
// stream channels carry the descriptor's image components.
#include <gtest/gtest.h>

#include <set>

#include "GevEmulatorDescriptor.h"
#include "IdleCamera.h"
#include "camera/QxCamera.h"
#include "device_core.h"
#include "gvcp_client.h"

using namespace gevtest;
namespace reg = gevemu::reg;

namespace {

// Marks a feature that has no register behind it. The first test skips such features, because a
// read at this value would say nothing about the memory the emulator serves.
constexpr uint32_t kNoAddress = 0xFFFFFFFF;

uint16_t statusOf(gevemu::DeviceCore& core, const Bytes& cmd) {
    const auto replies = core.handle(cmd.data(), cmd.size(), gevemu::Peer{0x7F000001, 1});
    return replies.size() == 1 ? parseAck(replies[0].data).status : 0xFFFF;
}

TEST(EmulatorDescriptor, EveryAddressedFeatureIsServedAtItsSize) {
    const std::string text = vxtest::gevEmulatorDescriptor();
    gevemu::DeviceOptions options;
    options.descriptorText = text;
    gevemu::DeviceCore core(options);

    vxtest::IdleCamera model;  // only its feature model is used
    ASSERT_EQ(model.parseDesc(text), 0);
    // Held for the whole walk, since the loops keep references into the model's component and
    // feature maps.
    std::lock_guard<std::recursive_mutex> lock(model.featureMutex());
    int checked = 0;
    for (const auto& [cid, comp] : model.componentManager().components()) {
        for (const auto& [fid, f] : comp->features()) {
            if (f->address() == kNoAddress) continue;
            SCOPED_TRACE(testing::Message() << std::hex << comp->id() << ":" << f->id());
            ++checked;
            const uint32_t type = f->type();
            // These types can be longer than one register and are read with READMEM. The rest are
            // read as a single register.
            if (type == QX_FEATURE_TYPE_STRING || type == QX_FEATURE_TYPE_BYTEARRAY || type == QX_FEATURE_TYPE_STRUCT) {
                for (size_t offset = 0; offset < f->size(); offset += gevemu::kMaxMemoryData) {
                    // The last piece may be shorter than the limit, and its count is rounded up to
                    // whole words: 10 bytes left are read as (10 + 3) / 4 * 4 = 12.
                    const size_t step = std::min(f->size() - offset, gevemu::kMaxMemoryData);
                    EXPECT_EQ(statusOf(core, readMem(1, static_cast<uint32_t>(f->address() + offset),
                                                     static_cast<uint16_t>((step + 3) / 4 * 4))),
                              0);
                }
            } else {
                EXPECT_EQ(statusOf(core, readRegs(1, {f->address()})), 0);
            }
        }
    }
    // Without this bound, a descriptor whose features had no addresses would pass with nothing
    // read.
    EXPECT_GE(checked, 20);
}

TEST(EmulatorDescriptor, StreamChannelsCarryTheImageComponents) {
    const std::string text = vxtest::gevEmulatorDescriptor();
    gevemu::DeviceOptions options;
    options.descriptorText = text;
    gevemu::DeviceCore core(options);
    vxtest::IdleCamera model;  // only its feature model is used
    ASSERT_EQ(model.parseDesc(text), 0);

    const uint32_t channels = core.readRegister(reg::kStreamChannels);
    std::set<uint32_t> ids;
    for (uint32_t i = 0; i < channels; ++i) ids.insert(core.readRegister(reg::kStreamComponentIds + 4 * i));
    // The set drops duplicates, so equal counts mean that no two channels carry the same
    // component.
    EXPECT_EQ(ids.size(), channels);
    std::lock_guard<std::recursive_mutex> lock(model.featureMutex());
    for (uint32_t id : ids) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(model.componentManager().components().count(static_cast<int32_t>(id)));
    }
}

}  // namespace
