// The kernel-interface library's open count, its devices, their identity,
// power control and performance constraints.
//
// Devices 1 to 3 can be opened any number of times; each open gives a new
// handle. Handles are checked against the set of open ones without being
// dereferenced, so a null, closed or foreign handle is refused.
#include <atomic>
#include <new>
#include <set>

#include "platform/vrl.h"
#include "platform/vrl_test.h"
#include "vrl_internal.h"

// One open handle. vrl_device_open allocates it and vrl_device_close deletes it; callers just hold
// the pointer.
struct vrl_device {
    uint32_t number;
    uint32_t flags;
};

extern "C" {
// open_count, open_flags and device_count are changed with DeviceState::mu held.
ORVANE_EXPORT vrl_library_data_t vrllib = {1, 0, 0, 0, 0, nullptr};
}

namespace {

constexpr uint32_t kDefaultChipId = 0x03020000u;
constexpr uint32_t kDefaultGpuModel = 320;

struct DeviceState {
    vrl::Mutex mu;
    std::set<const void *> open;
    // Identity set by tests (0 in the flag: from the environment).
    std::atomic<int> chipSet{0}, modelSet{0};
    std::atomic<uint32_t> chipId{0}, gpuModel{0};
    std::atomic<uint32_t> pwrCalls{0};
    // -1 stands for no power call since the start or the last reset.
    std::atomic<int32_t> pwrLast{-1};
    uint32_t constraintCalls = 0;
    uint32_t constraintType = 0, constraintWord0 = 0, constraintWord1 = 0;
};

DeviceState &state() {
    static DeviceState *s = new DeviceState; // lives for the process
    return *s;
}

// Any number other than 1 or 2 maps to device 3, so the caller checks the range first.
vrltest_op openOp(uint32_t number) {
    return number == 1 ? VRLTEST_OP_DEVICE_OPEN_1
                       : number == 2 ? VRLTEST_OP_DEVICE_OPEN_2 : VRLTEST_OP_DEVICE_OPEN_3;
}

} // namespace

namespace vrl {

// Takes the lock itself and releases it before returning, so the answer holds only until another
// thread closes the device.
bool deviceLive(const void *device) {
    if (!device)
        return false;
    DeviceState &s = state();
    Lock lock(s.mu);
    return s.open.count(device) != 0;
}

// Clears the test identity and the recorded calls, but leaves open handles and vrllib alone. The
// stored chip and model numbers need no clearing, since they are ignored while their flags are 0.
void deviceReset() {
    DeviceState &s = state();
    s.chipSet.store(0);
    s.modelSet.store(0);
    s.pwrCalls.store(0);
    s.pwrLast.store(-1);
    Lock lock(s.mu);
    s.constraintCalls = 0;
    s.constraintType = s.constraintWord0 = s.constraintWord1 = 0;
}

void deviceForkPrepare() { state().mu.lock(); }
void deviceForkParent() { state().mu.unlock(); }
void deviceForkChild() { state().mu.unlock(); }

} // namespace vrl

extern "C" {

ORVANE_EXPORT int vrl_library_open(uint32_t flags) {
    // Asked before any state changes, so an injected failure leaves the open count as it was.
    if (vrl::faultHit(VRLTEST_OP_LIBRARY_OPEN))
        return VRL_ERR_FAILED;
    DeviceState &s = state();
    vrl::Lock lock(s.mu);
    ++vrllib.open_count;
    vrllib.open_flags = flags;
    return VRL_SUCCESS;
}

ORVANE_EXPORT int vrl_library_close(void) {
    DeviceState &s = state();
    vrl::Lock lock(s.mu);
    // The count is unsigned; without this test, a close too many would wrap it to 4294967295.
    if (!vrllib.open_count) {
        vrl::logf(2, "vrl_library_close", "refused: the library is not open");
        return VRL_ERR_INVAL;
    }
    --vrllib.open_count;
    return VRL_SUCCESS;
}

ORVANE_EXPORT vrl_device_t *vrl_device_open(uint32_t number, uint32_t flags) {
    if (number < 1 || number > 3)
        return nullptr;
    if (vrl::faultHit(openOp(number)))
        return nullptr;
    vrl_device *device = new (std::nothrow) vrl_device;
    if (!device)
        return nullptr;
    device->number = number;
    device->flags = flags;
    DeviceState &s = state();
    vrl::Lock lock(s.mu);
    s.open.insert(device);
    // Counts handles, not distinct devices: opening device 1 twice and device 2 once gives 3.
    vrllib.device_count = static_cast<uint32_t>(s.open.size());
    // Word 5 is read without this lock by the drivers (the EGL library's
    // table selector): it is written and read atomically.
    if (number == 1 && !__atomic_load_n(&vrllib.device, __ATOMIC_RELAXED))
        __atomic_store_n(&vrllib.device, device, __ATOMIC_RELAXED);
    return device;
}

ORVANE_EXPORT int vrl_device_close(vrl_device_t *device) {
    DeviceState &s = state();
    {
        vrl::Lock lock(s.mu);
        // Lookup and removal are one step under the lock, so when two threads close the same
        // handle, one gets past this test and the other is refused.
        if (!device || !s.open.erase(device)) {
            vrl::logf(2, "vrl_device_close", "refused: not an open device");
            return VRL_ERR_INVAL;
        }
        vrllib.device_count = static_cast<uint32_t>(s.open.size());
        // Withdraws the published handle before it is deleted. Another handle still open on device
        // 1 does not take its place; the word stays null until device 1 is opened again.
        if (__atomic_load_n(&vrllib.device, __ATOMIC_RELAXED) == device)
            __atomic_store_n(&vrllib.device, static_cast<vrl_device_t *>(nullptr), __ATOMIC_RELAXED);
    }
    // The handle has left the set by now, so a call that looks it up under the lock can no longer
    // reach the object.
    delete device;
    return VRL_SUCCESS;
}

ORVANE_EXPORT int vrl_device_getinfo(vrl_device_t *device, uint32_t *info) {
    if (vrl::faultHit(VRLTEST_OP_DEVICE_GETINFO))
        return VRL_ERR_FAILED;
    if (!info)
        return VRL_ERR_INVAL;
    DeviceState &s = state();
    uint32_t number = 0;
    {
        vrl::Lock lock(s.mu);
        if (!device || !s.open.count(device))
            return VRL_ERR_INVAL;
        // Copied under the lock, because another thread may close and delete the device as soon as
        // the lock is released.
        number = device->number;
    }
    // The caller's array must hold VRL_DEVICE_INFO_WORDS words; those not filled below read as
    // zero.
    for (uint32_t i = 0; i < VRL_DEVICE_INFO_WORDS; ++i)
        info[i] = 0;
    info[0] = number;
    // A number set by a test wins over the environment, which wins over the default. The
    // environment is read at each call, and text that is not a 32-bit number gives the default.
    info[VRL_DEVICE_INFO_CHIP_ID] =
        s.chipSet.load() ? s.chipId.load() : vrl::envU32("ORVANE_CHIP_ID", kDefaultChipId);
    info[VRL_DEVICE_INFO_GPU_MODEL] =
        s.modelSet.load() ? s.gpuModel.load() : vrl::envU32("ORVANE_GPU_MODEL", kDefaultGpuModel);
    return VRL_SUCCESS;
}

ORVANE_EXPORT int vrl_set_pwrctrl(vrl_device_t *device, uint32_t on) {
    DeviceState &s = state();
    // Recorded before the handle is checked, so refused calls count too. A value of 0xFFFFFFFF
    // reads back as -1, the same as no call.
    s.pwrCalls.fetch_add(1);
    s.pwrLast.store(static_cast<int32_t>(on));
    return vrl::deviceLive(device) ? VRL_SUCCESS : VRL_ERR_INVAL;
}

ORVANE_EXPORT int vrl_set_constraint(vrl_device_t *device, uint32_t type, const uint32_t *block) {
    DeviceState &s = state();
    {
        vrl::Lock lock(s.mu);
        // Recorded before the fault and argument checks, so tests also see calls that fail. Block
        // must hold two words for type 1; for other types just the first is read, and word 1 is
        // recorded as 0.
        ++s.constraintCalls;
        s.constraintType = type;
        s.constraintWord0 = block ? block[0] : 0;
        s.constraintWord1 = block && type == 1 ? block[1] : 0;
    }
    if (vrl::faultHit(VRLTEST_OP_SET_CONSTRAINT))
        return VRL_ERR_FAILED;
    if (!block || type > 1 || !vrl::deviceLive(device))
        return VRL_ERR_INVAL;
    // The context id sits in word 0 for type 0 and in word 1 for type 1: with type 1 and a block
    // of {3, 7}, context 7 is looked up. An id of 0 is refused.
    const uint32_t ctxid = type == 0 ? block[0] : block[1];
    if (!ctxid || !vrl::contextKnown(ctxid))
        return VRL_ERR_INVAL;
    return VRL_SUCCESS;
}

ORVANE_EXPORT void vrltest_set_chip_id(uint32_t chip_id) {
    DeviceState &s = state();
    // The number is stored before the flag, so a thread in vrl_device_getinfo that sees the flag
    // set also reads the new number.
    s.chipId.store(chip_id);
    s.chipSet.store(1);
}

ORVANE_EXPORT void vrltest_set_gpu_model(uint32_t gpu_model) {
    DeviceState &s = state();
    // Number first and flag second, for the same reason as the chip id.
    s.gpuModel.store(gpu_model);
    s.modelSet.store(1);
}

ORVANE_EXPORT uint32_t vrltest_pwrctrl_calls(void) { return state().pwrCalls.load(); }
ORVANE_EXPORT int32_t vrltest_pwrctrl_last(void) { return state().pwrLast.load(); }

ORVANE_EXPORT uint32_t vrltest_constraint_calls(void) {
    DeviceState &s = state();
    vrl::Lock lock(s.mu);
    return s.constraintCalls;
}

// Shows the last call even if it was refused. Null outputs are skipped, and the values are zero
// before the first call or after a reset.
ORVANE_EXPORT void vrltest_constraint_last(uint32_t *type, uint32_t *word0, uint32_t *word1) {
    DeviceState &s = state();
    vrl::Lock lock(s.mu);
    if (type)
        *type = s.constraintType;
    if (word0)
        *word0 = s.constraintWord0;
    if (word1)
        *word1 = s.constraintWord1;
}

ORVANE_EXPORT uint32_t vrltest_library_opens(void) {
    DeviceState &s = state();
    vrl::Lock lock(s.mu);
    return vrllib.open_count;
}

ORVANE_EXPORT uint32_t vrltest_devices_open(void) {
    DeviceState &s = state();
    vrl::Lock lock(s.mu);
    return static_cast<uint32_t>(s.open.size());
}

} // extern "C"
