// Loading a file's lines: plain and balanced order on a large file of
// distinct random lines, the balanced order taken by a literal list whose gap
// closes (the quadratic yardstick), and a sorted file that builds a chain.
//
// Every iteration starts from an empty collection kept without an index and
// a fresh copy of the file (lines are terminated in place); the copy and the
// freeing of the tree afterwards are outside the timed part.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bench_fields.hpp"

namespace {

// Distinct lines of 12 to 26 random letters, LF-terminated: about 20 bytes
// a line, 20 MB for a million. Made once per size.
const std::string& random_file(std::size_t lines) {
    static std::map<std::size_t, std::string> made;
    auto found = made.find(lines);
    if (found != made.end()) {
        return found->second;
    }
    std::mt19937_64 random(lines);
    std::unordered_set<std::string> seen;
    seen.reserve(lines);
    std::string file;
    file.reserve(lines * 20);
    std::string line;
    while (seen.size() < lines) {
        line.assign(12 + random() % 15, ' ');
        for (char& c : line) {
            c = static_cast<char>('a' + random() % 26);
        }
        if (seen.insert(line).second) {
            file += line;
            file += '\n';
        }
    }
    return made.emplace(lines, std::move(file)).first->second;
}

// Lines that ascend: a plain load hangs each one right of the last.
const std::string& sorted_file(std::size_t lines) {
    static std::map<std::size_t, std::string> made;
    auto found = made.find(lines);
    if (found != made.end()) {
        return found->second;
    }
    std::string file;
    char line[32];
    for (std::size_t i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "line%08zu\n", i);
        file += line;
    }
    return made.emplace(lines, std::move(file)).first->second;
}

using sorvel::bench::Draws;
// Without an index, with the side index, as a collection of the product.
using Strings = sorvel::bench::Held<char*>;

std::size_t count_lines(const std::string& file) {
    std::size_t lines = 0;
    for (const char c : file) {
        lines += c == '\n' ? 1 : 0;
    }
    return lines;
}

enum class Order : std::uint8_t { plain, balanced, listed };

// The balanced order taken literally: a vector of the lines in file order,
// the k-th from the front added and erased, the gap closing each time.
void load_with_list(Strings& strings, char* data, std::size_t length, Draws& draws) {
    std::vector<std::string_view> list;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= length; ++at) {
        if (at == length || data[at] == '\n' || data[at] == '\r') {
            if (at > start) {
                data[at] = '\0';
                list.emplace_back(data + start, at - start);
            }
            start = at + 1;
        }
    }
    sorvel::DrawSource draw = draws.source();
    while (!list.empty()) {
        const std::size_t k = static_cast<std::size_t>(draw() & sorvel::kDrawMask) % list.size();
        strings.add(list[k].data());
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
    }
}

template <const std::string& (*kFile)(std::size_t), Order kOrder>
void BM_Load(benchmark::State& state) {
    const std::string& file = kFile(static_cast<std::size_t>(state.range(0)));
    std::vector<char> work(file.size() + 1);
    Strings strings;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data(), file.data(), file.size());
        Draws draws;
        state.ResumeTiming();
        if (kOrder == Order::listed) {
            load_with_list(strings, work.data(), file.size(), draws);
        } else {
            strings.load(work.data(), file.size(), kOrder == Order::balanced, draws.source());
        }
        state.PauseTiming();
        benchmark::DoNotOptimize(strings.size());
        strings.clear();
        state.ResumeTiming();
    }
    const std::size_t lines = count_lines(file);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines));
    state.counters["lines"] = static_cast<double>(lines);
}

template <const std::string& (*kFile)(std::size_t), Order kOrder>
void rows(const char* name, std::initializer_list<std::int64_t> sizes) {
    auto* b = benchmark::RegisterBenchmark(name, &BM_Load<kFile, kOrder>)->Unit(benchmark::kMillisecond);
    for (const std::int64_t n : sizes) {
        b->Arg(n);
    }
}

[[maybe_unused]] const bool g_registered = [] {
    rows<random_file, Order::plain>("BM_LoadPlain", {100'000, 1'000'000});
    rows<random_file, Order::balanced>("BM_LoadBalanced", {100'000, 1'000'000});
    // A million lines would take the list about a hundred times as long as a
    // hundred thousand (the erasing is quadratic), so 300,000 shows the trend.
    rows<random_file, Order::listed>("BM_LoadBalancedListReference", {100'000, 300'000});
    rows<sorted_file, Order::plain>("BM_LoadPlainSortedChain", {20'000});
    rows<sorted_file, Order::balanced>("BM_LoadBalancedSorted", {20'000});
    return true;
}();

}  // namespace
