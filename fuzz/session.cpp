#include "session.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string_view>
#include <utility>

#include "counting_allocator.hpp"
#include "draws.hpp"
#include "driver.hpp"
#include "host/catalogue.hpp"
#include "invariants.hpp"

namespace fuzzdriver {
namespace {

namespace catalogue = sorvel::catalogue;
namespace counting = sorvel::test::counting;
namespace draws = sorvel::test::draws;
using sorvel::simulated::Host;
using sorvel::simulated::HostCall;
using sorvel::simulated::Param;
using Routine = HostCall::Routine;

constexpr std::size_t kSweepFull = 24;  // larger collections are sampled
constexpr std::size_t kMaxFailingLoadLines = 100;

// The display string of an event, as the catalogue has it.
constexpr std::string_view display(catalogue::Kind kind, std::size_t number) {
    for (const catalogue::Event& e : catalogue::kEvents) {
        if (e.kind == kind && e.number == number) {
            return e.display;
        }
    }
    return "?";
}

// An event as a report tells it.
Described described(catalogue::Kind kind, const Event& e, long failing) {
    return {.name = display(kind, e.number), .integer = e.integer, .bits = e.bits, .text = e.text, .failing = failing};
}

// One file per process, so parallel fuzzing jobs do not share it; in memory
// where the system offers it, as a file is written for every load.
std::filesystem::path file_folder() {
    std::error_code error;
    return std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                            : std::filesystem::temp_directory_path();
}

// Written for every load and removed when the process ends.
const std::string& file_path() {
    static const struct File {
        std::string path = (file_folder() / ("sorvel-fuzz-" + std::to_string(::getpid()) + ".txt")).string();
        ~File() { std::remove(path.c_str()); }
    } file;
    return file.path;
}

const std::string& missing_path() {
    static const std::string path =
        (file_folder() / ("sorvel-fuzz-" + std::to_string(::getpid()) + "-missing") / "none.txt").string();
    return path;
}

void write_file(const std::string& bytes) {
    std::FILE* file = std::fopen(file_path().c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "fuzzer: cannot write %s\n", file_path().c_str());
        std::abort();
    }
}

Value value_of(const Event& e) {
    return {e.integer.value_or(0), e.bits.value_or(0), e.text.value_or(Text())};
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
                     "%llu creations and %llu queries; %llu marks on events that allocated nothing\n",
                     allocations, events[0], events[1], events[2], events[3], events[4], events[5], idle);
    }
} g_fired;

std::vector<std::string> model_index(const sorvel::test::model::Instance& m) {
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
    const auto models = [this]() -> const std::vector<const sorvel::test::model::Instance*>& {
        models_.clear();
        for (const Subject& s : subjects_) {
            models_.push_back(s.model.get());
        }
        return models_;
    };
    while (decoder_.next(models(), event_)) {
        event_number_ = event_.ordinal;
        run_event(event_);
    }
    event_number_ = Decoder::kMaxEvents;
    for (Subject& s : subjects_) {
        for (const Set set : sorvel::simulated::kSets) {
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
    s.model = std::make_unique<sorvel::test::model::Instance>(o.case_word, o.index_word);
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
        case Event::Kind::condition: condition(s, e); break;
        case Event::Kind::action: action(s, e); break;
        case Event::Kind::expression: expression(s, e.number, value_of(e), e.param_word, e.draws, e.failing); break;
        case Event::Kind::sweep: sweep(s); break;
        case Event::Kind::compare:
            for (Subject& each : subjects_) {
                for (const Set set : sorvel::simulated::kSets) {
                    compare_tree(each, set);
                }
            }
            break;
        case Event::Kind::recreate:
            for (const Set set : sorvel::simulated::kSets) {
                compare_tree(s, set);
            }
            destroy(s, {.name = "DestroyRunObject, then a new instance in its place"});
            create(s, s.number, e.options, e.failing);
            break;
    }
}

void Session::condition(Subject& s, const Event& e) {
    const auto set = static_cast<Set>(e.number);
    begin(s, described(catalogue::Kind::condition, e, e.failing));
    const std::uint16_t flags = prepare(s, {});
    params_.assign(1, param_of(set, value_of(e)));
    const word got = call(s, e.failing, Landed::query,
                          [&] { return host_.handle(*s.host, catalogue::Kind::condition, e.number, params_); });
    expect_equal(got, static_cast<word>(s.model->contains(set, value_of(e)) ? 1 : 0), "condition result");
    calls_.assign(1, event_param(s, set));
    check_calls(calls_);
    finish(s, flags, 0, 0, std::nullopt);
}

void Session::action(Subject& s, const Event& e) {
    const std::size_t number = e.number;
    long failing = counted_ ? e.failing : -1;
    if (number == 9 && e.lines > kMaxFailingLoadLines && failing != kEveryAllocation) {
        failing = -1;  // each outcome of a failing load is a model run: keep them few
    }
    const Set touched = number < 9 ? static_cast<Set>(number / 3) : Set::strings;
    const bool adds = number % 3 == 0;
    // What an add or a load may have left undone; nothing else may be.
    std::optional<sorvel::test::model::Instance> before;
    if (failing >= 0 && (adds || number == 9)) {
        before.emplace(*s.model);
    }
    params_.clear();
    calls_.clear();
    Described what = described(catalogue::Kind::action, e, failing);
    sorvel::test::model::Draws model_draws({});
    std::optional<bool> opens;  // for Load From File: whether the file opens
    switch (number) {
        case 2:
        case 5:
        case 8: s.model->clear(touched); break;
        default:
            adds ? s.model->add(touched, value_of(e)) : s.model->remove(touched, value_of(e));
            params_ = {param_of(touched, value_of(e))};
            calls_ = {event_param(s, touched)};
            break;
        case 9: {
            Text name;
            if (e.file == Event::File::written) {
                write_file(e.contents);
                name = file_path();
                opens = true;
            } else if (e.file == Event::File::missing) {
                name = missing_path();
                opens = false;
            }
            model_draws = sorvel::test::model::Draws(e.draws);
            s.model->load(opens == true ? std::optional(e.contents) : std::nullopt, e.balance, model_draws);
            what.integer = e.balance;
            what.text = opens == true ? Text(e.contents.substr(0, 96)) : name;
            what.detail = opens == true ? "(" + std::to_string(e.contents.size()) + " bytes, " +
                                              std::to_string(e.lines) + " lines)"
                                        : "";
            params_ = {param_of(Set::strings, {.text = name}), Param::of(e.balance)};
            calls_ = {event_param(s, Set::strings), event_param(s, Set::integers)};
            if (name) {
                calls_.push_back({Routine::open_file, {std::nullopt, std::nullopt, word{0}}});
                if (*opens) {
                    calls_.push_back({Routine::close_file, {std::nullopt}});
                }
            }
            break;
        }
    }
    begin(s, std::move(what));
    const std::uint16_t flags = prepare(s, e.draws);
    static constexpr std::array<Landed, 3> kLanded = {Landed::add, Landed::remove, Landed::clear};
    const word got = call(s, failing, number == 9 ? Landed::load : kLanded[number % 3],
                          [&] { return host_.handle(*s.host, catalogue::Kind::action, number, params_); });
    expect_equal(got, word{0}, "action result");
    check_calls(calls_);
    if (opens) {
        // The name itself was the host's and is gone once the handler
        // returned. (The handle closed is the one opened: the host counts
        // closes of handles it did not give.)
        const std::vector<HostCall>& made = host_.calls();
        if (made[2].args[0] != made[0].result) {
            mismatch("HostOpenFile got another pointer than the name the host gave");
        }
    }
    // After the checks of the calls: reading the index back makes calls of its own.
    std::size_t draws_used = model_draws.used();
    if (before && number == 9) {
        draws_used = outcome_of_failing_load(s, *before, e, draws_used);
    } else if (before && s.host->count(touched) == before->size(touched)) {
        // The library promises all or nothing when memory runs out: an
        // add that did not happen must have left everything as it was.
        *s.model = *before;
    }
    if (fired_ != 0) {
        compare_tree(s, touched);  // where a failure would lose or misplace a value
    }
    finish(s, flags, 0, draws_used, touched);
}

// A load during which one allocation failed may, by the library's own
// promise, end in one of these ways: as if nothing failed, as if the
// load did nothing at all (the file buffer or the balanced bookkeeping
// could not be had: nothing added, nothing drawn), or with exactly one
// line's add left out and everything else done. The model takes the
// outcome whose strings, shape and draws are the library's; none
// matching is a mismatch. Gives the number of draws of that outcome.
std::size_t Session::outcome_of_failing_load(Subject& s, const sorvel::test::model::Instance& before, const Event& e,
                                             std::size_t full_draws) {
    const std::size_t made = draws::made();
    // Tree and index both: two outcomes can differ in the order of
    // additions alone, which leaves the same tree when the lines do not
    // meet on their way down. The index is read once, when a tree matches.
    std::optional<std::vector<std::string>> index;
    const auto matches = [&](const sorvel::test::model::Instance& m, std::size_t used) {
        if (used != made || m.size(Set::strings) != s.host->count(Set::strings) ||
            tree_difference(s.host->root(Set::strings), m, Set::strings)) {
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
        sorvel::test::model::Instance candidate = before;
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
        return sorvel::test::indexed_strings(*reinterpret_cast<const sorvel::RunRecord*>(s.host->record()));
    }
    std::vector<std::string> out;
    const std::uint16_t flags = s.host->result_flags();
    for (std::int32_t p = 0; s.indexes[static_cast<std::size_t>(Set::strings)] != 0 && p < s.host->count(Set::strings);
         ++p) {
        out.push_back(Host::text_at(host_.handle(*s.host, catalogue::Kind::expression, 11, {Param::of(p)})));
    }
    s.host->set_result_flags(flags);
    host_.clear_calls();
    return out;
}

// Runs an expression and checks everything about it; used both for the
// input's expression events and for the sweeps over the indexes. Each
// set has, in the catalogue's order, its size and random element, then
// the index of a value and the value at a position.
void Session::expression(Subject& s, std::size_t number, const Value& param, std::int32_t param_word,
                         const std::vector<int>& script, long failing) {
    const sorvel::test::model::Instance& m = *s.model;
    const auto set = static_cast<Set>(number % 6 / 2);
    sorvel::test::model::Draws model_draws(script);
    params_.clear();
    calls_.clear();
    Described what{.name = display(catalogue::Kind::expression, number), .param_word = param_word, .failing = failing};
    if (number >= 6) {
        const Set asks = number % 2 == 1 ? Set::integers : set;
        params_.push_back(param_of(asks, param));
        calls_.push_back(expr_param(s, asks, param_word));
        put_value(what, asks, param);
    }
    begin(s, std::move(what));
    Value want;
    switch (number < 6 ? number % 2 : 2 + number % 2) {
        case 0: want.integer = m.size(set); break;
        case 1: want = m.random(set, model_draws); break;
        case 2: want.integer = m.index_of(set, param); break;
        default: want = m.at(set, param.integer); break;
    }
    // Sizes and positions are integers, values of their set's kind. Now
    // and then the host has no space for a string result.
    const Set result = number % 2 == 0 ? Set::integers : set;
    const bool no_buffer = result == Set::strings && param_word % 61 == 7;
    if (result == Set::strings) {
        calls_.push_back(result_space(s, *want.text));
    }
    host_.give_no_result_buffer(no_buffer);

    const std::uint16_t flags = prepare(s, script);
    const word got = call(s, failing, Landed::query, [&] {
        return host_.handle(*s.host, catalogue::Kind::expression, number, params_, static_cast<word>(param_word));
    });
    host_.give_no_result_buffer(false);
    check_calls(calls_);
    // A host that gave no buffer gets an empty string of the library's own.
    if (result == Set::strings && (got == 0 || (got != host_.calls().back().result) != no_buffer)) {
        mismatch("string result is not the buffer the host gave");
    }
    want.text = no_buffer ? Text("") : std::move(want.text);
    if (const Value library = with_set(result, [got](auto kind) { return kind.result(got); }); !(library == want)) {
        mismatch(std::string(sorvel::catalogue::name(result)) + " result: library " + show(library) + ", model " +
                 show(want));
    }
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
    for (const Set set : sorvel::simulated::kSets) {
        const auto read = [&](std::int32_t p) {
            expression(s, 7 + 2 * static_cast<std::size_t>(set), {.integer = p}, p, {});
        };
        const std::int32_t count = m.size(set);
        read(-1);
        sampled(count, read);
        if (count > 0) {
            read(count - 1);
        }
        read(count);
    }
    for (const Set set : sorvel::simulated::kSets) {
        sampled(m.indexed() ? m.size(set) : 0,
                [&](std::int32_t p) { expression(s, 6 + 2 * static_cast<std::size_t>(set), m.at(set, p), 0, {}); });
    }
}

}  // namespace fuzzdriver
