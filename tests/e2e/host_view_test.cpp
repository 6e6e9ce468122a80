// The library as a host sees it, where the differential fuzzer does not
// look: the information block and handler tables. (Files, short reads
// included, are the fuzzer's.)
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exports_table.hpp"
#include "simulated_host.hpp"

namespace {

using sorvel::simulated::Host;
using sorvel::simulated::Library;
using sorvel::simulated::RecordLayout;
using sorvel::simulated::word;
namespace expected = sorvel::test::expected;

template <class T>
T at(const std::vector<unsigned char>& bytes, std::size_t offset) {
    return sorvel::simulated::read_at<T>(bytes.data(), offset);
}

// The information block as GetRunObjectInfos fills one of `fill` bytes.
std::vector<unsigned char> info_block(const Library& library, unsigned char fill) {
    std::vector<unsigned char> block(RecordLayout::kInfoSize + 32, fill);
    EXPECT_EQ(library.call_export("GetRunObjectInfos", {0, reinterpret_cast<word>(block.data())}), 1);
    return block;
}

TEST(HostView, InformationBlockAndHandlerTables) {
    Host host(Library::built());
    const Library& library = host.library();
    std::vector<unsigned char> first;
    for (unsigned char fill : {0x00, 0xAB}) {
        const std::vector<unsigned char> b = info_block(library, fill);
        EXPECT_EQ(at<std::uint16_t>(b, RecordLayout::kInfoCounts), 3);
        EXPECT_EQ(at<std::uint16_t>(b, RecordLayout::kInfoCounts + 2), 10);
        EXPECT_EQ(at<std::uint16_t>(b, RecordLayout::kInfoCounts + 4), 12);
        EXPECT_EQ(at<std::uint16_t>(b, RecordLayout::kInfoCounts + 6), 28) << "EditRecord size";
        EXPECT_EQ(at<std::uint32_t>(b, RecordLayout::kInfoFlags), expected::kInfoFlags);
        EXPECT_EQ(b[RecordLayout::kInfoLetter], expected::kInfoLetter);
        EXPECT_EQ(b[RecordLayout::kInfoUntouched], fill) << "byte 25 is the host's";
        EXPECT_EQ(at<std::uint16_t>(b, RecordLayout::kInfoZero), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()) + RecordLayout::kInfoIdentifier, 4), "LVRS");
        EXPECT_EQ(at<std::uint16_t>(b, RecordLayout::kInfoVersion), expected::kVersion);
        EXPECT_EQ(b[RecordLayout::kInfoSize], fill) << "nothing written beyond the block";
        first = first.empty() ? b : first;
    }
    // Every handler once, each table (their pointers a word apart) ending in
    // a null; later loader calls (thread attach and detach) find the same.
    for (const word reason : {2, 3}) {
        library.call(library.entry_point(), {library.module_handle(), reason, 0});
    }
    const std::vector<unsigned char> b = info_block(library, 0);
    std::vector<word> handlers;
    for (std::size_t kind = 0; kind < 3; ++kind) {
        const std::size_t table_at = kind * RecordLayout::kWord,
                          n = at<std::uint16_t>(b, RecordLayout::kInfoCounts + 2 * kind);
        EXPECT_EQ(at<word>(b, table_at), at<word>(first, table_at));
        for (std::size_t i = 0; i <= n; ++i) {
            handlers.push_back(sorvel::simulated::read_at<word>(
                reinterpret_cast<const unsigned char*>(at<word>(b, table_at)), i * sizeof(word)));
            EXPECT_EQ(handlers.back() == 0, i == n) << "entry " << i << " of table " << kind;
        }
        handlers.pop_back();
    }
    std::sort(handlers.begin(), handlers.end());
    EXPECT_EQ(std::unique(handlers.begin(), handlers.end()), handlers.end()) << "25 distinct handlers";
}

}  // namespace
