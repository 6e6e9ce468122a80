// The test machinery reads a structure's insides through an inspector of its
// own, which the structure befriends; the library itself needs no accessors
// for them.
#pragma once

namespace sorvel::test {
template <class Structure>
struct Inspector;
}  // namespace sorvel::test
