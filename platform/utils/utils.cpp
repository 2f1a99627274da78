// The utility library: surface alignment for the GPU.
#include "platform/orvane_utils.h"

#include <cstdint>

namespace {

// Used for the width when the caller passes alignment 0, and for the height in every call.
constexpr int64_t kDefaultAlignment = 32; // pixels per row step, and rows
constexpr int64_t kMaxDimension = 1 << 16;

// Needs a non-negative value and a positive alignment. The division truncates: 100 with 32 gives
// 131 / 32 = 4, so 128, while 96 stays 96.
int64_t alignUp(int64_t value, int64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

} // namespace

extern "C" ORVANE_EXPORT int compute_aligned_width_and_height(int32_t width, int32_t height,
                                                              int32_t bytes_per_pixel, int32_t flags_a,
                                                              int32_t flags_b, int32_t alignment,
                                                              int32_t *aligned_width,
                                                              int32_t *aligned_height) {
    // Everything is checked before the outputs are written, so a refused call leaves both
    // untouched.
    if (!aligned_width || !aligned_height || width < 0 || height < 0 || width > kMaxDimension ||
        height > kMaxDimension || bytes_per_pixel <= 0 || bytes_per_pixel > 16 || alignment < 0 ||
        flags_a != 0 || flags_b != 0)
        return -1;
    // The caller's alignment affects the width only: 100x50 with 64 gives 128x64.
    const int64_t step = alignment ? alignment : kDefaultAlignment;
    *aligned_width = static_cast<int32_t>(alignUp(width, step));
    *aligned_height = static_cast<int32_t>(alignUp(height, kDefaultAlignment));
    return 0;
}
