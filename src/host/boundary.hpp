// Fetching parameters from the host and handing results back, and the one
// place that tells the three value types apart.
#pragma once

#include <bit>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "host/abi.hpp"
#include "host/catalogue.hpp"

namespace sorvel {

// The per-instance reader through which expressions fetch their parameters.
using ParamRoutine = word(SORVEL_CALL*)(word owner, word param, word type);

struct ParamReader {
    RunRecord* owner;
    ParamRoutine current;
};

// The one block the library allocates per instance: the reader first, so that
// the record's reader pointer also finds the side indexes of the trees.
struct InstanceBlock {
    ParamReader reader;
    SideIndexes side;
};

inline SideIndexes* side_indexes_of(const RunRecord* r) noexcept {
    return r->reader == nullptr ? nullptr : &reinterpret_cast<InstanceBlock*>(r->reader)->side;
}

// Host types for expression parameters, and selectors for event parameters.
inline constexpr word kTypeInteger = 0;
inline constexpr word kTypeString = 1;
inline constexpr word kTypeFloat = 2;
inline constexpr word kSelectInteger = 0;
inline constexpr word kSelectFloat = 2;
inline constexpr word kSelectString = -1;

word SORVEL_CALL read_first_param(word owner, word param, word type);
word SORVEL_CALL read_next_param(word owner, word param, word type);

inline HostRoutine host_routine(const RunRecord* record, std::size_t word_number) noexcept {
    return reinterpret_cast<HostRoutine>(record->host_header[word_number]);
}

// An entry of the host's service table, which the header points at.
inline word host_service(const RunRecord* record, std::size_t entry) noexcept {
    return reinterpret_cast<const word*>(record->host_header[host_words::kServiceTable])[entry];
}

// Condition and action parameters, in declaration order.
inline word event_param(RunRecord* record, word selector) noexcept {
    return host_routine(record, host_words::kReadEventParam)(reinterpret_cast<word>(record), selector, 0);
}

// Expression parameters: every expression resets first, then fetches.
void reset_reader(RunRecord* record) noexcept;
word fetch_param(RunRecord* record, word param, word type) noexcept;

// Results other than integers, which go back as they are.
word float_result(RunRecord* record, float value) noexcept;
word string_result(RunRecord* record, const char* text) noexcept;

// What sets the three value types apart at the boundary: the record fields
// that hold the set and the keys that order it, the form in which the host
// gives a parameter (an event parameter's selector, an expression
// parameter's type) and how a value goes back as a result. Selectors and types are the host's own codes;
// `Param` is the form a parameter arrives in and `kNone` what a query gives
// when it finds nothing.
template <class V>
struct ValueTraits;

template <>
struct ValueTraits<std::int32_t> {
    using Param = std::int32_t;
    static constexpr auto kRoot = &RunRecord::integer_root;
    static constexpr auto kCount = &RunRecord::integer_count;
    static constexpr auto kIndex = &RunRecord::integer_index;
    static constexpr auto kSide = &SideIndexes::integers;
    static constexpr word kEventSelector = kSelectInteger;
    static constexpr word kExpressionType = kTypeInteger;
    static constexpr Param kNone = 0;
    static IntegerKeys keys(const RunRecord* /*record*/) noexcept { return {}; }
    static Param from_word(word w) noexcept { return low32(w); }
    static word result(RunRecord* /*record*/, Param value) noexcept { return value; }
};

template <>
struct ValueTraits<float> {
    using Param = float;
    static constexpr auto kRoot = &RunRecord::float_root;
    static constexpr auto kCount = &RunRecord::float_count;
    static constexpr auto kIndex = &RunRecord::float_index;
    static constexpr auto kSide = &SideIndexes::floats;
    static constexpr word kEventSelector = kSelectFloat;
    static constexpr word kExpressionType = kTypeFloat;
    static constexpr Param kNone = 0.0F;
    static FloatKeys keys(const RunRecord* /*record*/) noexcept { return {}; }
    static Param from_word(word w) noexcept { return std::bit_cast<float>(static_cast<std::uint32_t>(w)); }
    static word result(RunRecord* record, Param value) noexcept { return float_result(record, value); }
};

template <>
struct ValueTraits<char*> {
    using Param = const char*;
    static constexpr auto kRoot = &RunRecord::string_root;
    static constexpr auto kCount = &RunRecord::string_count;
    static constexpr auto kIndex = &RunRecord::string_index;
    static constexpr auto kSide = &SideIndexes::strings;
    static constexpr word kEventSelector = kSelectString;
    static constexpr word kExpressionType = kTypeString;
    static constexpr Param kNone = "";
    static StringKeys keys(const RunRecord* record) noexcept { return {record->case_sensitive == 1}; }
    static Param from_word(word w) noexcept { return reinterpret_cast<Param>(w); }
    static word result(RunRecord* record, Param value) noexcept { return string_result(record, value); }
};

// The value type of each of the catalogue's sets.
template <catalogue::Set S>
using ValueOf = std::tuple_element_t<static_cast<std::size_t>(S), std::tuple<std::int32_t, float, char*>>;

// Calls f.operator()<V>() once per value type, in the record's order of
// the sets: a template lambda, written once for all three.
template <class F>
void for_each_value_type(F&& f) noexcept {
    f.template operator()<std::int32_t>();
    f.template operator()<float>();
    f.template operator()<char*>();
}

template <class V>
typename ValueTraits<V>::Param event_value(RunRecord* record) noexcept {
    return ValueTraits<V>::from_word(event_param(record, ValueTraits<V>::kEventSelector));
}

template <class V>
typename ValueTraits<V>::Param expression_value(RunRecord* record, word param) noexcept {
    return ValueTraits<V>::from_word(fetch_param(record, param, ValueTraits<V>::kExpressionType));
}

// A query's result: the node's value, or kNone without a node.
template <class V>
word element_result(RunRecord* record, const TreeNode<V>* node) noexcept {
    return ValueTraits<V>::result(record, node == nullptr ? ValueTraits<V>::kNone : node->value);
}

// The view of an instance's set of V. An instance without its block gets
// plain descents.
template <class V>
Collection<V> collection_of(RunRecord* r) noexcept {
    using Traits = ValueTraits<V>;
    SideIndexes* sides = side_indexes_of(r);
    return {r->*Traits::kRoot, r->*Traits::kCount, r->*Traits::kIndex,
            sides == nullptr ? nullptr : &(sides->*Traits::kSide), Traits::keys(r)};
}

}  // namespace sorvel
