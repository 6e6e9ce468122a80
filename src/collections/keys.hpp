// How each value type is ordered. A keys type refuses what can never be held
// (NaN, a null string), compares a key with a held value for the tree's own
// descents, and says what the side index keeps of a value so that it can
// order entries without touching the tree: the integer itself, a float's bits
// turned into a number that sorts as the float does, or the first bytes of a
// string. String keys carry the instance's case option.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "collections/constants.hpp"

namespace sorvel {

constexpr unsigned char fold_ascii(unsigned char c) noexcept {
    constexpr unsigned kLetters = 'Z' - 'A' + 1;
    constexpr unsigned kToLower = 'a' - 'A';
    return static_cast<unsigned char>(static_cast<unsigned>(c) - 'A' < kLetters ? c + kToLower : c);
}

// fold_ascii of every byte (keys.cpp).
extern const std::array<unsigned char, 256> kFoldedBytes;

// Case-sensitive: bytes compared unsigned (strcmp). Otherwise 'A'..'Z' are
// first folded to 'a'..'z' and nothing else changes (_stricmp, C locale).
// Inline: every plain descent and every tie of the side index's prefixes
// comes here, and a call per comparison costs a tenth of a string search.
inline int CompareStrings(const char* a, const char* b, bool case_sensitive) noexcept {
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
        const unsigned p = kFoldedBytes[*x];
        const unsigned q = kFoldedBytes[*y];
        if (p != q) {
            return p < q ? -1 : 1;
        }
    }
}

// Keys whose kept form decides every comparison on its own.
template <class Value, class KeptForm, KeptForm (*Keep)(Value)>
struct ExactKeys {
    using Param = Value;
    using Kept = KeptForm;
    using Probe = Kept;
    static constexpr bool kExact = true;
    static bool accepts(Value v) noexcept {
        if constexpr (std::is_floating_point_v<Value>) {
            return !std::isnan(v);
        } else {
            return true;
        }
    }
    // The sign of key compared with a held value.
    int operator()(Value key, Value held) const noexcept { return (key > held) - (key < held); }
    // The same as two answers, which a descent takes from one comparison
    // where the sign would cost a few instructions more at every node.
    static bool equal(Value key, Value held) noexcept { return key == held; }
    static bool larger(Value key, Value held) noexcept { return key > held; }
    Probe probe(Value v) const noexcept { return Keep(v); }
    Kept kept(Value v) const noexcept { return Keep(v); }
    template <class Held>
    int compare(Probe key, Kept held, const Held& /*unused*/) const noexcept {
        return (key > held) - (key < held);
    }
};

constexpr std::int32_t keep_integer(std::int32_t v) noexcept {
    return v;
}

// IEEE 754 order as unsigned order: negative floats have every bit flipped,
// the others their sign bit set. -0.0 becomes +0.0 first, so the two are one
// value. NaN is never stored or looked up.
constexpr std::uint32_t keep_float(float v) noexcept {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    bits = (bits << 1) == 0 ? 0 : bits;
    return (bits & 0x80000000U) != 0 ? ~bits : bits | 0x80000000U;
}

using IntegerKeys = ExactKeys<std::int32_t, std::int32_t, keep_integer>;
using FloatKeys = ExactKeys<float, std::uint32_t, keep_float>;

// Strings keep their first bytes, folded when case does not count, packed
// first byte highest so that unsigned order is byte order; a string shorter
// than the prefix is padded with zeros, which sort below every byte it can
// hold. Equal prefixes of strings that go on past them need the full
// comparison.
template <class Prefix>
struct BasicStringKeys {
    using Param = const char*;
    using Kept = Prefix;
    static constexpr std::size_t kPrefix = sizeof(Kept);
    static constexpr bool kExact = false;
    static bool accepts(const char* text) noexcept { return text != nullptr; }

    struct Probe {
        Kept prefix;
        bool ended;  // the string ends within the prefix
        const char* text;
    };

    bool case_sensitive = false;

    int operator()(const char* key, const char* held) const noexcept {
        return CompareStrings(key, held, case_sensitive);
    }
    Probe probe(const char* text) const noexcept {
        Kept prefix = 0;
        bool ended = false;
        for (std::size_t i = 0; i < kPrefix; ++i) {
            auto c = static_cast<unsigned char>(ended ? 0 : text[i]);
            ended = c == 0;
            c = case_sensitive ? c : fold_ascii(c);
            prefix = static_cast<Kept>((prefix << 8U) | c);
        }
        return {prefix, ended, text};
    }
    Kept kept(const char* text) const noexcept { return probe(text).prefix; }
    // `held()` gives the held string, read only when the prefixes tie.
    template <class Held>
    int compare(const Probe& key, Kept held, const Held& text_of_held) const noexcept {
        if (key.prefix != held) {
            return key.prefix < held ? -1 : 1;
        }
        if (key.ended) {
            return 0;
        }
        // The prefixes hold no terminator and are equal as compared.
        return CompareStrings(key.text + kPrefix, text_of_held() + kPrefix, case_sensitive);
    }
};

using StringKeys = BasicStringKeys<StringPrefix>;

template <class V>
struct KeysFor;
template <>
struct KeysFor<std::int32_t> {
    using type = IntegerKeys;
};
template <>
struct KeysFor<float> {
    using type = FloatKeys;
};
template <>
struct KeysFor<char*> {
    using type = StringKeys;
};

}  // namespace sorvel
