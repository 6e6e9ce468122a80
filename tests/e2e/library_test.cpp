// The library as a host sees it, where the differential fuzzer does not
// look: the information block and handler tables; and what the fuzzer's
// replays rely on but cannot show themselves: a Windows DLL's allocations
// are counted through its rerouted imports without miscounting the blocks
// its C runtime made before the rerouting, and the stdcall check around
// every call catches a callee that removes the wrong bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "counting_allocator.hpp"
#include "exports_table.hpp"
#include "simulated_host.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

namespace counting = sorvel::test::counting;
namespace expected = sorvel::test::expected;
using sorvel::simulated::Host;
using sorvel::simulated::Instance;
using sorvel::simulated::Library;
using sorvel::simulated::Param;
using sorvel::simulated::read_at;
using sorvel::simulated::RecordLayout;
using sorvel::simulated::word;

// The information block as GetRunObjectInfos fills one of `fill` bytes,
// held against what it must be: the tables' pointers as given, then the
// fields, and the host's own bytes (byte 25, the one past the block) kept.
std::vector<unsigned char> info_block(const Library& library, unsigned char fill) {
    std::vector<unsigned char> block(RecordLayout::kInfoSize + 1, fill), want(block);
    EXPECT_EQ(library.call_export("GetRunObjectInfos", {0, reinterpret_cast<word>(block.data())}), 1);
    std::copy_n(block.begin(), 3 * RecordLayout::kWord, want.begin());
    const auto put = [&want](std::size_t at, const auto& v) { std::memcpy(want.data() + at, &v, sizeof v); };
    put(RecordLayout::kInfoCounts, std::array<std::uint16_t, 4>{3, 10, 12, 28});  // the last, the EditRecord's size
    put(RecordLayout::kInfoFlags, expected::kInfoFlags);
    put(RecordLayout::kInfoLetter, expected::kInfoLetter);
    put(RecordLayout::kInfoZero, std::uint16_t{0});
    put(RecordLayout::kInfoIdentifier, std::array{'L', 'V', 'R', 'S'});
    put(RecordLayout::kInfoVersion, expected::kVersion);
    EXPECT_EQ(block, want);
    return block;
}

// Each table (their pointers a word apart) ends in a null, and later loader
// calls (thread attach and detach) find the same. (That every handler is
// there, and the right one, the fuzzer sees as it calls each.)
TEST(HostView, InformationBlockAndHandlerTables) {
    Host host(Library::built());
    const Library& library = host.library();
    const std::vector<unsigned char> first = info_block(library, 0xAB);
    for (const word reason : {2, 3}) {
        library.call(library.entry_point(), {library.module_handle(), reason, 0});
    }
    const std::vector<unsigned char> b = info_block(library, 0);
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 3 * RecordLayout::kWord, b.begin())) << "a table moved";
    for (std::size_t kind = 0; kind < 3; ++kind) {
        const auto* table = reinterpret_cast<const unsigned char*>(read_at<word>(b.data(), kind * RecordLayout::kWord));
        const std::size_t n = read_at<std::uint16_t>(b.data(), RecordLayout::kInfoCounts + 2 * kind);
        EXPECT_EQ(read_at<word>(table, n * sizeof(word)), 0) << "the end of table " << kind;
    }
}

#if defined(_WIN32)
// The C runtime in a DLL allocates as it attaches, before the simulated host
// reroutes its imports, and frees that as it detaches: such blocks pass to
// the C runtime uncounted, so loading, using and unloading a second copy
// leaves the count where it was.
TEST(Allocation, BlocksFromBeforeTheReroutingPassUncounted) {
    ASSERT_TRUE(counting::counts(*Library::built()));
    const auto copy =
        std::filesystem::temp_directory_path() / ("sorvel-copy-" + std::to_string(std::random_device{}()) + ".dll");
    char built[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameA(reinterpret_cast<HMODULE>(Library::built()->module_handle()), built, MAX_PATH), 0U);
    std::filesystem::copy_file(built, copy);
    const std::size_t live = counting::live();
    {
        Host host(Library::load(copy.string()));
        ASSERT_TRUE(counting::counts(host.library()));
        Instance& instance = host.create(0, 1);
        host.event(instance, "Add Integer: %0", {Param::of(std::int32_t{1})});
        EXPECT_GT(counting::live(), live);
    }  // destroyed, then unloaded
    EXPECT_EQ(counting::live(), live);
    std::filesystem::remove(copy);
}
#endif

#if defined(__i386__)
word __attribute__((stdcall)) takes_one(word a) {
    return a;
}
word __attribute__((stdcall)) takes_two(word a, word b) {
    return a + b;
}
word __attribute__((cdecl)) leaves_two(word a, word b) {
    return a - b;
}

// The check that every end-to-end call passes stops at each callee that
// removes other than its own argument bytes, with the stack intact.
TEST(StackCheck, CatchesACalleeThatRemovesTheWrongBytes) {
    static_assert(Library::kChecksStack);
    const auto library = Library::linked_in();
    const auto callee = [](auto* function) { return reinterpret_cast<void*>(function); };
    EXPECT_EQ(library->call(callee(&takes_two), {5, 3}), 8);
    EXPECT_THROW(library->call(callee(&takes_one), {5, 3}), std::runtime_error);   // removes 4 bytes of 8
    EXPECT_THROW(library->call(callee(&takes_two), {5}), std::runtime_error);      // removes 8 bytes of 4
    EXPECT_THROW(library->call(callee(&leaves_two), {5, 3}), std::runtime_error);  // removes none
}
#endif

}  // namespace
