/*
 * Wraps the C runtime's rand as the library's draw source, cut to 15 bits, with a null, unused
 * context.
 */
#include "collections/random_path.hpp"

#include <cstdlib>

namespace sorvel {

int draw_from_runtime() noexcept {
    return std::rand() & kDrawMask;
}

DrawSource runtime_draws() noexcept {
    return {[](void*) noexcept { return draw_from_runtime(); }, nullptr};
}

}  // namespace sorvel
