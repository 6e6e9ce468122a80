// The event catalogue as the host numbers it: per kind, in registration
// order. Pure data, so that tools can compile it in. Each event names its
// operation and its set, from which the library's handler tables, and every
// tool that plays events, are derived.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace sorvel::catalogue {

enum class Kind : std::uint8_t { condition, action, expression };

// Parameter type codes as the host declares them.
inline constexpr std::uint16_t kNumberParam = 22;     // number of a condition or action
inline constexpr std::uint16_t kStringParam = 45;     // string of a condition or action
inline constexpr std::uint16_t kFileParam = 63;       // file name
inline constexpr std::uint16_t kExprNumberParam = 1;  // number of an expression
inline constexpr std::uint16_t kExprStringParam = 3;  // string of an expression

// Info words.
inline constexpr std::uint16_t kConditionInfo = 544;
inline constexpr std::uint16_t kIntegerResult = 0;
inline constexpr std::uint16_t kStringResult = 1;
inline constexpr std::uint16_t kFloatResult = 2;

// How a handler reads each parameter, which a declaration alone does not tell.
enum class Value : std::uint8_t { integer, floating, string };

struct Param {
    std::uint16_t type;
    std::string_view title;
    Value value;
};

// What an event does, and to which of the instance's three sets.
enum class Operation : std::uint8_t { contains, add, remove, clear, load, size, random, index_of, element_at };
enum class Set : std::uint8_t { integers, floats, strings };
inline constexpr std::array<Set, 3> kSets{Set::integers, Set::floats, Set::strings};
constexpr const char* name(Set set) {
    constexpr std::array<const char*, 3> kNames{"integers", "floats", "strings"};
    return kNames[static_cast<std::size_t>(set)];
}

struct Event {
    Kind kind;
    Operation operation;
    Set set;
    std::string_view display;
    std::uint16_t info;
    std::uint8_t param_count;
    std::array<Param, 2> params;
    std::uint8_t number = 0;  // position in its kind's handler table, from the order below
};

// Registration order numbers the events of each kind from 0.
template <std::size_t N>
constexpr std::array<Event, N> numbered(std::array<Event, N> events) {
    std::array<std::uint8_t, 3> next{};
    for (Event& e : events) {
        e.number = next[static_cast<std::size_t>(e.kind)]++;
    }
    return events;
}

inline constexpr auto kEvents = numbered(std::to_array<Event>({
    {Kind::condition,
     Operation::contains,
     Set::integers,
     "%o: Contains Integer: %0",
     kConditionInfo,
     1,
     {{{kNumberParam, "Enter Integer", Value::integer}}}},
    {Kind::condition,
     Operation::contains,
     Set::floats,
     "%o: Contains Float: %0",
     kConditionInfo,
     1,
     {{{kNumberParam, "Enter Float", Value::floating}}}},
    {Kind::condition,
     Operation::contains,
     Set::strings,
     "%o: Contains String: %0",
     kConditionInfo,
     1,
     {{{kStringParam, "Enter String", Value::string}}}},
    {Kind::action,
     Operation::add,
     Set::integers,
     "Add Integer: %0",
     0,
     1,
     {{{kNumberParam, "Enter Integer", Value::integer}}}},
    {Kind::action,
     Operation::remove,
     Set::integers,
     "Remove Integer: %0",
     0,
     1,
     {{{kNumberParam, "Enter Integer", Value::integer}}}},
    {Kind::action, Operation::clear, Set::integers, "Clear Integers", 0, 0, {}},
    {Kind::action,
     Operation::add,
     Set::floats,
     "Add Float: %0",
     0,
     1,
     {{{kNumberParam, "Enter Float", Value::floating}}}},
    {Kind::action,
     Operation::remove,
     Set::floats,
     "Remove Float: %0",
     0,
     1,
     {{{kNumberParam, "Enter Float", Value::floating}}}},
    {Kind::action, Operation::clear, Set::floats, "Clear Floats", 0, 0, {}},
    {Kind::action,
     Operation::add,
     Set::strings,
     "Add String: %0",
     0,
     1,
     {{{kStringParam, "Enter String", Value::string}}}},
    {Kind::action,
     Operation::remove,
     Set::strings,
     "Remove String: %0",
     0,
     1,
     {{{kStringParam, "Enter String", Value::string}}}},
    {Kind::action, Operation::clear, Set::strings, "Clear Strings", 0, 0, {}},
    {Kind::action,
     Operation::load,
     Set::strings,
     "Load From File: %0 into Strings (Balance: %1)",
     0,
     2,
     {{{kFileParam, "Enter Text File", Value::string}, {kNumberParam, "Balance? (1 = Yes, 0 = No)", Value::integer}}}},
    {Kind::expression, Operation::size, Set::integers, "IntegersSize(", kIntegerResult, 0, {}},
    {Kind::expression, Operation::random, Set::integers, "IntegersRandomElement(", kIntegerResult, 0, {}},
    {Kind::expression, Operation::size, Set::floats, "FloatsSize(", kIntegerResult, 0, {}},
    {Kind::expression, Operation::random, Set::floats, "FloatsRandomElement(", kFloatResult, 0, {}},
    {Kind::expression, Operation::size, Set::strings, "StringsSize(", kIntegerResult, 0, {}},
    {Kind::expression, Operation::random, Set::strings, "StringsRandomElement$(", kStringResult, 0, {}},
    {Kind::expression,
     Operation::index_of,
     Set::integers,
     "IndexOfIntegerElement(",
     kIntegerResult,
     1,
     {{{kExprNumberParam, "Enter Integer Element", Value::integer}}}},
    {Kind::expression,
     Operation::element_at,
     Set::integers,
     "IntegerElementAt(",
     kIntegerResult,
     1,
     {{{kExprNumberParam, "Enter Index of Integer", Value::integer}}}},
    {Kind::expression,
     Operation::index_of,
     Set::floats,
     "IndexOfFloatElement(",
     kIntegerResult,
     1,
     {{{kExprNumberParam, "Enter Float Element", Value::floating}}}},
    {Kind::expression,
     Operation::element_at,
     Set::floats,
     "FloatElementAt(",
     kFloatResult,
     1,
     {{{kExprNumberParam, "Enter Index of Float", Value::integer}}}},
    {Kind::expression,
     Operation::index_of,
     Set::strings,
     "IndexOfStringElement(",
     kIntegerResult,
     1,
     {{{kExprStringParam, "Enter String Element", Value::string}}}},
    {Kind::expression,
     Operation::element_at,
     Set::strings,
     "StringElementAt$(",
     kStringResult,
     1,
     {{{kExprNumberParam, "Enter Index of String", Value::integer}}}},
}));

// The event of an operation on a set. Tools that play events name them so
// and never by number: the numbers are the host's.
constexpr const Event& find(Kind kind, Operation op, Set set) {
    for (const Event& e : kEvents) {
        if (e.kind == kind && e.operation == op && e.set == set) {
            return e;
        }
    }
    std::abort();
}

constexpr std::size_t count_of(Kind kind) {
    std::size_t n = 0;
    for (const Event& e : kEvents) {
        n += e.kind == kind ? 1U : 0U;
    }
    return n;
}

inline constexpr std::size_t kConditionCount = count_of(Kind::condition);
inline constexpr std::size_t kActionCount = count_of(Kind::action);
inline constexpr std::size_t kExpressionCount = count_of(Kind::expression);
static_assert(kConditionCount == 3 && kActionCount == 10 && kExpressionCount == 12);

// The two stored options, as the host's editor declares them. No entry point
// hands this table out; it documents the EditRecord words at 20 and 24.
struct OptionDeclaration {
    std::uint32_t identifier;
    const char* name;
    const char* help;
    std::uint32_t type_code;
    std::uint32_t option_flags;
    std::uint32_t last;
};

inline constexpr OptionDeclaration kOptions[] = {
    {0x80001, "Case Sensitive Strings", "Case Sensitive Strings.", 10, 1, 0},
    {0x80002, "Use Indicies", "Use indicies when storing and retreiving data. Uses more RAM.", 10, 1, 0},
    {0, nullptr, nullptr, 0, 0, 0},
};

}  // namespace sorvel::catalogue
