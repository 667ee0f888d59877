// Fixture: an in-process emulator core and a test host on its pipe.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "emu_test_host.h"
#include "emulator_core.h"

namespace emutest {

// Small images and a quick frame rate keep the tests fast.
inline dpbemu::EmulatorConfig smallConfig() {
    dpbemu::EmulatorConfig c;
    c.descriptor = "<device><component id=\"0x80000000\" name=\"device\"/></device>";
    c.fps = 100;
    c.depthResolution = 0;  // 160 x 120
    c.colorResolution = 0;  // 160 x 120
    c.irWidth = 64;
    c.irHeight = 40;
    return c;
}

class EmulatorFixture : public ::testing::Test {
protected:
    void start(dpbemu::EmulatorConfig config = smallConfig()) {
        host_.reset();
        emu_.reset();
        emu_ = std::make_unique<dpbemu::InProcessEmulator>(std::move(config));
        host_ = std::make_unique<TestHost>(emu_->host());
    }
    void reconnect() {
        emu_->reconnect();
        host_->rebind(emu_->host());
    }
    void TearDown() override {
        host_.reset();
        emu_.reset();
    }

    dpbemu::EmulatorCore& core() { return emu_->core(); }
    TestHost& host() { return *host_; }

    // Sends a command and expects a reply without the failure flag.
    Packet ok(const Payload& request) {
        Packet reply;
        EXPECT_TRUE(host_->command(request.bytes, reply)) << "no reply";
        EXPECT_EQ(reply.failure, 0);
        return reply;
    }

    std::unique_ptr<dpbemu::InProcessEmulator> emu_;
    std::unique_ptr<TestHost> host_;
};

}  // namespace emutest
