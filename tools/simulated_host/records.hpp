// Views of the records the host and the library share, read at literal byte
// offsets (RecordLayout) rather than through the library's own headers, so
// that a layout mistake cannot hide on both sides.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/catalogue.hpp"
#include "loader.hpp"

namespace sorvel::simulated {

// The three ordered sets of an instance, in the run record's order.
using Set = catalogue::Set;
using catalogue::kSets;

// Byte offsets and sizes of the host records on this target.
struct RecordLayout {
    static constexpr std::size_t kWord = sizeof(void*);
    static constexpr bool kWide = kWord == 8;
    // RunRecord
    static constexpr std::size_t kRunRecordSize = kWide ? 448 : 408;
    static constexpr std::size_t kHeaderPointer = 8;
    static constexpr std::size_t kCreationWordA = 76;
    static constexpr std::size_t kCreationWordB = 84;
    static constexpr std::size_t kResultFlags = 124;
    static constexpr std::size_t kReader = 360;
    static constexpr std::size_t kCaseSensitive = kWide ? 368 : 364;
    static constexpr std::size_t kUseIndices = kWide ? 372 : 368;
    static constexpr std::size_t kIntegerRoot = kWide ? 376 : 372;
    static constexpr std::size_t kIntegerCount = kWide ? 384 : 376;
    static constexpr std::size_t kFloatRoot = kWide ? 392 : 380;
    static constexpr std::size_t kFloatCount = kWide ? 400 : 384;
    static constexpr std::size_t kStringRoot = kWide ? 408 : 388;
    static constexpr std::size_t kStringCount = kWide ? 416 : 392;
    static constexpr std::size_t kIntegerIndex = kWide ? 424 : 396;
    static constexpr std::size_t kFloatIndex = kWide ? 432 : 400;
    static constexpr std::size_t kStringIndex = kWide ? 440 : 404;
    // EditRecord: the two stored options.
    static constexpr std::size_t kEditRecordSize = 28;
    static constexpr std::size_t kEditCaseSensitive = 20;
    static constexpr std::size_t kEditUseIndices = 24;
    // The creation record, of which the library copies two words.
    static constexpr std::size_t kCreationRecordSize = 32;
    static constexpr std::size_t kCreationRecordWordA = 8;
    static constexpr std::size_t kCreationRecordWordB = 12;
    // ObjectInfoBlock
    static constexpr std::size_t kInfoConditions = 0;
    static constexpr std::size_t kInfoActions = kWord;
    static constexpr std::size_t kInfoExpressions = 2 * kWord;
    static constexpr std::size_t kInfoCounts = 3 * kWord;  // four 16-bit words
    static constexpr std::size_t kInfoFlags = kInfoCounts + 8;
    static constexpr std::size_t kInfoLetter = kInfoFlags + 4;
    static constexpr std::size_t kInfoUntouched = kInfoLetter + 1;
    static constexpr std::size_t kInfoZero = kInfoLetter + 2;
    static constexpr std::size_t kInfoIdentifier = kInfoLetter + 4;
    static constexpr std::size_t kInfoVersion = kInfoIdentifier + 4;
    static constexpr std::size_t kInfoSize = kInfoVersion + 2;
    // TreeNode: value, left, right, each a word apart.
    static constexpr std::size_t kNodeLeft = kWord;
    static constexpr std::size_t kNodeRight = 2 * kWord;
    // HostRunHeader: a table of words, of which the library reads five.
    static constexpr std::size_t kHeaderWords = 320;
    static constexpr std::size_t kAllocResultString = 218;
    static constexpr std::size_t kReadFirstExprParam = 219;
    static constexpr std::size_t kReadNextExprParam = 220;
    static constexpr std::size_t kReadEventParam = 232;
    static constexpr std::size_t kServiceTable = 317;
    // HostServiceTable, of which the library reads two entries.
    static constexpr std::size_t kServiceWords = 96;
    static constexpr std::size_t kOpenFile = 80;
    static constexpr std::size_t kCloseFile = 81;
};

// A field of type T at a byte offset.
template <class T>
T read_at(const unsigned char* bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// One object instance: a zero-filled run record handed to CreateRunObject.
class Instance {
public:
    explicit Instance(std::size_t size) : record_(size, 0) {}
    unsigned char* record() { return record_.data(); }
    word address() { return reinterpret_cast<word>(record_.data()); }
    std::size_t size() const { return record_.size(); }

    // Fields at their literal offsets; std::out_of_range beyond the record.
    std::int32_t i32(std::size_t offset) const;
    std::uint16_t u16(std::size_t offset) const;
    word pointer(std::size_t offset) const;
    std::uint16_t result_flags() const { return u16(RecordLayout::kResultFlags); }
    void set_result_flags(std::uint16_t flags);

    std::int32_t count(Set set) const;
    word root(Set set) const;
    word index(Set set) const;

private:
    friend class Host;
    std::vector<unsigned char> record_;
    bool destroyed_ = false;
};

// Reads a tree read-only at its layout.
struct NodeView {
    word address = 0;
    std::int32_t integer() const;
    float floating() const;
    std::string string() const;
    NodeView left() const;
    NodeView right() const;
    explicit operator bool() const { return address != 0; }
};

}  // namespace sorvel::simulated
