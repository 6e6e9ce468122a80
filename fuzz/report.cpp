/*
 * Holds the recent events of one input in a fixed ring of 40 slots, indexed by a running count.
 * record stores each event and prints it at once when tracing is on. mismatch reads the ring back
 * oldest first, prints the report and aborts. forget_events must run after each input: it restarts
 * the count and clears the slots.
 */
#include "report.hpp"

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "runner.hpp"

namespace fuzzdriver {
namespace {

constexpr std::size_t kHistory = 40;

std::array<Described, kHistory> g_history;
std::size_t g_events = 0;  // recorded so far in this input
// Read once at static initialization, and any value counts, "0" included, since only the
// variable's presence is tested.
const bool g_trace = std::getenv("SORVEL_FUZZ_TRACE") != nullptr;

std::string hex32(std::uint32_t v) {
    char text[16];
    // "0x" plus eight hex digits and the terminator take 11 bytes, so 16 is enough.
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

}  // namespace

std::string show(const Text& text) {
    return text ? sorvel::script::quote(*text) : "(null)";
}

std::string show(const Value& v) {
    return std::to_string(v.integer) + " / " + show_float(v.bits) + " / " + show(v.text);
}

std::string show_float(std::uint32_t bits) {
    return sorvel::script::show_float(std::bit_cast<float>(bits)) + "[" + hex32(bits) + "]";
}

// The display string and then the values it stands for: a string (or a
// file's first bytes), a float, an integer.
std::string Described::line() const {
    std::string out = "#" + std::to_string(number) + " instance " + std::to_string(instance) + " (case " +
                      std::to_string(case_word) + ", index " + std::to_string(index_word) + "): " + std::string(name);
    out += text ? " " + show(*text) : "";
    out += bits ? " " + show_float(*bits) : "";
    out += integer ? " " + std::to_string(*integer) : "";
    out += detail.empty() ? "" : " " + detail;
    out += param_word ? ", word " + hex32(static_cast<std::uint32_t>(*param_word)) : "";
    // kEveryAllocation is itself non-negative, so it has to be tested before the `>= 0` case.
    return out + (failing == kEveryAllocation ? ", every allocation failing"
                  : failing >= 0              ? ", allocation " + std::to_string(failing) + " failing"
                                              : "");
}

void record(Described what) {
    // The slot is the count modulo 40: the 41st event (count 40) overwrites slot 0.
    Described& d = g_history[g_events++ % kHistory];
    d = std::move(what);
    if (g_trace) {
        std::fprintf(stderr, "%s\n", d.line().c_str());
    }
}

void forget_events() {
    g_events = 0;
    // Nothing of an input may stay allocated, or libFuzzer runs it again
    // to look for a leak.
    g_history.fill({});
}

void mismatch(const std::string& what) {
    std::fprintf(stderr, "\n=== sorvel differential fuzzer: MISMATCH\n");
    if (g_events > 0) {
        std::fprintf(stderr, "event: %s\n", g_history[(g_events - 1) % kHistory].line().c_str());
    }
    std::fprintf(stderr, "what:  %s\n", what.c_str());
    std::fprintf(stderr, "recent events (oldest first):\n");
    // With 45 events recorded, i runs from 5 to 44, which reads slots 5 to 39 and then 0 to 4.
    for (std::size_t i = g_events > kHistory ? g_events - kHistory : 0; i < g_events; ++i) {
        std::fprintf(stderr, "  %s\n", g_history[i % kHistory].line().c_str());
    }
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzzdriver
