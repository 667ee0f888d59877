// Colour ISP C calls and feature map: the catalogue with its construction and
// after-create values, partial reads and writes, the statuses, the logger,
// and the checks of QXISPProcessImage.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "GuardPageBuffer.h"
#include "QXApi.h"
#include "color_isp/QxIspContext.h"

using qxisp::SoftISPContext;

namespace {

using Bytes = std::vector<uint8_t>;

// Fill byte for output buffers: a byte still 0xEE after a call counts as not written.
constexpr uint8_t kUntouched = 0xEE;
constexpr int kChannels = 3;
// 0x123 is 291 in decimal, the number the logger cases expect in the "not found" message; it has
// to stay out of the catalogue below.
constexpr QX_ISP_FEATURE_ID kUnknownId = 0x123;

// Copies the values as they lie in memory, in the machine's own byte order, so the result compares
// directly with what a get call writes. Three ints give 12 bytes. T has to be trivially copyable.
template <class T>
Bytes bytesOf(std::initializer_list<T> values) {
    Bytes b(values.size() * sizeof(T));
    std::memcpy(b.data(), values.begin(), b.size());
    return b;
}
Bytes ints(std::initializer_list<int> v) { return bytesOf(v); }
Bytes floats(std::initializer_list<float> v) { return bytesOf(v); }
Bytes component(uint32_t id) { return bytesOf({id}); }
// Its length follows the pointer size, while the catalogue row states 8, so the two agree on a
// 64-bit build.
const Bytes kNullHandle(sizeof(void*), 0);
const Bytes kEmpty;

// One expected feature. size is the figure in the info record, -1 for the blobs, and is checked
// apart from the current byte count, which is taken from the length of the expected value.
struct CatalogueRow {
    QX_ISP_FEATURE_ID id;
    const char* name;
    const char* type;
    int size;
    Bytes initial;
    // An empty brace in a row gives no value here rather than an empty one, so the row falls back
    // to initial. A value equal to initial, as for gamma, states that creation leaves it at that.
    std::optional<Bytes> afterCreate;  // none: as constructed
};

// Every feature of a built pipeline, in id order.
const std::vector<CatalogueRow>& catalogue() {
    // 27 floats read as three rows of nine: indices 0, 10 and 20 are row 0 column 0, row 1 column
    // 1 and row 2 column 2. The first three columns form an identity and the other six are 0.
    static const Bytes identity = [] {
        std::vector<float> m(27, 0.0f);
        m[0] = m[10] = m[20] = 1.0f;
        Bytes b(m.size() * sizeof(float));
        std::memcpy(b.data(), m.data(), b.size());
        return b;
    }();
    // Rows must stay in ascending id order, because the check compares them with the listed infos
    // index by index. A new feature goes in at its id's place, and the count of 27 in
    // expectCatalogue changes with it.
    static const std::vector<CatalogueRow> rows = {
        {0x000, "QX_ISP_FEATURE_CAM_MODEL", "int[3]", 12, ints({0, 0, 1}), {}},
        {0x001, "QX_ISP_FEATURE_CAM_DEV_HANDLE", "QX_DEV_HANDLE", 8, kNullHandle, {}},
        {0x002, "QX_ISP_FEATURE_CAM_DEV_COMPONENT", "QX_COMPONENT_ID", 4, component(0x100000), {}},
        {0x100, "QX_ISP_FEATURE_IMAGE_SIZE", "int[2]", 8, ints({1280, 960}), {}},
        {0x200, "QX_ISP_FEATURE_WHITEBALANCE_GAIN", "float[3]", 12, floats({1.0f, 1.0f, 1.0f}),
         floats({2.012314f, 1.0f, 1.4818665f})},
        {0x300, "QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE", "int", 4, ints({0}), ints({1})},
        {0x400, "QX_ISP_FEATURE_SHADING", "float[9]", 36, floats({0, 0, 0, 0, 0, 0, 0, 0, 0}),
         floats({0.30890417f, 10.633555f, -6.433427f, 0.24413759f, 11.739894f, -8.1486225f, 0.12556624f, 11.883595f,
                 -7.8651924f})},
        {0x500, "QX_ISP_FEATURE_SHADING_CENTER", "int[2]", 8, ints({0, 0}), ints({640, 480})},
        {0x600, "QX_ISP_FEATURE_BLACK_LEVEL", "int", 4, ints({0}), ints({11})},
        {0x610, "QX_ISP_FEATURE_BLACK_LEVEL_COLUMN", "uint8_t *", -1, kEmpty, {}},
        {0x700, "QX_ISP_FEATURE_BLACK_LEVEL_GAIN", "float", 4, floats({1.0f}), {}},
        {0x710, "QX_ISP_FEATURE_BLACK_LEVEL_GAIN_COLUMN", "uint8_t *", -1, kEmpty, {}},
        {0x800, "QX_ISP_FEATURE_BAYER_PATTERN", "int", 4, ints({0}), {}},
        {0x900, "QX_ISP_FEATURE_DEMOSAIC_METHOD", "int", 4, ints({1}), {}},
        {0xA00, "QX_ISP_FEATURE_GAMMA", "float", 4, floats({1.0f}), floats({1.0f})},
        {0xB00, "QX_ISP_FEATURE_DEFECT_PIXEL_LIST", "uint8_t *", -1, kEmpty, {}},
        {0xC00, "QX_ISP_FEATURE_CCM", "float[27]", 108, identity, {}},
        {0xC10, "QX_ISP_FEATURE_CCM_ENABLE", "int", 4, ints({0}), {}},
        {0xD00, "QX_ISP_FEATURE_BRIGHT", "int", 4, ints({0}), ints({0})},
        {0xE00, "QX_ISP_FEATURE_CONTRAST", "int", 4, ints({0}), ints({0})},
        {0xF00, "QX_ISP_FEATURE_AUTOBRIGHT", "int", 4, ints({0}), ints({1})},
        {0x1000, "QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE", "int", 4, ints({1}), {}},
        {0x1100, "QX_ISP_FEATURE_ENABLE_AUTO_EXPOSURE_GAIN", "int", 4, ints({1}), {}},
        {0x1200, "QX_ISP_FEATURE_AUTO_EXPOSURE_RANGE", "int[2]", 8, ints({-1, -1}), {}},
        {0x1300, "QX_ISP_FEATURE_AUTO_GAIN_RANGE", "int[2]", 8, ints({-1, -1}), ints({15, 255})},
        {0x1400, "QX_ISP_FEATURE_AUTO_EXPOSURE_UPDATE_INTERVAL", "int", 4, ints({5}), {}},
        {0xFF000000, "QX_ISP_FEATURE_DEBUG_LOG", "int", 4, ints({600}), {}},
    };
    return rows;
}

// The calls a catalogue check needs, on a bare context or a handle.
struct FeatureAccess {
    // The tests fill these four by position, so their order is part of the interface. A return of
    // 0 means success for each of them.
    std::function<int(int*)> listSize;
    std::function<int(QX_ISP_FEATURE_INFO*, int)> list;
    std::function<int(QX_ISP_FEATURE_ID, int*)> size;
    std::function<int(QX_ISP_FEATURE_ID, void*, int)> get;
};

// Infos in id order, each feature's current value, and nothing more.
void expectCatalogue(const FeatureAccess& access, bool created) {
    // An ASSERT in here returns from this helper alone; the calling test goes on with its next
    // statement.
    const auto& rows = catalogue();
    int count = 0;
    ASSERT_EQ(0, access.listSize(&count));
    // Has to stop the check on a mismatch: the array below is sized from the rows but the call is
    // given count, so a larger count would let it write past the end.
    ASSERT_EQ(count, static_cast<int>(rows.size()));
    // The literal catches a feature that disappears from the pipeline and from the table together,
    // which the comparison above would let through.
    ASSERT_EQ(count, 27);
    std::vector<QX_ISP_FEATURE_INFO> infos(rows.size());
    ASSERT_EQ(0, access.list(infos.data(), count));
    for (size_t i = 0; i < rows.size(); ++i) {
        const CatalogueRow& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(infos[i].id, row.id);
        EXPECT_STREQ(infos[i].name, row.name);
        EXPECT_STREQ(infos[i].type, row.type);
        EXPECT_EQ(infos[i].size, row.size);
        EXPECT_EQ(infos[i].access, 3);

        // The conditional applies to the whole "created && has a value" test. The shading centre,
        // for instance, is expected as 0, 0 on a bare context and as 640, 480, half of 1280 x 960,
        // on a created handle.
        const Bytes& expected = created && row.afterCreate ? *row.afterCreate : row.initial;
        // Starts at a value that no row expects, and that differs from the -1 of a blob's info, so
        // a call that leaves it unset fails the comparison.
        int size = -2;
        ASSERT_EQ(0, access.size(row.id, &size));
        EXPECT_EQ(size, static_cast<int>(expected.size()));
        // Four spare bytes make the request larger than the value, and keep the pointer non-null
        // for the blob rows, whose expected value is empty. The comparison covers the leading
        // bytes; what happens to the spare ones is tested in
        // ShortReadsAndWritesTouchOnlyTheLeadingBytes.
        Bytes value(expected.size() + 4, kUntouched);
        ASSERT_EQ(0, access.get(row.id, value.data(), static_cast<int>(value.size())));
        EXPECT_EQ(Bytes(value.begin(), value.begin() + static_cast<long>(expected.size())), expected);
    }
}

// A handle made by QXISPCreate, released at the end of the scope.
struct Handle {
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    Handle() { EXPECT_EQ(QX_SUCCESS, QXISPCreate(&h)); }
    ~Handle() { QXISPRelease(&h); }
    // A copy would hold the same handle, and both destructors would release it.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // The byte count comes from the argument's type: an int sends 4 bytes, a std::array of two
    // ints 8. Pass exactly the type the feature stores, since a shorter value would change just
    // its first bytes. A failure is recorded, but the caller carries on.
    template <class T>
    void set(QX_ISP_FEATURE_ID id, const T& value) {
        ASSERT_EQ(QX_SUCCESS, QXISPSetFeature(h, id, &value, static_cast<int>(sizeof value)));
    }
    // Lets a Handle be passed straight to the C calls and to the case callbacks.
    operator QX_ISP_HANDLE() const { return h; }

    QX_ISP_HANDLE h = nullptr;
};

// Standard output written while body runs.
std::string printed(const std::function<void()>& body) {
    // GoogleTest allows one capture of standard output at a time, so calls to printed must not be
    // nested. A failed expectation inside body prints into the captured text as well.
    testing::internal::CaptureStdout();
    body();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

// ---- the catalogue ----------------------------------------------------------

TEST(IspFeatureCatalogue, BuiltPipelineHoldsEveryFeatureAtItsConstructionValue) {
    SoftISPContext isp;
    // Builds the features without the starting values that QXISPCreate adds, hence the check with
    // created false below.
    ASSERT_EQ(0, isp.InitPipeline());
    const FeatureAccess access{
        [&](int* n) { return isp.GetFeatureInfoListSize(n); },
        [&](QX_ISP_FEATURE_INFO* infos, int n) { return isp.GetFeatureInfoList(infos, n); },
        [&](QX_ISP_FEATURE_ID id, int* size) { return isp.GetFeatureSize(id, size); },
        [&](QX_ISP_FEATURE_ID id, void* data, int size) {
            return isp.GetFeature(id, static_cast<unsigned char*>(data), size);
        },
    };
    expectCatalogue(access, false);
}

TEST(IspFeatureCatalogue, CreateSetsTheStartingValues) {
    Handle isp;
    const FeatureAccess access{
        [&](int* n) { return QXISPGetFeatureInfoListSize(isp, n); },
        [&](QX_ISP_FEATURE_INFO* infos, int n) { return QXISPGetFeatureInfoList(isp, infos, n); },
        [&](QX_ISP_FEATURE_ID id, int* size) { return QXISPGetFeatureSize(isp, id, size); },
        [&](QX_ISP_FEATURE_ID id, void* data, int size) { return QXISPGetFeature(isp, id, data, size); },
    };
    expectCatalogue(access, true);
    // Has answers 1 or 0 instead of a status, so it is compared with 1 and not with QX_SUCCESS.
    for (const CatalogueRow& row : catalogue()) EXPECT_EQ(1, QXISPHasFeature(isp, row.id)) << row.name;
    EXPECT_EQ(0, QXISPHasFeature(isp, kUnknownId));
}

TEST(IspFeatureCatalogue, AShortListHoldsTheLowestIds) {
    Handle isp;
    QX_ISP_FEATURE_INFO infos[6];
    std::memset(infos, 0, sizeof infos);
    // Marks the sixth entry, one past the count of 5 passed below. A call that wrote one info too
    // many would put the next id in order, 0x300, here.
    infos[5].id = 0xDEAD;
    ASSERT_EQ(QX_SUCCESS, QXISPGetFeatureInfoList(isp, infos, 5));
    const QX_ISP_FEATURE_ID expected[] = {0x000, 0x001, 0x002, 0x100, 0x200};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(infos[i].id, expected[i]) << i;
    EXPECT_EQ(infos[5].id, 0xDEADu) << "nothing past the count";
}

// ---- partial reads and writes ---------------------------------------------

TEST(IspFeatureValues, ShortReadsAndWritesTouchOnlyTheLeadingBytes) {
    Handle isp;
    const QX_ISP_FEATURE_ID model = QX_ISP_FEATURE_CAM_MODEL;  // int[3], 0, 0, 1
    // Reads into four ints, one more than the feature holds, each preset to -7. An element still
    // at -7 was not written, which shows where the copy stopped.
    auto read = [&](int size) {
        std::array<int, 4> v;
        v.fill(-7);
        EXPECT_EQ(QX_SUCCESS, QXISPGetFeature(isp, model, v.data(), size));
        return v;
    };
    EXPECT_EQ(read(4), (std::array<int, 4>{0, -7, -7, -7})) << "a 4-byte read gives the first element";
    EXPECT_EQ(read(0), (std::array<int, 4>{-7, -7, -7, -7})) << "size 0 reads nothing";
    EXPECT_EQ(read(16), (std::array<int, 4>{0, 0, 1, -7})) << "no more than the value";

    const int seven = 7;
    // Four of the twelve bytes: 0, 0, 1 becomes 7, 0, 1, the other two elements keeping their
    // values.
    ASSERT_EQ(QX_SUCCESS, QXISPSetFeature(isp, model, &seven, 4));
    EXPECT_EQ(read(16), (std::array<int, 4>{7, 0, 1, -7})) << "a 4-byte write changes the first element";
    // For a value feature, sizes 0 and -1 succeed without effect as long as the data pointer is
    // valid; the status table below shows that a null pointer is refused even with size 0.
    ASSERT_EQ(QX_SUCCESS, QXISPSetFeature(isp, model, &seven, 0));
    ASSERT_EQ(QX_SUCCESS, QXISPSetFeature(isp, model, &seven, -1));
    EXPECT_EQ(read(16), (std::array<int, 4>{7, 0, 1, -7})) << "empty writes change nothing";
    // 20 bytes for a 12-byte value: 9, 8, 7 are stored, and 6 and 5 are dropped without an error.
    const int longer[5] = {9, 8, 7, 6, 5};
    ASSERT_EQ(QX_SUCCESS, QXISPSetFeature(isp, model, longer, sizeof longer));
    EXPECT_EQ(read(16), (std::array<int, 4>{9, 8, 7, -7})) << "a longer write fills the value only";
    // The size stays at 12 after short, empty and long writes alike, unlike that of a blob, which
    // follows the last write.
    int size = 0;
    ASSERT_EQ(QX_SUCCESS, QXISPGetFeatureSize(isp, model, &size));
    EXPECT_EQ(size, 12);
}

TEST(IspFeatureValues, BlobTakesExactlyTheBytesWrittenAndReadsNoFurther) {
    Handle isp;
    const QX_ISP_FEATURE_ID list = QX_ISP_FEATURE_DEFECT_PIXEL_LIST;
    const Bytes points = {1, 2, 3, 4, 5, 6, 7, 8};
    // Asks for the current length, which changes with each write; -1 shows through if the call
    // sets nothing.
    auto size = [&] {
        int n = -1;
        EXPECT_EQ(QX_SUCCESS, QXISPGetFeatureSize(isp, list, &n));
        return n;
    };
    ASSERT_EQ(QX_SUCCESS, QXISPSetFeature(isp, list, points.data(), 8));
    EXPECT_EQ(size(), 8);
    Bytes read(16, kUntouched);
    ASSERT_EQ(QX_SUCCESS, QXISPGetFeature(isp, list, read.data(), 16));
    // The eight points followed by eight untouched bytes, which is what a 16-byte read of an
    // 8-byte blob should leave.
    Bytes expected = points;
    expected.resize(16, kUntouched);
    EXPECT_EQ(read, expected) << "a read larger than the blob copies the blob only";

    // A write replaces the whole blob instead of its first bytes: after 4 bytes the length is 4
    // and the earlier 5 to 8 are gone.
    ASSERT_EQ(QX_SUCCESS, QXISPSetFeature(isp, list, points.data(), 4));
    EXPECT_EQ(size(), 4) << "a shorter write shrinks the blob";
    // For a blob, null data with size 0 is a valid way to clear it, while a value feature refuses
    // the same arguments.
    ASSERT_EQ(QX_SUCCESS, QXISPSetFeature(isp, list, nullptr, 0));
    EXPECT_EQ(size(), 0) << "no bytes empty it";
}

// ---- statuses ---------------------------------------------------------------

struct StatusCase {
    const char* name;
    // Gets a live handle. The null-handle cases ignore it and pass null themselves.
    std::function<QX_STATUS(QX_ISP_HANDLE)> call;
    // A status for most calls, but the plain answer 1 or 0 for QXISPHasFeature on a valid handle.
    QX_STATUS expected;
};

TEST(IspCalls, AnswerTheirStatuses) {
    // Valid arguments shared by the cases, so that a refusal comes from the one argument the
    // case's name mentions.
    QX_IMAGE_DATA image{};
    int n = 0;
    const int value = 3;
    char data[16] = {};
    QX_ISP_FEATURE_INFO info{};
    const QX_STATUS bad = QX_ERR_INVALID_PARAMETER;
    const QX_ISP_FEATURE_ID blob = QX_ISP_FEATURE_DEFECT_PIXEL_LIST;
    const StatusCase cases[] = {
        {"create without a pointer", [](QX_ISP_HANDLE) { return QXISPCreate(nullptr); }, bad},
        {"release without a pointer", [](QX_ISP_HANDLE) { return QXISPRelease(nullptr); }, bad},
        // A null handle, in every call that takes one.
        {"has, null handle", [](QX_ISP_HANDLE) { return QXISPHasFeature(nullptr, 0); }, bad},
        {"list, null handle", [&](QX_ISP_HANDLE) { return QXISPGetFeatureInfoList(nullptr, &info, 1); }, bad},
        {"list size, null handle", [&](QX_ISP_HANDLE) { return QXISPGetFeatureInfoListSize(nullptr, &n); }, bad},
        {"set, null handle", [&](QX_ISP_HANDLE) { return QXISPSetFeature(nullptr, 0, &value, 4); }, bad},
        {"get, null handle", [&](QX_ISP_HANDLE) { return QXISPGetFeature(nullptr, 0, data, 4); }, bad},
        {"size, null handle", [&](QX_ISP_HANDLE) { return QXISPGetFeatureSize(nullptr, 0, &n); }, bad},
        {"process, null handle", [&](QX_ISP_HANDLE) { return QXISPProcessImage(nullptr, &image, &image); }, bad},
        {"update, null handle", [](QX_ISP_HANDLE) { return QXISPUpdateDevice(nullptr); }, bad},
        {"load, null handle", [&](QX_ISP_HANDLE) { return QXISPLoadConfig(nullptr, data, 16); }, bad},
        // Null or empty arguments.
        {"list, null array", [](QX_ISP_HANDLE h) { return QXISPGetFeatureInfoList(h, nullptr, 1); }, bad},
        {"list, count 0", [&](QX_ISP_HANDLE h) { return QXISPGetFeatureInfoList(h, &info, 0); }, bad},
        {"list, count -1", [&](QX_ISP_HANDLE h) { return QXISPGetFeatureInfoList(h, &info, -1); }, bad},
        {"list size, null count", [](QX_ISP_HANDLE h) { return QXISPGetFeatureInfoListSize(h, nullptr); }, bad},
        {"get, null data", [](QX_ISP_HANDLE h) { return QXISPGetFeature(h, QX_ISP_FEATURE_GAMMA, nullptr, 4); }, bad},
        {"size, null size", [](QX_ISP_HANDLE h) { return QXISPGetFeatureSize(h, QX_ISP_FEATURE_GAMMA, nullptr); }, bad},
        {"set value, null data", [](QX_ISP_HANDLE h) { return QXISPSetFeature(h, QX_ISP_FEATURE_GAMMA, nullptr, 4); },
         bad},
        {"set value, null data and size 0",
         [](QX_ISP_HANDLE h) { return QXISPSetFeature(h, QX_ISP_FEATURE_GAMMA, nullptr, 0); }, bad},
        {"set blob, null data", [=](QX_ISP_HANDLE h) { return QXISPSetFeature(h, blob, nullptr, 4); }, bad},
        {"set blob, size -1", [&](QX_ISP_HANDLE h) { return QXISPSetFeature(h, blob, data, -1); }, bad},
        // Ids outside the catalogue.
        {"set, unknown id", [&](QX_ISP_HANDLE h) { return QXISPSetFeature(h, kUnknownId, &value, 4); },
         QX_ERR_INVALID_FEATURE},
        {"get, unknown id", [&](QX_ISP_HANDLE h) { return QXISPGetFeature(h, kUnknownId, data, 4); },
         QX_ERR_INVALID_FEATURE},
        {"size, unknown id", [&](QX_ISP_HANDLE h) { return QXISPGetFeatureSize(h, kUnknownId, &n); },
         QX_ERR_INVALID_FEATURE},
        // Successes and the answers of has.
        {"has, known id", [](QX_ISP_HANDLE h) { return QXISPHasFeature(h, QX_ISP_FEATURE_DEBUG_LOG); }, 1},
        {"has, unknown id", [](QX_ISP_HANDLE h) { return QXISPHasFeature(h, kUnknownId); }, 0},
        {"set blob, no data", [=](QX_ISP_HANDLE h) { return QXISPSetFeature(h, blob, nullptr, 0); }, QX_SUCCESS},
        {"get, size 0", [&](QX_ISP_HANDLE h) { return QXISPGetFeature(h, QX_ISP_FEATURE_GAMMA, data, 0); }, QX_SUCCESS},
    };
    // One handle serves the whole table in order, so a new case must not leave behind a state that
    // changes the answer of a later one.
    Handle isp;
    for (const StatusCase& c : cases) EXPECT_EQ(c.expected, c.call(isp)) << c.name;
}

// A feature of limited access, as the map meets none in the catalogue.
class LimitedFeature : public qxisp::ValueFeature<int> {
public:
    // The value starts at 5, which is what the read-only case expects to find after its refused
    // write.
    LimitedFeature(QX_ISP_FEATURE_ID id, uint8_t access) : ValueFeature<int>(id, "limited", 5), m_access(access) {}
    // The access bits leave this class through the info record alone, so this override is what
    // makes the map see a restricted feature; the base class supplies the rest of the record.
    QX_ISP_FEATURE_INFO get_feature_info() const override {
        QX_ISP_FEATURE_INFO info = ValueFeature<int>::get_feature_info();
        info.access = m_access;
        return info;
    }

private:
    uint8_t m_access;
};

TEST(IspFeatureMap, AccessBitsGuardReadsAndWrites) {
    // The map is given pointers to these two locals. Declared before it, they are destroyed after
    // it and outlive its use of them.
    LimitedFeature readOnly(0x10, qxisp::kAccessRead);
    LimitedFeature writeOnly(0x20, qxisp::kAccessWrite);
    qxisp::QxIspAccessAdapter map;
    map.Register(&readOnly);
    map.Register(&writeOnly);
    const int nine = 9;
    const auto* in = reinterpret_cast<const unsigned char*>(&nine);
    const struct {
        const char* name;
        // A reference, so that the value is read from the very object registered with the map and
        // not from a copy.
        LimitedFeature& feature;
        int setStatus;
        int getStatus;
        int valueAfterSet;
    } cases[] = {
        {"read-only", readOnly, QX_ERR_NOT_PERMITTED, QX_SUCCESS, 5},
        {"write-only", writeOnly, QX_SUCCESS, QX_ERR_NOT_PERMITTED, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QX_ISP_FEATURE_ID id = c.feature.id();
        EXPECT_EQ(c.setStatus, map.SetFeature(id, in, 4));
        // Read from the feature itself, because the map would refuse to read the write-only one.
        // The refused write leaves 5, the permitted one stores 9.
        EXPECT_EQ(c.feature.value(), c.valueAfterSet);
        // -1 is neither 5 nor 9, so it survives only if the refused read left the buffer alone.
        int out = -1;
        EXPECT_EQ(c.getStatus, map.GetFeature(id, reinterpret_cast<unsigned char*>(&out), 4));
        EXPECT_EQ(out, c.getStatus == QX_SUCCESS ? c.valueAfterSet : -1) << "a refused read copies nothing";
        int size = 0;
        EXPECT_EQ(QX_SUCCESS, map.GetFeatureSize(id, &size)) << "the size needs no access";
        EXPECT_EQ(size, 4);
    }
}

TEST(IspCalls, ReleaseEmptiesTheHandleAndTakesANullOne) {
    QX_ISP_HANDLE h = nullptr;
    // A null handle behind a valid pointer is accepted; a null pointer to the handle is an error,
    // as the status table shows.
    EXPECT_EQ(QX_SUCCESS, QXISPRelease(&h));
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(QX_SUCCESS, QXISPCreate(&h));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(QX_SUCCESS, QXISPRelease(&h));
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(QX_SUCCESS, QXISPRelease(&h)) << "a second release finds null";
}

// ---- the logger ---------------------------------------------------------------

TEST(IspLogger, PrintsFromItsThresholdButNeverBelowDebug) {
    // A message is printed when its level reaches both the threshold and 200. Threshold 300 drops
    // debug (200) and keeps warning (300) and error (500); at threshold 0 the message of level 100
    // is still held back. 600 lies above all the levels used here and prints nothing.
    const struct {
        int threshold;
        const char* expected;
    } cases[] = {
        {600, ""},
        {500, "[500]error 1\n"},
        {300, "[300]warning\n[500]error 1\n"},
        {200, "[200]debug\n[300]warning\n[500]error 1\n"},
        {0, "[200]debug\n[300]warning\n[500]error 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        qxisp::Logger log;
        log.feature().set(c.threshold);
        // Each line comes out as the level in brackets, the formatted text and a newline that the
        // logger adds, since the messages themselves have none.
        const std::string out = printed([&] {
            QXISP_LOG(&log, 100, "below debug");
            QXISP_DEBUG(&log, "debug");
            QXISP_WARN(&log, "warning");
            QXISP_ERROR(&log, "error %d", 1);
        });
        EXPECT_EQ(out, c.expected);
    }
}

// Through a handle: the threshold is QX_ISP_FEATURE_DEBUG_LOG; the context
// and the calls log at error level.
TEST(IspLogger, HandleLogsItsErrorsOnceTheThresholdAllows) {
    const struct {
        int threshold;
        std::function<void(QX_ISP_HANDLE)> call;
        const char* expected;
    } cases[] = {
        {600, [](QX_ISP_HANDLE h) { QXISPProcessImage(h, nullptr, nullptr); }, ""},
        {500, [](QX_ISP_HANDLE h) { QXISPProcessImage(h, nullptr, nullptr); }, "[500]invalid parameter\n"},
        {200, [](QX_ISP_HANDLE h) { QXISPProcessImage(h, nullptr, nullptr); }, "[500]invalid parameter\n"},
        {500, [](QX_ISP_HANDLE h) { QXISPGetFeatureInfoListSize(h, nullptr); }, "[500]buffer size invalid\n"},
        {500,
         [](QX_ISP_HANDLE h) {
             // Data and size are valid, so the id lookup is what fails and gets logged.
             const int v = 1;
             QXISPSetFeature(h, kUnknownId, &v, 4);
         },
         "[500]not found feature d 291\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Handle isp;
        // Set before the capture starts, so the expected text holds the output of the tested call
        // alone.
        isp.set(QX_ISP_FEATURE_DEBUG_LOG, c.threshold);
        EXPECT_EQ(printed([&] { c.call(isp); }), c.expected);
    }
}

// ---- QXISPProcessImage ------------------------------------------------------

// A handle set up for width x height GBRG images, logging errors.
class IspProcess : public ::testing::Test {
protected:
    // 64 x 48 is 3072 raw bytes, one per pixel. Both sides are even, as whole Bayer cells need.
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;

    void SetUp() override {
        // A created handle expects 1280 x 960, so the smaller size has to be set before an image
        // is processed.
        isp.set(QX_ISP_FEATURE_IMAGE_SIZE, std::array<int, 2>{kWidth, kHeight});
        // The threshold after creation is 600, which would silence the errors these tests compare.
        isp.set(QX_ISP_FEATURE_DEBUG_LOG, qxisp::kLogError);
    }

    // Serves for input and output records. The size is passed apart from width and height so that
    // a test can make them disagree. In an output record the format is a mere starting value:
    // processing replaces it with BGR.
    static QX_IMAGE_DATA image(uint8_t* buffer, size_t size, int width, int height) {
        QX_IMAGE_DATA im{};
        im.buffer = buffer;
        im.size = static_cast<int32_t>(size);
        im.width = width;
        im.height = height;
        im.pixelFormat = QX_PIXEL_FORMAT_BAYER8GB;
        im.componentID = QX_COMPONENT_COLOR;
        return im;
    }

    // Grey steps as a raw frame.
    static void fillRaw(vxtest::GuardPageBuffer& raw) {
        // Values run from 40 to 199, seven bytes at each step, and start again after 1120 bytes.
        // As 64 is 9 x 7 + 1, the steps shift from one row to the next. The maximum of 199 fits in
        // a byte.
        for (size_t i = 0; i < raw.size(); ++i) raw.data()[i] = static_cast<uint8_t>(40 + (i / 7) % 160);
    }

    Handle isp;
};

struct ArgumentCase {
    const char* name;
    // Takes the pointers by reference, so a case can null a pointer itself or change the record
    // behind it.
    std::function<void(const QX_IMAGE_DATA*& in, QX_IMAGE_DATA*& out)> spoil;
    const char* message;
};

// The checks in their order; none of them writes to the output.
TEST_F(IspProcess, RefusesBadArgumentsBeforeAnyStageRuns) {
    const size_t pixels = kWidth * kHeight;
    const ArgumentCase cases[] = {
        {"null input", [](auto& in, auto&) { in = nullptr; }, "[500]invalid parameter\n"},
        {"null output", [](auto&, auto& out) { out = nullptr; }, "[500]invalid parameter\n"},
        {"null input before a null output buffer",
         [](auto& in, auto& out) {
             in = nullptr;
             // Both checks would fail here; the message shows that the pointers are tested before
             // the buffers.
             out->buffer = nullptr;
         },
         "[500]invalid parameter\n"},
        {"null input buffer", [](auto& in, auto&) { const_cast<QX_IMAGE_DATA*>(in)->buffer = nullptr; },
         "[500]invalid buffer\n"},
        {"null output buffer", [](auto&, auto& out) { out->buffer = nullptr; }, "[500]invalid buffer\n"},
        {"null buffer before size 0",
         [](auto& in, auto& out) {
             // Pairs a bad size with a null buffer, to show that the buffers of both records are
             // tested before either size.
             const_cast<QX_IMAGE_DATA*>(in)->size = 0;
             out->buffer = nullptr;
         },
         "[500]invalid buffer\n"},
        {"input size 0", [](auto& in, auto&) { const_cast<QX_IMAGE_DATA*>(in)->size = 0; },
         "[500]invalid buffer size\n"},
        {"output size -1", [](auto&, auto& out) { out->size = -1; }, "[500]invalid buffer size\n"},
        {"input one byte short of width x height",
         [=](auto& in, auto&) { const_cast<QX_IMAGE_DATA*>(in)->size = static_cast<int32_t>(pixels - 1); },
         "[500]invalid buffer size\n"},
        {"odd width and a short input",
         [=](auto& in, auto&) {
             // Width 65 needs 65 x 48 = 3120 bytes and 3072 are given. The odd width is logged
             // without ending the call, so the size check still runs, adds its own line and
             // refuses the image.
             auto* im = const_cast<QX_IMAGE_DATA*>(in);
             im->width = kWidth + 1;
             im->size = static_cast<int32_t>(pixels);
         },
         "[500]invalid image size\n[500]invalid buffer size\n"},
    };
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The input ends at its size: a stage that read it whole after a
        // missed check would run into the guard page.
        vxtest::GuardPageBuffer raw(pixels - 1);
        fillRaw(raw);
        std::vector<uint8_t> bgr(pixels * kChannels, kUntouched);
        // Not const, because the cases change it through a const_cast, which would be undefined
        // behaviour on a const object.
        QX_IMAGE_DATA inRecord = image(raw.data(), pixels, kWidth, kHeight);
        QX_IMAGE_DATA outRecord = image(bgr.data(), bgr.size(), 0, 0);
        const QX_IMAGE_DATA* in = &inRecord;
        QX_IMAGE_DATA* out = &outRecord;
        c.spoil(in, out);
        // Taken after spoil, since some cases change the output record themselves; an earlier copy
        // would differ for that reason and not because of the call.
        const QX_IMAGE_DATA before = outRecord;
        // Starts as success, so the expected refusal can come only from the call.
        QX_STATUS status = QX_SUCCESS;
        EXPECT_EQ(printed([&] { status = QXISPProcessImage(isp, in, out); }), c.message);
        EXPECT_EQ(status, QX_ERR_INVALID_PARAMETER);
        EXPECT_EQ(0, std::memcmp(&before, &outRecord, sizeof before));
        EXPECT_EQ(bgr, std::vector<uint8_t>(bgr.size(), kUntouched));
    }
    QX_IMAGE_DATA im{};
    EXPECT_EQ(printed([&] { EXPECT_EQ(QX_ERR_INVALID_PARAMETER, QXISPProcessImage(nullptr, &im, &im)); }), "")
        << "a null handle has no logger";
}

// An output buffer smaller than the image gets the image's first bytes,
// exactly as many as it holds.
TEST_F(IspProcess, SmallOutputReceivesOnlyItsSize) {
    const size_t pixels = kWidth * kHeight;
    vxtest::GuardPageBuffer raw(pixels);
    fillRaw(raw);
    const QX_IMAGE_DATA in = image(raw.data(), pixels, kWidth, kHeight);
    // The full image, 3072 x 3 = 9216 bytes, as the reference. The comparison at the end needs the
    // second run on the same handle to give the same bytes as this first one.
    std::vector<uint8_t> whole(pixels * kChannels, kUntouched);
    QX_IMAGE_DATA wholeOut = image(whole.data(), whole.size(), 0, 0);
    ASSERT_EQ(QX_SUCCESS, QXISPProcessImage(isp, &in, &wholeOut));

    // 100 bytes are 33 pixels and one byte, so the copy has to stop in the middle of a pixel.
    constexpr size_t kSmall = 100;
    vxtest::GuardPageBuffer small(kSmall);  // a byte more would hit the guard page
    std::memset(small.data(), kUntouched, kSmall);
    QX_IMAGE_DATA smallOut = image(small.data(), kSmall, 0, 0);
    ASSERT_EQ(QX_SUCCESS, QXISPProcessImage(isp, &in, &smallOut));
    EXPECT_EQ(smallOut.size, static_cast<int32_t>(kSmall)) << "the size field is the caller's";
    EXPECT_EQ(smallOut.buffer, small.data());
    // The record describes the whole image, with its width filled in from 0, although the buffer
    // holds just the start of it.
    EXPECT_EQ(smallOut.width, kWidth);
    EXPECT_EQ(smallOut.pixelFormat, QX_PIXEL_FORMAT_BGR);
    EXPECT_EQ(Bytes(small.data(), small.data() + kSmall), Bytes(whole.begin(), whole.begin() + kSmall));
}

// An odd size is only reported by the call; the chain still runs and its
// stages, which cannot decode half a Bayer cell, refuse it without reading
// or writing past the image.
TEST_F(IspProcess, OddSizeIsReportedAndStillProcessed) {
    constexpr int kOddWidth = 641, kOddHeight = 481;
    isp.set(QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE, 2);
    // The feature holds the size before resampling: 1282 x 962 at scale 2 gives the 641 x 481 of
    // the input record, so the odd size is the one thing out of order.
    isp.set(QX_ISP_FEATURE_IMAGE_SIZE, std::array<int, 2>{2 * kOddWidth, 2 * kOddHeight});
    const size_t pixels = size_t(kOddWidth) * kOddHeight;
    vxtest::GuardPageBuffer raw(pixels);
    fillRaw(raw);
    // Exactly 641 x 481 x 3 bytes, ending at the guard page like the input, so a stage that
    // rounded the size up and ran past either buffer would fault.
    vxtest::GuardPageBuffer bgr(pixels * kChannels);
    const QX_IMAGE_DATA in = image(raw.data(), pixels, kOddWidth, kOddHeight);
    QX_IMAGE_DATA out = image(bgr.data(), bgr.size(), 0, 0);
    QX_STATUS status = QX_SUCCESS;
    const std::string log = printed([&] { status = QXISPProcessImage(isp, &in, &out); });
    const std::string first = "[500]invalid image size\n";
    // Just the start of the log is compared, because the wording of the later line belongs to the
    // stage that refuses the image.
    ASSERT_EQ(log.substr(0, first.size()), first) << log;
    EXPECT_GT(log.size(), first.size()) << "a stage reported the image too";
    // The general error comes from the chain; the argument checks answer QX_ERR_INVALID_PARAMETER,
    // so this status shows that the call got past them.
    EXPECT_EQ(status, QX_ERR_ERROR);
}
