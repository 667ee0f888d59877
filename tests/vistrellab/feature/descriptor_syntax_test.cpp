// The descriptor's own value syntax and the features one element makes.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "feature/QxDeviceDescriptorParser.h"
#include "feature/QxFeatureByteArray.h"
#include "feature/QxFeatureEnum.h"
#include "feature/QxFeatureFloat.h"
#include "feature/QxFeatureInt.h"
#include "feature/QxFeatureString.h"
#include "support/MemoryCamera.h"

using namespace orvantis;

namespace {

TEST(DescriptorNumbers, IntegersAreDecimalOrLowerCaseHex) {
    // Overflow depends on the size: 2147483648 still fits 32 unsigned bits and keeps its pattern,
    // which reads as INT_MIN, while the twenty-digit number is held at INT_MAX and -99999999999 at
    // INT_MIN.
    const struct {
        const char* text;
        bool found;
        // Zero in the rows that are not found is a real expectation: a failed parse writes 0 to
        // the output.
        int32_t value;
    } cases[] = {
        {"3", true, 3},
        {"0x3", true, 3},
        {"0X3", true, 0},         // upper-case X: decimal "0", then stop
        {" 0x10", true, 0},       // blank before the prefix: decimal
        {"  -12abc", true, -12},  // leading blanks, trailing garbage
        {"+7", true, 7},
        {"0xffffFFFF", true, -1},  // a 32-bit pattern
        {"0x80000000", true, INT_MIN},
        {"2147483648", true, INT_MIN},  // unsigned decimal keeps its pattern
        {"99999999999999999999", true, INT_MAX},
        {"-99999999999", true, INT_MIN},
        {"abc", false, 0},
        {"", false, 0},
        {"0x", false, 0},
        {"-", false, 0},
    };
    for (const auto& c : cases) {
        // 99 is expected by no row, so a parse that left the variable untouched would fail the
        // value check.
        int32_t v = 99;
        EXPECT_EQ(c.found, descParseInt(c.text, v)) << c.text;
        EXPECT_EQ(c.value, v) << c.text;
    }
}

TEST(DescriptorNumbers, FloatsAndBooleans) {
    const struct {
        // The syntax is narrower than that of strtof: nan and inf are refused, and "0x10" stops
        // after its leading 0 instead of giving 16. An exponent without digits is dropped, so "1e"
        // is 1.
        const char* text;
        bool found;
        float value;
    } floats[] = {
        {"1.5", true, 1.5f},  {" -2e3x", true, -2000.0f}, {".5", true, 0.5f},
        {"5.", true, 5.0f},   {"1e", true, 1.0f},         {"nan", false, 0.0f},
        {"inf", false, 0.0f}, {"0x10", true, 0.0f},       {"abc", false, 0.0f},
    };
    for (const auto& c : floats) {
        float v = 99;
        EXPECT_EQ(c.found, descParseFloat(c.text, v)) << c.text;
        // Exact comparison works here because every expected value has an exact binary float form.
        EXPECT_EQ(c.value, v) << c.text;
    }
    // A number too large for a float still counts as found and becomes infinity, although the word
    // "inf" is refused.
    float big = 0;
    EXPECT_TRUE(descParseFloat("1e999", big));
    EXPECT_TRUE(std::isinf(big));

    bool b = false;
    EXPECT_TRUE(descParseBool("true", b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(descParseBool("false", b));
    EXPECT_FALSE(b);
    // A number is accepted as well, and any value but 0 means true.
    EXPECT_TRUE(descParseBool("0x2", b));
    EXPECT_TRUE(b);
    // The words are case-sensitive. The variable is still true from the check above, so this also
    // shows that a refused text writes false.
    EXPECT_FALSE(descParseBool("True", b));
    EXPECT_FALSE(b);
}

// One component holding the elements under test.
class ElementTest : public ::testing::Test {
protected:
    // Wraps the elements in component 0x10000 with base address 0x100000 and returns the parser's
    // status, 0 for success. Feature offsets in the tests are relative to that base.
    int load(const std::string& features, const std::string& componentAttrs = "") {
        const std::string xml = "<d><component id=\"0x10000\" addr=\"0x100000\" name=\"c\" " + componentAttrs + ">" +
                                features + "</component></d>";
        return cam.parseDesc(xml);
    }
    // The elements carry only the low part of the id, so f(0x1001) looks up 0x11001. The top digit
    // of that low part picks the kind: 1 integer, 2 float, 3 enumeration, 4 boolean, 5 string, 6
    // byte array, 7 structure. The tests cast without a run-time check, so the id must match the
    // class they cast to.
    std::shared_ptr<QxFeature> f(uint32_t id) { return cam.feat(0x10000u | id); }
    vxtest::MemoryCamera cam;
};

TEST_F(ElementTest, AttributesFollowTheirSyntaxAndDefaults) {
    ASSERT_EQ(0, load("<feature id='0x1001' name='a' rw='0x3' absaddr='0x2000' addr='0x10'/>"
                      "<feature id='0x1002' name='b' rw='3' addr='0x10' min='abc'/>"
                      "<feature id='0x1003' name='c' rw='0X3'/>"
                      "<feature id='0x1004' name='d' volatile='0' available='0' writableAtRun='2'>1</feature>"
                      "<feature id='0x1005' name='e' volatile='1'>1</feature>"));
    EXPECT_EQ(3, f(0x1001)->rawAccessMode());
    // absaddr wins over addr and is taken as it stands, without the component's base.
    EXPECT_EQ(0x2000u, f(0x1001)->address());
    // With addr alone the base is added: 0x100000 + 0x10.
    EXPECT_EQ(0x100010u, f(0x1002)->address());
    // A feature with neither address attribute gets all ones, not the component's base.
    EXPECT_EQ(0xFFFFFFFFu, f(0x1003)->address());
    // "0X3" is read as decimal 0 because of the upper-case X, which leaves no access at all.
    EXPECT_EQ(0, f(0x1003)->rawAccessMode());
    // An attribute that is present but unreadable gives 0, whereas a missing one gives the
    // default, here INT_MIN as the next check shows.
    EXPECT_EQ(0, static_cast<QxFeatureInt*>(f(0x1002).get())->storedRange().min);
    EXPECT_EQ(INT_MIN, static_cast<QxFeatureInt*>(f(0x1001).get())->storedRange().min);
    EXPECT_EQ(INT_MAX, static_cast<QxFeatureInt*>(f(0x1001).get())->storedRange().max);
    EXPECT_EQ(1, static_cast<QxFeatureInt*>(f(0x1001).get())->storedRange().inc);
    EXPECT_TRUE(f(0x1004)->cachable());
    EXPECT_TRUE(f(0x1004)->cached());
    EXPECT_FALSE(f(0x1004)->isAvailable());
    // writableAtRun='2' counts as true, like any other number but 0.
    EXPECT_TRUE(f(0x1004)->writableAtRun());
    EXPECT_FALSE(f(0x1005)->cachable());
    EXPECT_FALSE(f(0x1005)->cached());  // a value text, but volatile
}

TEST_F(ElementTest, ValueTextsByKind) {
    ASSERT_EQ(0, load("<feature id='0x1001' name='a' rw='3'> 12 </feature>"
                      "<feature id='0x1002' name='b' rw='3'><pMin>x</pMin>12</feature>"
                      "<feature id='0x5003' name='s' rw='1'>  padded  </feature>"
                      "<feature id='0x2004' name='f' rw='3'>-1.5e1</feature>"
                      "<feature id='0x4005' name='t' rw='3'>true</feature>"
                      "<feature id='0x4006' name='u' rw='3'>yes</feature>"
                      "<feature id='0x5007' name='empty' rw='1'/>"));
    EXPECT_EQ(12, static_cast<QxFeatureInt*>(f(0x1001).get())->value());
    EXPECT_TRUE(f(0x1001)->cached());
    // A readable value text turns overwrite on without an attribute asking for it; the boolean
    // 'yes' below does not.
    EXPECT_TRUE(f(0x1001)->overwrite());
    EXPECT_EQ(0, static_cast<QxFeatureInt*>(f(0x1002).get())->value());
    EXPECT_FALSE(f(0x1002)->cached());  // the text after a child element is no text
    EXPECT_EQ("  padded  ", static_cast<QxFeatureString*>(f(0x5003).get())->value());
    // Blanks belong to a string's value: 2 + 6 + 2 characters and the terminator make 11.
    EXPECT_EQ(11u, f(0x5003)->size());
    EXPECT_EQ(-15.0f, static_cast<QxFeatureFloat*>(f(0x2004).get())->value());
    unsigned char b = 0;
    f(0x4005)->getVal(&b, 1);
    EXPECT_EQ(1, b);
    // The byte still holds 1 from the feature before, so the 0 expected next has to be written by
    // this call.
    f(0x4006)->getVal(&b, 1);
    EXPECT_EQ(0, b);
    EXPECT_FALSE(f(0x4006)->overwrite());
    // An empty string still needs room for its terminator.
    EXPECT_EQ(1u, f(0x5007)->size());
}

TEST_F(ElementTest, EnumerationValueEntriesAndCache) {
    // Longer than an entry's description can hold: 63 characters are kept, followed by the
    // terminator.
    const std::string longName(80, 'n');
    ASSERT_EQ(0, load("<feature id='0x3001' name='two' rw='3'><entry value='3' name='a'/><entry value='7' name='b'/>"
                      "</feature>"
                      "<feature id='0x3002' name='one' rw='3'><entry value='5' name='" +
                      longName +
                      "'/></feature>"
                      "<feature id='0x3003' name='dflt' rw='3' default='9' overwrite='true'>"
                      "<entry value='1' name='a'/><entry value='2' name='b'/></feature>"
                      "<feature id='0x3004' name='none' rw='3'/>"));
    auto* two = static_cast<QxFeatureEnum*>(f(0x3001).get());
    // Without a default the first entry supplies the value. With two entries that is not taken as
    // known, so the feature is not cached; a single entry, as in 'one' below, is.
    EXPECT_EQ(3u, two->value());
    EXPECT_FALSE(two->cached());
    ASSERT_EQ(2u, two->entries().size());
    EXPECT_STREQ("b", two->entries()[1].description);
    EXPECT_EQ(7, two->entries()[1].value);
    auto* one = static_cast<QxFeatureEnum*>(f(0x3002).get());
    EXPECT_TRUE(one->cached());
    EXPECT_EQ(63u, std::strlen(one->entries()[0].description));  // always terminated
    auto* dflt = static_cast<QxFeatureEnum*>(f(0x3003).get());
    // The default is kept although no entry has the value 9.
    EXPECT_EQ(9u, dflt->value());
    EXPECT_TRUE(dflt->cached());
    EXPECT_TRUE(dflt->overwrite());
    // With no entries and no default the value is 0, and the size is still that of a 32-bit value.
    EXPECT_EQ(0u, static_cast<QxFeatureEnum*>(f(0x3004).get())->value());
    EXPECT_EQ(4u, f(0x3004)->size());
}

TEST_F(ElementTest, ByteArraySizes) {
    ASSERT_EQ(0, load("<feature id='0x6001' name='a' size='10' unit_size='4'/>"
                      "<feature id='0x6002' name='b' size='10' unit_size='4' valid_size='5'/>"
                      "<feature id='0x6003' name='c' size='10' unit_size='0'/>"
                      "<feature id='0x6004' name='d'/>"));
    // The valid size counts whole units: 10 / 4 gives 2, and a written valid_size of 5 does not
    // raise it. A unit size of 0 becomes 1, which makes 10 units and keeps the division defined.
    const struct {
        uint32_t id;
        int32_t size, unit, valid;
    } cases[] = {{0x6001, 10, 4, 2}, {0x6002, 10, 4, 2}, {0x6003, 10, 1, 10}, {0x6004, 0, 1, 0}};
    for (const auto& c : cases) {
        auto* b = static_cast<QxFeatureByteArray*>(f(c.id).get());
        EXPECT_EQ(c.size, b->attr().size) << std::hex << c.id;
        EXPECT_EQ(c.unit, b->attr().unitSize) << std::hex << c.id;
        EXPECT_EQ(c.valid, b->attr().validSize) << std::hex << c.id;
        EXPECT_EQ(static_cast<size_t>(c.size), b->size());
    }
}

TEST_F(ElementTest, StructuresAlwaysHaveTheirFullSize) {
    ASSERT_EQ(0, load("<feature id='0x7000' name='intri' rw='1'>1 2 3 x 5</feature>"
                      "<feature id='0x7001' name='extri' rw='1'/>"
                      "<feature id='0x7006' name='dist' rw='1'>1,2,3</feature>"
                      "<feature id='0x7008' name='rintri' rw='1'>1 2 3 4 5 6 7 8 9 10</feature>"
                      "<feature id='0x7525' name='rec' rw='1'/>"
                      "<feature id='0x7999' name='odd' rw='1'>1 2</feature>"));
    // The size follows from the id and not from the text: 36 bytes are 9 floats, 64 are 16 and 48
    // are 12. Reading stops at the first thing that is no number, so "1 2 3 x 5" fills three
    // floats, and the comma in "1,2,3" ends it after one. A tenth number for a 9-float record is
    // dropped, and the unknown id 0x7999 has size 0 whatever its text.
    const struct {
        uint32_t id;
        size_t size;
        std::vector<float> head;
    } cases[] = {
        {0x7000, 36, {1, 2, 3, 0, 0, 0, 0, 0, 0}},
        {0x7001, 64, {0, 0, 0, 0}},  // no text: still the whole record, zero-filled
        {0x7006, 48, {1, 0}},
        {0x7008, 36, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {0x7525, 130, {}},
        {0x7999, 0, {}},
    };
    for (const auto& c : cases) {
        std::shared_ptr<QxFeature> s = f(c.id);
        ASSERT_TRUE(s) << std::hex << c.id;
        EXPECT_EQ(c.size, s->size()) << std::hex << c.id;
        // Only as many floats as the row lists are read, so a row may check just the start of a
        // record: 0x7001 reads 16 of its 64 bytes. An empty list leaves the size as the only
        // check.
        std::vector<float> v(c.head.size());
        s->getVal(v.data(), v.size() * sizeof(float));
        EXPECT_EQ(c.head, v) << std::hex << c.id;
    }
}

TEST(DescriptorHelpers, FunctionTextAndFloatLists) {
    std::string code;
    // The names become the parameters in the order given; the numbers paired with them do not
    // appear in the text.
    create_js_code_by_formula("A0", "a + b", {{1, "a"}, {2, "b"}}, code);
    EXPECT_EQ("function A0(a, b)\n{\nreturn a + b;\n}\n", code);
    const float m[9] = {1000, 0, 640, 0, 1000, 360, 0, 0, 1};
    // Every number is followed by a blank, the last one too.
    EXPECT_EQ("1000 0 640 0 1000 360 0 0 1 ", FloatArrayToString(m, 9));
    float out[3] = {};
    // The result is the count of numbers read. A line break separates like a blank, and "z" ends
    // the list, so the 4 behind it is not reached.
    EXPECT_EQ(2, ParseFloatArrayString(" 1.5\n-2 z 4", out, 3));
    EXPECT_EQ(-2.0f, out[1]);
}

TEST(DescriptorHelpers, SubelemFindsByName) {
    QxDeviceDescriptorParser p;
    ASSERT_EQ(0, p.parse("<d><component name='x'/><component/><component name='device'><feature name='SN'>7"
                         "</feature></component></d>"));
    // The second component has no name attribute, so the search has to get past it to reach
    // "device". The elements belong to the parser's document, so the parser must outlive these
    // pointers.
    const tinyxml2::XMLElement* dev = QxDeviceDescriptorParser::subelem(p.rootElement(), "component", "device");
    ASSERT_NE(nullptr, dev);
    const tinyxml2::XMLElement* sn = QxDeviceDescriptorParser::subelem(dev, "feature", "SN");
    ASSERT_NE(nullptr, sn);
    EXPECT_STREQ("7", sn->GetText());
    EXPECT_EQ(nullptr, QxDeviceDescriptorParser::subelem(p.rootElement(), "component", "none"));
    // Both numbers are 1 when the root element carries no attributes.
    EXPECT_EQ(1, p.modelNumber());
    EXPECT_EQ(1, p.protocolNumber());
}

}  // namespace
