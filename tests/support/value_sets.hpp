// The three sets as types, so that what is written once over a set's kind of
// value serves all three: with_set(set, f) calls f with the set's type. Each
// type gives
//   index      the set's number, its place in a tuple kept by set;
//   Held       the model's type of the set's values;
//   field(x)   the member of a value, an event or a report line that carries
//              them (a float by its bits);
//   held(v)    what a value stands for in the set's order, or nothing for one
//              never held: a NaN, a null string;
//   value(h)   a held value as a value;
//   same(n, h) whether a node of the library's tree holds h (a float by its bits);
//   param(v)   a value as the host passes it, a float by its bits;
//   result(w)  the value an expression gave as its result word;
//   selector, form, flag
//              how a handler asks the host for one (event parameter
//              selector, expression parameter type) and the result flag of
//              an expression that gives one.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "simulated_host.hpp"

namespace sorvel::test {

using simulated::Set;

// A string parameter as the host gives it: nullopt for a null pointer;
// otherwise the characters before the first zero byte count.
using Text = std::optional<std::string>;

// A value of any set, as events carry it: the field of the set's kind
// counts, the others stay zero, so values of one set compare by that field.
struct Value {
    std::int32_t integer = 0;
    std::uint32_t bits = 0;
    Text text;
    bool operator==(const Value&) const = default;
};

// The low 32 bits of a result word: the whole result on every target.
inline std::uint32_t low32(simulated::word w) {
    return static_cast<std::uint32_t>(static_cast<std::uintptr_t>(w));
}

struct Integers {
    static constexpr auto index = static_cast<std::size_t>(Set::integers);
    using Held = std::int32_t;
    static auto& field(auto& x) { return x.integer; }
    static std::optional<Held> held(const Value& v) { return v.integer; }
    static Value value(Held h) { return {h, 0, {}}; }
    static bool same(simulated::NodeView n, Held h) { return n.integer() == h; }
    static simulated::Param param(const Value& v) { return simulated::Param::of(v.integer); }
    static Value result(simulated::word w) { return {static_cast<std::int32_t>(low32(w)), 0, {}}; }
    static constexpr simulated::word selector = simulated::kSelectInteger;
    static constexpr simulated::Form form = simulated::Form::integer;
    static constexpr std::uint16_t flag = 0;
};

struct Floats {
    static constexpr auto index = static_cast<std::size_t>(Set::floats);
    using Held = float;
    static auto& field(auto& x) { return x.bits; }
    static std::optional<Held> held(const Value& v) {
        const auto f = std::bit_cast<float>(v.bits);
        return f != f ? std::nullopt : std::optional(f);
    }
    static Value value(Held h) { return {0, std::bit_cast<std::uint32_t>(h), {}}; }
    static bool same(simulated::NodeView n, Held h) { return value(n.floating()) == value(h); }
    static simulated::Param param(const Value& v) { return simulated::Param::of_bits(v.bits); }
    static Value result(simulated::word w) { return {0, low32(w), {}}; }
    static constexpr simulated::word selector = simulated::kSelectFloat;
    static constexpr simulated::Form form = simulated::Form::floating;
    static constexpr std::uint16_t flag = 0x4000;
};

struct Strings {
    static constexpr auto index = static_cast<std::size_t>(Set::strings);
    using Held = std::string;
    static auto& field(auto& x) { return x.text; }
    static std::optional<Held> held(const Value& v) {
        return v.text ? std::optional(v.text->substr(0, v.text->find('\0'))) : std::nullopt;
    }
    static Value value(const Held& h) { return {0, 0, h}; }
    static bool same(simulated::NodeView n, const Held& h) { return n.string() == h; }
    static simulated::Param param(const Value& v) {
        return v.text ? simulated::Param::of(*v.text) : simulated::Param::null();
    }
    static Value result(simulated::word w) { return {0, 0, simulated::Host::text_at(w)}; }
    static constexpr simulated::word selector = simulated::kSelectString;
    static constexpr simulated::Form form = simulated::Form::string;
    static constexpr std::uint16_t flag = 0x8000;
};

// The one switch over the sets.
template <class F>
decltype(auto) with_set(Set set, F&& f) {
    switch (set) {
        case Set::integers: return f(Integers{});
        case Set::floats: return f(Floats{});
        default: return f(Strings{});
    }
}

}  // namespace sorvel::test
