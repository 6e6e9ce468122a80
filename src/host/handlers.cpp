// Handlers: fetch the parameters, call the collections, hand back the result.
// Each operation is written once over the value type; the tables below name
// the instances in the catalogue's order.
#include "host/handlers.hpp"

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
        load_lines(collection_of<char*>(r), case_sensitive(r), buffer, read < size ? read : size, balance != 0,
                   runtime_draws());
    }
    reinterpret_cast<HostCloseRoutine>(host_service(r, host_words::kCloseFile))(handle);
    memory::release(buffer);
}

// Conditions and actions: each reads its parameters first.
template <class V>
word SORVEL_CALL contains_value(RunRecord* r, word, word) {
    const auto value = event_value<V>(r);
    return with_set<V>(r, [value](auto set, auto... case_option) { return contains(set, value, case_option...); });
}

template <class V>
word SORVEL_CALL add_value(RunRecord* r, word, word) {
    const auto value = event_value<V>(r);
    with_set<V>(r, [value](auto set, auto... case_option) { return add(set, value, case_option...); });
    return 0;
}

template <class V>
word SORVEL_CALL remove_value(RunRecord* r, word, word) {
    const auto value = event_value<V>(r);
    with_set<V>(r, [value](auto set, auto... case_option) { return remove(set, value, case_option...); });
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
    return with_set<V>(r, [value](auto set, auto... case_option) { return position_of(set, value, case_option...); });
}

template <class V>
word SORVEL_CALL element_at(RunRecord* r, word p) {
    reset_reader(r);
    const std::int32_t position = expression_value<std::int32_t>(r, p);
    return element_result<V>(r, node_at(collection_of<V>(r), position));
}

}  // namespace

// In the catalogue's order.
const ConditionHandler kConditionTable[] = {contains_value<std::int32_t>, contains_value<float>, contains_value<char*>,
                                            nullptr};

const ActionHandler kActionTable[] = {add_value<std::int32_t>,
                                      remove_value<std::int32_t>,
                                      clear_values<std::int32_t>,
                                      add_value<float>,
                                      remove_value<float>,
                                      clear_values<float>,
                                      add_value<char*>,
                                      remove_value<char*>,
                                      clear_values<char*>,
                                      load_from_file,
                                      nullptr};

const ExpressionHandler kExpressionTable[] = {set_size<std::int32_t>,
                                              random_element<std::int32_t>,
                                              set_size<float>,
                                              random_element<float>,
                                              set_size<char*>,
                                              random_element<char*>,
                                              index_of<std::int32_t>,
                                              element_at<std::int32_t>,
                                              index_of<float>,
                                              element_at<float>,
                                              index_of<char*>,
                                              element_at<char*>,
                                              nullptr};

}  // namespace sorvel
