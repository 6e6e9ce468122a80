#include "decode.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace fuzzdriver {
namespace {

using Kind = catalogue::Kind;

// What an input code, the low 5 bits of an event byte, stands for: an event
// of the catalogue, found there by kind, operation and set, or one of the
// fuzzer's own.
struct Code {
    enum class Is : std::uint8_t { free, event, sweep, recreate, walk, run, failing };
    constexpr Code(Is own = Is::free) : is(own) {}
    constexpr Code(Kind kind, Op op, Set set) : Code(find(kind, op, set)) {}
    constexpr explicit Code(const catalogue::Event& e)
        : is(Is::event), place(static_cast<std::size_t>(&e - catalogue::kEvents.data())) {}
    [[nodiscard]] constexpr const catalogue::Event& event() const { return catalogue::kEvents[place]; }
    Is is;
    std::size_t place = catalogue::kEvents.size();  // of an event in the catalogue
};

// The input codes, each fixed for good so that an input keeps its meaning.
constexpr std::array<Code, 32> kListed = {{
    {Kind::condition, Op::contains, Set::integers},     // 0
    {Kind::condition, Op::contains, Set::floats},       // 1
    {Kind::condition, Op::contains, Set::strings},      // 2
    {Kind::action, Op::add, Set::integers},             // 3
    {Kind::action, Op::remove, Set::integers},          // 4
    {Kind::action, Op::clear, Set::integers},           // 5
    {Kind::action, Op::add, Set::floats},               // 6
    {Kind::action, Op::remove, Set::floats},            // 7
    {Kind::action, Op::clear, Set::floats},             // 8
    {Kind::action, Op::add, Set::strings},              // 9
    {Kind::action, Op::remove, Set::strings},           // 10
    {Kind::action, Op::clear, Set::strings},            // 11
    {Kind::action, Op::load, Set::strings},             // 12
    {Kind::expression, Op::size, Set::integers},        // 13
    {Kind::expression, Op::random, Set::integers},      // 14
    {Kind::expression, Op::size, Set::floats},          // 15
    {Kind::expression, Op::random, Set::floats},        // 16
    {Kind::expression, Op::size, Set::strings},         // 17
    {Kind::expression, Op::random, Set::strings},       // 18
    {Kind::expression, Op::index_of, Set::integers},    // 19
    {Kind::expression, Op::element_at, Set::integers},  // 20
    {Kind::expression, Op::index_of, Set::floats},      // 21
    {Kind::expression, Op::element_at, Set::floats},    // 22
    {Kind::expression, Op::index_of, Set::strings},     // 23
    {Kind::expression, Op::element_at, Set::strings},   // 24
    {Code::Is::sweep},                                  // 25: twice per input, then a comparison of every tree
    {Code::Is::recreate},                               // 26
    {Code::Is::walk},                                   // 27
    {Code::Is::run},                                    // 28
    {},                                                 // 29: free, or the first event not listed
    {},                                                 // 30: free, or the next one
    {Code::Is::failing},                                // 31
}};

// An event of the catalogue that the table does not list takes the first
// free code, in the catalogue's order, so that a new event is played with no
// change here; list it once it is kept, so that its code stays when another
// comes.
constexpr std::array<Code, 32> with_unlisted(std::array<Code, 32> codes) {
    auto free = codes.begin();
    for (const catalogue::Event& e : catalogue::kEvents) {
        if (std::ranges::none_of(codes, [&e](const Code& c) { return c.is == Code::Is::event && &c.event() == &e; })) {
            free = std::find_if(free, codes.end(), [](const Code& c) { return c.is == Code::Is::free; });
            if (free == codes.end()) {
                throw "more events than input codes";  // stops the build
            }
            *free = Code(e);
        }
    }
    return codes;
}
constexpr std::array<Code, 32> kCodes = with_unlisted(kListed);

// Option words: every on/off combination, and values other than 0 and 1.
constexpr std::array<std::int32_t, 4> kOptionWords = {-1, 0, 1, 2};
constexpr std::size_t kMaxSweeps = 2;  // per input, besides the final one
// The values of the byte after code 31 that no input of the corpus held
// when failures spread beyond adds and loads: they alone carry the marks
// below, so that every earlier input keeps its meaning.
constexpr std::array<std::uint64_t, 4> kMarks = {0x42580108260E0020, 0x068A03547210FB06, 0x0B2EB9C71457D42A,
                                                 0x003022B11E8CF9D5};

// A shuffle of [0, n) for n up to 4,096, keyed by a byte: a bijection of
// [0, 4,096) applied until it lands below n.
std::uint32_t shuffled(std::uint32_t i, std::uint32_t n, std::uint32_t key) {
    do {
        i = (i * (2 * key + 1) + key) & 4095U;
        i ^= i >> 5;
        i = (i * 0x9E5U) & 4095U;
        i ^= i >> 7;
    } while (i >= n);
    return i;
}

}  // namespace

Options Decoder::options() {
    const std::uint8_t options = in_.byte();
    return {.case_word = kOptionWords[options & 3],
            .index_word = kOptionWords[(options >> 2) & 3],
            .creation8 = static_cast<std::int32_t>(static_cast<std::int16_t>(in_.u16())),
            .creation12 = static_cast<std::int32_t>(static_cast<std::uint32_t>(options) * 0x91000193U)};
}

bool Decoder::next(const Models& models, Event& out) {
    if (!decode(models, out)) {
        return false;
    }
    if (stretch_ > 0) {
        --stretch_;
        out.failing = kEveryAllocation;
    } else if (out.failing < 0) {
        out.failing = marked_;
    }
    marked_ = -1;
    return true;
}

bool Decoder::decode(const Models& models, Event& out) {
    out = Event{.ordinal = out.ordinal};
    if (run_.left > 0) {
        return run_step(out);
    }
    while (walk_.steps > 0) {
        if (walk_step(*models[walk_.instance], out)) {
            return true;
        }
    }
    if (events_ == kMaxEvents || in_.exhausted()) {
        return false;
    }
    out.ordinal = events_++;
    const std::uint8_t byte = in_.byte();
    out.instance = (byte >> 5) % models.size();
    const Model& m = *models[out.instance];
    const Code& code = kCodes[byte & 31U];
    switch (code.is) {
        case Code::Is::event: event(out, m, code.event()); return true;
        case Code::Is::sweep:
            out.kind = sweeps_++ < kMaxSweeps ? Event::Kind::sweep : Event::Kind::compare;
            return true;
        case Code::Is::recreate:
            out.kind = Event::Kind::recreate;
            out.options = options();
            return true;
        case Code::Is::walk: {
            const std::uint8_t head = in_.byte();
            const Set set = catalogue::kSets[head % 3];
            const auto position = static_cast<std::int32_t>(in_.byte() % (static_cast<unsigned>(m.size(set)) + 2U)) - 1;
            walk_ = {.steps = 3 + (head >> 2) % 14U, .instance = out.instance, .set = set, .position = position};
            return decode(models, out);
        }
        case Code::Is::run: start_run(out.instance); return decode(models, out);
        case Code::Is::failing: return fail_or_mark(models, out);
        case Code::Is::free: return decode(models, out);
    }
    return false;
}

// A run's pattern, set and operation (a sixth of runs remove, thinning what
// runs added), its length (short ones more often: a long run costs as much
// as a few thousand events), the first value and the shape.
void Decoder::start_run(std::size_t instance) {
    const std::uint8_t head = in_.byte();
    const std::uint16_t length = in_.u16();
    const auto count = std::min<std::uint32_t>(1U + ((length % 4096U) >> (length >> 14) * 3), run_budget_);
    run_budget_ -= count;
    run_ = {.left = count,
            .count = count,
            .instance = instance,
            .set = catalogue::kSets[head / 6 % 3],
            .removes = head >= 216,
            .pattern = static_cast<std::uint8_t>(head % 6),
            .shape = in_.byte(),
            .base = in_.u16()};
}

// One step of a run: the rank its pattern gives this step, spread by the gap.
bool Decoder::run_step(Event& out) {
    Run& r = run_;
    const std::uint32_t n = r.count;
    const std::uint32_t i = n - r.left--;
    std::uint32_t rank = 0;
    switch (r.pattern) {
        case 0: rank = i; break;
        case 1: rank = n - 1 - i; break;
        case 2: rank = i % 2 == 0 ? i / 2 : n - 1 - i / 2; break;
        case 3: rank = i % 2 == 0 ? n / 2 + i / 2 : n / 2 - 1 - i / 2; break;
        case 4: rank = shuffled(i, n, r.shape); break;
        default: rank = static_cast<std::uint32_t>(std::uint64_t{i} * (2U * r.shape + 1U) % n); break;
    }
    const std::uint32_t gap = r.pattern == 5 ? 1 : 1 + r.shape % 3;
    out.instance = r.instance;
    out.event = &find(Kind::action, r.removes ? Op::remove : Op::add, r.set);
    out.value = values_.run_value(r.set, r.base + rank * gap);
    return true;
}

// An add or a load during which one allocation fails, or, on the values of
// the byte that kMarks lists, a mark on the events that follow, whatever
// they are: the k-th allocation of the next one fails, or every allocation
// of the next few, long enough to span a walk.
bool Decoder::fail_or_mark(const Models& models, Event& out) {
    const std::uint8_t b = in_.byte();
    if (((kMarks[b / 64] >> (b % 64)) & 1U) != 0) {
        const std::uint8_t mark = in_.byte();
        if (mark % 2 == 1) {
            stretch_ = 1 + (mark >> 1) % 16;
        } else {
            marked_ = (mark & 2) != 0 ? (mark >> 2) % 4 : (mark >> 2) % 32;
        }
        return decode(models, out);
    }
    const Model& m = *models[out.instance];
    if (b % 4 == 3) {
        // Half the time one of the first three allocations: the file
        // buffer, the balanced bookkeeping, the first line's node.
        event(out, m, find(Kind::action, Op::load, Set::strings), (b & 4) != 0 ? (b >> 3) % 3 : (b >> 3) % 32);
    } else {
        event(out, m, find(Kind::action, Op::add, catalogue::kSets[b % 4]), (b >> 2) % 3);
    }
    return true;
}

// A catalogue event's parameters, and what else it needs, by what it does.
void Decoder::event(Event& out, const Model& m, const catalogue::Event& e, long failing) {
    out.event = &e;
    out.failing = failing;
    if (e.kind == Kind::expression) {
        out.param_word = values_.param_word();
    }
    switch (e.operation) {
        case Op::load: load(out); break;
        case Op::random: out.draws = values_.draws(m.height(e.set) + 1); break;
        case Op::element_at:
            out.value.integer = values_.position(m.size(e.set));
            remember_read(m, e.set, out.value.integer);
            break;
        default:  // a value of the set, when it takes one
            if (e.param_count > 0) {
                out.value = values_.value(e.set);
            }
            break;
    }
}

void Decoder::load(Event& out) {
    const std::uint8_t which = in_.byte() % 8;
    out.file = which < 6 ? Event::File::written : which == 6 ? Event::File::missing : Event::File::none;
    if (out.file == Event::File::written) {
        out.contents = values_.file();
        out.lines = sorvel::test::model::split_lines(out.contents).size();
    }
    out.balance = values_.balance();
    out.draws = values_.draws(out.balance != 0 ? out.lines : 0);
}

std::optional<Value> Decoder::held_at(const Model& m, Set set, std::int32_t p) {
    return p < 0 || p >= m.size(set) ? std::nullopt : std::optional(m.at(set, p));
}

// The read of a walk: ElementAt, with the position as the parameter word.
bool Decoder::read(const Model& m, Event& out, std::int32_t position) {
    if (std::optional<Value> v = remember_read(m, walk_.set, position)) {
        walk_.last = std::move(v);
    }
    out.param_word = position;
    return issue(out, Kind::expression, Op::element_at, {.integer = position});
}

// A step of a walk as an event of the walked set.
bool Decoder::issue(Event& out, catalogue::Kind kind, Op op, const Value& v) {
    out.event = &find(kind, op, walk_.set);
    out.value = v;
    return true;
}

// What a read by position gives joins the values later events pick, and
// later positions gather around it.
std::optional<Value> Decoder::remember_read(const Model& m, Set set, std::int32_t position) {
    std::optional<Value> v = held_at(m, set, position);
    if (v) {
        values_.read_at(position, set, *v);
    }
    return v;
}

// One step of a walk; false when the step has nothing to do.
bool Decoder::walk_step(const Model& m, Event& out) {
    --walk_.steps;
    std::int32_t& p = walk_.position;
    p = std::clamp(p, std::int32_t{-1}, m.size(walk_.set));
    out.instance = walk_.instance;
    const std::uint8_t op = in_.byte();
    const bool met = walk_.last || walk_.removed;  // a value read or removed
    switch (op % 8) {
        case 0:
        case 1:
        case 2: return read(m, out, p++);                        // onwards
        case 3: p += (op >> 3) % 5 - 2; return read(m, out, p);  // back, or around
        case 4:
            return met && issue(out, Kind::expression, Op::index_of,
                                walk_.last && (op & 8) == 0 ? *walk_.last
                                : walk_.removed             ? *walk_.removed
                                                            : *walk_.last);
        case 5:  // the value just read
            if (!walk_.last) {
                return false;
            }
            p -= (op >> 3) & 1;
            return take_out(out, *std::exchange(walk_.last, std::nullopt));
        case 6:  // back in, at the end; or a duplicate
            if (!met) {
                return false;
            }
            out.failing = (op >> 3) % 4 == 3 ? (op >> 5) % 3 : -1;
            return issue(out, Kind::action, Op::add, walk_.removed ? *walk_.removed : *walk_.last);
        default: {  // unread: the value at the position, or one the walk has passed
            std::optional<Value> v = held_at(m, walk_.set, p - (op >> 3) % 4);
            return v && take_out(out, std::move(*v));
        }
    }
}

// A walk's Remove of a value, which it may add back later.
bool Decoder::take_out(Event& out, Value v) {
    issue(out, Kind::action, Op::remove, v);
    walk_.removed = std::move(v);
    return true;
}

}  // namespace fuzzdriver
