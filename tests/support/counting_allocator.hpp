// The simulated host's counting, failing allocator: one for every target. A test
// program links counting_allocator.cpp (the sorvel_counting object), which
// stands behind the library's allocation seam (sorvel::memory) in place of
// the product's and, on Windows, reroutes a loaded DLL's C runtime allocator
// imports through the same counter. The benchmarks fail allocations through it
// too; sorvel-host does without it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvel::simulated {
class Library;
}

namespace sorvel::test::counting {

// Whether the library's allocations come through the counter: those of the
// library linked in always; a Windows DLL's once its allocator imports are
// rerouted, which the first call does; a shared object's never.
bool counts(const simulated::Library& library);

std::size_t live();       // blocks allocated through the counter and not yet freed
std::uint64_t total();    // allocations (and moves by realloc) made so far
void fail_after(long n);  // the n-th allocation from now fails (0: the next); negative: none
void fail_from(long n);   // the same, and every allocation after it, until fail_after(-1)
std::uint64_t failed();   // allocations made to fail so far

}  // namespace sorvel::test::counting
