// The feature model over whole descriptors: nodes, state words, cache,
// bindings, converters, ranges, derived features and the camera's paths.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "LogCapture.h"
#include "feature/QxFeatureEnum.h"
#include "feature/QxFeatureFloat.h"
#include "feature/QxFeatureInt.h"
#include "feature/QxFeatureString.h"
#include "support/MemoryCamera.h"

using namespace orvantis;

namespace {

// A full id is the component id OR'ed with a 16-bit feature id: 0x00011010 is feature 0x1010 of
// component 0x10000. The first hex digit of the feature part goes with the value class the tests
// cast to: 1 for integer, 2 for float, 3 for enum.
constexpr uint32_t kLevel = 0x00011010;
constexpr uint32_t kLevelScaled = 0x00012011;
constexpr uint32_t kMode = 0x00013012;

class SampleTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the features
    // without checking the parse again.
    void SetUp() override { ASSERT_EQ(0, cam.parseDesc(vxtest::readDescriptor("sample.xml"))); }
    vxtest::MemoryCamera cam;
};

TEST_F(SampleTest, BuildsTheWorkedExample) {
    ASSERT_TRUE(cam.comp(0x10000));
    EXPECT_EQ("sample", cam.comp(0x10000)->name());
    EXPECT_EQ(3u, cam.comp(0x10000)->features().size());
    auto level = cam.feat(kLevel);
    EXPECT_EQ(0x00100010u, level->address());
    EXPECT_TRUE(level->cached());
    // The scaled feature has no register of its own, which the all-ones address marks. Its value
    // comes through its value node instead.
    EXPECT_EQ(0xFFFFFFFFu, cam.feat(kLevelScaled)->address());
    EXPECT_TRUE(cam.feat(kLevelScaled)->hasPValue());
    // Nodes are keyed by their name followed by the owning component id in decimal: 0x10000 is
    // 65536, hence Scale65536.
    ASSERT_EQ(1u, cam.feat(kLevelScaled)->nodes(QX_NODE_REF_VALUE).count("Scale65536"));
    EXPECT_TRUE(cam.feat(kMode)->cached());
    EXPECT_EQ(0x10000u, cam.getComponentIDs());
    // Writing Mode makes Level stale.
    ASSERT_EQ(1u, cam.feat(kMode)->invalidators().size());
    // The list holds weak references, so it must be locked to reach the feature and does not keep
    // it alive.
    EXPECT_EQ(level, cam.feat(kMode)->invalidators()[0].lock());
}

// The converter divides by ten on reading and multiplies by ten on writing: raw 50 reads as 5.0,
// and writing 2.5 stores raw 25. Both the device and the raw feature's held value must follow a
// write made through the scaled one.
TEST_F(SampleTest, ConverterReadsAndWritesTheRawFeature) {
    float v = 0;
    ASSERT_EQ(0, cam.readAs(kLevelScaled, v));
    EXPECT_FLOAT_EQ(5.0f, v);
    EXPECT_EQ(0, cam.reads[kLevel]);  // Level came from its descriptor value

    ASSERT_EQ(0, cam.writeAs(kLevelScaled, 2.5f));
    EXPECT_EQ(25, cam.deviceValue<int32_t>(kLevel));
    EXPECT_EQ(25, static_cast<QxFeatureInt*>(cam.feat(kLevel).get())->value());
    ASSERT_EQ(0, cam.readAs(kLevelScaled, v));
    EXPECT_FLOAT_EQ(2.5f, v);

    // The range is in scaled units: the upper bound of 10 corresponds to a raw value of 100.
    const QX_FLOAT_RANGE& r = static_cast<QxFeatureFloat*>(cam.feat(kLevelScaled).get())->range();
    EXPECT_FLOAT_EQ(0.0f, r.min);
    EXPECT_FLOAT_EQ(10.0f, r.max);
    EXPECT_FLOAT_EQ(0.0f, r.inc);
}

TEST_F(SampleTest, RuleRefusesWithItsMessageAndNothingIsWritten) {
    vxtest::LogCapture log;
    // 1.35 * 10 truncates to the raw value 13.
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, cam.writeAs(kLevelScaled, 1.35f));
    EXPECT_TRUE(log.contains("level 13 is not allowed"));
    EXPECT_EQ(0, cam.writes[kLevel]);
    // The rule belongs to the raw feature, so writing 13 to it directly is refused just like the
    // converted write. The held value must still be 50 after both refusals, and 14 passes, which
    // shows that the rule singles out one value.
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, cam.writeAs<int32_t>(kLevel, 13));
    EXPECT_EQ(50, static_cast<QxFeatureInt*>(cam.feat(kLevel).get())->value());
    EXPECT_EQ(0, cam.writeAs<int32_t>(kLevel, 14));
}

TEST_F(SampleTest, CacheAndInvalidation) {
    // Changes the device without telling the model, so that a cached answer (50) and a real device
    // read (77) can be told apart.
    cam.setDevice<int32_t>(kLevel, 77);
    int32_t v = 0;
    ASSERT_EQ(0, cam.readAs(kLevel, v));
    EXPECT_EQ(50, v);  // cached from the descriptor: no device read
    EXPECT_EQ(0, cam.reads[kLevel]);

    // Writing Mode leaves Mode itself cached but marks Level stale. The next read of Level
    // therefore goes to the device once and caches the result, so the read after it leaves the
    // count at 1.
    ASSERT_EQ(0, cam.writeAs<uint32_t>(kMode, 0));
    EXPECT_TRUE(cam.feat(kMode)->cached());
    EXPECT_FALSE(cam.feat(kLevel)->cached());
    ASSERT_EQ(0, cam.readAs(kLevel, v));
    EXPECT_EQ(77, v);
    EXPECT_EQ(1, cam.reads[kLevel]);
    ASSERT_EQ(0, cam.readAs(kLevel, v));
    EXPECT_EQ(1, cam.reads[kLevel]);

    // A failed device write keeps the held value and the cached mark.
    cam.writeStatus = QX_ERR_DEVICE;
    EXPECT_EQ(QX_ERR_DEVICE, cam.writeAs<uint32_t>(kMode, 1));
    EXPECT_EQ(0u, static_cast<QxFeatureEnum*>(cam.feat(kMode).get())->value());
    // Level stays cached too: a write that the device refused must not invalidate the features
    // that depend on it.
    EXPECT_TRUE(cam.feat(kLevel)->cached());

    // A read with no buffer only refreshes.
    cam.feat(kLevel)->markCached(false);
    ASSERT_EQ(0, cam.read(kLevel, nullptr, 0));
    EXPECT_EQ(2, cam.reads[kLevel]);
    EXPECT_TRUE(cam.feat(kLevel)->cached());
}

// Parses the same text a second time into the same camera. The counts of one show that the parse
// replaces the invalidation and rule lists and does not append to them.
TEST_F(SampleTest, ReparsingGivesTheSameModel) {
    ASSERT_EQ(0, cam.parseDesc(vxtest::readDescriptor("sample.xml")));
    EXPECT_EQ(1u, cam.feat(kMode)->invalidators().size());
    EXPECT_EQ(1u, cam.feat(kLevel)->rules().size());
    float v = 0;
    ASSERT_EQ(0, cam.readAs(kLevelScaled, v));
    EXPECT_FLOAT_EQ(5.0f, v);
}

// ---------------------------------------------------------------------------

constexpr uint32_t kDepth = 0x00010000;
constexpr uint32_t kColor = 0x00100000;
constexpr uint32_t kDevice = 0x80000000;

// Parses the larger descriptor for each test and keeps a copy of the log lines from that parse.
// The capture itself ends with SetUp, so tests look at the copy through parseLogged, while
// messages from later calls need a capture of their own.
class FullTest : public ::testing::Test {
protected:
    void SetUp() override {
        vxtest::LogCapture log;
        ASSERT_EQ(0, cam.parseDesc(vxtest::readDescriptor("full.xml")));
        parseLog = log.lines();
    }
    bool parseLogged(const std::string& text) const {
        for (const std::string& l : parseLog) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    vxtest::MemoryCamera cam;
    std::vector<std::string> parseLog;
};

TEST_F(FullTest, ComponentsNodesAndParseMessages) {
    EXPECT_EQ(kDevice | kDepth | kColor, cam.getComponentIDs());
    // The argument is a mask, and each bit in it must be present: one missing component makes the
    // answer false, while an empty mask is satisfied trivially.
    EXPECT_TRUE(cam.hasComponents(kDepth | kColor));
    EXPECT_FALSE(cam.hasComponents(kDepth | 0x40000));
    EXPECT_TRUE(cam.hasComponents(0));
    // The first global "One" wins; the second is reported.
    EXPECT_TRUE(parseLogged("node name conflict : One."));
    int32_t word = 0;
    auto gain = cam.feat(kDepth | 0x1010);
    // The suffix 0 marks a global node, where a component's private node carries that component's
    // id. The node writes its result into the four bytes of word.
    ASSERT_EQ(0, gain->node_run(cam.componentManager().nodeManager().node("One0"), nullptr, 0, &word, 4));
    EXPECT_EQ(1, word);
    EXPECT_TRUE(parseLogged("rules param 0x00401020 invalid comp"));
    EXPECT_TRUE(parseLogged("got intri (1000 0 640 0 1000 480 0 0 1 )"));
    EXPECT_TRUE(parseLogged("found binded feature(00100000, 11010)"));
    EXPECT_TRUE(parseLogged("gen binded feature(00100000, 1010)"));
}

// Checks how the state nodes combine into each feature's flags. A lock removes writable but leaves
// accessMode at 3, and a missing implementation clears everything but availability. An unavailable
// feature still counts as readable and writable here; the refusal comes from the access path. In
// the first two rows -0.0 locks and 0.0 does not, which a plain comparison with zero could not
// tell apart.
TEST_F(FullTest, StateWords) {
    const struct {
        uint32_t id;
        bool implemented, available, locked, readable, writable;
        int access;
    } cases[] = {
        {0x1030, true, true, true, true, false, 3},     // lock node yields -0.0
        {0x1031, true, true, false, true, true, 3},     // lock node yields 0.0
        {0x1032, true, true, true, true, false, 3},     // first lock node by name yields 1
        {0x1040, false, true, false, false, false, 0},  // one implementation node yields 0
        {0x1041, true, false, false, true, true, 3},    // "available" 0 wins over nodes
        {0x1042, true, false, false, true, true, 3},    // an availability node that throws
        {0x1043, true, true, false, true, true, 3},     // own private node yields 7
    };
    for (const auto& c : cases) {
        auto f = cam.feat(kDepth | c.id);
        ASSERT_TRUE(f) << std::hex << c.id;
        EXPECT_EQ(c.implemented, f->IsImplemented()) << std::hex << c.id;
        EXPECT_EQ(c.available, f->isAvailable()) << std::hex << c.id;
        EXPECT_EQ(c.locked, f->isLocked()) << std::hex << c.id;
        EXPECT_EQ(c.readable, f->isReadable()) << std::hex << c.id;
        EXPECT_EQ(c.writable, f->isWritable()) << std::hex << c.id;
        EXPECT_EQ(c.access, f->accessMode()) << std::hex << c.id;
    }
    // The lock node that sorts last never ran: it would have read the
    // volatile width from the device.
    EXPECT_EQ(0, cam.reads[kDepth | 0x1104]);
    // Another component never gets a node private to the depth component.
    auto colorUser = cam.feat(kColor | 0x1043);
    EXPECT_TRUE(colorUser->nodes(QX_NODE_REF_IS_AVAILABLE).empty());
    EXPECT_EQ(1u, cam.feat(kDepth | 0x1043)->nodes(QX_NODE_REF_IS_AVAILABLE).count("Priv65536"));
}

TEST_F(FullTest, AccessPathRefusals) {
    const int32_t one = 1;
    EXPECT_EQ(QX_ERR_NOT_PERMITTED, cam.write(kDepth | 0x1030, &one, 4));    // locked
    EXPECT_EQ(QX_ERR_NOT_PERMITTED, cam.write(kDepth | 0x1040, &one, 4));    // not implemented
    EXPECT_EQ(QX_ERR_INVALID_FEATURE, cam.write(kDepth | 0x1041, &one, 4));  // not available
    int32_t v = 0;
    // The last argument asks for the availability check. Without it an unavailable feature can
    // still be read, but an unimplemented one is refused either way.
    EXPECT_EQ(QX_ERR_INVALID_FEATURE, cam.read(kDepth | 0x1041, &v, 4, true));
    EXPECT_EQ(0, cam.read(kDepth | 0x1041, &v, 4, false));
    EXPECT_EQ(QX_ERR_NOT_PERMITTED, cam.read(kDepth | 0x1040, &v, 4, false));
    EXPECT_EQ(QX_ERR_NOT_PERMITTED, cam.write(kDevice | 0x5F00, "x", 2));  // read-only
    // A structure is never resized by a write.
    EXPECT_EQ(QX_ERR_WRONG_SIZE, cam.write(kDepth | 0x7525, &one, 4));
    EXPECT_EQ(130u, cam.feat(kDepth | 0x7525)->size());
    const std::vector<unsigned char> record(130, 0xAB);
    EXPECT_EQ(0, cam.write(kDepth | 0x7525, record.data(), 130));

    // While capturing, the write to 0x2050 is refused as busy and the one to 0x2051 goes through,
    // so the block applies per feature and not to the whole camera.
    cam.setCapturing(true);
    EXPECT_EQ(QX_ERR_BUSY, cam.writeAs(kDepth | 0x2050, 5.0f));
    EXPECT_EQ(0, cam.writeAs(kDepth | 0x2051, 5.0f));
    cam.setCapturing(false);
    EXPECT_EQ(0, cam.writeAs(kDepth | 0x2050, 5.0f));
    EXPECT_EQ(QX_ERR_OUT_OF_RANGE, cam.writeAs(kDepth | 0x2050, std::nanf("")));
    // Of the three attempts on this feature, only the one made after capturing stopped reached the
    // device; the busy and the NaN writes were turned away before it.
    EXPECT_EQ(1, cam.writes[kDepth | 0x2050]);
}

TEST_F(FullTest, RangesFromNodes) {
    auto* gain = static_cast<QxFeatureInt*>(cam.feat(kDepth | 0x1010).get());
    // Copied by value, because r is assigned again below from another feature's range.
    QX_INT_RANGE r = gain->range();
    EXPECT_EQ(10, r.min);
    EXPECT_EQ(400, r.max);  // twice GainLimit's 200
    EXPECT_EQ(5, r.inc);
    EXPECT_EQ(0, r.reserved);
    // Default bounds without nodes.
    r = static_cast<QxFeatureInt*>(cam.feat(kDepth | 0x1031).get())->range();
    EXPECT_EQ(INT_MIN, r.min);
    EXPECT_EQ(INT_MAX, r.max);
    EXPECT_EQ(1, r.inc);
    const QX_FLOAT_RANGE& fr = static_cast<QxFeatureFloat*>(cam.feat(kDepth | 0x2051).get())->range();
    EXPECT_EQ(-FLT_MAX, fr.min);
    EXPECT_EQ(FLT_MAX, fr.max);
}

// A bound feature keeps its own id but shows the target's name and address, and a write to it
// lands on the target. That is why the device value appears under the depth id and the write count
// of the color id stays 0.
TEST_F(FullTest, BoundFeatureActsOnItsTarget) {
    auto copy = cam.feat(kColor | 0x1010);
    ASSERT_TRUE(copy);
    EXPECT_EQ(0x00011010, copy->bindID());
    EXPECT_EQ(0x01000010u, copy->address());
    EXPECT_EQ("Gain", copy->name());
    ASSERT_EQ(0, cam.writeAs<int32_t>(kColor | 0x1010, 150));
    EXPECT_EQ(150, cam.deviceValue<int32_t>(kDepth | 0x1010));
    EXPECT_EQ(0, cam.writes[kColor | 0x1010]);
    // The target's rule runs: the gain may not pass its limit.
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, cam.writeAs<int32_t>(kColor | 0x1010, 300));

    QX_FEATURE_INFO infos[8];
    unsigned int filled = 0;
    ASSERT_EQ(0, cam.getFeatureList(kColor, infos, 8, &filled));
    ASSERT_EQ(2u, filled);
    EXPECT_EQ(0x1010u, infos[0].featureID);
    // The target id is reported in two parts: 0x00011010 splits into component 0x10000 and feature
    // 0x1010.
    EXPECT_EQ(kDepth, infos[0].bindComponentID);
    EXPECT_EQ(0x1010u, infos[0].bindFeatureID);
    EXPECT_EQ(kColor, infos[0].componentID);
    EXPECT_STREQ("Gain", infos[0].name);
}

TEST_F(FullTest, ConstraintsSharingARuleIdKeepTheirOwnRules) {
    vxtest::LogCapture log;
    // Gain 300 passes its range (10..400 step 5) but not the gain rule.
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, cam.writeAs<int32_t>(kDepth | 0x1010, 300));
    EXPECT_TRUE(log.contains("gain must stay within its limit"));
    // The limit itself is allowed: 200 passes where 300 did not.
    EXPECT_EQ(0, cam.writeAs<int32_t>(kDepth | 0x1010, 200));
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, cam.writeAs(kDepth | 0x2050, 42.0f));
    EXPECT_TRUE(log.contains("exposure must not be 42"));
    EXPECT_EQ(0, cam.writeAs(kDepth | 0x2050, 43.0f));
    // The repeated rule id inside one constraint was dropped.
    EXPECT_EQ(1u, cam.feat(kDepth | 0x2050)->rules().size());
    EXPECT_EQ(1u, cam.constraintManager().constraints().at(2)->rules().size());
}

TEST_F(FullTest, RuleArgumentsByKind) {
    vxtest::LogCapture log;
    // A byte array is one argument per byte; the broken rule 9 was dropped.
    EXPECT_EQ(1u, cam.feat(kDepth | 0x6060)->rules().size());
    const unsigned char ten[4] = {1, 2, 3, 4};
    // The bytes 1, 2, 3 and 4 add up to 10 and are refused; with 5 as the last byte the sum is 11
    // and the write passes. Had the array been passed as one argument, the rule could not see this
    // difference.
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, cam.write(kDepth | 0x6060, ten, 4));
    EXPECT_TRUE(log.contains("blob bytes must not add up to 10"));
    const unsigned char eleven[4] = {1, 2, 3, 5};
    EXPECT_EQ(0, cam.write(kDepth | 0x6060, eleven, 4));
    // A structure parameter gives no argument (and says so): x is the limit.
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, cam.writeAs<int32_t>(kDepth | 0x1020, 999));
    EXPECT_TRUE(log.contains("Struct feature is not supported!"));
    EXPECT_TRUE(log.contains("limit must not be 999"));
    EXPECT_EQ(0, cam.writeAs<int32_t>(kDepth | 0x1020, 998));
    // Writing the limit invalidates the gain.
    EXPECT_FALSE(cam.feat(kDepth | 0x1010)->cached());
}

// Rules are put straight onto the feature here to reach states that the parser would filter out. A
// rule whose function is missing counts as a refusal with the rule's message, while a parameter
// that cannot be found gives QX_ERR_INVALID_FEATURE. None of the writes may reach the device.
TEST_F(FullTest, MissingRuleFunctionOrParameterRefusesTheWrite) {
    vxtest::LogCapture log;
    auto f = cam.feat(kDepth | 0x2051);
    f->rules().push_back(rule_desc{"func_missing", {kDepth | 0x2051}, "no function"});
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, cam.writeAs(kDepth | 0x2051, 1.0f));
    EXPECT_TRUE(log.contains("no function"));
    // The parameter names component 0x400000, which the model does not have. The next rule uses an
    // existing component with an unknown feature, so the two lookups fail with different messages.
    f->rules().back() = rule_desc{"func_10", {0x00401020}, "x"};
    EXPECT_EQ(QX_ERR_INVALID_FEATURE, cam.writeAs(kDepth | 0x2051, 1.0f));
    EXPECT_TRUE(log.contains("Invalid component of parameter ID 00401020"));
    f->rules().back() = rule_desc{"func_10", {kDepth | 0x1999}, "x"};
    EXPECT_EQ(QX_ERR_INVALID_FEATURE, cam.writeAs(kDepth | 0x2051, 1.0f));
    EXPECT_TRUE(log.contains("Invalid feature of parameter ID 00011999"));
    EXPECT_EQ(0, cam.writes[kDepth | 0x2051]);
}

// Some features are made by the parser from other parts of the descriptor: the calibration record
// from the intrinsic matrix, and three device texts. The record is read-only (access mode 1) and
// already cached, so getVal can copy it out without a device read.
TEST_F(FullTest, DerivedFeaturesAndDeviceInformation) {
    auto calib = cam.feat(kDepth | 0x7007);
    ASSERT_TRUE(calib);
    ASSERT_EQ(sizeof(QX_CAMERA_CALIB_INFO), calib->size());
    EXPECT_EQ(1, calib->rawAccessMode());
    EXPECT_TRUE(calib->cached());
    QX_CAMERA_CALIB_INFO ci{};
    calib->getVal(&ci, sizeof ci);
    EXPECT_EQ(1280, ci.intrinsicWidth);
    EXPECT_EQ(960, ci.intrinsicHeight);
    // The matrix is stored row by row, so index 5 is the third entry of the second row, the 480 in
    // the logged matrix.
    EXPECT_EQ(1000.0f, ci.intrinsic.data[0]);
    EXPECT_EQ(480.0f, ci.intrinsic.data[5]);
    EXPECT_EQ(1.0f, ci.intrinsic.data[8]);
    for (float e : ci.extrinsic.data) {
        EXPECT_EQ(0.0f, e);
    }
    // Only the depth component gets a calibration record; the lookup gives null for the other two.
    EXPECT_FALSE(cam.feat(kColor | 0x7007));
    EXPECT_FALSE(cam.feat(kDevice | 0x7007));

    const struct {
        uint32_t id;
        const char* name;
        const char* value;
    } texts[] = {
        {0x5F06, "sensor name", "IMX-1"}, {0x5F07, "build hash", "abc123"}, {0x5F11, "config version", "cfg-7"}};
    for (const auto& t : texts) {
        auto s = cam.feat(kDevice | t.id);
        ASSERT_TRUE(s) << std::hex << t.id;
        EXPECT_EQ(t.name, s->name());
        EXPECT_EQ(t.value, static_cast<QxFeatureString*>(s.get())->value());
        EXPECT_EQ(0u, s->address());
    }
    const QX_DEVICE_BASE_INFO& info = cam.deviceInfo();
    EXPECT_STREQ("SN123", info.id);
    EXPECT_STREQ("Orvantis", info.vendorName);
    EXPECT_STREQ("Q1", info.modelName);
    EXPECT_EQ(1, info.hardwareVersion.major);
    EXPECT_EQ(2, info.hardwareVersion.minor);
    EXPECT_EQ(4, info.firmwareVersion.patch);
    EXPECT_STREQ("abc123", info.buildHash);
    EXPECT_STREQ("cfg-7", info.configVersion);
    EXPECT_TRUE(parseLogged("Error: failed to read hardware version!"));
}

// The stored matrix belongs to a 1280 x 960 image. At 640 x 480 both factors are 0.5, so 1000
// becomes 500, 640 becomes 320 and 480 becomes 240, while the final 1 is left unscaled.
TEST_F(FullTest, IntrinsicIsScaledToTheCurrentImageSize) {
    cam.setDevice<int32_t>(kDepth | 0x1104, 640);
    cam.setDevice<int32_t>(kDepth | 0x1105, 480);
    QX_CAMERA_INTRINSIC m{};
    ASSERT_EQ(0, cam.read(kDepth | 0x7000, &m, sizeof m));
    EXPECT_FLOAT_EQ(500.0f, m.data[0]);
    EXPECT_FLOAT_EQ(320.0f, m.data[2]);
    EXPECT_FLOAT_EQ(500.0f, m.data[4]);
    EXPECT_FLOAT_EQ(240.0f, m.data[5]);
    EXPECT_FLOAT_EQ(1.0f, m.data[8]);
    // Back at full size the result must be 1000 again, which shows that scaling starts from the
    // stored matrix and not from the last scaled one.
    cam.setDevice<int32_t>(kDepth | 0x1104, 1280);
    cam.setDevice<int32_t>(kDepth | 0x1105, 960);
    ASSERT_EQ(0, cam.read(kDepth | 0x7000, &m, sizeof m));
    EXPECT_FLOAT_EQ(1000.0f, m.data[0]);
    // The buffer has to fit the whole matrix; with 8 bytes the read is refused and not cut short.
    EXPECT_EQ(QX_ERR_WRONG_SIZE, cam.read(kDepth | 0x7000, &m, 8));
    // A zero image size is refused instead of dividing by 0.
    cam.setDevice<int32_t>(kDepth | 0x1104, 0);
    EXPECT_EQ(QX_ERR_OUT_OF_RANGE, cam.read(kDepth | 0x7000, &m, sizeof m));
}

TEST_F(FullTest, RegistersAndImageModes) {
    int32_t v = 0;
    ASSERT_EQ(0, cam.readRegister(0x01000020, &v, 4));
    EXPECT_EQ(200, v);
    // A buffer shorter than the four-byte value has its own status, different from the one for an
    // address that matches no feature.
    EXPECT_EQ(QX_ERR_NO_ENQUEUE_BUFFER, cam.readRegister(0x01000020, &v, 3));
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, cam.readRegister(0x05000020, &v, 4));
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, cam.readRegister(0x01000FFF, &v, 4));
    int32_t w = 205;
    ASSERT_EQ(0, cam.writeRegister(0x01000020, &w, 4));
    // The register write ends up at the feature that owns the address, here the limit at 0x1020.
    EXPECT_EQ(205, cam.deviceValue<int32_t>(kDepth | 0x1020));

    vxtest::LogCapture log;
    // The mode word packs three fields: the low 12 bits 0x1E0 are the height 480, the next 12 bits
    // 0x280 are the width 640, and the top byte left in place gives the pixel format 0x20000000.
    cam.setDevice<uint32_t>(kDepth | 0x3109, 0x202801E0u);
    std::vector<QxCamera::QxImageInfo> infos;
    // Three components are asked for and one can answer. The others are logged and skipped, and
    // the call still succeeds with a shorter list.
    ASSERT_EQ(0, cam.getImageInfos(static_cast<int>(kDepth | kColor | 0x40000), infos));
    ASSERT_EQ(1u, infos.size());
    EXPECT_EQ(kDepth, infos[0].componentId);
    EXPECT_EQ(0x20000000u, infos[0].pixelFormat);
    EXPECT_EQ(640u, infos[0].width);
    EXPECT_EQ(480u, infos[0].height);
    EXPECT_TRUE(log.contains("Component 0x100000 has no QX_ENUM_IMAGE_MODE"));
    EXPECT_TRUE(log.contains("Component 0x40000 not found"));

    unsigned int n = 0;
    EXPECT_EQ(QX_ERR_INVALID_COMPONENT, cam.getFeatureCnt(0x40000, &n));
    ASSERT_EQ(0, cam.getFeatureCnt(kColor, &n));
    EXPECT_EQ(2u, n);
    // Starts at 9 so that the 0 below proves the call stored a count even when it is given no room
    // for entries.
    unsigned int filled = 9;
    QX_FEATURE_INFO info{};
    EXPECT_EQ(0, cam.getFeatureList(kDepth, &info, 0, &filled));
    EXPECT_EQ(0u, filled);
}

TEST_F(FullTest, FeatureListReportsStateAndLock) {
    std::vector<QX_FEATURE_INFO> infos(64);
    unsigned int filled = 0;
    ASSERT_EQ(0, cam.getFeatureList(kDepth, infos.data(), 64, &filled));
    unsigned int count = 0;
    ASSERT_EQ(0, cam.getFeatureCnt(kDepth, &count));
    // Equality also shows that the 64 entries were enough; a full buffer would have cut the list
    // short.
    EXPECT_EQ(count, filled);
    for (unsigned int i = 0; i < filled; ++i) {
        const QX_FEATURE_INFO& fi = infos[i];
        if (fi.featureID == 0x1030) {
            // The list folds the lock into the access mode and reports 1, while accessMode() on
            // the same feature returns 3, as StateWords checks.
            EXPECT_EQ(1, fi.accessMode);  // locked: no write bit
            EXPECT_TRUE(fi.isValid);
        }
        if (fi.featureID == 0x1040) {
            EXPECT_EQ(0, fi.accessMode);
            EXPECT_FALSE(fi.isValid);
        }
        if (i > 0) {
            // Strictly ascending ids also mean that no feature is listed twice.
            EXPECT_LT(static_cast<int32_t>(infos[i - 1].featureID), static_cast<int32_t>(fi.featureID));
        }
    }
}

// ---------------------------------------------------------------------------

TEST(IntegerRangeTest, UsesSixtyFourBitArithmetic) {
    // A value must lie within the bounds and a whole number of steps from the minimum, not from
    // zero: with minimum -5 and step 5, -3 is 2 off and refused. A step of 0 accepts each value in
    // range. INT_MAX - INT_MIN is 4294967295, odd, so step 2 refuses it. A step of INT_MIN counts
    // by its size, 2147483648: 0 is exactly one step above the minimum and 1 is not.
    const struct {
        QX_INT_RANGE r;
        int32_t value;
        int want;
    } cases[] = {
        {{0, 100, 10, 0}, 30, 0},
        {{0, 100, 10, 0}, 100, 0},
        {{0, 100, 10, 0}, 35, QX_ERR_OUT_OF_RANGE},
        {{0, 100, 10, 0}, -10, QX_ERR_OUT_OF_RANGE},
        {{0, 100, 10, 0}, 110, QX_ERR_OUT_OF_RANGE},
        {{0, 100, 0, 0}, 37, 0},
        {{-5, 100, 5, 0}, -5, 0},
        {{-5, 100, 5, 0}, -3, QX_ERR_OUT_OF_RANGE},
        // value - min overflows 32 bits here
        {{INT_MIN, INT_MAX, 2, 0}, INT_MAX, QX_ERR_OUT_OF_RANGE},
        {{INT_MIN, INT_MAX, 2, 0}, INT_MAX - 1, 0},
        {{INT_MIN, INT_MAX, -1, 0}, 7, 0},
        {{INT_MIN, INT_MAX, INT_MIN, 0}, 0, 0},
        {{INT_MIN, INT_MAX, INT_MIN, 0}, 1, QX_ERR_OUT_OF_RANGE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.want, QxFeatureInt::checkValue(c.value, c.r))
            << c.value << " in [" << c.r.min << "," << c.r.max << "] step " << c.r.inc;
    }
}

TEST(FloatRangeTest, NaNIsNeverInRange) {
    const QX_FLOAT_RANGE r{-1.0f, 1.0f, 0.5f, 0.0f};
    // The step is not enforced for floats: 0.3 is no multiple of 0.5 away from -1, yet it passes.
    EXPECT_EQ(0, QxFeatureFloat::checkValue(0.3f, r));
    EXPECT_EQ(QX_ERR_OUT_OF_RANGE, QxFeatureFloat::checkValue(1.5f, r));
    // Comparisons with NaN are false, so a check that only asks whether the value is below the
    // minimum or above the maximum would let it through.
    EXPECT_EQ(QX_ERR_OUT_OF_RANGE, QxFeatureFloat::checkValue(std::nanf(""), r));
    EXPECT_EQ(QX_ERR_OUT_OF_RANGE, QxFeatureFloat::checkValue(-INFINITY, r));
}

}  // namespace
