// The library as a host sees it, where the differential fuzzer does not
// look: the information block and handler tables, and real files through
// the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "exports_table.hpp"
#include "simulated_host.hpp"
#include "test_host.hpp"

namespace {

using sorvel::simulated::Host;
using sorvel::simulated::Instance;
using sorvel::simulated::Library;
using sorvel::simulated::Param;
using sorvel::simulated::RecordLayout;
using sorvel::simulated::Set;
using sorvel::simulated::word;
namespace expected = sorvel::test::expected;
using sorvel::test::TestHost;

// One host over the built library, and what every test must leave.
class HostTest : public ::testing::Test {
protected:
    void TearDown() override {
        EXPECT_EQ(host.open_handles(), 0U) << "every opened file is closed";
        EXPECT_EQ(host.bad_closes(), 0U) << "only opened handles are closed";
    }

    TestHost host{Library::built()};
};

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

TEST_F(HostTest, InformationBlockAndHandlerTables) {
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

class Files : public HostTest {
protected:
    void SetUp() override {
        std::random_device entropy;
        do {
            dir_ = std::filesystem::temp_directory_path() / ("sorvel-files-" + std::to_string(entropy()));
        } while (!std::filesystem::create_directories(dir_));
    }
    void TearDown() override {
        HostTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::filesystem::path dir_;
};

TEST_F(Files, MissingFilesDirectoriesAndShortReads) {
    const std::string path = (dir_ / "lines.txt").string();
    std::ofstream(path, std::ios::binary) << "one\r\ntwo\nthree";
    struct Case {
        std::string name;
        std::uint32_t overstated;
        std::int32_t strings;
    };
    for (const Case& c : std::vector<Case>{{(dir_ / "none.txt").string(), 0, 0},
                                           {dir_.string(), 0, 0},
                                           {path, 0, 3},
                                           {path, 5, 3},
                                           {path, 100000, 3}}) {
        SCOPED_TRACE(c.name + " overstated by " + std::to_string(c.overstated));
        Instance& instance = host.create(1, 1);
        host.overstate_file_size(c.overstated);
        host.event(instance, "Load From File: %0 into Strings (Balance: %1)",
                   {Param::of(c.name), Param::of(std::int32_t{0})});
        host.overstate_file_size(0);
        EXPECT_EQ(instance.count(Set::strings), c.strings);
        EXPECT_EQ(host.open_handles(), 0U);
        if (c.strings == 3) {  // only what the read gave, never bytes beyond it
            EXPECT_EQ(Host::text_at(host.event(instance, "StringElementAt$(", {Param::of(std::int32_t{2})})), "three");
        }
        host.destroy(instance);
    }
}

}  // namespace
