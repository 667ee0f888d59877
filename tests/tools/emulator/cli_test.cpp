// Command line of the TCP front end, descriptor edits, and the shipped
// descriptor.
#include <gtest/gtest.h>

#include "cli.h"
#include "descriptor_text.h"

namespace {

using dpbemu::CommandLine;

// Checks parseWhen, which turns one text into a trigger counted either in frames or in
// milliseconds. A bare number and the suffix "s" both mean seconds, so "0.25" gives 250 ms and
// "2.5s" gives 2500 ms; "ms" is taken as it stands, and "f" counts whole frames, which is why
// "1.5f" is refused. The unit not chosen stays at -1. Zero is a valid start ("0f"), while an empty
// text, a suffix without a number, a negative value, "nan" and the huge "1e12" are refused.
TEST(EmulatorCli, FaultTimesAndFrameCounts) {
    struct Case {
        const char* text;
        bool ok;
        int frames, ms;
    };
    const Case cases[] = {
        {"2", true, -1, 2000}, {"2.5s", true, -1, 2500}, {"0.25", true, -1, 250}, {"500ms", true, -1, 500},
        {"10f", true, 10, -1}, {"0f", true, 0, -1},      {"", false, 0, 0},       {"f", false, 0, 0},
        {"-1", false, 0, 0},   {"1.5f", false, 0, 0},    {"abc", false, 0, 0},    {"s", false, 0, 0},
        {"1e12", false, 0, 0}, {"nan", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new trigger for each text, so that a count left by the previous row cannot stand in
        // for the -1 expected in the unused field.
        dpbemu::FaultTrigger t;
        ASSERT_EQ(dpbemu::parseWhen(c.text, t), c.ok);
        // The frames and ms columns of refused rows are fillers; what parseWhen leaves in the
        // trigger after a refusal is not part of the check.
        if (!c.ok) continue;
        EXPECT_EQ(t.afterFrames, c.frames);
        EXPECT_EQ(t.afterMs, c.ms);
    }
}

// Parses one long command line and then checks the result field by field, so options that disturb
// each other show up as well. A value may follow its option as the next argument or after "=", as
// "--port=7002" does, and --fail-command may be repeated, each use adding an entry.
TEST(EmulatorCli, OptionsFillTheConfiguration) {
    CommandLine cl;
    std::string error;
    ASSERT_TRUE(dpbemu::parseCommandLine({"--bind",
                                          "127.0.0.3",
                                          "--port=7002",
                                          "--fps",
                                          "15",
                                          "--firmware",
                                          "2.0.1",
                                          "--serial",
                                          "EMU-7",
                                          "--depth-res",
                                          "10",
                                          "--color-res",
                                          "15",
                                          "--color-format",
                                          "rgb",
                                          "--ir-size",
                                          "1280x800",
                                          "--time-sync-ms",
                                          "500",
                                          "--echo-registers",
                                          "--no-keepalive-watchdog",
                                          "--log-commands",
                                          "--max-sessions",
                                          "2",
                                          "--silent-after",
                                          "3",
                                          "--drop-after",
                                          "7f",
                                          "--malformed",
                                          "truncated",
                                          "--oversize-after",
                                          "1.5",
                                          "--wrong-image-length",
                                          "4:2",
                                          "--fail-command",
                                          "0x80000010:0x77:1",
                                          "--fail-command",
                                          "3",
                                          "--ignore-command",
                                          "0:3",
                                          "--fw-init-error",
                                          "0x21",
                                          "--faults-once",
                                          "--trickle-after",
                                          "2f",
                                          "--trickle-interval",
                                          "60000",
                                          "--junk-between-frames",
                                          "4096"},
                                         cl, error))
        << error;
    const dpbemu::EmulatorConfig& c = cl.config;
    const dpbemu::FaultConfig& f = c.faults;
    EXPECT_EQ(cl.bind, "127.0.0.3");
    EXPECT_EQ(cl.port, 7002);
    EXPECT_EQ(cl.serial, "EMU-7");
    // Records that the version came from the command line. The flag matters later, in
    // prepareDescriptor: a version given here is written into the descriptor, while without one
    // the configuration takes its version from the descriptor.
    EXPECT_TRUE(cl.firmwareGiven);
    EXPECT_EQ(cl.maxSessions, 2);
    EXPECT_EQ(c.fps, 15);
    EXPECT_EQ(c.firmware.major, 2);
    EXPECT_EQ(c.firmware.patch, 1);
    EXPECT_EQ(c.depthResolution, 10);
    EXPECT_EQ(c.colorResolution, 15);
    EXPECT_EQ(c.colorFormat, dpbemu::kFmtRGB);
    EXPECT_EQ(c.irWidth, 1280);
    EXPECT_EQ(c.irHeight, 800);
    EXPECT_EQ(c.timeSyncIntervalMs, 500);
    EXPECT_TRUE(c.echoRegisterWrites);
    EXPECT_FALSE(c.keepAliveWatchdog);
    EXPECT_TRUE(c.logCommands);
    // The fault times go through the same notation as parseWhen: "3" becomes 3000 ms here, "7f"
    // below becomes 7 frames, and "1.5" further down becomes 1500 ms.
    EXPECT_EQ(f.silent.afterMs, 3000);
    EXPECT_EQ(f.drop.afterFrames, 7);
    EXPECT_EQ(f.malformed, dpbemu::MalformedKind::Truncated);
    EXPECT_EQ(f.malformedWhen.afterFrames, 0) << "default: before the first frame";
    EXPECT_EQ(f.oversizeWhen.afterMs, 1500);
    // "4:2" is split into the first frame affected and the number of frames, here frames 4 and 5.
    EXPECT_EQ(f.wrongLengthFrame, 4);
    EXPECT_EQ(f.wrongLengthCount, 2);
    ASSERT_EQ(f.failReplies.size(), 2u);
    // The entry "0x80000010:0x77:1" holds the command word, the error code and how often to fail.
    // Entries keep the order of the command line, so index 0 is the first --fail-command.
    EXPECT_EQ(f.failReplies[0].word, 0x80000010u);
    EXPECT_EQ(f.failReplies[0].errorCode, 0x77u);
    EXPECT_EQ(f.failReplies[0].count, 1);
    EXPECT_EQ(f.failReplies[1].word, 3u);
    // The bare "3" names a command without a count. The count is then -1, which means that the
    // command fails every time, as FailureRepliesFollowTheirCount in the fault tests shows.
    EXPECT_EQ(f.failReplies[1].count, -1);
    ASSERT_EQ(f.ignoreCommands.size(), 1u);
    // "0:3" has no error code, since an ignored command gets no reply: the first part is the
    // command word, the second the number of requests to pass over.
    EXPECT_EQ(f.ignoreCommands[0].count, 3);
    EXPECT_EQ(f.firmwareInitError, 0x21u);
    EXPECT_TRUE(f.firstSessionOnly);
    EXPECT_EQ(f.trickle.afterFrames, 2);
    EXPECT_EQ(f.trickleIntervalMs, 60000);
    EXPECT_EQ(f.junkBetweenFrames, 4096);
}

// Each row must be refused and must leave a reason in the error text, because a bare false would
// tell the user nothing.
TEST(EmulatorCli, BadArgumentsAreRefusedWithAReason) {
    // The rows cover different kinds of mistake: a missing value, a number out of range, a value
    // with too few or too many parts ("3.1", "1:2:3:4"), an empty or 34-character serial, a value
    // given to a plain switch, and an unknown option. "--malformed-after 2f" is refused although
    // "2f" is a good time, because no kind of malformed packet was named with it.
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "70000"},
        {"--port"},
        {"--fps", "0"},
        {"--depth-res", "19"},
        {"--color-format", "bgr"},
        {"--ir-size", "640"},
        {"--ir-size", "0x400"},
        {"--firmware", "3.1"},
        {"--malformed", "weird"},
        {"--malformed-after", "2f"},
        {"--fail-command", "x"},
        {"--fail-command", "1:2:3:4"},
        {"--ignore-command", "0:0"},
        {"--fw-init-error", "0"},
        {"--wrong-image-length", "0"},
        {"--serial", ""},
        {"--log-commands=1"},
        {"--bogus"},
        {"--serial", "0123456789012345678901234567890123"},
        {"--trickle-after", "soon"},
        {"--trickle-interval", "0"},
        {"--junk-between-frames", "0"},
    };
    for (const auto& args : cases) {
        // Rows with a bare option have no second element, so the size is checked before args[1] is
        // read.
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        CommandLine cl;
        // Declared inside the loop so that a non-empty text is proof that this row was explained,
        // not an earlier one.
        std::string error;
        EXPECT_FALSE(dpbemu::parseCommandLine(args, cl, error));
        EXPECT_FALSE(error.empty());
    }
}

// Covers the lookup and replacement of feature texts by id. The sample holds the awkward forms on
// purpose: a self-closing element with the same id ahead of the one that has text, an id that is
// not the first attribute, single quotes, an entity in the text and an id written in decimal.
TEST(EmulatorCli, FeatureTextsAreFoundAndReplaced) {
    std::string xml =
        "<device><component id=\"0x80000000\" name=\"device\">"
        "<feature id=\"0x5F00\" name=\"SN\" bind=\"0x00105F00\"/>"
        "<feature name=\"SN\" id='0x5F00' rw=\"1\">A&amp;B</feature>"
        "<feature id=\"24324\" name=\"fw\">1.2.3</feature>"
        "<feature id=\"0x5F02\" name=\"model\"/>"
        "</component></device>";
    std::string text;
    ASSERT_TRUE(dpbemu::findFeatureText(xml, 0x5F00, text)) << "the bound element is skipped";
    // The text comes back decoded: "A&amp;B" in the descriptor is read as "A&B".
    EXPECT_EQ(text, "A&B");
    // Ids are compared as numbers, not as text: 24324 in the sample is 0x5F04.
    ASSERT_TRUE(dpbemu::findFeatureText(xml, 0x5F04, text)) << "decimal id";
    EXPECT_EQ(text, "1.2.3");
    EXPECT_FALSE(dpbemu::findFeatureText(xml, 0x5F02, text)) << "no text";
    EXPECT_FALSE(dpbemu::findFeatureText(xml, 0x5F09, text));

    // Replacement has to escape what it writes. The lookup below reads "X<Y" again, and the search
    // in the raw text confirms that it is stored as "X&lt;Y"; an unescaped "<" would open a tag
    // and spoil the descriptor.
    ASSERT_TRUE(dpbemu::setFeatureText(xml, 0x5F00, "X<Y"));
    ASSERT_TRUE(dpbemu::findFeatureText(xml, 0x5F00, text));
    EXPECT_EQ(text, "X<Y");
    EXPECT_NE(xml.find(">X&lt;Y</feature>"), std::string::npos);
    // A self-closing element has no text to replace, so the call reports failure instead of adding
    // one.
    EXPECT_FALSE(dpbemu::setFeatureText(xml, 0x5F02, "m"));

    // Three kinds of damage: an attribute value that is not closed, a value without quotes, and an
    // element without its end tag. Both functions must answer false for each of them.
    for (const char* broken : {"<feature id=\"0x5F00", "<feature id=0x5F00>x</feature>", "<feature id=\"0x5F00\">x"}) {
        SCOPED_TRACE(broken);
        std::string b = broken;
        EXPECT_FALSE(dpbemu::findFeatureText(b, 0x5F00, text));
        EXPECT_FALSE(dpbemu::setFeatureText(b, 0x5F00, "y"));
    }
}

// Runs the two steps in the order they need: parseCommandLine fills the options, then
// prepareDescriptor loads the descriptor text into the configuration and applies them.
TEST(EmulatorCli, ShippedDescriptorTakesSerialAndFirmware) {
    CommandLine cl;
    std::string error;
    ASSERT_TRUE(dpbemu::parseCommandLine({"--serial", "OD1-EMU-000042"}, cl, error)) << error;
    ASSERT_TRUE(dpbemu::prepareDescriptor(cl, error)) << error;
    std::string text;
    ASSERT_TRUE(dpbemu::findFeatureText(cl.config.descriptor, 0x5F00, text));
    EXPECT_EQ(text, "OD1-EMU-000042");
    ASSERT_TRUE(dpbemu::findFeatureText(cl.config.descriptor, 0x5F04, text));
    EXPECT_EQ(text, "3.1.0");
    // No --firmware was given, so the version flows from the descriptor's feature 0x5F04, "3.1.0",
    // into the configuration.
    EXPECT_EQ(cl.config.firmware.major, 3) << "taken from the descriptor";
    EXPECT_EQ(cl.config.firmware.minor, 1);

    // The other direction: a version from the command line replaces the text of feature 0x5F04, so
    // the descriptor and the configuration agree either way.
    CommandLine older;
    ASSERT_TRUE(dpbemu::parseCommandLine({"--firmware", "2.0.7"}, older, error)) << error;
    ASSERT_TRUE(dpbemu::prepareDescriptor(older, error)) << error;
    ASSERT_TRUE(dpbemu::findFeatureText(older.config.descriptor, 0x5F04, text));
    EXPECT_EQ(text, "2.0.7");

    // Parsing accepts the path without opening it; the missing file comes to light when
    // prepareDescriptor tries to load it.
    CommandLine missing;
    ASSERT_TRUE(dpbemu::parseCommandLine({"--descriptor", "/nonexistent/d.xml"}, missing, error));
    EXPECT_FALSE(dpbemu::prepareDescriptor(missing, error));
}

// The shipped descriptor fits one reply and offers what the emulator serves:
// its image modes match the emulator's defaults, and every component the
// parameter commands reach is there.
TEST(EmulatorCli, ShippedDescriptorMatchesTheEmulator) {
    std::string xml, error;
    ASSERT_TRUE(dpbemu::loadTextFile(dpbemu::defaultDescriptorPath(), xml, error)) << error;
    EXPECT_LE(xml.size(), dpbemu::kMaxDescriptorText);
    // A std::string can carry a zero byte in its middle, and code that takes the text as a C
    // string would stop there.
    EXPECT_EQ(xml.find('\0'), std::string::npos);

    // Cuts out the text from a component's opening tag up to the next "</component>", or returns
    // an empty string when the id is not there. It is a plain text search, so the id must be
    // spelled exactly as in the descriptor, and a nested component would end the block too early.
    auto component = [&xml](const std::string& id) {
        const size_t at = xml.find("<component id=\"" + id + "\"");
        if (at == std::string::npos) return std::string();
        return xml.substr(at, xml.find("</component>", at) - at);
    };
    struct Need {
        const char* component;
        std::vector<const char*> features;
    };
    const Need needs[] = {
        {"0x80000000",
         {"0x5F00", "0x5F04", "0x1202", "0x1204", "0x1206", "0x1210", "0x3201", "0x3209", "0x3211", "0x4203", "0x4205",
          "0x4212", "0x7525"}},
        {"0x00010000", {"0x3107", "0x3108", "0x1104", "0x1105"}},
        {"0x00040000", {"0x3107", "0x3108", "0x1301", "0x1303", "0x1524", "0x4300", "0x4302", "0x4510"}},
        {"0x00080000", {"0x3107", "0x3108", "0x1301", "0x1303", "0x1524", "0x4300", "0x4302", "0x4510"}},
        {"0x00100000",
         {"0x3107", "0x3108", "0x1301", "0x1520", "0x1521", "0x1522", "0x1524", "0x4300", "0x4302", "0x4304",
          "0x7305"}},
        {"0x00400000", {"0x1500", "0x4501"}},
        {"0x00800000", {"0x3608", "0x4600"}},
    };
    for (const Need& n : needs) {
        SCOPED_TRACE(n.component);
        const std::string block = component(n.component);
        // Stops at a missing component, since each of its features would otherwise be reported as
        // missing too.
        ASSERT_FALSE(block.empty());
        for (const char* f : n.features)
            EXPECT_NE(block.find(std::string("<feature id=\"") + f + "\""), std::string::npos) << f;
    }
    // Image modes (width << 12 | height) for the emulator's defaults.
    dpbemu::EmulatorConfig defaults;
    // Builds the spelling to look for: 640 x 480 gives 640 << 12 | 480, written "0x2801E0". The
    // hex digits are upper case without leading zeros, and the height has to stay below 4096 or it
    // would run into the width.
    auto mode = [](int w, int h) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%X", (w << 12) | h);
        return std::string(buf);
    };
    dpbemu::Resolution depth, color;
    // The depth and colour defaults are stored as indices and must be turned into a width and
    // height first. The assertions keep the searches below from using sizes that were not filled
    // in.
    ASSERT_TRUE(dpbemu::resolutionOfIndex(defaults.depthResolution, depth));
    ASSERT_TRUE(dpbemu::resolutionOfIndex(defaults.colorResolution, color));
    // The search is limited to the component's own block, because the same mode listed under
    // another component would prove nothing.
    EXPECT_NE(component("0x00010000").find(mode(depth.width, depth.height)), std::string::npos);
    EXPECT_NE(component("0x00100000").find(mode(color.width, color.height)), std::string::npos);
    EXPECT_NE(component("0x00040000").find(mode(defaults.irWidth, defaults.irHeight)), std::string::npos);
    // Constraint rules write "<=" as an entity reference.
    EXPECT_NE(xml.find("FunctionCheck"), std::string::npos);
    // XML does not allow a bare "<" inside an attribute value. The search for "FunctionCheck"
    // above makes sure that there are rules at all, so this check cannot pass merely because they
    // are gone.
    EXPECT_EQ(xml.find("<="), std::string::npos);
}

}  // namespace
