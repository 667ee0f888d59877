#include "huffman.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

// The stream, bits packed most significant first, wider numbers as 8-bit
// fields low byte first:
//   symbol count S (8 bits, 256 written as 0)
//   S entries: byte value (8), code length L (8), the L code bits
//   file count (16, always 1), file flag (1 bit, always 1)
//   text length (64)
//   the code bits of every text byte, zero bits up to a byte boundary

namespace {

constexpr int kBitsPerByte = 8;
constexpr size_t kByteValues = 256;
constexpr int kLengthBytes = 8;
constexpr uint8_t kFileCountLow = 1;
constexpr uint8_t kFileCountHigh = 0;
constexpr uint16_t kFileCount = 1;
constexpr bool kFileFlag = true;
// The fixed fields the size estimate counts (the symbol count, the file
// count and flag, the length) and the fixed bits of one symbol entry.
constexpr uint64_t kEstimateFixedBits = 97;
constexpr uint64_t kEstimateEntryBits = 16;
constexpr float kEstimateBitsToBytes = 0.125f;
constexpr float kPercent = 100.0f;

// Collects bits into a one-byte accumulator that goes out when a ninth bit
// arrives; a partial last byte is shifted up, its low bits zero.
class BitWriter {
public:
    explicit BitWriter(std::string& out) : out_(out) {}

    void bit(bool value) {
        if (filled_ == kBitsPerByte) {
            out_.push_back(static_cast<char>(accumulator_));
            accumulator_ = 0;
            filled_ = 0;
        }
        accumulator_ = static_cast<uint8_t>((accumulator_ << 1) | (value ? 1 : 0));
        ++filled_;
    }

    void byte(uint8_t value) {
        for (int shift = kBitsPerByte - 1; shift >= 0; --shift) bit(((value >> shift) & 1) != 0);
    }

    void code(const std::string& bits) {
        for (char c : bits) bit(c == '1');
    }

    void finish() {
        if (filled_ > 0) out_.push_back(static_cast<char>(accumulator_ << (kBitsPerByte - filled_)));
        accumulator_ = 0;
        filled_ = 0;
    }

private:
    std::string& out_;
    uint8_t accumulator_ = 0;
    int filled_ = 0;
};

// Reads bits in the writer's order; every read fails once the input ends.
class BitReader {
public:
    explicit BitReader(const std::string& in) : in_(in), total_(uint64_t(in.size()) * kBitsPerByte) {}

    uint64_t bitsLeft() const { return total_ - position_; }

    bool bit(bool& value) {
        if (position_ >= total_) return false;
        const auto byte = static_cast<uint8_t>(in_[position_ / kBitsPerByte]);
        value = ((byte >> (kBitsPerByte - 1 - position_ % kBitsPerByte)) & 1) != 0;
        ++position_;
        return true;
    }

    bool byte(uint8_t& value) {
        if (bitsLeft() < kBitsPerByte) return false;
        value = 0;
        for (int i = 0; i < kBitsPerByte; ++i) {
            bool b = false;
            bit(b);
            value = static_cast<uint8_t>((value << 1) | (b ? 1 : 0));
        }
        return true;
    }

    // `bytes` 8-bit fields, low byte first.
    bool littleEndian(int bytes, uint64_t& value) {
        value = 0;
        for (int i = 0; i < bytes; ++i) {
            uint8_t b = 0;
            if (!byte(b)) return false;
            value |= uint64_t(b) << (kBitsPerByte * i);
        }
        return true;
    }

private:
    const std::string& in_;
    uint64_t total_;
    uint64_t position_ = 0;
};

struct TreeBurner {
    void operator()(translation* node) const { burn_tree(node); }
};
using OwnedTree = std::unique_ptr<translation, TreeBurner>;

// Joins `first` (code "1") and `second` (code "0") under the next free
// inner node.
void join(std::vector<codenode>& nodes, size_t& made, codenode* first, codenode* second) {
    first->code = "1";
    second->code = "0";
    codenode& parent = nodes[made++];
    parent.left = first;
    parent.right = second;
    parent.count = first->count + second->count;
}

// Builds the tree over the sorted leaves nodes[0, leaves) with two queues:
// the leaves, and the inner nodes in the order they are made (their counts
// never decrease). On equal counts an inner node is taken before a leaf.
void build_tree(std::vector<codenode>& nodes, size_t leaves) {
    const size_t total = 2 * leaves - 1;
    size_t made = leaves;
    size_t nextLeaf = 2;
    size_t nextInner = leaves;
    join(nodes, made, &nodes[0], &nodes[1]);
    while (made < total) {
        codenode* y = &nodes[nextInner];
        if (nextLeaf == leaves) {
            join(nodes, made, y, &nodes[nextInner + 1]);
            nextInner += 2;
            continue;
        }
        codenode* x = &nodes[nextLeaf];
        if (x->count < y->count) {
            ++nextLeaf;
            if (nextLeaf < leaves && nodes[nextLeaf].count < y->count) {
                join(nodes, made, x, &nodes[nextLeaf]);
                ++nextLeaf;
            } else {
                join(nodes, made, x, y);
                ++nextInner;
            }
        } else {
            ++nextInner;
            if (nextInner == made || x->count < nodes[nextInner].count) {
                join(nodes, made, y, x);
                ++nextLeaf;
            } else {
                join(nodes, made, y, &nodes[nextInner]);
                ++nextInner;
            }
        }
    }
    // From the root (made last) back: each child's code is its parent's code
    // followed by its own character. The root keeps the empty code.
    for (size_t i = total; i-- > 0;) {
        codenode& node = nodes[i];
        if (node.left != nullptr) node.left->code = node.code + node.left->code;
        if (node.right != nullptr) node.right->code = node.code + node.right->code;
    }
}

void print_statistics(const std::vector<codenode>& nodes, size_t leaves, uint64_t textLength) {
    uint64_t estimate = kEstimateFixedBits;
    for (size_t i = 0; i < leaves; ++i) {
        const uint64_t length = nodes[i].code.size();
        estimate += kEstimateEntryBits + length + length * uint64_t(nodes[i].count);
    }
    estimate = (estimate + kBitsPerByte - 1) / kBitsPerByte * kBitsPerByte;
    const uint64_t estimateBytes = estimate / kBitsPerByte;
    const float percent =
        static_cast<float>(estimate) * kEstimateBitsToBytes / static_cast<float>(textLength) * kPercent;

    std::printf("The size of the sum of ORIGINAL files is: %" PRIu64 " bytes\n", textLength);
    std::fflush(stdout);
    std::printf("The size of the COMPRESSED file will be: %" PRIu64 " bytes\n", estimateBytes);
    std::fflush(stdout);
    std::printf("Compressed file's size will be [%%%g] of the original file\n", static_cast<double>(percent));
    std::fflush(stdout);
    if (textLength < estimateBytes) {
        std::fputs("\n", stdout);
        std::fflush(stdout);
        std::fputs("COMPRESSED FILE'S SIZE WILL BE HIGHER THAN THE SUM OF ORIGINALS\n", stdout);
        std::fflush(stdout);
        std::fputs("\n", stdout);
        std::fflush(stdout);
    }
}

}  // namespace

bool codenodecompare0(const codenode& a, const codenode& b) { return a.count < b.count; }

void burn_tree(translation* node) {
    if (node == nullptr) return;
    burn_tree(node->zero);
    burn_tree(node->one);
    delete node;
}

bool TextHuffmanCompression(const std::string& text, std::string& out) {
    if (text.empty()) return false;

    std::array<int64_t, kByteValues> counts{};
    for (char c : text) ++counts[static_cast<uint8_t>(c)];

    std::vector<codenode> nodes;
    for (size_t value = 0; value < kByteValues; ++value) {
        if (counts[value] == 0) continue;
        codenode leaf;
        leaf.count = counts[value];
        leaf.character = static_cast<uint8_t>(value);
        nodes.push_back(leaf);
    }
    const size_t leaves = nodes.size();
    // A stable sort: equal counts keep ascending byte order, so the stream
    // does not depend on the library's sort.
    std::stable_sort(nodes.begin(), nodes.end(), codenodecompare0);
    // All 2S - 1 nodes in one array, the leaves first; no reallocation from
    // here on, so the child pointers stay valid.
    nodes.resize(2 * leaves - 1);
    if (leaves >= 2) build_tree(nodes, leaves);

    print_statistics(nodes, leaves, text.size());

    // Code lengths fit their 8-bit field: a code of 256 bits would need a
    // text far beyond the 64-bit counts.
    std::array<const std::string*, kByteValues> codeOf{};
    for (size_t i = 0; i < leaves; ++i) codeOf[nodes[i].character] = &nodes[i].code;

    std::string bytes;
    BitWriter writer(bytes);
    writer.byte(static_cast<uint8_t>(leaves));  // 256 wraps to 0
    for (size_t i = 0; i < leaves; ++i) {
        writer.byte(nodes[i].character);
        writer.byte(static_cast<uint8_t>(nodes[i].code.size()));
        writer.code(nodes[i].code);
    }
    writer.byte(kFileCountLow);
    writer.byte(kFileCountHigh);
    writer.bit(kFileFlag);
    const uint64_t length = text.size();
    for (int i = 0; i < kLengthBytes; ++i) writer.byte(static_cast<uint8_t>(length >> (kBitsPerByte * i)));
    for (char c : text) writer.code(*codeOf[static_cast<uint8_t>(c)]);
    writer.finish();

    out = std::move(bytes);
    return true;
}

bool TextHuffmanDecompression(const std::string& in, std::string& text) {
    BitReader reader(in);

    uint8_t countField = 0;
    if (!reader.byte(countField)) return false;
    const size_t symbols = countField == 0 ? kByteValues : countField;

    OwnedTree root(new translation);
    for (size_t s = 0; s < symbols; ++s) {
        uint8_t value = 0;
        uint8_t codeLength = 0;
        if (!reader.byte(value) || !reader.byte(codeLength)) return false;
        translation* node = root.get();
        for (int i = 0; i < codeLength; ++i) {
            bool one = false;
            if (!reader.bit(one)) return false;
            translation*& child = one ? node->one : node->zero;
            if (child == nullptr) child = new translation;
            node = child;
        }
        node->character = value;
    }

    uint64_t fileCount = 0;
    if (!reader.littleEndian(2, fileCount) || fileCount != kFileCount) return false;
    bool flag = false;
    if (!reader.bit(flag) || flag != kFileFlag) return false;
    uint64_t length = 0;
    if (!reader.littleEndian(kLengthBytes, length)) return false;

    // Each byte of a tree with codes takes at least one content bit, so the
    // stream bounds the length; a lone symbol with the empty code takes none.
    const bool hasCodes = root->zero != nullptr || root->one != nullptr;
    const uint64_t limit = hasCodes ? reader.bitsLeft() : kHuffmanOneSymbolMaxLength;
    if (length > limit) return false;

    std::string decoded(static_cast<size_t>(length), static_cast<char>(root->character));
    if (hasCodes) {
        for (char& out : decoded) {
            const translation* node = root.get();
            while (node->zero != nullptr || node->one != nullptr) {
                bool one = false;
                if (!reader.bit(one)) return false;
                node = one ? node->one : node->zero;
                if (node == nullptr) return false;
            }
            out = static_cast<char>(node->character);
        }
    }
    text = std::move(decoded);
    return true;
}
