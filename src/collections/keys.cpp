#include "collections/keys.hpp"

#include <array>

namespace sorvel {
namespace {

// 'A'..'Z' folded to 'a'..'z', every other byte as it is.
constexpr auto kFolded = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned c = 0; c < 256; ++c) {
        table[c] = fold_ascii(static_cast<unsigned char>(c));
    }
    return table;
}();

}  // namespace

int CompareStrings(const char* a, const char* b, bool case_sensitive) noexcept {
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    if (case_sensitive) {
        for (;; ++x, ++y) {
            if (*x != *y) {
                return *x < *y ? -1 : 1;
            }
            if (*x == 0) {
                return 0;
            }
        }
    }
    for (;; ++x, ++y) {
        if (*x == *y) {
            if (*x == 0) {
                return 0;
            }
            continue;
        }
        // Only a difference needs folding: equal bytes stay equal.
        const unsigned p = kFolded[*x];
        const unsigned q = kFolded[*y];
        if (p != q) {
            return p < q ? -1 : 1;
        }
    }
}

}  // namespace sorvel
