// The exported 32-bit bit utilities. Pure functions of their arguments.
#include "egl_bits.h"

extern "C" {

// __builtin_clz is undefined for 0, so zero gets its own answer.
ORVANE_EXPORT uint32_t clz32(uint32_t x) { return x ? static_cast<uint32_t>(__builtin_clz(x)) : 32u; }

// The mask keeps only the ones below the lowest set bit: 8 gives 7, clz32 29, result 3.
ORVANE_EXPORT uint32_t ctz32(uint32_t x) { return 32u - clz32((x - 1u) & ~x); }

ORVANE_EXPORT uint32_t pop32(uint32_t x) { return static_cast<uint32_t>(__builtin_popcount(x)); }

ORVANE_EXPORT int32_t clamp32(int32_t x, int32_t low, int32_t high) {
    int32_t r = x < low ? low : x;
    return r >= high ? high : r;
}

ORVANE_EXPORT bool isPowerOfTwo32(uint32_t x) { return ((x - 1u) & x) == 0; }

ORVANE_EXPORT bool inRange32(int32_t x, int32_t low, int32_t high) {
    // An x below low wraps to a huge value, so one compare tests both ends: 1 in 2..5 gives
    // 0xFFFFFFFF > 3.
    return static_cast<uint32_t>(x) - static_cast<uint32_t>(low) <=
           static_cast<uint32_t>(high) - static_cast<uint32_t>(low);
}

} // extern "C"
