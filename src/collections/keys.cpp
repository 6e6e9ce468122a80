/*
 * Fills, at static initialisation, the table that case-insensitive string comparisons read to fold
 * a differing byte.
 */
#include "collections/keys.hpp"

namespace sorvel {

const std::array<unsigned char, 256> kFoldedBytes = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        table[c] = fold_ascii(static_cast<unsigned char>(c));
    }
    return table;
}();

}  // namespace sorvel
