// Two builds of the library side by side, through their exports as a host
// drives them: alternating pairs of runs, the ratio of each pair, and the
// median and spread of the ratios. Built for every target, so that the
// product DLL is compared with another DLL in one 32-bit Windows process
// under wine, where Google Benchmark is not at hand.
//
// sorvel_pairs A B PAIRS [OPS [SIZE [KIND]]]: A/B per kind, operation and
// size (10^2, 10^3 and 10^4 values, or SIZE alone), OPS operations a run
// (20,000 by default) on fresh instances of random distinct values: Add,
// Contains (half of the probes absent), Remove of a random tenth, IndexOf,
// and ElementAt at random positions, with "Use Indicies" on.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host_session.hpp"

namespace {

using sorvel::simulated::Host;
using sorvel::simulated::Instance;
using sorvel::simulated::Library;
using sorvel::simulated::Param;
namespace catalogue = sorvel::catalogue;

using catalogue::Operation;
using catalogue::Set;

struct Kind {
    std::string_view name;
    Set set;
    std::int32_t case_sensitive;
};
constexpr Kind kKinds[] = {{"Integers", Set::integers, 1},
                           {"Floats", Set::floats, 1},
                           {"Strings", Set::strings, 1},
                           {"FoldedStrings", Set::strings, 0}};
struct Op {
    std::string_view name;
    catalogue::Kind kind;
    Operation operation;
};
constexpr Op kAdd{"Add", catalogue::Kind::action, Operation::add};
constexpr Op kOps[] = {kAdd,
                       {"Contains", catalogue::Kind::condition, Operation::contains},
                       {"Remove", catalogue::Kind::action, Operation::remove},
                       {"IndexOf", catalogue::Kind::expression, Operation::index_of},
                       {"ElementAt", catalogue::Kind::expression, Operation::element_at}};

Param value_of(Set set, std::uint32_t r) {
    if (set == Set::integers) {
        return Param::of(static_cast<std::int32_t>(r));
    }
    if (set == Set::floats) {
        return Param::of(static_cast<float>(r % 100'000'000U) / 7.0F);
    }
    std::array<char, 24> text{};
    std::snprintf(text.data(), text.size(), "%s%08x", (r & 1U) != 0 ? "Ab" : "aB", r);
    Param p;
    p.kind = Param::Kind::string;
    p.text = text.data();
    return p;
}

// The inputs of one run: distinct values in random order, probes, the
// values to remove.
struct Inputs {
    std::vector<Param> values, probes, doomed;
};
Inputs inputs(Set set, std::size_t n, std::mt19937& rng) {
    std::vector<std::uint32_t> raw;
    while (raw.size() < 2 * n) {
        raw.push_back(rng());
        if (raw.size() == 2 * n) {
            std::sort(raw.begin(), raw.end());
            raw.erase(std::unique(raw.begin(), raw.end()), raw.end());
        }
    }
    std::shuffle(raw.begin(), raw.end(), rng);
    Inputs in;
    for (std::size_t i = 0; i < n; ++i) {
        in.values.push_back(value_of(set, raw[i]));
    }
    for (std::size_t i = 0; i < n; ++i) {
        in.probes.push_back(i % 2 == 1 ? in.values[rng() % n] : value_of(set, raw[n + i]));
    }
    in.doomed = in.values;
    std::shuffle(in.doomed.begin(), in.doomed.end(), rng);
    in.doomed.resize(n / 10);
    return in;
}

// Nanoseconds per operation, on fresh instances until `ops` are done.
double run(const std::shared_ptr<Library>& library, const Kind& kind, const Op& op, std::size_t n, std::size_t ops,
           std::uint32_t seed) {
    using Clock = std::chrono::steady_clock;
    std::mt19937 rng(seed);
    const Inputs in = inputs(kind.set, n, rng);
    const catalogue::Event& add = catalogue::find(kAdd.kind, kAdd.operation, kind.set);
    const catalogue::Event& timed = catalogue::find(op.kind, op.operation, kind.set);
    std::vector<Param> params(1);
    const auto call = [&](Host& host, Instance& instance, const catalogue::Event& e, const Param& p) {
        params[0] = p;
        host.handle(instance, e.kind, e.number, params);
        host.clear_calls();
    };
    double nanoseconds = 0;
    std::size_t done = 0;
    while (done < ops) {
        Host host(library);
        Instance& instance = host.create(kind.case_sensitive, 1);
        if (op.operation != Operation::add) {
            for (const Param& v : in.values) {
                call(host, instance, add, v);
            }
        }
        std::vector<Param> work;
        if (op.operation == Operation::element_at) {
            for (std::size_t i = 0; i < n; ++i) {
                work.push_back(Param::of(static_cast<std::int32_t>(rng() % n)));
            }
        }
        const std::vector<Param>& timed_values = op.operation == Operation::add          ? in.values
                                                 : op.operation == Operation::remove     ? in.doomed
                                                 : op.operation == Operation::element_at ? work
                                                                                         : in.probes;
        const auto start = Clock::now();
        for (const Param& v : timed_values) {
            call(host, instance, timed, v);
        }
        nanoseconds += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        done += timed_values.size();
        host.destroy(instance);
    }
    return nanoseconds / static_cast<double>(done);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: sorvel_pairs A B PAIRS [OPS [SIZE [KIND]]]\n");
        return 2;
    }
    try {
        const auto a = Library::load(argv[1]);
        const auto b = Library::load(argv[2]);
        const int pairs = std::atoi(argv[3]);
        const std::size_t ops = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 20'000;
        std::vector<std::size_t> sizes = {100, 1'000, 10'000};
        if (argc > 5) {
            sizes = {std::strtoul(argv[5], nullptr, 10)};
        }
        const std::string_view only = argc > 6 ? argv[6] : "";
        std::printf("| row | pairs | median A/B | spread | A ns | B ns |\n|---|---|---|---|---|---|\n");
        for (const Kind& kind : kKinds) {
            for (const std::size_t n : sizes) {
                for (const Op& op : kOps) {
                    if (!only.empty() && only != kind.name) {
                        continue;
                    }
                    std::vector<double> ratios, times_a, times_b;
                    for (int i = 0; i < pairs; ++i) {
                        // Alternate which side runs first.
                        const auto seed = static_cast<std::uint32_t>(7 + i);
                        const bool a_first = i % 2 == 0;
                        const double first = run(a_first ? a : b, kind, op, n, ops, seed);
                        const double second = run(a_first ? b : a, kind, op, n, ops, seed);
                        times_a.push_back(a_first ? first : second);
                        times_b.push_back(a_first ? second : first);
                        ratios.push_back(times_a.back() / times_b.back());
                    }
                    std::printf("| %s/%s/%zu | %d | %.3f | %.2f-%.2f | %.1f | %.1f |\n", std::string(kind.name).c_str(),
                                std::string(op.name).c_str(), n, pairs, median(ratios),
                                *std::min_element(ratios.begin(), ratios.end()),
                                *std::max_element(ratios.begin(), ratios.end()), median(times_a), median(times_b));
                    std::fflush(stdout);
                }
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sorvel_pairs: %s\n", e.what());
        return 1;
    }
    return 0;
}
