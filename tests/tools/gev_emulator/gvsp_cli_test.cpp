// The stream switches of the emulator's command line: what each sets, and
// the values it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli.h"

namespace {

// The parser takes argc and argv, so the arguments get a program name in front to stand as
// argv[0]. The argv pointers lead into the strings of the local copy `args`, so the insertion has
// to come before they are gathered, and they end with this call.
bool parse(std::vector<std::string> args, gevemu::CliOptions& out, std::string& error) {
    args.insert(args.begin(), "gev-camera-emulator");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return gevemu::parseCommandLine(static_cast<int>(argv.size()), argv.data(), out, error);
}

TEST(GvspCommandLine, StreamSwitchesSetTheStreamOptions) {
    using S = gevemu::StreamOptions;
    struct Case {
        std::vector<std::string> args;
        // Judges the parsed stream options of one device. The doubles are compared exactly, so a
        // text such as 0.01 must parse to the same value as the literal.
        std::function<bool(const S&)> set;
    };
    const Case cases[] = {
        {{"--fps", "12.5", "--packet-delay", "40"}, [](const S& s) { return s.fps == 12.5 && s.packetDelayUs == 40; }},
        {{"--gvsp-loss", "0.01", "--seed", "9"}, [](const S& s) { return s.lossRatio == 0.01 && s.seed == 9; }},
        {{"--gvsp-drop", "7:3-5", "--gvsp-drop", "0xFFFF:0-0"},
         [](const S& s) {
             // A repeated switch adds to the list in command line order: 7:3-5 becomes block 7
             // with packets 3 to 5, then 0xFFFF:0-0 becomes a second entry. Block ids may be
             // written in hex.
             return s.drops.size() == 2 && s.drops[0].blockId == 7 && s.drops[0].first == 3 && s.drops[0].last == 5 &&
                    s.drops[1].blockId == 0xFFFF && s.drops[1].last == 0;
         }},
        {{"--gvsp-drop-block", "7", "--empty-block", "9", "--block-id-start", "0xFFF0"},
         [](const S& s) {
             return s.dropBlocks == std::vector<uint16_t>{7} && s.emptyBlocks == std::vector<uint16_t>{9} &&
                    s.firstBlockId == 0xFFF0;
         }},
        {{"--gvsp-dup", "--gvsp-reorder", "--leader-larger"},
         [](const S& s) { return s.duplicate && s.reorder && s.leaderLarger; }},
        {{"--gvsp-malformed", "leader-size"}, [](const S& s) { return s.malformed == gevemu::Malformed::LeaderSize; }},
        {{"--gvsp-malformed", "payload-oversize"},
         [](const S& s) { return s.malformed == gevemu::Malformed::PayloadOversize; }},
        {{"--gvsp-malformed", "trailer-size"},
         [](const S& s) { return s.malformed == gevemu::Malformed::TrailerSize; }},
        {{"--gvsp-malformed", "ei"}, [](const S& s) { return s.malformed == gevemu::Malformed::ExtendedId; }},
        {{"--stream-skew", "1:3"},
         [](const S& s) { return s.skews.size() == 1 && s.skews[0].channel == 1 && s.skews[0].blocks == 3; }},
    };
    for (const Case& c : cases) {
        // The trace reads two arguments, so a row needs at least two, be it a switch with its
        // value or several plain switches.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        gevemu::CliOptions options;
        std::string error;
        ASSERT_TRUE(parse(c.args, options, error)) << error;
        // With no switch about devices there is one device, and the stream switches land on it.
        // The size is asserted because the next line indexes it.
        ASSERT_EQ(options.devices.size(), 1u);
        EXPECT_TRUE(c.set(options.devices[0].stream));
    }
}

TEST(GvspCommandLine, BadStreamValuesAreRefused) {
    // One bad value a row: a zero rate, a ratio above 1, a range that ends before it starts, a
    // drop without a range, a block id of 65536 that does not fit 16 bits, an unknown kind, a skew
    // without its block count.
    const std::vector<std::vector<std::string>> cases = {
        {"--fps", "0"},
        {"--gvsp-loss", "1.5"},
        {"--gvsp-drop", "7:5-3"},
        {"--gvsp-drop", "7"},
        {"--gvsp-drop-block", "0x10000"},
        {"--gvsp-malformed", "trailer"},
        {"--stream-skew", "1"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        gevemu::CliOptions options;
        std::string error;
        EXPECT_FALSE(parse(args, options, error));
        // The message has to name the switch, so that a refusal for some other reason does not
        // pass.
        EXPECT_NE(error.find(args[0]), std::string::npos) << error;
    }
}

}  // namespace
