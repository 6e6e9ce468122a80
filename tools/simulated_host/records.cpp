/*
 * Reads an instance's run record and walks the library's trees at literal offsets. Instance
 * accessors check the range against the record's size, then copy with memcpy. count, root and
 * index map a Set to its offset through three tables. NodeView reads raw addresses with no check
 * at all.
 */
#include "records.hpp"

#include <stdexcept>

namespace sorvel::simulated {
namespace {

void check_range(std::size_t offset, std::size_t width, std::size_t size) {
    // Checking offset first keeps size - offset from wrapping: with size 408, offset 406 and width
    // 4, this throws.
    if (offset > size || width > size - offset) {
        throw std::out_of_range("offset " + std::to_string(offset) + " beyond the run record");
    }
}

// Count, root and index of each set, in the order of Set.
constexpr std::array<std::size_t, 3> kCountAt{RecordLayout::kIntegerCount, RecordLayout::kFloatCount,
                                              RecordLayout::kStringCount};
constexpr std::array<std::size_t, 3> kRootAt{RecordLayout::kIntegerRoot, RecordLayout::kFloatRoot,
                                             RecordLayout::kStringRoot};
constexpr std::array<std::size_t, 3> kIndexAt{RecordLayout::kIntegerIndex, RecordLayout::kFloatIndex,
                                              RecordLayout::kStringIndex};

template <class T>
T read_address(word address, std::size_t offset = 0) {
    return read_at<T>(reinterpret_cast<const unsigned char*>(address), offset);
}

}  // namespace

std::int32_t Instance::i32(std::size_t offset) const {
    check_range(offset, sizeof(std::int32_t), record_.size());
    return read_at<std::int32_t>(record_.data(), offset);
}

std::uint16_t Instance::u16(std::size_t offset) const {
    check_range(offset, sizeof(std::uint16_t), record_.size());
    return read_at<std::uint16_t>(record_.data(), offset);
}

word Instance::pointer(std::size_t offset) const {
    check_range(offset, sizeof(word), record_.size());
    return read_at<word>(record_.data(), offset);
}

void Instance::set_result_flags(std::uint16_t flags) {
    check_range(RecordLayout::kResultFlags, sizeof flags, record_.size());
    std::memcpy(record_.data() + RecordLayout::kResultFlags, &flags, sizeof flags);
}

std::int32_t Instance::count(Set set) const {
    return i32(kCountAt[static_cast<std::size_t>(set)]);
}
word Instance::root(Set set) const {
    return pointer(kRootAt[static_cast<std::size_t>(set)]);
}
word Instance::index(Set set) const {
    return pointer(kIndexAt[static_cast<std::size_t>(set)]);
}

std::int32_t NodeView::integer() const {
    return read_address<std::int32_t>(address);
}
float NodeView::floating() const {
    return read_address<float>(address);
}

std::string NodeView::string() const {
    // The node's first word is a char pointer; a null one gives an empty string.
    const auto* text = read_address<const char*>(address);
    return text == nullptr ? std::string() : std::string(text);
}

NodeView NodeView::left() const {
    // A zero child address gives a NodeView that converts to false.
    return NodeView{read_address<word>(address, RecordLayout::kNodeLeft)};
}
NodeView NodeView::right() const {
    return NodeView{read_address<word>(address, RecordLayout::kNodeRight)};
}

}  // namespace sorvel::simulated
