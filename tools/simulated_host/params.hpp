// A value the host gives for a parameter: what a script writes and what a
// test passes. The host hands it out in whatever form the library asks for,
// converted as a host converts an expression's value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sorvel::simulated {

struct Param {
    enum class Kind : std::uint8_t { integer, floating, string, null_string };
    Kind kind = Kind::integer;
    std::int32_t integer = 0;
    // A float by its bits, so that every NaN arrives exactly as it was given.
    std::uint32_t float_bits = 0;
    std::string text;

    static Param of(std::int32_t v);
    static Param of(float v);
    static Param of_bits(std::uint32_t bits);
    static Param of(std::string v);
    static Param of(const char* v);  // null: the host gives no string
    static Param null();
    float floating() const;

    // The value in each form the library can ask for. A float becomes an
    // integer by truncation, held at the ends; a string is read as a number
    // as far as it is one; a null string stays none.
    std::int32_t as_integer() const;
    std::uint32_t as_float_bits() const;
    std::optional<std::string> as_text() const;
};

}  // namespace sorvel::simulated
