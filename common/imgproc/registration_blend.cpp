// The registration blends through lookup tables. A result byte is
// (int)(wa * a + wb * b) in single precision: the product wb * b rounded to
// float first, then added to wa * a in one fused multiply-add and truncated.
// The fused step matters: a separately rounded wa * a changes 144 of the
// 65,536 depth-tile results.
#include "registration_blend.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace orvantis {

namespace {

constexpr int kByteValues = 256;
constexpr int kSecondBits = 8;

// Every result of one weight pair, indexed by first << 8 | second.
using blend_table = std::array<uint8_t, kByteValues * kByteValues>;

blend_table build_table(float first_weight, float second_weight) {
    blend_table table{};
    for (int a = 0; a < kByteValues; ++a) {
        for (int b = 0; b < kByteValues; ++b) {
            const float second = second_weight * static_cast<float>(b);
            const float sum = std::fma(first_weight, static_cast<float>(a), second);
            table[static_cast<size_t>(a << kSecondBits | b)] = static_cast<uint8_t>(static_cast<int>(sum));
        }
    }
    return table;
}

struct blend_tables {
    blend_table depth = build_table(kRegistrationMajorWeight, kRegistrationMinorWeight);
    blend_table color = build_table(kRegistrationMinorWeight, kRegistrationMajorWeight);
};

// Built on first use; the initialisation of a local static is thread-safe.
const blend_table& table_for(registration_tile tile) {
    static const blend_tables tables;
    return tile == registration_tile::depth ? tables.depth : tables.color;
}

}  // namespace

bool blend_registration(registration_tile tile, std::span<const uint8_t> first, std::span<const uint8_t> second,
                        std::vector<uint8_t>& out) {
    if (first.size() != second.size()) return false;
    const uint8_t* lut = table_for(tile).data();
    const size_t n = first.size();
    out.resize(n);
    const uint8_t* pa = first.data();
    const uint8_t* pb = second.data();
    uint8_t* po = out.data();
    for (size_t i = 0; i < n; ++i) po[i] = lut[static_cast<size_t>(pa[i]) << kSecondBits | pb[i]];
    return true;
}

}  // namespace orvantis
