// Command-stream dump calls. On this host the dump goes to no device file:
// the calls are checked and recorded (the verify call reads the bytes it is
// given, bounded by the live allocation, and keeps their checksum) for
// tests to read.
#include "platform/vrl.h"
#include "platform/vrl_test.h"
#include "vrl_internal.h"

namespace {

// Holds a count and the last recorded values for each of the two dump calls. A new call overwrites
// the values of the one before it, and mu covers all fields, so a reader gets values that belong
// to the same call.
struct DumpState {
    vrl::Mutex mu;
    uint32_t surfaceCalls = 0;
    uint32_t verifyCalls = 0;
    uint64_t surfaceAddr = 0;
    uint32_t width = 0, height = 0, stride = 0, bpp = 0;
    uint64_t verifyAddr = 0;
    uint32_t verifySize = 0, verifySum = 0;
};

DumpState &state() {
    static DumpState *s = new DumpState; // lives for the process
    return *s;
}

} // namespace

namespace vrl {

void cffdumpReset() {
    DumpState &s = state();
    Lock lock(s.mu);
    s.surfaceCalls = s.verifyCalls = 0;
    s.surfaceAddr = s.verifyAddr = 0;
    s.width = s.height = s.stride = s.bpp = s.verifySize = s.verifySum = 0;
}

} // namespace vrl

extern "C" {

ORVANE_EXPORT int vrl_cffdump_surface_params_write(uint64_t gpuaddr, uint32_t width, uint32_t height,
                                                   uint32_t stride, uint32_t bits_per_pixel) {
    DumpState &s = state();
    vrl::Lock lock(s.mu);
    // The parameters are stored as given, without a check, so success here does not mean that the
    // address lies in an allocation.
    ++s.surfaceCalls;
    s.surfaceAddr = gpuaddr;
    s.width = width;
    s.height = height;
    s.stride = stride;
    s.bpp = bits_per_pixel;
    return VRL_SUCCESS;
}

ORVANE_EXPORT int vrl_cffdump_writeverifyfile(const vrl_memdesc_t *desc, uint32_t size) {
    uint32_t sum = 0;
    // The tests run left to right: the null test must come before desc is read, and the size test
    // before the checksum. With desc->size 4096, a size of 4097 is refused before memChecksum is
    // called.
    if (!desc || size > desc->size || !vrl::memChecksum(desc->gpuaddr, size, &sum)) {
        vrl::logf(2, "vrl_cffdump_writeverifyfile", "refused: %u bytes are not inside a live allocation", size);
        return VRL_ERR_INVAL;
    }
    // The lock is taken after the checksum, so memChecksum does not run under this mutex. A
    // refused call has already returned, leaving the count and the last values as they were.
    DumpState &s = state();
    vrl::Lock lock(s.mu);
    ++s.verifyCalls;
    s.verifyAddr = desc->gpuaddr;
    s.verifySize = size;
    s.verifySum = sum;
    return VRL_SUCCESS;
}

ORVANE_EXPORT uint32_t vrltest_cffdump_surface_calls(void) {
    DumpState &s = state();
    vrl::Lock lock(s.mu);
    return s.surfaceCalls;
}

// Any output may be null and is then skipped. The outputs are zero before the first recorded call
// and after cffdumpReset.
ORVANE_EXPORT void vrltest_cffdump_last_surface(uint64_t *gpuaddr, uint32_t *width, uint32_t *height,
                                                uint32_t *stride, uint32_t *bits_per_pixel) {
    DumpState &s = state();
    vrl::Lock lock(s.mu);
    if (gpuaddr)
        *gpuaddr = s.surfaceAddr;
    if (width)
        *width = s.width;
    if (height)
        *height = s.height;
    if (stride)
        *stride = s.stride;
    if (bits_per_pixel)
        *bits_per_pixel = s.bpp;
}

ORVANE_EXPORT uint32_t vrltest_cffdump_verify_calls(void) {
    DumpState &s = state();
    vrl::Lock lock(s.mu);
    return s.verifyCalls;
}

// Describes the last accepted verify call; a refused one does not show up here or in the verify
// count.
ORVANE_EXPORT void vrltest_cffdump_last_verify(uint64_t *gpuaddr, uint32_t *size, uint32_t *checksum) {
    DumpState &s = state();
    vrl::Lock lock(s.mu);
    if (gpuaddr)
        *gpuaddr = s.verifyAddr;
    if (size)
        *size = s.verifySize;
    if (checksum)
        *checksum = s.verifySum;
}

} // extern "C"
