// Decoding an input into events for one to three object instances.
//
// Input: five bytes of words for the exports; one byte for the number of
// instances, then per instance a byte of option words and two bytes of a
// creation word; then events, one byte each (low 5 bits the code, high 3
// bits the instance) followed by the bytes their values take. Past its end
// the input reads as zeros.
//
// Codes: one table (kCodes, decode.cpp) gives each its meaning for good, so
// that no input changes when events come; an event of the catalogue that it
// does not list takes the first free code. 0 to 24 are the catalogue's
// events, each named there by kind, operation and set: the conditions, the
// actions and the expressions, in the catalogue's order; an event reads the
// values its operation takes on its set. 25 a sweep of the indexes (twice
// per input, then a comparison of every tree); 26 the instance destroyed
// and created anew; 27 a walk by position (below); 28 a run of adds or
// removes (below); 29 and 30 free, skipped (or taken by events not listed);
// 31 an add or a load during which one allocation fails, or, on the values
// of its next byte that kMarks lists, a mark on the events after it: a
// further byte, odd for every allocation of the next 1 to 16 events
// failing, even for the k-th allocation of the next one (k below 4 or
// below 32).
//
// A walk reads one collection position by position, and between the reads
// asks IndexOf of the values read, removes them or a value at or just behind
// the position, adds them back (at the end of the insertion order), and
// steps back or around: the index keeps state from one query to the next
// that only such runs reach. Its steps are events of their own, decoded one
// at a time, as each depends on what the ones before it did.
//
// A run adds (or removes) up to 4,096 values of one set from five bytes:
// ascending, descending, from both ends inwards, from the middle outwards,
// shuffled or with a stride, so that collections reach the sizes where the
// strings' side index starts (the others' starts by depth) and splits its
// nodes two inner levels down, and thin out until it merges them, packs the
// insertion index and drops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "host/catalogue.hpp"
#include "model.hpp"
#include "report.hpp"
#include "values.hpp"

namespace fuzzdriver {

namespace catalogue = sorvel::catalogue;
using Op = catalogue::Operation;
using Model = sorvel::test::model::Instance;
using Models = std::vector<const Model*>;

using catalogue::find;

// The words of a new instance: its two options and the creation words.
struct Options {
    std::int32_t case_word = 0;
    std::int32_t index_word = 0;
    std::int32_t creation8 = 0;
    std::int32_t creation12 = 0;
};

struct Event {
    // An event of the catalogue, or one of the fuzzer's own.
    enum class Kind : std::uint8_t { catalogue, sweep, compare, recreate };
    // Load From File: a file written with `contents`, one that cannot be
    // opened, or no name at all.
    enum class File : std::uint8_t { written, missing, none };

    Kind kind = Kind::catalogue;
    const catalogue::Event* event = nullptr;  // of Kind::catalogue
    std::size_t instance = 0;
    std::size_t ordinal = 0;      // in the input; a walk's steps share one
    Value value;                  // the parameter: a value of the event's set, or a position
    std::int32_t param_word = 0;  // of an expression
    std::vector<int> draws;       // what the generator gives
    long failing = -1;            // the allocation, from 0 in the event, made to fail, or kEveryAllocation
    File file = File::none;
    std::string contents;
    std::size_t lines = 0;
    std::int32_t balance = 0;
    Options options;  // of a recreated instance
};

class Decoder {
public:
    static constexpr std::size_t kMaxEvents = 256;

    Decoder(const std::uint8_t* data, std::size_t size) : in_(data, size), values_(in_) {}

    // The exports' arguments come from this seed; GetInfos gets the code.
    std::uint64_t export_seed() { return in_.u32(); }
    std::int32_t info_code() { return in_.small() % 10; }
    std::size_t instances() { return 1 + in_.byte() % 3U; }
    Options options();

    // The next event, decoded against the models of the instances as they
    // stand; false once the input or the budget of events is spent.
    bool next(const Models& models, Event& out);

private:
    struct Walk {
        std::size_t steps = 0;  // left
        std::size_t instance = 0;
        Set set = Set::integers;
        std::int32_t position = 0;
        std::optional<Value> last;     // read last
        std::optional<Value> removed;  // removed last
    };

    struct Run {
        std::uint32_t left = 0;  // steps to come
        std::uint32_t count = 0;
        std::size_t instance = 0;
        Set set = Set::integers;
        bool removes = false;
        std::uint8_t pattern = 0;
        std::uint8_t shape = 0;  // the gap between values, the stride or the shuffle's key
        std::uint32_t base = 0;
    };

    bool decode(const Models& models, Event& out);
    void start_run(std::size_t instance);
    bool run_step(Event& out);
    bool fail_or_mark(const Models& models, Event& out);
    void event(Event& out, const Model& m, const catalogue::Event& e, long failing = -1);
    void load(Event& out);
    bool walk_step(const Model& m, Event& out);
    bool read(const Model& m, Event& out, std::int32_t position);
    bool issue(Event& out, catalogue::Kind kind, Op op, const Value& v);
    std::optional<Value> remember_read(const Model& m, Set set, std::int32_t position);
    static std::optional<Value> held_at(const Model& m, Set set, std::int32_t p);
    bool take_out(Event& out, Value v);

    Input in_;
    Values values_;
    std::size_t events_ = 0;
    std::size_t sweeps_ = 0;
    Walk walk_;
    Run run_;
    std::uint32_t run_budget_ = 8192;  // values of all runs of an input
    long marked_ = -1;                 // the failing allocation of the next event
    std::size_t stretch_ = 0;          // events left in which every allocation fails
};

}  // namespace fuzzdriver
