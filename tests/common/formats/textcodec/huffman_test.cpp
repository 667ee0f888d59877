// The text Huffman coder: the stream layout byte for byte, the code tree's
// tie rules, round trips, and the refusal of hostile streams (which must
// never throw, leak, read past the input or allocate what the stream cannot
// back).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "huffman.h"

namespace {

std::string bytes(std::initializer_list<uint8_t> values) { return std::string(values.begin(), values.end()); }

// Builds streams field by field, most significant bit first, independent of
// the coder's own writer.
class StreamBuilder {
public:
    StreamBuilder& bits(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit(((value >> i) & 1) != 0);
        return *this;
    }
    StreamBuilder& byte(uint8_t value) { return bits(value, 8); }
    StreamBuilder& symbol(uint8_t value, const std::string& code) {
        byte(value).byte(static_cast<uint8_t>(code.size()));
        return codeBits(code);
    }
    StreamBuilder& codeBits(const std::string& code) {
        for (char c : code) bit(c == '1');
        return *this;
    }
    StreamBuilder& littleEndian(uint64_t value, int count) {
        for (int i = 0; i < count; ++i) byte(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    // File count, file flag and text length.
    StreamBuilder& head(uint64_t length, uint16_t fileCount = 1, bool flag = true) {
        littleEndian(fileCount, 2);
        bit(flag);
        return littleEndian(length, 8);
    }
    std::string done() const {
        std::string out;
        for (size_t i = 0; i < bits_.size(); i += 8) {
            uint8_t b = 0;
            for (size_t j = 0; j < 8; ++j) b = static_cast<uint8_t>(b << 1 | (i + j < bits_.size() && bits_[i + j]));
            out.push_back(static_cast<char>(b));
        }
        return out;
    }

private:
    void bit(bool b) { bits_.push_back(b); }
    std::vector<bool> bits_;
};

// The symbol table of a compressed stream, in stream order, as
// "a:11 b:10 c:0".
std::string symbolTable(const std::string& stream) {
    size_t pos = 0;
    auto bit = [&] {
        const bool b = (static_cast<uint8_t>(stream.at(pos / 8)) >> (7 - pos % 8)) & 1;
        ++pos;
        return b;
    };
    auto byte = [&] {
        int v = 0;
        for (int i = 0; i < 8; ++i) v = v << 1 | bit();
        return v;
    };
    const int count = byte();
    std::string table;
    for (int s = 0; s < (count == 0 ? 256 : count); ++s) {
        const char value = static_cast<char>(byte());
        const int length = byte();
        table += (table.empty() ? "" : " ") + std::string(1, value) + ":";
        for (int i = 0; i < length; ++i) table += bit() ? '1' : '0';
    }
    return table;
}

std::string compressQuietly(const std::string& text) {
    std::string out;
    testing::internal::CaptureStdout();
    const bool ok = TextHuffmanCompression(text, out);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    return out;
}

void expectRoundTrip(const std::string& text) {
    std::string back;
    ASSERT_TRUE(TextHuffmanDecompression(compressQuietly(text), back));
    EXPECT_TRUE(back == text) << "text of " << text.size() << " bytes differs after the round trip";
}

TEST(HuffmanCoder, OneSymbolTextGivesItsStreamAndStatistics) {
    std::string out;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(TextHuffmanCompression("aaaa", out));
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(bytes({0x01, 0x61, 0x00, 0x01, 0x00, 0x82, 0, 0, 0, 0, 0, 0, 0, 0}), out);
    EXPECT_EQ(
        "The size of the sum of ORIGINAL files is: 4 bytes\n"
        "The size of the COMPRESSED file will be: 15 bytes\n"
        "Compressed file's size will be [%375] of the original file\n"
        "\n"
        "COMPRESSED FILE'S SIZE WILL BE HIGHER THAN THE SUM OF ORIGINALS\n"
        "\n",
        printed);
    std::string back;
    ASSERT_TRUE(TextHuffmanDecompression(out, back));
    EXPECT_EQ("aaaa", back);
}

TEST(HuffmanCoder, StatisticsOfATextThatShrinks) {
    // 2 symbols, codes of one bit: 97 + 2 * 17 + 1000 = 1131 bits, 1136
    // rounded up, 142 bytes; 142 / 1000 in single precision.
    std::string out;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(TextHuffmanCompression(std::string(500, 'x') + std::string(500, 'y'), out));
    EXPECT_EQ(
        "The size of the sum of ORIGINAL files is: 1000 bytes\n"
        "The size of the COMPRESSED file will be: 142 bytes\n"
        "Compressed file's size will be [%14.2] of the original file\n",
        testing::internal::GetCapturedStdout());
}

TEST(HuffmanCoder, TwoSymbolStreamMatchesItsFields) {
    const std::string expected = bytes({0x02, 0x61, 0x01, 0xb1, 0x00, 0x80, 0x40, 0x20, 0x40, 0, 0, 0, 0, 0, 0, 0x10});
    // Equal counts: "a" sorts first, is taken first and gets "1".
    EXPECT_EQ(expected, StreamBuilder().byte(2).symbol('a', "1").symbol('b', "0").head(2).codeBits("10").done());
    EXPECT_EQ(expected, compressQuietly("ab"));
    // The table does not follow the text's order; only the content differs.
    std::string ba = expected;
    ba.back() = 0x08;
    EXPECT_EQ(ba, compressQuietly("ba"));
}

TEST(HuffmanCoder, CodesFollowTheTieRules) {
    struct Case {
        const char* text;
        const char* table;
    } const cases[] = {
        // Equal counts keep ascending byte order whatever the text's order.
        {"dcba", "a:11 b:10 c:01 d:00"},
        // An inner node of count 2 is taken before the leaf "c" of count 2.
        {"abcc", "a:11 b:10 c:0"},
        // "c" (1) is taken with the inner node (2) since "d" (3) is not
        // smaller; then the new inner node (3) before "d" (3).
        {"abcddd", "a:101 b:100 c:11 d:0"},
        // Two inner nodes of count 2 joined before the leaf "e" (5).
        {"abcdeeeee", "a:111 b:110 c:101 d:100 e:0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string stream = compressQuietly(c.text);
        EXPECT_EQ(c.table, symbolTable(stream));
        std::string back;
        ASSERT_TRUE(TextHuffmanDecompression(stream, back));
        EXPECT_EQ(c.text, back);
    }
}

TEST(HuffmanCoder, EveryByteValueRoundTrips) {
    std::string text;
    for (int round = 0; round < 3; ++round) {
        for (int value = 0; value < 256; ++value) text.push_back(static_cast<char>(value));
    }
    text += std::string(40, '\0') + std::string(7, '\xff');
    const std::string stream = compressQuietly(text);
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(0, stream[0]) << "256 symbols are written as 0";
    expectRoundTrip(text);
}

TEST(HuffmanCoder, RandomTextsRoundTrip) {
    std::mt19937 random(20261217);
    // Alphabet sizes around the 16-leaf line and a skewed one.
    for (int alphabet : {1, 2, 3, 16, 17, 90, 256}) {
        for (size_t length : {size_t(1), size_t(2), size_t(7), size_t(1000), size_t(20000)}) {
            SCOPED_TRACE(testing::Message() << alphabet << " symbols, " << length << " bytes");
            std::geometric_distribution<int> skewed(0.3);
            std::uniform_int_distribution<int> flat(0, alphabet - 1);
            std::string text(length, '\0');
            for (size_t i = 0; i < length; ++i) {
                const int pick = i % 2 == 0 ? flat(random) : std::min(skewed(random), alphabet - 1);
                text[i] = static_cast<char>(pick * 7 + 3);
            }
            expectRoundTrip(text);
        }
    }
}

TEST(HuffmanCoder, EmptyTextIsRefusedAndOutUntouched) {
    std::string out = "kept";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(TextHuffmanCompression("", out));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_EQ("kept", out);
}

TEST(HuffmanCoder, HostileStreamsAreRefusedWithTextUntouched) {
    const std::string ab = compressQuietly("ab");
    auto twoLeaves = [] { return StreamBuilder().byte(2).symbol('a', "1").symbol('b', "0"); };
    auto oneLeaf = [] { return StreamBuilder().byte(1).symbol('z', ""); };
    struct Case {
        const char* what;
        std::string stream;
    } const cases[] = {
        {"empty input", ""},
        {"file count 2", twoLeaves().head(2, 2).codeBits("10").done()},
        {"file count bytes swapped", twoLeaves().head(2, 0x0100).codeBits("10").done()},
        {"file flag 0", twoLeaves().head(2, 1, false).codeBits("10").done()},
        {"content code to a missing child", StreamBuilder().byte(1).symbol('a', "1").head(2).codeBits("10").done()},
        // 2 content bits and 3 padding bits follow the length.
        {"length one beyond the bits left", twoLeaves().head(6).codeBits("10").done()},
        {"length 2^40 with codes", twoLeaves().head(uint64_t(1) << 40).codeBits("10").done()},
        {"length 2^60 with one leaf", oneLeaf().head(uint64_t(1) << 60).done()},
        {"length one beyond the one-leaf bound", oneLeaf().head(kHuffmanOneSymbolMaxLength + 1).done()},
        {"all-ones length with one leaf", oneLeaf().head(UINT64_MAX).done()},
        {"256 symbols announced, one given", StreamBuilder().byte(0).symbol('a', "1").head(1).done()},
        {"code cut short", StreamBuilder().byte(1).byte('a').byte(200).codeBits("1010").done()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "untouched";
        EXPECT_FALSE(TextHuffmanDecompression(c.stream, text));
        EXPECT_EQ("untouched", text);
    }
    for (size_t cut = 0; cut < ab.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut to " << cut << " bytes");
        std::string text = "untouched";
        EXPECT_FALSE(TextHuffmanDecompression(ab.substr(0, cut), text));
        EXPECT_EQ("untouched", text);
    }
}

TEST(HuffmanCoder, LengthBoundsAcceptWhatTheStreamBacks) {
    std::string text;
    // Padding bits decode like content: all 5 bits after the length are used.
    const std::string padded = StreamBuilder().byte(2).symbol('a', "1").symbol('b', "0").head(5).codeBits("10").done();
    ASSERT_TRUE(TextHuffmanDecompression(padded, text));
    EXPECT_EQ("abbbb", text);

    const std::string longest = StreamBuilder().byte(1).symbol('z', "").head(kHuffmanOneSymbolMaxLength).done();
    ASSERT_TRUE(TextHuffmanDecompression(longest, text));
    EXPECT_EQ(kHuffmanOneSymbolMaxLength, text.size());
    EXPECT_EQ(std::string::npos, text.find_first_not_of('z'));

    ASSERT_TRUE(TextHuffmanDecompression(StreamBuilder().byte(1).symbol('z', "").head(0).done(), text));
    EXPECT_EQ("", text);
}

}  // namespace
