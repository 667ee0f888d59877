// Descriptors that cannot become a model, and models whose formulas refer to
// each other without end: the parse fails cleanly or the runs are cut off.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "support/MemoryCamera.h"

using namespace orvantis;

namespace {

// Each row pairs a descriptor with the status and a fragment of the log text it must produce. Most
// rows share one status, so the log fragment is what shows that the parse failed for the intended
// reason and not at some other check.
TEST(MalformedDescriptor, IsRefusedWithItsStatusAndALogLine) {
    const struct {
        const char* file;
        int status;
        const char* log;
    } cases[] = {
        {"feature-without-name.xml", QX_ERR_INVALID_DESCRIPTOR, "Missing name attribute for id 0x00001001"},
        {"entry-without-name.xml", QX_ERR_INVALID_DESCRIPTOR, "unknown feat type comp id 00010000"},
        {"bind-to-missing-element.xml", QX_ERR_INVALID_DESCRIPTOR, "Not found bind elem 00011002"},
        {"bind-to-missing-component.xml", QX_ERR_INVALID_COMPONENT, "not found bind comp(00030000)"},
        {"negative-size.xml", QX_ERR_INVALID_DESCRIPTOR, "Invalid size -4 of byte array"},
        {"node-without-text.xml", QX_ERR_INVALID_DESCRIPTOR, "pVariable without text"},
        {"converter-formula-without-text.xml", QX_ERR_INVALID_DESCRIPTOR, "converter formula without text"},
        {"component-without-name.xml", QX_ERR_INVALID_DESCRIPTOR, "Missing name attribute for component"},
        {"unknown-type.xml", QX_ERR_INVALID_DESCRIPTOR, "unknown feat type id 00008001"},
        {"hash-without-text.xml", QX_ERR_INVALID_DESCRIPTOR, "build hash without text"},
        {"not-well-formed.xml", QX_ERR_INVALID_DESCRIPTOR, "xml parse failed"},
        {"no-component.xml", QX_ERR_INVALID_DESCRIPTOR, "Invalid device descriptor"},
    };
    for (const auto& c : cases) {
        // The capture and the camera are new for each row, so a message or a half-built model from
        // the row before cannot satisfy this one.
        vxtest::LogCapture log;
        vxtest::MemoryCamera cam;
        const std::string text = vxtest::readDescriptor(std::string("invalid/") + c.file);
        // Empty text is itself refused with QX_ERR_INVALID_DESCRIPTOR, as the last check of this
        // test shows, so an unreadable file could otherwise pass the status check.
        ASSERT_FALSE(text.empty()) << c.file;
        EXPECT_EQ(c.status, cam.parseDesc(text)) << c.file;
        EXPECT_TRUE(log.contains(c.log)) << c.file;
    }
    vxtest::MemoryCamera cam;
    EXPECT_EQ(QX_ERR_INVALID_DESCRIPTOR, cam.parseDesc(""));
}

TEST(MalformedDescriptor, OversizedByteArraysAreRefused) {
    vxtest::MemoryCamera cam;
    EXPECT_EQ(QX_ERR_INVALID_DESCRIPTOR,
              cam.parseDesc("<d><component id='0x10000' name='c'><feature id='0x6001' name='b' size='2000000000'/>"
                            "</component></d>"));
    // Here no single array is huge, each being 1/125 of the size above, but the eight together ask
    // for 128,000,000 bytes. The ids run from 0x6000 to 0x6007, so they stay distinct.
    std::string many = "<d><component id='0x10000' name='c'>";
    for (int i = 0; i < 8; ++i) {
        many += "<feature id='0x600" + std::to_string(i) + "' name='b' size='16000000'/>";
    }
    many += "</component></d>";
    EXPECT_EQ(QX_ERR_INVALID_DESCRIPTOR, cam.parseDesc(many));
}

TEST(FormulaLimits, SelfReferencesAndFanOutAreCutOff) {
    vxtest::LogCapture log;
    vxtest::MemoryCamera cam;
    // A reads itself through its own implementation node; B's availability
    // fans out over C, whose nodes read C eight times over.
    std::string xml =
        "<d><IntSwissKnife Name='Self'><pVariable id='0x00011001'>a</pVariable><Formula>a + 1</Formula>"
        "</IntSwissKnife>"
        "<IntSwissKnife Name='Fan'>";
    // All eight variables name feature C, and C's own implementation node is Fan again. Each level
    // of evaluation therefore starts eight more: five levels down that is 8^5 = 32768 runs, so the
    // work explodes long before the nesting gets deep.
    for (int i = 0; i < 8; ++i) {
        xml += "<pVariable id='0x00011003'>c" + std::to_string(i) + "</pVariable>";
    }
    xml +=
        "<Formula>1</Formula></IntSwissKnife>"
        "<component id='0x10000' name='c'>"
        "<feature id='0x1001' name='A' rw='3' "
        "volatile='1'><pIsImplemented>Self</pIsImplemented><pValue>Self</pValue></feature>"
        "<feature id='0x1002' name='B' rw='3'>1<pIsAvailable>Fan</pIsAvailable></feature>"
        "<feature id='0x1003' name='C' rw='3' volatile='1'><pIsImplemented>Fan</pIsImplemented></feature>"
        "</component></d>";
    // Circular references are no parse error; they are only cut off when a formula runs.
    ASSERT_EQ(0, cam.parseDesc(xml));
    int32_t v = 0;
    cam.readAs(0x00011001, v);  // whatever it yields, it returns
    // The answer is ignored on purpose. What counts is that the call returns and that the cut-off
    // is logged.
    cam.feat(0x00011002)->isAvailable();
    EXPECT_TRUE(log.contains("Formula evaluation stopped"));
    // The model stays usable.
    EXPECT_EQ(0, cam.readAs(0x00011002, v));
    EXPECT_EQ(1, v);
}

}  // namespace
