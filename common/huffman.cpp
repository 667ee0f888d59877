/*
 * Orders code nodes by ascending count and frees translation trees.
 */
#include "huffman.h"

bool codenodecompare0(const codenode& a, const codenode& b) { return a.count < b.count; }

// Children go before their parent, since deleting it would lose their pointers.
void burn_tree(translation* node) {
    if (node == nullptr) return;
    burn_tree(node->zero);
    burn_tree(node->one);
    delete node;
}

bool TextHuffmanCompression(const std::string&, std::string&) {
    return false;  // PLACEHOLDER
}

bool TextHuffmanDecompression(const std::string&, std::string&) {
    return false;  // PLACEHOLDER
}
