#include "model.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace sorvel::test::model {
namespace {

[[noreturn]] void model_bug(const char* what) {
    std::fprintf(stderr, "fuzz model: %s\n", what);
    std::abort();
}

// Signs of comparing a with b: numbers (never a NaN), and strings under the
// case option.
struct Order {
    bool case_sensitive;

    template <class T>
    int operator()(T a, T b) const {
        return a < b ? -1 : a > b ? 1 : 0;
    }
    int operator()(const std::string& a, const std::string& b) const {
        std::size_t i = 0;
        for (;;) {
            unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0U;
            unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0U;
            if (!case_sensitive) {
                if (x >= 'A' && x <= 'Z') {
                    x = x - 'A' + 'a';
                }
                if (y >= 'A' && y <= 'Z') {
                    y = y - 'A' + 'a';
                }
            }
            if (x != y) {
                return x < y ? -1 : 1;
            }
            if (x == 0) {
                return 0;
            }
            ++i;
        }
    }
};

template <class V, class Compare>
bool tree_contains(const Collection<V>& c, const V& p, Compare compare) {
    int at = c.root;
    while (at != kNone) {
        const int sign = compare(p, c.at(at).value);
        if (sign == 0) {
            return true;
        }
        at = sign > 0 ? c.at(at).right : c.at(at).left;
    }
    return false;
}

// Leaf insertion: the count goes up and the node is made before any
// comparison; a duplicate undoes both.
template <class V, class Compare>
void tree_add(Collection<V>& c, const V& p, bool indexed, Compare compare) {
    c.count += 1;
    c.nodes.push_back(Node<V>{p, kNone, kNone});
    const int fresh = static_cast<int>(c.nodes.size()) - 1;
    if (c.root == kNone) {
        c.root = fresh;
    } else {
        int at = c.root;
        for (;;) {
            const int sign = compare(p, c.at(at).value);
            if (sign == 0) {
                c.count -= 1;
                c.nodes.pop_back();
                return;
            }
            int& link = sign > 0 ? c.at(at).right : c.at(at).left;
            if (link == kNone) {
                link = fresh;
                break;
            }
            at = link;
        }
    }
    if (indexed) {
        c.index.push_back(fresh);
    }
}

// Hangs the whole subtree rooted at `subtree` on the first null link met
// when walking down from `start`, comparing only the subtree's root value.
template <class V, class Compare>
void reinsert_subtree(Collection<V>& c, int subtree, int start, Compare compare) {
    int at = start;
    for (;;) {
        const int sign = compare(c.at(subtree).value, c.at(at).value);
        if (sign == 0) {
            model_bug("a re-inserted subtree met its own value");
        }
        int& link = sign > 0 ? c.at(at).right : c.at(at).left;
        if (link == kNone) {
            link = subtree;
            return;
        }
        at = link;
    }
}

template <class V, class Compare>
void tree_remove(Collection<V>& c, const V& p, bool indexed, Compare compare) {
    c.count -= 1;
    if (c.root == kNone) {
        c.count += 1;
        return;
    }
    int removed = kNone;
    if (compare(c.at(c.root).value, p) == 0) {
        removed = c.root;
        const int left = c.at(removed).left;
        const int right = c.at(removed).right;
        c.root = kNone;
        if (left != kNone) {
            c.root = left;
            if (right != kNone) {
                reinsert_subtree(c, right, c.root, compare);
            }
        } else {
            c.root = right;
        }
    } else {
        int parent = kNone;
        bool went_right = false;
        int at = c.root;
        for (;;) {
            const int sign = compare(p, c.at(at).value);
            if (sign == 0) {
                break;
            }
            const int next = sign > 0 ? c.at(at).right : c.at(at).left;
            if (next == kNone) {
                c.count += 1;
                return;
            }
            parent = at;
            went_right = sign > 0;
            at = next;
        }
        removed = at;
        if (went_right) {
            c.at(parent).right = kNone;
        } else {
            c.at(parent).left = kNone;
        }
        if (c.at(removed).left != kNone) {
            reinsert_subtree(c, c.at(removed).left, c.root, compare);
        }
        if (c.at(removed).right != kNone) {
            reinsert_subtree(c, c.at(removed).right, c.root, compare);
        }
    }
    c.at(removed).left = kNone;
    c.at(removed).right = kNone;
    if (indexed) {
        for (std::size_t i = 0; i < c.index.size(); ++i) {
            if (c.index[i] == removed) {
                c.index.erase(c.index.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
    }
    // The slot stays behind, unreachable; it is never handed out again.
}

template <class V>
void tree_clear(Collection<V>& c) {
    c.count = 0;
    c.index.clear();
    c.nodes.clear();
    c.root = kNone;
}

// Random path selection: one draw per visited node, its lowest bit choosing
// right (1) or left (0), until a null link; then, when more than one node was
// visited, one more draw picks the node at depth k + 1 of the walked path.
template <class V>
V random_path(const Collection<V>& c, Draws& draws) {
    if (c.root == kNone) {
        return V{};
    }
    std::vector<int> directions;
    int at = c.root;
    while (at != kNone) {
        const int d = draws.next() & 1;
        directions.push_back(d);
        at = d == 1 ? c.at(at).right : c.at(at).left;
    }
    const std::size_t n = directions.size();
    if (n == 1) {
        return c.at(c.root).value;
    }
    const int r2 = draws.next();
    const std::size_t k = static_cast<std::size_t>(r2 & 0x7FFF) % (n - 1);
    at = c.root;
    for (std::size_t step = 0; step <= k; ++step) {
        at = directions[step] == 1 ? c.at(at).right : c.at(at).left;
    }
    return c.at(at).value;
}

template <class V>
std::size_t tree_height(const Collection<V>& c) {
    std::size_t highest = 0;
    std::vector<std::pair<int, std::size_t>> pending;
    if (c.root != kNone) {
        pending.emplace_back(c.root, 1);
    }
    while (!pending.empty()) {
        const auto [at, depth] = pending.back();
        pending.pop_back();
        highest = depth > highest ? depth : highest;
        if (c.at(at).left != kNone) {
            pending.emplace_back(c.at(at).left, depth + 1);
        }
        if (c.at(at).right != kNone) {
            pending.emplace_back(c.at(at).right, depth + 1);
        }
    }
    return highest;
}

}  // namespace

int Draws::next() {
    if (used_ >= values_.size()) {
        model_bug("more draws were needed than were scripted");
    }
    return values_[used_++];
}

Instance::Instance(std::int32_t case_word, std::int32_t index_word) : case_word_(case_word), index_word_(index_word) {}

bool Instance::contains(Set set, const Value& v) const {
    return with_set(set, [&](auto s) {
        const auto k = s.held(v);
        return k && tree_contains(collection(s), *k, Order{case_sensitive()});
    });
}

void Instance::add(Set set, const Value& v) {
    with_set(set, [&](auto s) {
        if (const auto k = s.held(v)) {
            tree_add(std::get<s.index>(collections_), *k, indexed(), Order{case_sensitive()});
        }
    });
}

void Instance::remove(Set set, const Value& v) {
    with_set(set, [&](auto s) {
        if (const auto k = s.held(v)) {
            tree_remove(std::get<s.index>(collections_), *k, indexed(), Order{case_sensitive()});
        }
    });
}

void Instance::clear(Set set) {
    with_set(set, [this](auto s) { tree_clear(std::get<s.index>(collections_)); });
}

void Instance::load(const std::optional<std::string>& file, std::int32_t balance, Draws& draws,
                    std::optional<std::size_t> left_out) {
    if (!file) {
        return;
    }
    std::vector<std::string> lines = split_lines(*file);
    std::size_t adds = 0;
    const auto add_line = [&](const std::string& line) {
        if (adds++ != left_out) {
            add(Set::strings, {0, 0, line});
        }
    };
    if (balance == 0) {
        for (const std::string& line : lines) {
            add_line(line);
        }
        return;
    }
    // The lines not yet added, in file order: a list whose gap closes. It
    // holds line numbers, so that closing the gap moves no strings.
    std::vector<std::size_t> left(lines.size());
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = i;
    }
    while (!left.empty()) {
        const std::size_t k = static_cast<std::size_t>(draws.next() & 0x7FFF) % left.size();
        const std::size_t line = left[k];
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
        add_line(lines[line]);
    }
}

std::int32_t Instance::size(Set set) const {
    return with_set(set, [this](auto s) { return collection(s).count; });
}

Value Instance::random(Set set, Draws& draws) const {
    return with_set(set, [&](auto s) { return s.value(random_path(collection(s), draws)); });
}

// The index scanned from position 0 for the first value equal to v (-0.0
// finds +0.0).
std::int32_t Instance::index_of(Set set, const Value& v) const {
    return with_set(set, [&](auto s) {
        const auto& c = collection(s);
        const auto k = s.held(v);
        for (std::size_t i = 0; k && indexed() && i < c.index.size(); ++i) {
            if (Order{case_sensitive()}(c.at(c.index[i]).value, *k) == 0) {
                return static_cast<std::int32_t>(i);
            }
        }
        return -1;
    });
}

Value Instance::at(Set set, std::int32_t position) const {
    return with_set(set, [&](auto s) {
        const auto& c = collection(s);
        const bool held = indexed() && position >= 0 && static_cast<std::size_t>(position) < c.index.size();
        return s.value(held ? c.at(c.index[static_cast<std::size_t>(position)]).value : typename decltype(s)::Held{});
    });
}

std::size_t Instance::height(Set set) const {
    return with_set(set, [this](auto s) { return tree_height(collection(s)); });
}

std::vector<std::string> split_lines(const std::string& bytes) {
    std::vector<std::string> lines;
    std::string pending;
    for (const char byte : bytes) {
        if (byte == '\n' || byte == '\r') {
            if (!pending.empty()) {
                lines.push_back(pending);
                pending.clear();
            }
        } else {
            pending.push_back(byte);
        }
    }
    if (!pending.empty()) {
        lines.push_back(pending);
    }
    return lines;
}

}  // namespace sorvel::test::model
