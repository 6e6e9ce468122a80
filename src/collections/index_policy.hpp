// When a collection keeps a side index: from a starting size on, or once a
// plain descent passes the depth bound; it falls away far below the
// starting size, and after memory ran out the collection descends plainly
// for a while. The state sits beside the side index in the instance's block.
#pragma once

#include <cstdint>

#include "collections/constants.hpp"

namespace sorvel {

template <std::int32_t IndexedFrom>
class IndexPolicy {
public:
    // Whether a plain descent of `passed` nodes in a collection of `count`
    // values starts a build. After memory ran out, builds wait until
    // descents have passed as many nodes as the count: the retry then costs
    // no more than the descents it saves, and a failure that passes costs
    // O(n) once.
    [[nodiscard]] bool build_after(std::int32_t count, std::uint32_t passed) noexcept {
        if (count == 0 || (count < IndexedFrom && passed <= descent_bound(count) + 1)) {
            return false;
        }
        if (wait_ <= passed) {
            wait_ = 0;
            return true;
        }
        wait_ -= passed;
        return false;
    }
    // Whether an indexed collection left with `count` values drops its index.
    [[nodiscard]] static bool drop_at(std::int32_t count) noexcept { return count < kDroppedBelow; }
    // Memory ran out for a collection of `count` values.
    void failed(std::int32_t count) noexcept { wait_ = count < 1 ? 1U : static_cast<std::uint32_t>(count); }
    // A collection emptied by Clear starts afresh.
    void reset() noexcept { wait_ = 0; }

private:
    std::uint32_t wait_ = 0;  // nodes plain descents must pass before a build
};

// A collection's side index with the policy that decides when it is built.
template <class Side>
struct Indexing {
    Side index;
    IndexPolicy<kIndexedFrom<Side::kExact>> policy;
};

}  // namespace sorvel
