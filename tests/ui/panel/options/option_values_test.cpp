// The option model's window-free rules: reading typed numbers, snapping to
// the step, the integer test that picks the widget, values by type code,
// value texts and how many byte-array elements a row shows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "orvantis_option_model.h"

namespace {

using orvantis::orvantis_option_model;

// The type codes are cast once here because the case tables below hold them as int32_t, the type
// they carry into value_type.
constexpr int32_t kInt = static_cast<int32_t>(QX_FEATURE_TYPE_INT);
constexpr int32_t kFloat = static_cast<int32_t>(QX_FEATURE_TYPE_FLOAT);
constexpr int32_t kEnum = static_cast<int32_t>(QX_FEATURE_TYPE_ENUM);
constexpr int32_t kBool = static_cast<int32_t>(QX_FEATURE_TYPE_BOOL);
constexpr int32_t kBytes = static_cast<int32_t>(QX_FEATURE_TYPE_BYTEARRAY);

// The result and the output answer different questions: the return value says whether the text was
// consumed to its end, while the number read so far is still stored. So "12a" returns false but
// leaves 12 in value. Leading blanks are skipped, trailing ones are not, and "1e60" exceeds the
// float range and stores nothing.
TEST(OptionText, StringToIntTakesOnlyAWholeNumber) {
    constexpr float kUntouched = -99.0f;
    const struct {
        const char* text;
        bool whole;
        float value;  // kUntouched: no number was read
    } cases[] = {
        {"12", true, 12.0f},        {"  12", true, 12.0f},       {"-3.5", true, -3.5f},    {"1e3", true, 1000.0f},
        {"2.5E-1", true, 0.25f},    {"12 ", false, 12.0f},       {"12a", false, 12.0f},    {"", false, kUntouched},
        {"abc", false, kUntouched}, {"1e60", false, kUntouched}, {" ", false, kUntouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // Reset for each case, so an unwritten output shows up as the sentinel and not as the
        // previous case's number.
        float value = kUntouched;
        EXPECT_EQ(c.whole, orvantis::string_to_int(c.text, value));
        EXPECT_EQ(c.value, value);
    }
}

// The value is divided by the step, rounded with halves going away from zero, and multiplied back:
// 1.25 / 0.5 = 2.5 becomes 3, giving 1.5, and -1.25 gives -1.5. A step of 0 returns the value
// unchanged.
TEST(OptionValues, FloatsSnapToTheNearestStepAwayFromZeroOnTies) {
    const struct {
        double v, step, snapped;
    } cases[] = {
        {1.2, 0.5, 1.0},    {1.3, 0.5, 1.5},   {1.25, 0.5, 1.5}, {1.0, 0.5, 1.0},  {-1.2, 0.5, -1.0},
        {-1.25, 0.5, -1.5}, {-1.3, 0.5, -1.5}, {7.3, 0.0, 7.3},  {0.1, 0.25, 0.0}, {3.0, 2.0, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << " step " << c.step);
        EXPECT_DOUBLE_EQ(c.snapped, orvantis::snap_to_option_step(c.v, c.step));
    }
}

// One fractional number among minimum, maximum, default and step is enough to refuse the integer
// widget, even a step as small as 0.0001. Kind 2 is refused although its four numbers are all
// whole, so the kind is decisive there.
TEST(OptionValues, IntegerWidgetsNeedFourWholeNumbersAndNoByteArray) {
    const struct {
        uint32_t kind;
        float min, max, def, step;
        bool integers;
    } cases[] = {
        {0, 0, 255, 0, 1, true},      {0, 0.5f, 4, 1, 0.5f, false}, {0, 1, 4, 1.5f, 1, false},
        {0, -10, 10, 0, 2, true},     {1, 0, 3, 0, 1, true},        {2, 0, 0, 0, 0, false},
        {0, 0, 4, 1, 0.0001f, false}, {0, 1e-39f, 1, 0, 1, true},  // below the smallest normal float
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " [" << c.min << ", " << c.max << "] def " << c.def
                                        << " step " << c.step);
        orvantis_option_model m;
        m.kind = c.kind;
        m.min_value = c.min;
        m.max_value = c.max;
        m.default_value = c.def;
        m.step_value = c.step;
        EXPECT_EQ(c.integers, m.is_all_integers());
    }
}

TEST(OptionValues, ValuesAreReadAndStoredByTheirTypeCode) {
    const struct {
        int32_t type;
        float stored;
        bool accepted;
        float read;
    } cases[] = {
        {kInt, 7.9f, true, 7.0f},  {kEnum, -2.5f, true, -2.0f}, {kFloat, 0.25f, true, 0.25f}, {kBool, 3.0f, true, 1.0f},
        {kBool, 0.0f, true, 0.0f}, {kBytes, 5.0f, false, 0.0f}, {0, 5.0f, false, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << std::dec << " " << c.stored);
        orvantis_option_model m;
        m.data.value_type = c.type;
        EXPECT_EQ(c.accepted, m.set_opt_data(c.stored));
        EXPECT_EQ(c.read, m.get_opt_data());
    }
}

TEST(OptionValues, ValueTextsFollowTheTypeCodeAndBreakHexAfterNineBytes) {
    auto with = [](int32_t type, auto fill) {
        option_data d;
        d.value_type = type;
        fill(d);
        return d;
    };
    const struct {
        const char* what;
        option_data data;
        std::string text;
        int lines;
    } cases[] = {
        {"integer", with(kInt, [](option_data& d) { d.value.i = -42; }), "-42", 1},
        {"float", with(kFloat, [](option_data& d) { d.value.f = 1.5f; }), "1.500000", 1},
        {"boolean", with(kBool, [](option_data& d) { d.value.bytes[0] = 1; }), "1", 1},
        {"list", with(kEnum, [](option_data& d) { d.value.i = 3; }), "", 1},
        {"empty array", with(kBytes, [](option_data&) {}), "", 1},
        {"ten bytes",
         with(kBytes,
              [](option_data& d) {
                  // Multiplying by 17 repeats the hex digit (3 * 17 = 0x33), so a swapped or
                  // skipped byte is visible in the text.
                  d.byte_count = 10;
                  for (int i = 0; i < 10; ++i) d.value.bytes[i] = static_cast<uint8_t>(i * 17);
              }),
         "00  11  22  33  44  55  66  77  88  \n99  ", 2},
        {"nine bytes",
         with(kBytes,
              [](option_data& d) {
                  d.byte_count = 9;
                  // Only the last byte is set; the expected zeros rely on a default-constructed
                  // option_data having cleared storage. The break follows the ninth byte even when
                  // nothing comes after it, hence two lines.
                  d.value.bytes[8] = 0xab;
              }),
         "00  00  00  00  00  00  00  00  ab  \n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        orvantis_option_model m;
        m.data = c.data;
        // Starts non-empty to prove that the text is replaced, not appended to, also where the
        // result is empty.
        std::string out = "left over";
        EXPECT_EQ(c.lines, m.gen_string_from_opt_data(out));
        EXPECT_EQ(c.text, out);
    }

    // A byte count beyond the value storage is read no further than it.
    orvantis_option_model big;
    big.data.value_type = kBytes;
    big.data.byte_count = 5000;
    std::string out;
    // Each byte takes four characters, two digits and two spaces, and each full group of nine adds
    // a newline. For 1024 bytes that makes 1 + 113 lines and 4096 + 113 characters.
    EXPECT_EQ(1 + static_cast<int>(kOptionBytesMax) / 9, big.gen_string_from_opt_data(out));
    EXPECT_EQ(kOptionBytesMax * 4 + kOptionBytesMax / 9, out.size());
}

// The count is the smaller of validSize and the whole units that fit into the stored bytes: 6
// bytes of unit 2 hold 3, even if 7 are declared valid. A unit of 5 yields 0 although 10 bytes
// would divide evenly, as do zero or negative units and a negative validSize.
TEST(OptionValues, ByteArrayElementsStayInsideTheValueStorage) {
    const struct {
        uint32_t byte_count;
        int32_t unit, valid;
        uint32_t elements;
    } cases[] = {
        {14, 2, 7, 7},        {14, 2, 3, 3},         {6, 2, 7, 3},   {1024, 2, 700, 512},
        {4000, 4, 4000, 256}, {1024, 1, 1024, 1024}, {10, 0, 10, 0}, {10, 5, 2, 0},
        {10, -1, 10, 0},      {10, 1, -3, 0},        {0, 2, 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.byte_count << " bytes, unit " << c.unit << ", valid " << c.valid);
        option_data d;
        d.value_type = kBytes;
        d.byte_count = c.byte_count;
        d.attr.unitSize = c.unit;
        d.attr.validSize = c.valid;
        const uint32_t n = orvantis::byte_array_element_count(d);
        EXPECT_EQ(c.elements, n);
        if (c.unit > 0) {
            // Checks the bytes a row would touch independently of the expected counts in the
            // table.
            EXPECT_LE(n * static_cast<uint32_t>(c.unit), kOptionBytesMax);
        }
    }
}

}  // namespace
