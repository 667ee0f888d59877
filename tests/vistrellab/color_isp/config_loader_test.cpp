// Colour ISP calibration blob: header checks, each entry kind written to its
// features, and entries that do not lie wholly inside the blob ignored.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "QXApi.h"
#include "color_isp/QxIspBlackLevelStage.h"
#include "color_isp/QxIspConfigLoader.h"
#include "color_isp/QxIspDefectPixelStage.h"
#include "color_isp/QxIspShadingStage.h"

using qxisp::ConfigLoader;
using Bytes = std::vector<uint8_t>;

namespace {

// Little-endian writers.
void putU32(Bytes& b, uint32_t v) {
    // Shifting puts the lowest byte first whatever the byte order of the host.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Copies the bit pattern; a cast to uint32_t would convert the value and lose the fraction.
void putF32(Bytes& b, float f) {
    uint32_t v;
    std::memcpy(&v, &f, sizeof v);
    putU32(b, v);
}
Bytes u32s(std::initializer_list<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values) putU32(b, v);
    return b;
}
Bytes f32s(std::initializer_list<float> values) {
    Bytes b;
    for (float v : values) putF32(b, v);
    return b;
}
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A table entry's data: i32 rows, i32 cols, then the values.
Bytes table(int32_t rows, int32_t cols, const Bytes& values) {
    // The two dimensions take 8 bytes, so a 2 x 2 table of floats is an entry of 24 bytes. They
    // are free of any check against the values, which lets a case claim more cells than it
    // carries.
    return cat(u32s({uint32_t(rows), uint32_t(cols)}), values);
}

// One entry of the blob. A declared size other than the data's lets a case describe bytes that are
// not there; it is 64 bits wide so that 0x80000000 stays positive and is not taken for the
// default.
struct BlobEntry {
    uint32_t id;
    Bytes data;
    int64_t declaredSize = -1;  // -1: the data's size
};

// The header is 12 bytes: magic, version and entry count. An 8-byte id and size follows for each
// entry, then all data back to back in the same order. No offsets are stored, so an entry's
// position is the end of the table plus the sizes declared before it.
Bytes blob(const std::vector<BlobEntry>& entries, uint32_t version = 1, const char* magic = "QISP") {
    Bytes b(magic, magic + 4);
    putU32(b, version);
    putU32(b, static_cast<uint32_t>(entries.size()));
    for (const BlobEntry& e : entries) {
        putU32(b, e.id);
        putU32(b, static_cast<uint32_t>(e.declaredSize >= 0 ? e.declaredSize : int64_t(e.data.size())));
    }
    for (const BlobEntry& e : entries) b = cat(b, e.data);
    return b;
}

// The seven features the loader writes, registered by their stages as the
// context does.
class CalibrationFeatures : public qxisp::QxIspAccessAdapter {
public:
    CalibrationFeatures() {
        m_blackLevel.RegisterFeature(*this);
        m_defects.RegisterFeature(*this);
        m_shading.RegisterFeature(*this);
    }

    // An empty feature, such as a defect list without points, is returned as an empty vector
    // without calling GetFeature, since data() may then be null.
    Bytes read(QX_ISP_FEATURE_ID id) {
        int size = 0;
        EXPECT_EQ(0, GetFeatureSize(id, &size));
        Bytes b(static_cast<size_t>(size));
        if (size > 0) {
            EXPECT_EQ(0, GetFeature(id, b.data(), size));
        }
        return b;
    }
    // Takes all the loaded features at once, so that a write to the wrong one shows as well as a
    // missing write.
    std::map<QX_ISP_FEATURE_ID, Bytes> snapshot() {
        std::map<QX_ISP_FEATURE_ID, Bytes> s;
        for (QX_ISP_FEATURE_ID id : kLoaded) s[id] = read(id);
        return s;
    }
    void write(QX_ISP_FEATURE_ID id, const Bytes& b) {
        ASSERT_EQ(0, SetFeature(id, b.data(), static_cast<int>(b.size())));
    }

    static constexpr QX_ISP_FEATURE_ID kLoaded[] = {
        QX_ISP_FEATURE_SHADING,
        QX_ISP_FEATURE_SHADING_CENTER,
        QX_ISP_FEATURE_DEFECT_PIXEL_LIST,
        QX_ISP_FEATURE_BLACK_LEVEL,
        QX_ISP_FEATURE_BLACK_LEVEL_COLUMN,
        QX_ISP_FEATURE_BLACK_LEVEL_GAIN,
        QX_ISP_FEATURE_BLACK_LEVEL_GAIN_COLUMN,
    };

private:
    // The stages have no predecessor because only their features are used; no image is processed
    // here.
    qxisp::BlackLevelStage m_blackLevel{nullptr};
    qxisp::DefectPixelCorrectStage m_defects{nullptr};
    qxisp::ShadingCorrectStage m_shading{nullptr};
};

// Nine distinct values show how far a load reaches: a 2 x 2 table replaces the first four and
// leaves 5 to 9.
const Bytes kShading9 = f32s({1, 2, 3, 4, 5, 6, 7, 8, 9});
// Values the features hold before each load, so that every write shows.
void presetFeatures(CalibrationFeatures& f) {
    f.write(QX_ISP_FEATURE_SHADING, kShading9);
    f.write(QX_ISP_FEATURE_SHADING_CENTER, u32s({640, 480}));
    f.write(QX_ISP_FEATURE_DEFECT_PIXEL_LIST, u32s({0x00050006}));
    f.write(QX_ISP_FEATURE_BLACK_LEVEL, u32s({11}));
    f.write(QX_ISP_FEATURE_BLACK_LEVEL_COLUMN, f32s({9, 9}));
    f.write(QX_ISP_FEATURE_BLACK_LEVEL_GAIN, f32s({2.0f}));
    f.write(QX_ISP_FEATURE_BLACK_LEVEL_GAIN_COLUMN, f32s({3, 3}));
}

// 641 x 6700417 = 2^32 + 1: one cell in 32 bits.
constexpr int32_t kWrapRows = 641;
// A check made on the wrapped product would see a single cell, which the few values supplied with
// it do cover, and would accept the table.
constexpr int32_t kWrapCols = 6700417;

}  // namespace

struct BlobCase {
    const char* name;
    Bytes blob;
    int status;
    std::map<QX_ISP_FEATURE_ID, Bytes> changed;  // every other feature keeps its value
};

TEST(IspCalibrationBlob, WritesTheEntriesItCarries) {
    const Bytes shading2x2 = table(2, 2, f32s({0.5f, 1.5f, 2.5f, 3.5f}));
    // The centre is stored as integers cut toward zero, so 639.9 becomes 639 and -0.5 becomes 0.
    const Bytes centre = f32s({639.9f, -0.5f});
    // Each cell of a column table holds two floats, so 1 x 2 cells need four values.
    const Bytes columns = table(1, 2, f32s({1, 2, 3, 4}));
    const Bytes gainColumns = table(1, 2, f32s({5, 6, 7, 8}));
    const Bytes threeDefects = u32s({3, 0x00010002, 0x00030004, 0x00050006});
    // This blob is 20 bytes long, 12 of header and 8 of entry table. The cuts to 9 and 11 bytes
    // break the header, and the cut to 19 breaks the entry table.
    const Bytes validHeader = blob({{999, {}}});
    const Bytes nineBytes(validHeader.begin(), validHeader.begin() + 9);
    // Only a bad header gives an error status; an unusable entry leaves status 0 and its features
    // as they were. Gain columns count only beside a black level table, and a centre only beside
    // shading. Loading black level columns sets the plain level to 0, and the plain gain becomes 1
    // only when gain columns come too. In the wrapping defect case, 0x40000001 x 4 is 4 in 32
    // bits, which would seem to fit the 16-byte entry.
    const BlobCase cases[] = {
        {"9 bytes", nineBytes, QX_ERR_INVALID_PARAMETER, {}},
        {"11 bytes", Bytes(validHeader.begin(), validHeader.begin() + 11), QX_ERR_INVALID_PARAMETER, {}},
        {"other magic", blob({{128, shading2x2}}, 1, "QISQ"), QX_ERR_INVALID_PARAMETER, {}},
        {"version 2", blob({{128, shading2x2}}, 2), QX_ERR_INVALID_PARAMETER, {}},
        {"count 0", blob({}), QX_ERR_INVALID_PARAMETER, {}},
        {"count 21", blob(std::vector<BlobEntry>(21, BlobEntry{128, shading2x2})), QX_ERR_INVALID_PARAMETER, {}},
        {"entry table cut short", Bytes(validHeader.begin(), validHeader.end() - 1), QX_ERR_INVALID_PARAMETER, {}},
        {"unknown entry only", validHeader, 0, {}},
        {"defects: count 3 in 16 bytes",
         blob({{64, threeDefects}}),
         0,
         {{QX_ISP_FEATURE_DEFECT_PIXEL_LIST, u32s({0x00010002, 0x00030004, 0x00050006})}}},
        {"defects: count 3 in 12 bytes", blob({{64, Bytes(threeDefects.begin(), threeDefects.end() - 4)}}), 0, {}},
        {"black level without gain columns",
         blob({{80, columns}}),
         0,
         {{QX_ISP_FEATURE_BLACK_LEVEL, u32s({0})}, {QX_ISP_FEATURE_BLACK_LEVEL_COLUMN, f32s({1, 2, 3, 4})}}},
        {"black level with gain columns",
         blob({{96, gainColumns}, {80, columns}}),
         0,
         {{QX_ISP_FEATURE_BLACK_LEVEL, u32s({0})},
          {QX_ISP_FEATURE_BLACK_LEVEL_COLUMN, f32s({1, 2, 3, 4})},
          {QX_ISP_FEATURE_BLACK_LEVEL_GAIN_COLUMN, f32s({5, 6, 7, 8})},
          {QX_ISP_FEATURE_BLACK_LEVEL_GAIN, f32s({1.0f})}}},
        {"gain columns without black level", blob({{96, gainColumns}}), 0, {}},
        {"2x2 shading and centre",
         blob({{144, centre}, {128, shading2x2}}),
         0,
         {{QX_ISP_FEATURE_SHADING, f32s({0.5f, 1.5f, 2.5f, 3.5f, 5, 6, 7, 8, 9})},
          {QX_ISP_FEATURE_SHADING_CENTER, u32s({639, 0})}}},
        {"centre without shading", blob({{144, centre}}), 0, {}},
        {"duplicate shading: the first counts",
         blob({{128, table(1, 1, f32s({0.25f}))}, {128, shading2x2}}),
         0,
         {{QX_ISP_FEATURE_SHADING, f32s({0.25f, 2, 3, 4, 5, 6, 7, 8, 9})}}},
        {"shading needing more than its entry", blob({{128, table(2, 3, f32s({1, 1, 1, 1, 1}))}}), 0, {}},
        {"shading rows x cols wraps in 32 bits", blob({{128, table(kWrapRows, kWrapCols, f32s({0.5f}))}}), 0, {}},
        {"black level rows x cols wraps in 32 bits",
         blob({{80, table(kWrapRows, kWrapCols, f32s({0.5f, 0.5f}))}}),
         0,
         {}},
        {"defect count x 4 wraps in 32 bits", blob({{64, u32s({0x40000001, 0x00010002, 0, 0})}}), 0, {}},
        // Two entries claim 2 GiB each: in 32 bits the third one's data would
        // start where its bytes really are, 4 GiB before its true offset.
        {"entry offsets wrap in 32 bits",
         blob({{998, {}, 0x80000000}, {999, {}, 0x80000000}, {128, table(1, 1, f32s({0.5f}))}}),
         0,
         {}},
        {"entry data past the blob's end", blob({{128, shading2x2, int64_t(shading2x2.size()) + 4}}), 0, {}},
    };
    for (const BlobCase& c : cases) {
        SCOPED_TRACE(c.name);
        CalibrationFeatures features;
        presetFeatures(features);
        // Starting from the preset values means that a feature not listed in the case must come
        // through the load unchanged.
        std::map<QX_ISP_FEATURE_ID, Bytes> expected = features.snapshot();
        for (const auto& [id, value] : c.changed) expected[id] = value;

        ConfigLoader loader(features, c.blob.data(), static_cast<int>(c.blob.size()));
        EXPECT_EQ(c.status, loader.Load());
        EXPECT_EQ(expected, features.snapshot());
    }
}

TEST(IspCalibrationBlob, NullBlobIsRefused) {
    CalibrationFeatures features;
    // The size of 64 is long enough for a header, so the refusal has to come from the null
    // pointer.
    ConfigLoader loader(features, nullptr, 64);
    EXPECT_EQ(QX_ERR_INVALID_PARAMETER, loader.Load());
}

TEST(IspCalibrationBlob, StepsReportMissingEntriesAndFailedWrites) {
    // The steps' own results, which Load does not pass on.
    CalibrationFeatures features;
    const Bytes noEntries = blob({{999, {}}});
    ConfigLoader empty(features, noEntries.data(), static_cast<int>(noEntries.size()));
    // Load succeeds although the blob holds nothing it knows; the missing entries show only when
    // the steps are called directly.
    ASSERT_EQ(0, empty.Load());
    EXPECT_EQ(QX_ERR_ERROR, empty.LoadShading());
    EXPECT_EQ(QX_ERR_ERROR, empty.LoadBlackLevel());

    // A map without the black-level features: the first write fails.
    qxisp::QxIspAccessAdapter bare;
    // The entry is complete, one cell with its two floats, so the error can come only from writing
    // to a map where no stage has registered its features.
    const Bytes columns = blob({{80, table(1, 1, f32s({1, 2}))}});
    ConfigLoader unmapped(bare, columns.data(), static_cast<int>(columns.size()));
    ASSERT_EQ(0, unmapped.Load());
    EXPECT_EQ(QX_ERR_INVALID_FEATURE, unmapped.LoadBlackLevel());
}
