// The host routines the library calls: parameters, result-string space and
// files. Each call is recorded with its arguments and what the host gave.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>

#include "loader.hpp"

namespace sorvel::simulated {

// The form in which the library asks for a parameter: the expression
// parameter types; event parameter selectors map onto them.
enum class Form : std::uint8_t { integer = 0, string = 1, floating = 2 };

// Event parameter selectors.
inline constexpr word kSelectInteger = 0;
inline constexpr word kSelectFloat = 2;
inline constexpr word kSelectString = -1;

// One call of a host routine by the library.
struct HostCall {
    enum class Routine {
        read_event_param,
        read_first_expr_param,
        read_next_expr_param,
        alloc_result_string,
        open_file,
        close_file
    };
    // At most three words, held in place: a call is recorded for every
    // parameter, and recording must not allocate.
    struct Args {
        std::array<word, 3> words{};
        std::size_t count = 0;
        Args(std::initializer_list<word> list) : count(list.size()) {
            std::copy(list.begin(), list.end(), words.begin());
        }
        std::size_t size() const { return count; }
        word operator[](std::size_t i) const { return words[i]; }
    };
    Routine routine;
    Args args;
    word result = 0;  // what the host gave back
};

// The routine's name as the host documents it.
const char* name(HostCall::Routine routine);

// The routines' addresses, for the host's header and service table.
struct RoutineAddresses {
    word read_event_param, read_first_expr_param, read_next_expr_param, alloc_result_string, open_file, close_file;
};
RoutineAddresses routine_addresses();

}  // namespace sorvel::simulated
