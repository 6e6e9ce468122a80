// What every event is checked against: the exports' fixed answers, the
// record after creation and its header bytes, the host calls the library
// made, result flags, draws and counts after every handler call, the trees
// against the model's, and the invariants of the side structures.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <utility>

#include "draws.hpp"
#include "exports_table.hpp"
#include "invariants.hpp"
#include "session.hpp"
#include "support.hpp"

namespace fuzzdriver {
namespace {

namespace draws = sorvel::test::draws;
using sorvel::simulated::HostCall;
using sorvel::simulated::Library;
using sorvel::simulated::RecordLayout;
using Routine = HostCall::Routine;

constexpr std::size_t kTreeEvery = 32;      // actions between whole-tree comparisons
constexpr std::int32_t kInspectSmall = 64;  // collections checked after every change
constexpr std::size_t kInspectEvery = 8;    // changes between checks of larger ones,
constexpr std::size_t kInspectShare = 32;   // or the size over this, when that is more

}  // namespace

// Every export once per input, with words the input chose: the stubs
// give their fixed answers whatever they are given, and call nothing.
void Session::call_exports() {
    Library& library = host_.library();
    std::uint64_t state = decoder_.export_seed();
    const std::int32_t code = decoder_.info_code();
    for (const sorvel::test::ExportEntry& e : sorvel::test::kExports) {
        std::array<word, 7> w{};
        for (word& x : w) {
            x = static_cast<word>(static_cast<std::int32_t>(Values::mix(state)));
        }
        word want = e.answer;
        if (std::string_view(e.name) == "GetInfos") {
            w[0] = code;
            want = 0;
            for (const auto& a : sorvel::test::expected::kInfos) {
                want = a.code == code ? a.answer : want;
            }
        } else if (std::string_view(e.name) == "GetRunObjectDataSize") {
            want = static_cast<word>(RecordLayout::kRunRecordSize);
        } else if (std::string_view(e.name) == "HandleRunObject") {
            want = sorvel::test::expected::kHandleRunObject;
        } else if (!e.stub) {
            continue;  // the rest take the host's records: the session calls them
        }
        if (sorvel::test::call_with(library, library.symbol(e.name), e.args, w) != want) {
            mismatch(std::string(e.name) + " does not give " + std::to_string(want));
        }
    }
    // Null records give the fixed answers and touch nothing.
    expect_equal(library.call_export("GetRunObjectInfos", {0, 0}), word{1}, "GetRunObjectInfos without a block");
    expect_equal(library.call_export("CreateRunObject", {0, 0, 0}), word{0}, "CreateRunObject without a record");
    expect_equal(library.call_export("DestroyRunObject", {0, 0}), word{0}, "DestroyRunObject without a record");
    expect_equal(host_.calls().size(), std::size_t{0}, "host calls made by exports");
}

// What CreateRunObject must have left in the record (the stored options are
// the header check's).
void Session::check_created(Subject& s, const Options& o, long failing) {
    sorvel::simulated::Instance& h = *s.host;
    expect_equal(h.i32(RecordLayout::kCreationWordA), o.creation8, "creation word at byte 76");
    expect_equal(h.i32(RecordLayout::kCreationWordB), o.creation12, "creation word at byte 84");
    // Creation makes the reader's block and, with the option on, the three
    // indexes, which it keeps all or none of. One failure costs one of the
    // two; with every allocation failing, both.
    s.reader = h.pointer(RecordLayout::kReader);
    const bool wanted = o.index_word == 1;
    const bool indexed = h.index(Set::integers) != 0;
    const int lost = (s.reader == 0 ? 1 : 0) + (wanted && !indexed ? 1 : 0);
    const int may = fired_ == 0 ? 0 : failing == kEveryAllocation && wanted ? 2 : 1;
    if (lost != may) {
        mismatch("CreateRunObject went without " + std::to_string(lost) + " of reader and indexes with " +
                 std::to_string(fired_) + " allocations failing; " + std::to_string(may) + " expected");
    }
    if (wanted && !indexed) {
        s.model->lose_indexes();
    }
    for (const Set set : sorvel::simulated::kSets) {
        const auto c = static_cast<std::size_t>(set);
        s.indexes[c] = h.index(set);
        if ((h.index(set) != 0) != s.model->indexed()) {
            mismatch("index " + std::to_string(c) + " present: " + std::to_string(h.index(set) != 0) +
                     ", option word " + std::to_string(o.index_word));
        }
        expect_equal(h.count(set), 0, "count after creation");
        expect_equal(h.root(set), word{0}, "root after creation");
    }
    expect_equal(h.result_flags(), std::uint16_t{0}, "result flags after creation");
    host_.clear_calls();
    check_header(s);
}

// The library writes no header byte besides the two creation words and
// the result flags, and keeps its own fields that never change.
void Session::check_header(const Subject& s) {
    // The stretches between the library's own fields, all still zero.
    static constexpr std::array<std::pair<std::size_t, std::size_t>, 5> kUntouched{
        {{0, RecordLayout::kHeaderPointer},
         {RecordLayout::kHeaderPointer + sizeof(word), RecordLayout::kCreationWordA},
         {RecordLayout::kCreationWordA + 4, RecordLayout::kCreationWordB},
         {RecordLayout::kCreationWordB + 4, RecordLayout::kResultFlags},
         {RecordLayout::kResultFlags + 2, RecordLayout::kReader}}};
    static constexpr std::array<unsigned char, RecordLayout::kReader> kZeros{};
    for (const auto& [from, to] : kUntouched) {
        if (std::memcmp(s.host->record() + from, kZeros.data(), to - from) != 0) {
            mismatch("a header byte from " + std::to_string(from) + " to " + std::to_string(to) + " was written");
        }
    }
    expect_equal(s.host->pointer(RecordLayout::kReader), s.reader, "ParamReader pointer");
    expect_equal(s.host->i32(RecordLayout::kCaseSensitive), s.model->case_word(), "case-sensitive flag");
    expect_equal(s.host->i32(RecordLayout::kUseIndices), s.model->index_word(), "use-indices flag");
    for (const Set set : sorvel::simulated::kSets) {
        expect_equal(s.host->index(set), s.indexes[static_cast<std::size_t>(set)], "index pointer");
    }
}

// The calls made and those expected, as text: a routine, then its
// arguments, "*" for one not checked.
void Session::check_calls(const std::vector<ExpectedCall>& expected) {
    const auto put = [](std::string& out, Routine routine, std::size_t n, const auto& arg) {
        out += ' ';
        out += sorvel::simulated::name(routine);
        for (std::size_t a = 0; a < n; ++a) {
            out += a == 0 ? '(' : ',';
            out += arg(a);
        }
        out += ')';
    };
    const std::vector<HostCall>& got = host_.calls();
    made_.clear();
    expected_.clear();
    for (std::size_t i = 0; i < got.size(); ++i) {
        const ExpectedCall* e = i < expected.size() ? &expected[i] : nullptr;
        put(made_, got[i].routine, got[i].args.size(), [&](std::size_t a) {
            return e != nullptr && a < e->args.size() && !e->args[a] ? "*" : std::to_string(got[i].args[a]);
        });
    }
    for (const ExpectedCall& e : expected) {
        put(expected_, e.routine, e.count(),
            [&e](std::size_t a) { return e.args[a] ? std::to_string(*e.args[a]) : "*"; });
    }
    if (made_ != expected_) {
        mismatch("host calls made:" + made_ + "; expected:" + expected_);
    }
    expect_equal(host_.unconsumed_params(), std::size_t{0}, "parameters left unread");
    expect_equal(host_.missing_params(), std::size_t{0}, "parameters read beyond those given");
    expect_equal(host_.open_handles(), std::size_t{0}, "files left open");
    expect_equal(host_.bad_closes(), std::size_t{0}, "closes of handles not open");
}

// Sets the stage for one handler call: result flags with a pattern that
// must survive, the calls list cleared, the generator scripted.
std::uint16_t Session::prepare(Subject& s, std::vector<int> script) {
    // Any bits, the two result bits included: none may be cleared.
    const auto flags = static_cast<std::uint16_t>((++handler_calls_ * 0x9E37U + 0x1234U) & 0xFFFFU);
    s.host->set_result_flags(flags);
    host_.clear_calls();
    if (draws::scriptable()) {
        draws::script(std::move(script));
    } else if (script.empty()) {
        draws::reseed(0, 0);  // counting starts here
    }
    return flags;
}

void Session::finish(Subject& s, std::uint16_t flags_before, std::uint16_t flags_added, std::size_t draws_used,
                     std::optional<Set> touched) {
    expect_equal(s.host->result_flags(), static_cast<std::uint16_t>(flags_before | flags_added), "result flags");
    expect_equal(draws::made(), draws_used, "draws made");
    for (const Set set : sorvel::simulated::kSets) {
        expect_equal(s.host->count(set), s.model->size(set), name(set));
    }
    check_header(s);
    // An instance whose sets are all empty holds the blocks it had once created.
    if (std::ranges::all_of(sorvel::simulated::kSets, [&s](Set set) { return s.host->count(set) == 0; })) {
        expect_equal(s.blocks, s.created, "live blocks of an instance with empty sets (model: as created)");
    }
    // Whole trees are compared on a schedule (and at the end of every
    // input): results, counts, calls and draws already show most faults
    // at once, and a walk per event would cost more than the event.
    if (touched && ++actions_ % kTreeEvery == 0) {
        compare_tree(s, *touched);
    }
    // The side structure and the index after every change of a small
    // collection, and every few changes of a larger one: a broken
    // invariant shows within a few events, at a bounded cost per event
    // (the checks of a run of thousands of adds grow rarer as it grows).
    const std::int32_t size = touched ? s.model->size(*touched) : 0;
    if (touched && (size <= kInspectSmall ||
                    ++changes_ % std::max(kInspectEvery, static_cast<std::size_t>(size) / kInspectShare) == 0)) {
        check_invariants(s, *touched);
    }
}

// A result word against the model's value. A host that gave no buffer gets
// an empty string of the library's own.
void Session::check_result(word got, Set result, const Value& want, bool no_buffer) {
    if (result == Set::strings && (got == 0 || (got != host_.calls().back().result) != no_buffer)) {
        mismatch("string result is not the buffer the host gave");
    }
    if (const Value library = with_set(result, [got](auto kind) { return kind.result(got); }); !(library == want)) {
        mismatch(std::string(sorvel::catalogue::name(result)) + " result: library " + show(library) + ", model " +
                 show(want));
    }
}

void Session::compare_tree(Subject& s, Set set) {
    if (const std::optional<int> at = sorvel::test::tree_difference(s.host->root(set), *s.model, set)) {
        mismatch("collection " + std::to_string(static_cast<int>(set)) + ": the trees differ at model node " +
                 std::to_string(*at) + " (" + std::to_string(s.model->size(set)) + " nodes)");
    }
}

void Session::check_invariants(Subject& s, Set set) {
    if (!inspect_) {
        return;
    }
    const std::string fault =
        sorvel::test::check_collection(*reinterpret_cast<const sorvel::RunRecord*>(s.host->record()), set);
    if (!fault.empty()) {
        mismatch("invariant broken: " + fault);
    }
}

}  // namespace fuzzdriver
