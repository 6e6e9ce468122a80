#include "decode.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace fuzzdriver {
namespace {

// Option words: every on/off combination, and values other than 0 and 1.
constexpr std::array<std::int32_t, 4> kOptionWords = {-1, 0, 1, 2};
constexpr std::size_t kMaxSweeps = 2;  // per input, besides the final one
// The values of the byte after kind 31 that no input of the corpus held
// when failures spread beyond adds and loads: they alone carry the marks
// below, so that every earlier input keeps its meaning.
constexpr std::array<std::uint64_t, 4> kMarks = {0x42580108260E0020, 0x068A03547210FB06, 0x0B2EB9C71457D42A,
                                                 0x003022B11E8CF9D5};

}  // namespace

Options Decoder::options() {
    const std::uint8_t options = in_.byte();
    Options o;
    o.case_word = kOptionWords[options & 3];
    o.index_word = kOptionWords[(options >> 2) & 3];
    o.creation8 = static_cast<std::int32_t>(static_cast<std::int16_t>(in_.u16()));
    o.creation12 = static_cast<std::int32_t>(static_cast<std::uint32_t>(options) * 0x91000193U);
    return o;
}

bool Decoder::next(const std::vector<const sorvel::test::model::Instance*>& models, Event& out) {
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

bool Decoder::decode(const std::vector<const sorvel::test::model::Instance*>& models, Event& out) {
    out.integer.reset();
    out.bits.reset();
    out.text.reset();
    out.param_word = 0;
    out.draws.clear();
    out.failing = -1;
    out.file = Event::File::none;
    out.contents.clear();
    out.lines = 0;
    out.balance = 0;
    while (walk_.steps > 0) {
        if (walk_step(*models[walk_.instance], out)) {
            return true;
        }
    }
    if (events_ == kMaxEvents || in_.exhausted()) {
        return false;
    }
    out.ordinal = events_++;
    const std::uint8_t op = in_.byte();
    out.instance = (op >> 5) % models.size();
    const sorvel::test::model::Instance& m = *models[out.instance];
    const unsigned kind = op & 31U;
    if (kind < 3) {
        out.number = kind;
        condition(out);
    } else if (kind < 13) {
        action(out, kind - 3, -1);
    } else if (kind < 25) {
        expression(out, m, kind - 13);
    } else if (kind == 25 && sweeps_ < kMaxSweeps) {
        ++sweeps_;
        out.kind = Event::Kind::sweep;
    } else if (kind == 26) {
        out.kind = Event::Kind::recreate;
        out.options = options();
    } else if (kind == 27) {
        const std::uint8_t head = in_.byte();
        walk_.instance = out.instance;
        walk_.set = static_cast<Set>(head % 3);
        walk_.position = static_cast<std::int32_t>(in_.byte() % (static_cast<unsigned>(m.size(walk_.set)) + 2U)) - 1;
        walk_.last.reset();
        walk_.removed.reset();
        walk_.steps = 3 + (head >> 2) % 14;
        return decode(models, out);
    } else if (kind == 25) {
        out.kind = Event::Kind::compare;
    } else if (kind < 31) {
        static constexpr std::array<std::size_t, 3> kAdds = {0, 6, 3};
        action(out, kAdds[kind - 28], -1);
    } else {
        const std::uint8_t b = in_.byte();
        if (((kMarks[b / 64] >> (b % 64)) & 1U) != 0) {
            // A mark on the events that follow, whatever they are: the k-th
            // allocation of the next one fails, or every allocation of the
            // next few, long enough to span a walk.
            const std::uint8_t mark = in_.byte();
            if (mark % 2 == 1) {
                stretch_ = 1 + (mark >> 1) % 16;
            } else {
                marked_ = (mark & 2) != 0 ? (mark >> 2) % 4 : (mark >> 2) % 32;
            }
            return decode(models, out);
        }
        if (b % 4 == 3) {
            // Half the time one of the first three allocations: the file
            // buffer, the balanced bookkeeping, the first line's node.
            action(out, 9, (b & 4) != 0 ? (b >> 3) % 3 : (b >> 3) % 32);
        } else {
            static constexpr std::array<std::size_t, 3> kAdds = {0, 3, 6};
            action(out, kAdds[b % 4], (b >> 2) % 3);
        }
    }
    return true;
}

void Decoder::condition(Event& out) {
    out.kind = Event::Kind::condition;
    const auto set = static_cast<Set>(out.number);
    put_value(out, set, values_.value(set));
}

void Decoder::action(Event& out, std::size_t number, long failing) {
    out.kind = Event::Kind::action;
    out.number = number;
    out.failing = failing;
    if (number == 9) {
        const std::uint8_t which = in_.byte() % 8;
        out.file = which < 6 ? Event::File::written : which == 6 ? Event::File::missing : Event::File::none;
        if (out.file == Event::File::written) {
            out.contents = values_.file();
            out.lines = sorvel::test::model::split_lines(out.contents).size();
        }
        out.balance = values_.balance();
        out.draws = values_.draws(out.balance != 0 ? out.lines : 0);
    } else if (const auto set = static_cast<Set>(number / 3); number % 3 != 2) {  // the clears take nothing
        put_value(out, set, values_.value(set));
    }
}

// Each set has, in the catalogue's order, its size and random element, then
// the index of a value and the value at a position.
void Decoder::expression(Event& out, const sorvel::test::model::Instance& m, std::size_t number) {
    out.kind = Event::Kind::expression;
    out.number = number;
    out.param_word = values_.param_word();
    const auto set = static_cast<Set>(number % 6 / 2);
    if (number >= 6 && number % 2 == 0) {
        put_value(out, set, values_.value(set));
    } else if (number >= 6) {
        out.integer = values_.position(m.size(set));
        remember_read(m, set, *out.integer);
    } else if (number % 2 == 1) {  // the sizes take nothing
        out.draws = values_.draws(m.height(set) + 1);
    }
}

std::optional<Value> Decoder::held_at(const sorvel::test::model::Instance& m, Set set, std::int32_t p) {
    return p < 0 || p >= m.size(set) ? std::nullopt : std::optional(m.at(set, p));
}

// The read of a walk: ElementAt, with the position as the parameter word.
void Decoder::read(const sorvel::test::model::Instance& m, Event& out, std::int32_t position) {
    out.kind = Event::Kind::expression;
    out.number = 7 + 2 * static_cast<std::size_t>(walk_.set);
    out.integer = position;
    out.param_word = position;
    if (std::optional<Value> v = remember_read(m, walk_.set, position)) {
        walk_.last = std::move(v);
    }
}

// What a read by position gives joins the values later events pick, and
// later positions gather around it.
std::optional<Value> Decoder::remember_read(const sorvel::test::model::Instance& m, Set set, std::int32_t position) {
    std::optional<Value> v = held_at(m, set, position);
    if (v) {
        values_.read_at(position, set, *v);
    }
    return v;
}

// One step of a walk; false when the step has nothing to do.
bool Decoder::walk_step(const sorvel::test::model::Instance& m, Event& out) {
    --walk_.steps;
    const Set set = walk_.set;
    const auto c_number = static_cast<std::size_t>(set);
    std::int32_t& p = walk_.position;
    p = std::clamp(p, std::int32_t{-1}, m.size(set));
    out.instance = walk_.instance;
    const std::uint8_t op = in_.byte();
    switch (op % 8) {
        case 0:
        case 1:
        case 2:  // onwards
            read(m, out, p++);
            return true;
        case 3:  // back, or around
            p += (op >> 3) % 5 - 2;
            read(m, out, p);
            return true;
        case 4:
            if (!walk_.last && !walk_.removed) {
                return false;
            }
            out.kind = Event::Kind::expression;
            out.number = 6 + 2 * c_number;
            put_value(out, walk_.set,
                      walk_.last && (op & 8) == 0 ? *walk_.last
                      : walk_.removed             ? *walk_.removed
                                                  : *walk_.last);
            return true;
        case 5:  // the value just read
            if (!walk_.last) {
                return false;
            }
            out.kind = Event::Kind::action;
            out.number = 3 * c_number + 1;
            put_value(out, walk_.set, *walk_.last);
            walk_.removed = std::move(walk_.last);
            walk_.last.reset();
            p -= (op >> 3) & 1;
            return true;
        case 6:  // back in, at the end; or a duplicate
            if (!walk_.removed && !walk_.last) {
                return false;
            }
            out.kind = Event::Kind::action;
            out.number = 3 * c_number;
            out.failing = (op >> 3) % 4 == 3 ? (op >> 5) % 3 : -1;
            put_value(out, walk_.set, walk_.removed ? *walk_.removed : *walk_.last);
            return true;
        default:  // unread: the value at the position, or one the walk has passed
            if (std::optional<Value> v = held_at(m, set, p - (op >> 3) % 4)) {
                out.kind = Event::Kind::action;
                out.number = 3 * c_number + 1;
                put_value(out, walk_.set, *v);
                walk_.removed = std::move(v);
                return true;
            }
            return false;
    }
}

}  // namespace fuzzdriver
