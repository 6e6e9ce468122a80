#include "session.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <utility>

#include "counting_allocator.hpp"
#include "draws.hpp"
#include "driver.hpp"
#include "host/catalogue.hpp"
#include "invariants.hpp"

namespace fuzzdriver {
namespace {

namespace counting = sorvel::test::counting;
namespace draws = sorvel::test::draws;
using sorvel::simulated::Host;
using sorvel::simulated::HostCall;
using sorvel::simulated::Param;
using Routine = HostCall::Routine;

constexpr std::size_t kSweepFull = 24;  // larger collections are sampled
constexpr std::size_t kMaxFailingLoadLines = 100;

// Where a failure in an action landed.
Landed landed(Op op) {
    return op == Op::add      ? Landed::add
           : op == Op::remove ? Landed::remove
           : op == Op::clear  ? Landed::clear
           : op == Op::load   ? Landed::load
                              : Landed::other;
}

// The file written for every load, removed when the process ends, and a
// name that opens nothing: one pair per process, so that parallel fuzzing
// jobs do not share them, in memory where the system offers it.
struct Files {
    std::error_code error;
    std::filesystem::path stem =
        (std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                          : std::filesystem::temp_directory_path()) /
        ("sorvel-fuzz-" + std::to_string(::getpid()));
    std::string written = stem.string() + ".txt";
    std::string missing = (std::filesystem::path(stem.string() + "-missing") / "none.txt").string();
    ~Files() { std::remove(written.c_str()); }
};

const Files& files() {
    static const Files files;
    return files;
}

void write_file(const std::string& bytes) {
    std::FILE* file = std::fopen(files().written.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "fuzzer: cannot write %s\n", files().written.c_str());
        std::abort();
    }
}

Param param_of(Set set, const Value& v) {
    return with_set(set, [&](auto kind) { return kind.param(v); });
}

ExpectedCall event_param(const Subject& s, Set set) {
    const word selector = with_set(set, [](auto kind) { return kind.selector; });
    return {Routine::read_event_param, {s.host->address(), selector, word{0}}};
}

ExpectedCall expr_param(const Subject& s, Set set, std::int32_t param_word) {
    const auto type = static_cast<word>(with_set(set, [](auto kind) { return kind.form; }));
    // Only the low 16 bits of the parameter word reach the host, sign-extended.
    const auto arrives = static_cast<word>(static_cast<std::int16_t>(static_cast<std::uint16_t>(param_word & 0xFFFF)));
    return {Routine::read_first_expr_param, {s.host->address(), type, arrives}};
}

ExpectedCall result_space(const Subject& s, const std::string& text) {
    return {Routine::alloc_result_string, {s.host->address(), word{0}, static_cast<word>(text.size() + 1)}};
}

// The failures that fired, by the kind of event they landed in, told as the
// process ends (after libFuzzer's own statistics, or the replay's line).
struct Fired {
    std::array<unsigned long long, static_cast<std::size_t>(Landed::destroy)> events{};
    unsigned long long allocations = 0;
    unsigned long long idle = 0;  // marks on events that allocated nothing
    ~Fired() {
        std::fprintf(stderr,
                     "sorvel fuzzer: %llu allocations failed in %llu adds, %llu removes, %llu clears, %llu loads, "
                     "%llu other actions, %llu creations and %llu queries; %llu marks on events that allocated "
                     "nothing\n",
                     allocations, events[0], events[1], events[2], events[3], events[4], events[5], events[6], idle);
    }
} g_fired;

std::vector<std::string> model_index(const Model& m) {
    std::vector<std::string> out;
    const auto& strings = m.collection(sorvel::test::Strings{});
    for (const int slot : strings.index) {
        out.push_back(strings.at(slot).value);
    }
    return out;
}

}  // namespace

Session::Session(const std::uint8_t* data, std::size_t size)
    : decoder_(data, size), host_(library()), counted_(counting::counts(host_.library())), inspect_(inspectable()) {
    live_at_start_ = counted_ ? counting::live() : 0;
}

void Session::run() {
    call_exports();
    const std::size_t instances = decoder_.instances();
    for (std::size_t i = 0; i < instances; ++i) {
        subjects_.emplace_back();
        create(subjects_.back(), static_cast<int>(i), decoder_.options());
    }
    while (decoder_.next(models_, event_)) {
        event_number_ = event_.ordinal;
        run_event(event_);
    }
    event_number_ = Decoder::kMaxEvents;
    for (Subject& s : subjects_) {
        for (const Set set : catalogue::kSets) {
            compare_tree(s, set);
            check_invariants(s, set);
        }
        sweep(s);
    }
    for (Subject& s : subjects_) {
        destroy(s, {.name = "DestroyRunObject"});
    }
    // Every node, string, index and reader the instances had is freed.
    if (counted_) {
        expect_equal(counting::live(), live_at_start_, "library allocations still live");
    }
}

// One handler call on an instance, with the event's failing allocations
// armed around it alone. What it leaves allocated is charged to the
// instance: no instance's call frees, or makes, another's blocks.
template <class Call>
auto Session::call(Subject& s, long failing, Landed landed, Call&& handler) {
    fired_ = 0;
    if (!counted_) {
        return handler();
    }
    const std::size_t live = counting::live();
    const std::uint64_t made = counting::total();
    const std::uint64_t failed = counting::failed();
    failing == kEveryAllocation ? counting::fail_from(0) : counting::fail_after(failing);
    auto result = handler();
    counting::fail_after(-1);
    s.blocks += counting::live() - live;
    fired_ = counting::failed() - failed;
    if (landed == Landed::query && (counting::total() != made || fired_ != 0)) {
        mismatch("a condition or expression allocated: queries never do");
    }
    if (failing >= 0) {
        ++(fired_ != 0 ? g_fired.events[static_cast<std::size_t>(landed)] : g_fired.idle);
        g_fired.allocations += fired_;
    }
    return result;
}

void Session::begin(const Subject& s, Described what) const {
    what.number = event_number_;
    what.instance = s.number;
    what.case_word = s.model->case_word();
    what.index_word = s.model->index_word();
    record(std::move(what));
}

void Session::create(Subject& s, int number, const Options& o, long failing) {
    s.number = number;
    s.model = std::make_unique<Model>(o.case_word, o.index_word);
    models_.resize(subjects_.size());
    models_[static_cast<std::size_t>(number)] = s.model.get();
    begin(s, {.name = "CreateRunObject", .failing = failing});
    s.blocks = 0;
    s.host = call(s, failing, Landed::create,
                  [&] { return &host_.create(o.case_word, o.index_word, o.creation8, o.creation12); });
    s.created = s.blocks;
    check_created(s, o, failing);
}

void Session::destroy(Subject& s, Described what) {
    begin(s, std::move(what));
    call(s, -1, Landed::destroy, [&] { return (host_.destroy(*s.host), 0); });
    expect_equal(s.blocks, std::size_t{0}, "blocks of the instance left by DestroyRunObject");
}

void Session::run_event(const Event& e) {
    Subject& s = subjects_[e.instance];
    switch (e.kind) {
        case Event::Kind::catalogue: e.event->kind == catalogue::Kind::action ? action(s, e) : query(s, e); break;
        case Event::Kind::sweep: sweep(s); break;
        case Event::Kind::compare:
            for (Subject& each : subjects_) {
                for (const Set set : catalogue::kSets) {
                    compare_tree(each, set);
                }
            }
            break;
        case Event::Kind::recreate:
            for (const Set set : catalogue::kSets) {
                compare_tree(s, set);
            }
            destroy(s, {.name = "DestroyRunObject, then a new instance in its place"});
            create(s, s.number, e.options, e.failing);
            break;
    }
}

void Session::action(Subject& s, const Event& e) {
    const catalogue::Event& event = *e.event;
    long failing = counted_ ? e.failing : -1;
    if (event.operation == Op::load && e.lines > kMaxFailingLoadLines && failing != kEveryAllocation) {
        failing = -1;  // each outcome of a failing load is a model run: keep them few
    }
    // What an add or a load may have left undone; nothing else may be.
    std::optional<Model> before;
    if (failing >= 0 && (event.operation == Op::add || event.operation == Op::load)) {
        before.emplace(*s.model);
    }
    Described what{.name = event.display, .failing = failing};
    sorvel::test::model::Draws model_draws(e.draws);
    const std::optional<bool> opens = model_action(s, e, what, model_draws);
    begin(s, std::move(what));
    const std::uint16_t flags = prepare(s, e.draws);
    const word got = call(s, failing, landed(event.operation),
                          [&] { return host_.handle(*s.host, event.kind, event.number, params_); });
    expect_equal(got, word{0}, "action result");
    check_calls(calls_);
    // The name itself was the host's and is gone once the handler returned.
    // (The handle closed is the one opened: the host counts closes of
    // handles it did not give.)
    if (opens && host_.calls()[2].args[0] != host_.calls()[0].result) {
        mismatch("HostOpenFile got another pointer than the name the host gave");
    }
    // After the checks of the calls: reading the index back makes calls of its own.
    std::size_t draws_used = model_draws.used();
    if (before && event.operation == Op::load) {
        draws_used = outcome_of_failing_load(s, *before, e, draws_used);
    } else if (before && s.host->count(event.set) == before->size(event.set)) {
        // The library promises all or nothing when memory runs out: an
        // add that did not happen must have left everything as it was.
        *s.model = *before;
    }
    if (fired_ != 0) {
        compare_tree(s, event.set);  // where a failure would lose or misplace a value
    }
    finish(s, flags, 0, draws_used, event.set);
}

// An action played on the model, with the parameters the host gives and
// the calls the handler must make. For Load From File, whether the file
// opens: nothing when the host gives no name.
std::optional<bool> Session::model_action(Subject& s, const Event& e, Described& what,
                                          sorvel::test::model::Draws& draws) {
    const catalogue::Event& event = *e.event;
    params_.clear();
    calls_.clear();
    if (event.operation == Op::load) {
        return load(s, e, what, draws);
    }
    s.model->change(event.operation, event.set, e.value);
    if (event.param_count > 0) {
        params_.push_back(param_of(event.set, e.value));
        calls_.push_back(event_param(s, event.set));
        put_value(what, event.set, e.value);
    }
    return std::nullopt;
}

// Load From File: the file written, the model loaded, the report's words.
std::optional<bool> Session::load(Subject& s, const Event& e, Described& what, sorvel::test::model::Draws& draws) {
    Text name;
    std::optional<bool> opens;
    if (e.file == Event::File::written) {
        write_file(e.contents);
        // Every other load the host states the file longer than it is, as
        // one whose size is stale: only what the read gave may count.
        host_.overstate_file_size(e.ordinal % 2 == 0 ? 0 : 1 + static_cast<std::uint32_t>(e.ordinal % 96));
        name = files().written;
        opens = true;
    } else if (e.file == Event::File::missing) {
        name = files().missing;
        opens = false;
    }
    s.model->load(opens == true ? std::optional(e.contents) : std::nullopt, e.balance, draws);
    what.integer = e.balance;
    what.text = opens == true ? Text(e.contents.substr(0, 96)) : name;
    what.detail =
        opens == true ? "(" + std::to_string(e.contents.size()) + " bytes, " + std::to_string(e.lines) + " lines)" : "";
    params_ = {param_of(Set::strings, {.text = name}), Param::of(e.balance)};
    calls_ = {event_param(s, Set::strings), event_param(s, Set::integers)};
    if (name) {
        calls_.push_back({Routine::open_file, {std::nullopt, std::nullopt, word{0}}});
        if (*opens) {
            calls_.push_back({Routine::close_file, {std::nullopt}});
        }
    }
    return opens;
}

// A load during which one allocation failed may, by the library's own
// promise, end in one of these ways: as if nothing failed, as if the
// load did nothing at all (the file buffer or the balanced bookkeeping
// could not be had: nothing added, nothing drawn), or with exactly one
// line's add left out and everything else done. The model takes the
// outcome whose strings, shape and draws are the library's; none
// matching is a mismatch. Gives the number of draws of that outcome.
std::size_t Session::outcome_of_failing_load(Subject& s, const Model& before, const Event& e, std::size_t full_draws) {
    const std::size_t made = draws::made();
    // Tree and index both: two outcomes can differ in the order of
    // additions alone, which leaves the same tree when the lines do not
    // meet on their way down. The index is read once, when a tree matches.
    std::optional<std::vector<std::string>> index;
    const auto matches = [&](const Model& m, std::size_t used) {
        if (used != made || m.size(Set::strings) != s.host->count(Set::strings) ||
            sorvel::test::tree_difference(s.host->root(Set::strings), m, Set::strings)) {
            return false;
        }
        if (!index) {
            index = library_index(s);
        }
        return *index == model_index(m);
    };
    if (matches(*s.model, full_draws)) {
        return full_draws;
    }
    if (matches(before, 0)) {
        *s.model = before;
        return 0;
    }
    const std::optional<std::string> contents =
        e.file == Event::File::written ? std::optional(e.contents) : std::nullopt;
    // The line left out is about the failing allocation's number less the
    // buffers made before the first line: try there first, then outwards.
    const std::size_t guess = std::min(e.lines - 1, static_cast<std::size_t>(e.failing > 2 ? e.failing - 2 : 0));
    std::vector<std::size_t> order(e.lines);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto away = [guess](std::size_t i) { return std::pair(i > guess ? i - guess : guess - i, i < guess); };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return away(a) < away(b); });
    for (const std::size_t left_out : order) {
        Model candidate = before;
        sorvel::test::model::Draws d(e.draws);
        candidate.load(contents, e.balance, d, left_out);
        if (matches(candidate, d.used())) {
            *s.model = std::move(candidate);
            return d.used();
        }
    }
    mismatch(
        "the strings after a load with a failing allocation match no outcome: neither the full load, "
        "nor none, nor one line left out (library drew " +
        std::to_string(made) + " times, holds " + std::to_string(s.host->count(Set::strings)) + " strings)");
}

// The string index read back: from its slots where the library is this
// program's own, else through StringElementAt$, with the result flags put
// back as they were.
std::vector<std::string> Session::library_index(Subject& s) {
    if (inspect_) {
        const auto* r = reinterpret_cast<const sorvel::RunRecord*>(s.host->record());
        return sorvel::test::Inspector<sorvel::InsertionIndex<sorvel::StringNode>>::values<std::string>(
            r->string_index);
    }
    const catalogue::Event& at = find(catalogue::Kind::expression, Op::element_at, Set::strings);
    std::vector<std::string> out;
    const std::uint16_t flags = s.host->result_flags();
    for (std::int32_t p = 0; s.host->index(Set::strings) != 0 && p < s.host->count(Set::strings); ++p) {
        out.push_back(Host::text_at(host_.handle(*s.host, at.kind, at.number, {Param::of(p)})));
    }
    s.host->set_result_flags(flags);
    host_.clear_calls();
    return out;
}

// Runs a condition or an expression and checks everything about it; used
// both for the input's events and for the sweeps over the indexes.
void Session::query(Subject& s, const Event& e) {
    const catalogue::Event& event = *e.event;
    const bool expression = event.kind == catalogue::Kind::expression;
    sorvel::test::model::Draws model_draws(e.draws);
    params_.clear();
    calls_.clear();
    Described what{.name = event.display,
                   .param_word = expression ? std::optional(e.param_word) : std::nullopt,
                   .failing = e.failing};
    if (event.param_count > 0) {
        const Set asks = event.operation == Op::element_at ? Set::integers : event.set;
        params_.push_back(param_of(asks, e.value));
        calls_.push_back(expression ? expr_param(s, asks, e.param_word) : event_param(s, asks));
        put_value(what, asks, e.value);
    }
    begin(s, std::move(what));
    const Value want = s.model->query(event.operation, event.set, e.value, model_draws);
    // Counts, positions and truths are integers, values of their set's
    // kind. Now and then the host has no space for a string result.
    const Set result = event.operation == Op::random || event.operation == Op::element_at ? event.set : Set::integers;
    const bool no_buffer = result == Set::strings && e.param_word % 61 == 7;
    if (result == Set::strings) {
        calls_.push_back(result_space(s, *want.text));
    }
    host_.give_no_result_buffer(no_buffer);
    const std::uint16_t flags = prepare(s, e.draws);
    const word got = call(s, e.failing, Landed::query, [&] {
        return host_.handle(*s.host, event.kind, event.number, params_, static_cast<word>(e.param_word));
    });
    host_.give_no_result_buffer(false);
    check_calls(calls_);
    if (!expression) {
        expect_equal(got, static_cast<word>(want.integer), "condition result");
    }
    check_result(got, result, no_buffer ? Value{.text = ""} : want, no_buffer);
    finish(s, flags, with_set(result, [](auto kind) { return kind.flag; }), model_draws.used(), std::nullopt);
}

// The positions of each index, one before and one past each end, and
// the position of each held value, all through the expressions. Large
// collections are sampled with a stride (whose phase moves from sweep to
// sweep), so a sweep costs a few hundred handler calls at most.
void Session::sweep(Subject& s) {
    const sorvel::test::model::Instance& m = *s.model;
    ++sweeps_;
    const auto sampled = [this](std::int32_t count, const auto& at) {
        const auto n = static_cast<std::size_t>(count);
        const std::size_t step = n <= kSweepFull ? 1 : (n + kSweepFull - 1) / kSweepFull;
        for (std::size_t i = step == 1 ? 0 : sweeps_ % step; i < n; i += step) {
            at(static_cast<std::int32_t>(i));
        }
    };
    for (const Set set : catalogue::kSets) {
        const catalogue::Event& at = find(catalogue::Kind::expression, Op::element_at, set);
        const auto read = [&](std::int32_t p) { query(s, {.event = &at, .value = {.integer = p}, .param_word = p}); };
        const std::int32_t count = m.size(set);
        read(-1);
        sampled(count, read);
        if (count > 0) {
            read(count - 1);
        }
        read(count);
    }
    for (const Set set : catalogue::kSets) {
        const catalogue::Event& index_of = find(catalogue::Kind::expression, Op::index_of, set);
        sampled(m.indexed() ? m.size(set) : 0,
                [&](std::int32_t p) { query(s, {.event = &index_of, .value = m.at(set, p)}); });
    }
}

}  // namespace fuzzdriver
