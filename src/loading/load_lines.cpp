#include "loading/load_lines.hpp"

#include <cstdint>
#include <type_traits>

#include "collections/memory.hpp"
#include "collections/ranked_bits.hpp"

namespace sorvel {
namespace {

bool ends_line(char byte) noexcept {
    return byte == '\n' || byte == '\r';
}

// Calls on_line with the start of each line, in file order. A line is a
// non-empty run of bytes other than CR and LF; a zero byte is part of the
// run, it only cuts the string that reaches the collection. Writable bytes
// get each line terminated in place before its call, the last one in the
// spare byte after the data; read-only bytes are only scanned.
template <class Byte, class OnLine>
void for_each_line(Byte* data, std::size_t length, OnLine&& on_line) noexcept {
    std::size_t start = 0;
    for (std::size_t at = 0; at <= length; ++at) {
        if (at == length || ends_line(data[at])) {
            if (at > start) {
                if constexpr (!std::is_const_v<Byte>) {
                    data[at] = '\0';
                }
                on_line(data + start);
            }
            start = at + 1;
        }
    }
}

// Each line is added as soon as its end is seen.
void load_in_file_order(StringCollection strings, char* data, std::size_t length) noexcept {
    for_each_line(data, length, [&](const char* line) { AddStringValue(strings, line); });
}

// The bookkeeping of a balanced load, in one block: a bit per line still to
// add, as the bits need the widest alignment, then the line starts. The
// lines left keep their file order, as in a list whose gaps close.
class Remaining {
public:
    // Counted through a read-only view: the terminators come with the starts.
    static std::size_t count(const char* data, std::size_t length) noexcept {
        std::size_t lines = 0;
        for_each_line(data, length, [&lines](const char*) { ++lines; });
        return lines;
    }

    Remaining(char* data, std::size_t length, std::size_t lines) noexcept : data_(data) {
        // Starts that take at most a quarter of the address space leave the
        // block's size room for the bits without overflow.
        constexpr std::size_t kMaxLines = SIZE_MAX / 4 / sizeof(std::size_t);
        const std::size_t bits_bytes = lines > kMaxLines ? 0 : RankedBits::bytes_for(lines);
        block_ = lines > kMaxLines ? nullptr : memory::allocate(bits_bytes + sizeof(std::size_t) * lines);
        if (block_ == nullptr) {
            return;
        }
        starts_ = reinterpret_cast<std::size_t*>(static_cast<char*>(block_) + bits_bytes);
        std::size_t line = 0;
        for_each_line(data, length,
                      [&](const char* start) { starts_[line++] = static_cast<std::size_t>(start - data); });
        bits_ = RankedBits(block_, lines);
        bits_.set_first(lines);
    }
    Remaining(const Remaining&) = delete;
    Remaining& operator=(const Remaining&) = delete;
    ~Remaining() { memory::release(block_); }

    [[nodiscard]] bool ready() const noexcept { return block_ != nullptr; }
    // The (r mod n)-th remaining line counted from the front, n being the
    // number left; it leaves the remaining ones.
    std::size_t pick(int r, std::size_t left) noexcept {
        const std::size_t taken = bits_.select(static_cast<std::size_t>(r & kDrawMask) % left);
        bits_.reset(taken);
        return taken;
    }
    [[nodiscard]] const char* line(std::size_t i) const noexcept { return data_ + starts_[i]; }

private:
    char* data_;
    void* block_ = nullptr;
    std::size_t* starts_ = nullptr;
    RankedBits bits_;
};

// While lines remain: draw r, take the (r mod n)-th remaining line, and add it.
void load_in_balanced_order(StringCollection strings, char* data, std::size_t length, DrawSource draw) noexcept {
    const std::size_t lines = Remaining::count(data, length);
    if (lines == 0) {
        return;
    }
    Remaining remaining(data, length, lines);
    if (!remaining.ready()) {
        return;
    }
    std::size_t next = remaining.pick(draw(), lines);
    for (std::size_t left = lines; left != 0; --left) {
        const char* chosen = remaining.line(next);
        // The next line is picked before this one is added, so that its bytes
        // are on their way in while the collection is searched. Adding draws
        // nothing, so the lines are added in the order of their draws.
        if (left > 1) {
            next = remaining.pick(draw(), left - 1);
            __builtin_prefetch(remaining.line(next));
        }
        // A line that does not fit when memory runs out is left out and the
        // load goes on: every add is all or nothing, so the collection stays
        // consistent, a shorter later line may still fit, and the draws stay
        // one per line whatever happens to each.
        AddStringValue(strings, chosen);
    }
}

}  // namespace

void load_lines(StringCollection strings, char* data, std::size_t length, bool balanced, DrawSource draw) noexcept {
    if (data == nullptr) {
        return;
    }
    if (balanced) {
        load_in_balanced_order(strings, data, length, draw);
    } else {
        // As in balanced order, a line that does not fit is left out and the
        // lines after it are still added.
        load_in_file_order(strings, data, length);
    }
}

}  // namespace sorvel
