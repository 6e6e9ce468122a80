/*
 * Builds parameter values and converts them to whatever form the library asks for. The factories
 * set the kind and one field, keeping a float as its bit pattern. The three conversions switch on
 * the kind, and a null string gives 0 or nullopt.
 */
#include "params.hpp"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace sorvel::simulated {

Param Param::of(std::int32_t v) {
    Param p;
    p.integer = v;
    return p;
}

Param Param::of(float v) {
    return of_bits(std::bit_cast<std::uint32_t>(v));
}

Param Param::of_bits(std::uint32_t bits) {
    Param p;
    p.kind = Kind::floating;
    p.float_bits = bits;
    return p;
}

Param Param::of(std::string v) {
    Param p;
    p.kind = Kind::string;
    p.text = std::move(v);
    return p;
}

Param Param::of(const char* v) {
    // A null pointer becomes a null-string parameter, never an empty string.
    return v == nullptr ? null() : of(std::string(v));
}

Param Param::null() {
    Param p;
    p.kind = Kind::null_string;
    return p;
}

float Param::floating() const {
    return std::bit_cast<float>(float_bits);
}

std::int32_t Param::as_integer() const {
    switch (kind) {
        case Kind::integer: return integer;
        case Kind::floating: {
            const float value = floating();
            if (std::isnan(value)) {
                return 0;
            }
            // 2147483648 is 2^31, the first float above the int32 range; values at or past either
            // end are held there, since casting them would be undefined.
            if (value >= 2147483648.0F) {
                return std::numeric_limits<std::int32_t>::max();
            }
            if (value < -2147483648.0F) {
                return std::numeric_limits<std::int32_t>::min();
            }
            return static_cast<std::int32_t>(value);
        }
        // strtol reads as far as the text is a number: "12abc" gives 12, and "abc" gives 0.
        case Kind::string: return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
        case Kind::null_string: break;
    }
    return 0;
}

std::uint32_t Param::as_float_bits() const {
    switch (kind) {
        case Kind::integer: return std::bit_cast<std::uint32_t>(static_cast<float>(integer));
        case Kind::floating: return float_bits;
        case Kind::string: return std::bit_cast<std::uint32_t>(std::strtof(text.c_str(), nullptr));
        case Kind::null_string: break;
    }
    return 0;
}

std::optional<std::string> Param::as_text() const {
    switch (kind) {
        case Kind::integer: return std::to_string(integer);
        case Kind::floating: return std::to_string(floating());
        case Kind::string: return text;
        case Kind::null_string: break;
    }
    return std::nullopt;
}

}  // namespace sorvel::simulated
