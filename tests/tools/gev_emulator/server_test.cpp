// The UDP front end in-process: served on a thread of the test, stopped from
// the test's thread, with the device core readable meanwhile.
#include <gtest/gtest.h>

#include <thread>

#include "device_core.h"
#include "gvcp_client.h"
#include "udp_server.h"

using namespace gevtest;
namespace reg = gevemu::reg;

namespace {

TEST(GevEmulatorServerThreaded, ServesOnItsThreadAndStopsFromAnother) {
    gevemu::DeviceOptions options;
    options.identity.ip = ipv4("127.77.7.1");
    auto core = std::make_shared<gevemu::DeviceCore>(options);
    gevemu::ServerOptions serverOptions;
    serverOptions.gvcpPort = 3958;
    serverOptions.secondSearchPort = 50002;
    gevemu::UdpServer server({core}, serverOptions);
    std::string error;
    ASSERT_TRUE(server.open(error)) << error;
    std::thread serving([&] { server.run(); });

    UdpClient client;
    for (uint16_t id = 1; id <= 20; ++id) {
        const Ack ack =
            client.exchange(writeRegs(id, {{reg::kHeartbeatTimeout, 1000u + id}}), options.identity.ip, 3958);
        EXPECT_EQ(ack.id, id);
        EXPECT_EQ(core->readRegister(reg::kHeartbeatTimeout), 1000u + id);
    }
    EXPECT_EQ(core->commandLog().size(), 20u);
    server.stop();
    serving.join();
}

}  // namespace
