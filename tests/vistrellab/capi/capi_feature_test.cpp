// The typed feature calls through the C API: addressing, type, the value
// checks made before the camera is reached, and what the camera's read and
// write refuse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/CapiFixture.h"

using vxtest::kColor;
using vxtest::kDepth;
using vxtest::StreamCamera;

namespace {

// Each test gets a freshly opened camera, reached from two sides: dev is the handle the C calls
// use, while cam shows what arrived at the camera behind it. Most checks pair the status a call
// returns with the effect, or lack of one, seen through cam.
class CapiFeature : public vxtest::CapiFixture {
protected:
    // The base set-up runs before openCamera. A null handle fails an ASSERT here, and gtest then
    // skips the test body, so the tests use dev without checking it.
    void SetUp() override {
        CapiFixture::SetUp();
        dev = openCamera(cam);
        ASSERT_NE(nullptr, dev);
    }
    // fullId is component and feature ORed together, such as kDepth | 0x1010. The lookup inserts a
    // zero entry for a feature not yet written, so after this call writes.empty() and
    // writes.count() no longer mean "no write"; tests relying on those must not call this first.
    int writes(uint32_t fullId) { return cam->writes[fullId]; }

    std::shared_ptr<StreamCamera> cam;
    QX_DEV_HANDLE dev = nullptr;
};

TEST_F(CapiFeature, AddressingAndTypeAreCheckedInOrder) {
    // The address of a local int is a non-null pointer that was never handed out as a handle.
    int bogus = 0;
    int32_t i = 5;
    float f = 0;
    struct Case {
        const char* name;
        std::function<QX_STATUS()> call;
        QX_STATUS status;
    } cases[] = {
        {"unknown handle", [&] { return QXGetInt(&bogus, kDepth, 0x1010, &i); }, QX_ERR_INVALID_HANDLE},
        {"unknown component", [&] { return QXGetInt(dev, 0x200000u, 0x1010, &i); }, QX_ERR_INVALID_COMPONENT},
        {"unknown feature", [&] { return QXGetInt(dev, kDepth, 0x1999, &i); }, QX_ERR_INVALID_FEATURE},
        {"feature of another component", [&] { return QXGetInt(dev, kColor, 0x1011, &i); }, QX_ERR_INVALID_FEATURE},
        {"float as int", [&] { return QXGetInt(dev, kDepth, 0x2020, &i); }, QX_ERR_WRONG_TYPE},
        {"int as float", [&] { return QXSetFloat(dev, kDepth, 0x1010, 1.0f); }, QX_ERR_WRONG_TYPE},
        {"int range as float range",
         [&] {
             QX_FLOAT_RANGE r{};
             return QXGetFloatRange(dev, kDepth, 0x1010, &r);
         },
         QX_ERR_WRONG_TYPE},
        {"enum as bool", [&] { return QXSetBool(dev, kDepth, 0x3030, true); }, QX_ERR_WRONG_TYPE},
        {"string as byte array",
         [&] {
             uint32_t n = 0;
             return QXGetByteArraySize(dev, kDepth, 0x5050, &n);
         },
         QX_ERR_WRONG_TYPE},
        {"struct as string", [&] { return QXSetString(dev, kDepth, 0x7001, "x"); }, QX_ERR_WRONG_TYPE},
        {"bool as float", [&] { return QXGetFloat(dev, kDepth, 0x4040, &f); }, QX_ERR_WRONG_TYPE},
        {"null output", [&] { return QXGetInt(dev, kDepth, 0x1010, nullptr); }, QX_ERR_NULL_POINTER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.status, c.call()) << c.name;
    }
    // The refused reads that were given i must leave the caller's value alone.
    EXPECT_EQ(5, i);
    // The table also holds setters of the wrong type; none of them may get as far as a camera
    // write.
    EXPECT_TRUE(cam->writes.empty());
}

TEST_F(CapiFeature, PresenceAndDescription) {
    // Starts true so that the failed call below can be seen to leave it alone.
    bool value = true;
    EXPECT_EQ(QX_ERR_INVALID_COMPONENT, QXHasFeature(dev, 0x200000u, 0x1010, &value));
    EXPECT_TRUE(value);
    // An unknown feature is a valid question with the answer false, whereas an unknown component
    // is an error.
    EXPECT_EQ(QX_SUCCESS, QXHasFeature(dev, kDepth, 0x1999, &value));
    EXPECT_FALSE(value);
    // Present but not available: still present.
    EXPECT_EQ(QX_SUCCESS, QXHasFeature(dev, kDepth, 0x1015, &value));
    EXPECT_TRUE(value);

    QX_FEATURE_INFO info;
    // A non-zero fill shows that the failing query really overwrites the struct instead of leaving
    // old bytes in it.
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(QX_ERR_INVALID_FEATURE, QXGetFeatureInfo(dev, kDepth, 0x1999, &info));
    // Expected after the failure: zero everywhere except the two IDs that were asked for.
    QX_FEATURE_INFO zeros{};
    zeros.componentID = kDepth;
    zeros.featureID = 0x1999;
    EXPECT_EQ(0, std::memcmp(&zeros, &info, sizeof info));

    ASSERT_EQ(QX_SUCCESS, QXGetFeatureInfo(dev, kDepth, 0x1016, &info));
    // The name fills all 32 characters, so it must be compared by length; a string comparison
    // would read on past it.
    EXPECT_EQ(0, std::memcmp("FeatureNameOfThirtyTwoCharacters", info.name, 32));  // no terminator
    EXPECT_TRUE(info.isValid);
    EXPECT_EQ(3, info.accessMode);
    // isValid follows availability, not presence: QXHasFeature reports true for this same feature
    // above.
    ASSERT_EQ(QX_SUCCESS, QXGetFeatureInfo(dev, kDepth, 0x1015, &info));
    EXPECT_FALSE(info.isValid);
    ASSERT_EQ(QX_SUCCESS, QXGetFeatureInfo(dev, kDepth, 0x1012, &info));
    EXPECT_TRUE(info.writableAtRun);
    EXPECT_STREQ("RunLevel", info.name);
    EXPECT_EQ(0u, info.bindComponentID);
    ASSERT_EQ(QX_SUCCESS, QXGetFeatureInfo(dev, kDepth, 0x1013, &info));
    EXPECT_EQ(1, info.accessMode);
    // The colour feature is bound to the depth feature with the same ID, and the info names that
    // target. The unbound feature above reports component 0.
    ASSERT_EQ(QX_SUCCESS, QXGetFeatureInfo(dev, kColor, 0x1010, &info));
    EXPECT_EQ(kDepth, info.bindComponentID);
    EXPECT_EQ(0x1010u, info.bindFeatureID);
}

TEST_F(CapiFeature, IntegerRangeAndIncrement) {
    QX_INT_RANGE r{};
    ASSERT_EQ(QX_SUCCESS, QXGetIntRange(dev, kDepth, 0x1010, &r));
    EXPECT_EQ(0, r.min);
    EXPECT_EQ(100, r.max);
    EXPECT_EQ(10, r.inc);

    // The rows separate the two tests: 35 lies within 0 to 100 and fails only on the step of 10,
    // while -10 and 110 are on the step and fail only on the limits. Likewise -3 lies between the
    // accepted -5 and 0. 70 passes both and is refused by the rule, with a different status.
    struct Case {
        uint32_t feature;
        int32_t value;
        QX_STATUS status;
    } cases[] = {
        {0x1010, 30, QX_SUCCESS},
        {0x1010, 100, QX_SUCCESS},
        {0x1010, 0, QX_SUCCESS},
        {0x1010, 35, QX_ERR_OUT_OF_RANGE},
        {0x1010, -10, QX_ERR_OUT_OF_RANGE},
        {0x1010, 110, QX_ERR_OUT_OF_RANGE},
        {0x1010, std::numeric_limits<int32_t>::min(), QX_ERR_OUT_OF_RANGE},
        {0x1011, -5, QX_SUCCESS},
        {0x1011, 0, QX_SUCCESS},
        {0x1011, 5, QX_SUCCESS},
        {0x1011, -3, QX_ERR_OUT_OF_RANGE},
        // The constraint rule of the exposure refuses 70.
        {0x1010, 70, QX_ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.feature) + " " + std::to_string(c.value));
        // Rows share a feature, so the count is compared with its value before the call. The row
        // with 70 starts at three writes of 0x1010 (30, 100 and 0) and must end at three.
        const int before = writes(kDepth | c.feature);
        EXPECT_EQ(c.status, QXSetInt(dev, kDepth, c.feature, c.value));
        EXPECT_EQ(before + (c.status == QX_SUCCESS ? 1 : 0), writes(kDepth | c.feature));
        if (c.status == QX_SUCCESS) {
            // No row sets -1 successfully, so a read that stores nothing cannot match.
            int32_t back = -1;
            ASSERT_EQ(QX_SUCCESS, QXGetInt(dev, kDepth, c.feature, &back));
            EXPECT_EQ(c.value, back);
        }
    }
}

// NaN compares false with both limits, so a test of the form "below min or above max" would let it
// through. The range check has to refuse it explicitly or ask whether the value lies inside.
TEST_F(CapiFeature, FloatRangeRefusesNaN) {
    QX_FLOAT_RANGE r{};
    ASSERT_EQ(QX_SUCCESS, QXGetFloatRange(dev, kDepth, 0x2020, &r));
    EXPECT_EQ(1.0f, r.min);
    EXPECT_EQ(8.0f, r.max);
    const struct {
        float value;
        QX_STATUS status;
    } cases[] = {
        {1.0f, QX_SUCCESS},
        {8.0f, QX_SUCCESS},
        {3.3f, QX_SUCCESS},  // no increment test
        {0.99f, QX_ERR_OUT_OF_RANGE},
        {8.01f, QX_ERR_OUT_OF_RANGE},
        {std::numeric_limits<float>::quiet_NaN(), QX_ERR_OUT_OF_RANGE},
        {std::numeric_limits<float>::infinity(), QX_ERR_OUT_OF_RANGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.status, QXSetFloat(dev, kDepth, 0x2020, c.value));
    }
    float back = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetFloat(dev, kDepth, 0x2020, &back));
    // 3.3 is the last accepted row, so reading it back shows that the four refused values after it
    // changed nothing.
    EXPECT_EQ(3.3f, back);
    EXPECT_EQ(3, writes(kDepth | 0x2020));
}

TEST_F(CapiFeature, EnumerationEntries) {
    uint32_t count = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetEnumEntryCount(dev, kDepth, 0x3030, &count));
    EXPECT_EQ(3u, count);
    // Five slots for three entries: the call must report how many it filled, not the room it was
    // given.
    QX_ENUM_ENTRY entries[5];
    uint32_t filled = 9;
    // Room for zero entries is a success that sets filled to 0, replacing the 9.
    ASSERT_EQ(QX_SUCCESS, QXGetEnumEntryInfo(dev, kDepth, 0x3030, entries, 0, &filled));
    EXPECT_EQ(0u, filled);
    ASSERT_EQ(QX_SUCCESS, QXGetEnumEntryInfo(dev, kDepth, 0x3030, entries, 5, &filled));
    EXPECT_EQ(3u, filled);
    EXPECT_STREQ("auto", entries[2].description);
    EXPECT_EQ(2, entries[2].value);

    uint32_t v = 9;
    ASSERT_EQ(QX_SUCCESS, QXGetEnum(dev, kDepth, 0x3030, &v));
    EXPECT_EQ(1u, v);
    // The value is checked against the entries, and a miss gives INVALID_PARAMETER, not the
    // OUT_OF_RANGE used for numbers.
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, QXSetEnum(dev, kDepth, 0x3030, 3));
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, QXSetEnum(dev, kDepth, 0x3031, 0));
    EXPECT_EQ(0, writes(kDepth | 0x3030));
    ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kDepth, 0x3030, 2));
    ASSERT_EQ(QX_SUCCESS, QXGetEnum(dev, kDepth, 0x3030, &v));
    EXPECT_EQ(2u, v);
}

TEST_F(CapiFeature, StringsAndByteArrays) {
    uint32_t len = 0;
    ASSERT_EQ(QX_SUCCESS, QXGetStringLength(dev, kDepth, 0x5050, &len));
    EXPECT_EQ(7u, len);
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    ASSERT_EQ(QX_SUCCESS, QXGetString(dev, kDepth, 0x5050, buf, 3));
    EXPECT_EQ(0, std::memcmp("abcx", buf, 4));  // three characters, no terminator
    ASSERT_EQ(QX_SUCCESS, QXSetString(dev, kDepth, 0x5050, ""));
    // The empty string is stored as one byte and its length reads back as 1, so the reported
    // length includes the terminator.
    EXPECT_EQ(1u, cam->device[kDepth | 0x5050].size());
    ASSERT_EQ(QX_SUCCESS, QXGetStringLength(dev, kDepth, 0x5050, &len));
    EXPECT_EQ(1u, len);

    QX_BYTEARRAY_ATTR attr{};
    ASSERT_EQ(QX_SUCCESS, QXGetByteArrayAttr(dev, kDepth, 0x6060, &attr));
    EXPECT_EQ(8, attr.size);
    EXPECT_EQ(2, attr.unitSize);
    EXPECT_EQ(3, attr.validSize);
    uint32_t size = 0;
    // The size query gives the full size of 8, not the validSize of 3, and transfers must match
    // that full size exactly.
    ASSERT_EQ(QX_SUCCESS, QXGetByteArraySize(dev, kDepth, 0x6060, &size));
    EXPECT_EQ(8u, size);

    // One byte and one struct more than needed, so the "+1" calls still point at memory the test
    // owns.
    uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    QX_CAMERA_EXTRINSIC ext[2] = {};
    const struct {
        const char* name;
        std::function<QX_STATUS()> call;
    } wrongSizes[] = {
        {"get bytes -1", [&] { return QXGetByteArray(dev, kDepth, 0x6060, bytes, 7); }},
        {"get bytes +1", [&] { return QXGetByteArray(dev, kDepth, 0x6060, bytes, 9); }},
        {"set bytes -1", [&] { return QXSetByteArray(dev, kDepth, 0x6060, bytes, 7); }},
        {"set bytes +1", [&] { return QXSetByteArray(dev, kDepth, 0x6060, bytes, 9); }},
        {"get struct -1", [&] { return QXGetStruct(dev, kDepth, 0x7001, ext, sizeof ext[0] - 1); }},
        {"get struct +1", [&] { return QXGetStruct(dev, kDepth, 0x7001, ext, sizeof ext[0] + 1); }},
        {"set struct -1", [&] { return QXSetStruct(dev, kDepth, 0x7001, ext, sizeof ext[0] - 1); }},
        {"set struct +1", [&] { return QXSetStruct(dev, kDepth, 0x7001, ext, sizeof ext[0] + 1); }},
    };
    for (const auto& c : wrongSizes) {
        EXPECT_EQ(QX_ERR_WRONG_SIZE, c.call()) << c.name;
    }
    EXPECT_EQ(9, bytes[8]);
    // Uses count() because writes() would insert the very entries whose absence is tested.
    EXPECT_TRUE(cam->writes.count(kDepth | 0x6060) == 0 && cam->writes.count(kDepth | 0x7001) == 0);
}

TEST_F(CapiFeature, WhatTheCameraRefuses) {
    int32_t v = -1;
    EXPECT_EQ(QX_ERR_NOT_PERMITTED, QXGetInt(dev, kDepth, 0x1014, &v));    // write-only
    EXPECT_EQ(QX_ERR_NOT_PERMITTED, QXSetInt(dev, kDepth, 0x1013, 7));     // read-only
    EXPECT_EQ(QX_ERR_INVALID_FEATURE, QXGetInt(dev, kDepth, 0x1015, &v));  // not available now
    EXPECT_EQ(QX_ERR_INVALID_FEATURE, QXSetInt(dev, kDepth, 0x1015, 1));
    EXPECT_EQ(-1, v);

    // While capturing only features writable at run time may change.
    std::vector<uint8_t> memory;
    ASSERT_NO_FATAL_FAILURE(startDepth64(dev, memory));
    EXPECT_EQ(QX_ERR_BUSY, QXSetInt(dev, kDepth, 0x1010, 20));
    EXPECT_EQ(QX_SUCCESS, QXSetInt(dev, kDepth, 0x1012, 4));
    ASSERT_EQ(QX_SUCCESS, QXStopCapture(dev));
    // The same value refused during capture now succeeds, so the capture alone caused the refusal.
    EXPECT_EQ(QX_SUCCESS, QXSetInt(dev, kDepth, 0x1010, 20));
}

TEST_F(CapiFeature, IntrinsicIsScaledAndRefusedForAZeroImageSize) {
    QX_CAMERA_INTRINSIC m{};
    ASSERT_EQ(QX_SUCCESS, QXGetStruct(dev, kDepth, 0x7000, &m, sizeof m));
    // The factor is 0.5 on both axes, 640 / 1280 and 480 / 960.
    EXPECT_FLOAT_EQ(500.0f, m.data[0]);  // 640 x 480 against 1280 x 960
    EXPECT_FLOAT_EQ(240.0f, m.data[5]);
    // Setting this mode succeeds; the refusal comes only when the intrinsic is read and has to be
    // scaled to it.
    ASSERT_EQ(QX_SUCCESS, QXSetEnum(dev, kDepth, 0x3109, 0x20000000u));
    // Replaces the 500 from the first read, so a refused read that still wrote the matrix would
    // show.
    m.data[0] = 1.0f;
    EXPECT_EQ(QX_ERR_OUT_OF_RANGE, QXGetStruct(dev, kDepth, 0x7000, &m, sizeof m));
    EXPECT_EQ(1.0f, m.data[0]);
    EXPECT_FALSE(std::isinf(m.data[2]));
}

}  // namespace
