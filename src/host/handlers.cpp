// Handlers: fetch the parameters, call the collections, hand back the result.
// Each operation is written once over the value type; the tables are derived
// from the catalogue, which names each event's operation and set.
#include "host/handlers.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "collections/random_path.hpp"
#include "host/boundary.hpp"
#include "host/file_read.hpp"
#include "loading/load_lines.hpp"

namespace sorvel {
namespace {

// What the host's open routine gives for a file it cannot open.
constexpr word kNoFile = -1;

template <class V>
const TreeNode<V>* random_pick(Collection<V> c) noexcept {
    return random_path_pick(static_cast<const TreeNode<V>*>(c.root), runtime_draws());
}

void load_file(RunRecord* r, const char* name, std::int32_t balance) noexcept {
    if (name == nullptr) {
        return;
    }
    std::uint32_t size = 0;
    const auto open = reinterpret_cast<HostRoutine>(host_service(r, host_words::kOpenFile));
    const word handle = open(reinterpret_cast<word>(name), reinterpret_cast<word>(&size), 0);
    if (handle == kNoFile) {
        return;
    }
    // One spare byte lets the last line be terminated in place.
    // Only a 32-bit size_t can lack room for it.
    const std::size_t bytes = size;
    char* buffer = bytes == SIZE_MAX ? nullptr : static_cast<char*>(memory::allocate(bytes + 1));
    if (buffer != nullptr) {
        const std::uint32_t read = read_once(handle, buffer, size);
        load_lines(collection_of<char*>(r), buffer, read < size ? read : size, balance != 0, runtime_draws());
    }
    reinterpret_cast<HostCloseRoutine>(host_service(r, host_words::kCloseFile))(handle);
    memory::release(buffer);
}

// Conditions and actions: each reads its parameters first.
template <class V>
word SORVEL_CALL contains_value(RunRecord* r, word, word) {
    const auto value = event_value<V>(r);
    return contains(collection_of<V>(r), value);
}

template <class V>
word SORVEL_CALL add_value(RunRecord* r, word, word) {
    const auto value = event_value<V>(r);
    add(collection_of<V>(r), value);
    return 0;
}

template <class V>
word SORVEL_CALL remove_value(RunRecord* r, word, word) {
    const auto value = event_value<V>(r);
    remove(collection_of<V>(r), value);
    return 0;
}

template <class V>
word SORVEL_CALL clear_values(RunRecord* r, word, word) {
    clear(collection_of<V>(r));
    return 0;
}

word SORVEL_CALL load_from_file(RunRecord* r, word, word) {
    const char* name = event_value<char*>(r);  // the name before the flag
    load_file(r, name, event_value<std::int32_t>(r));
    return 0;
}

// Expressions: each resets the reader, then fetches its parameter.
template <class V>
word SORVEL_CALL set_size(RunRecord* r, word) {
    reset_reader(r);
    return r->*ValueTraits<V>::kCount;
}

template <class V>
word SORVEL_CALL random_element(RunRecord* r, word) {
    reset_reader(r);
    return element_result<V>(r, random_pick(collection_of<V>(r)));
}

template <class V>
word SORVEL_CALL index_of(RunRecord* r, word p) {
    reset_reader(r);
    const auto value = expression_value<V>(r, p);
    return position_of(collection_of<V>(r), value);
}

template <class V>
word SORVEL_CALL element_at(RunRecord* r, word p) {
    reset_reader(r);
    const std::int32_t position = expression_value<std::int32_t>(r, p);
    return element_result<V>(r, node_at(collection_of<V>(r), position));
}

// The handler of an operation on the set of V.
using Operation = catalogue::Operation;

template <Operation Op, class V>
constexpr auto handler_of() noexcept {
    if constexpr (Op == Operation::contains) {
        return &contains_value<V>;
    } else if constexpr (Op == Operation::add) {
        return &add_value<V>;
    } else if constexpr (Op == Operation::remove) {
        return &remove_value<V>;
    } else if constexpr (Op == Operation::clear) {
        return &clear_values<V>;
    } else if constexpr (Op == Operation::load) {
        return &load_from_file;
    } else if constexpr (Op == Operation::size) {
        return &set_size<V>;
    } else if constexpr (Op == Operation::random) {
        return &random_element<V>;
    } else if constexpr (Op == Operation::index_of) {
        return &index_of<V>;
    } else {
        return &element_at<V>;
    }
}

template <std::size_t I>
constexpr auto kHandler = handler_of<catalogue::kEvents[I].operation, ValueOf<catalogue::kEvents[I].set>>();

// The handlers of one kind, in the catalogue's order, and a null entry.
template <catalogue::Kind K, class Handler, std::size_t... I>
constexpr auto table_of(std::index_sequence<I...> /*events*/) noexcept {
    std::array<Handler, catalogue::count_of(K) + 1> table{};
    std::size_t next = 0;
    const auto place = [&](auto handler, catalogue::Kind kind) {
        if constexpr (std::is_same_v<decltype(handler), Handler>) {
            if (kind == K) {
                table[next++] = handler;
            }
        }
    };
    (place(kHandler<I>, catalogue::kEvents[I].kind), ...);
    return table;
}

template <catalogue::Kind K, class Handler>
constexpr auto kTable = table_of<K, Handler>(std::make_index_sequence<catalogue::kEvents.size()>());

// Every event of a kind has a handler of its table's type.
template <catalogue::Kind K, class Handler, std::size_t... I>
constexpr bool complete(std::index_sequence<I...> /*events*/) noexcept {
    return ((std::is_same_v<decltype(kHandler<I>), const Handler> && catalogue::kEvents[I].kind == K ? 1U : 0U) +
            ...) == catalogue::count_of(K);
}
constexpr auto kEventNumbers = std::make_index_sequence<catalogue::kEvents.size()>();
static_assert(complete<catalogue::Kind::condition, ConditionHandler>(kEventNumbers));
static_assert(complete<catalogue::Kind::action, ActionHandler>(kEventNumbers));
static_assert(complete<catalogue::Kind::expression, ExpressionHandler>(kEventNumbers));

}  // namespace

const ConditionHandler* const kConditionTable = kTable<catalogue::Kind::condition, ConditionHandler>.data();
const ActionHandler* const kActionTable = kTable<catalogue::Kind::action, ActionHandler>.data();
const ExpressionHandler* const kExpressionTable = kTable<catalogue::Kind::expression, ExpressionHandler>.data();

}  // namespace sorvel
