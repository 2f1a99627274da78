// Handle indexes (see egl_handle_index.h).
#include "egl_handle_index.h"

#include <stdlib.h>

namespace {

// Only compared against, never dereferenced; every other non-null record value counts as a live
// entry.
void *const kTombstone = reinterpret_cast<void *>(uintptr_t{1});
constexpr uint32_t kMinCapacity = 16;

// The multiplier is odd and the capacity a power of two, so a run of consecutive handles no longer
// than the table gets distinct start slots: with 16 slots, handles 1, 2 and 3 start at 1, 2 and 3.
uint32_t probeStart(uint32_t handle, uint32_t capacity) { return (handle * 2654435761u) & (capacity - 1); }

// Leaves the counts to the caller. The loop has no bound, so the table must have a free slot.
void indexPlace(EGLiHandleIndexSlot *slots, uint32_t capacity, uint32_t handle, void *record) {
    uint32_t mask = capacity - 1;
    uint32_t i = probeStart(handle, capacity);
    while (slots[i].record && slots[i].record != kTombstone)
        i = (i + 1) & mask;
    slots[i].handle = handle;
    slots[i].record = record;
}

} // namespace

void *egliHandleIndexFind(const EGLiHandleIndex *index, uint32_t handle) {
    if (!index->capacity)
        return nullptr;
    uint32_t mask = index->capacity - 1;
    for (uint32_t i = probeStart(handle, index->capacity), n = 0; n < index->capacity; i = (i + 1) & mask, ++n) {
        const EGLiHandleIndexSlot &slot = index->slots[i];
        if (!slot.record)
            return nullptr;
        if (slot.record != kTombstone && slot.handle == handle)
            return slot.record;
    }
    return nullptr;
}

void egliHandleIndexFree(EGLiHandleIndex *index) {
    free(index->slots);
    *index = EGLiHandleIndex{};
}

void egliHandleIndexInsert(EGLiHandleIndex *index, uint32_t handle, void *record) {
    if (index->incomplete)
        return;
    // Tombstones count in used, so removals can also force a rebuild. With 16 slots and 8 used, 18
    // > 16 rebuilds: 8 live entries give 64 slots, 2 live give 16 again, without the tombstones. A
    // capacity of 0 gets its first table here.
    if ((index->used + 1) * 2 > index->capacity) {
        uint32_t capacity = kMinCapacity;
        while (capacity < (index->live + 1) * 4)
            capacity *= 2;
        auto *slots = static_cast<EGLiHandleIndexSlot *>(calloc(capacity, sizeof(EGLiHandleIndexSlot)));
        if (!slots) {
            // Lookups walk the list from now on; nothing is lost.
            egliHandleIndexFree(index);
            // Set after the free, which resets the whole struct and this flag with it.
            index->incomplete = true;
            return;
        }
        for (uint32_t i = 0; i < index->capacity; ++i) {
            const EGLiHandleIndexSlot &slot = index->slots[i];
            if (slot.record && slot.record != kTombstone)
                indexPlace(slots, capacity, slot.handle, slot.record);
        }
        free(index->slots);
        index->slots = slots;
        index->capacity = capacity;
        index->used = index->live;
    }
    uint32_t mask = index->capacity - 1;
    uint32_t i = probeStart(handle, index->capacity);
    while (index->slots[i].record && index->slots[i].record != kTombstone)
        i = (i + 1) & mask;
    // A reused tombstone is already counted in used.
    if (!index->slots[i].record)
        index->used += 1;
    index->slots[i].handle = handle;
    index->slots[i].record = record;
    index->live += 1;
}

void egliHandleIndexRemove(EGLiHandleIndex *index, uint32_t handle, void *record, bool list_empty) {
    if (list_empty) {
        // An empty list has a complete index again.
        egliHandleIndexFree(index);
        return;
    }
    // Also the way out for an incomplete index, which has no table; it stays incomplete while the
    // list has members.
    if (!index->capacity)
        return;
    uint32_t mask = index->capacity - 1;
    for (uint32_t i = probeStart(handle, index->capacity), n = 0; n < index->capacity; i = (i + 1) & mask, ++n) {
        EGLiHandleIndexSlot &slot = index->slots[i];
        if (!slot.record)
            return;
        if (slot.record == record && slot.handle == handle) {
            // used stays as it is, since the slot still lengthens probes.
            slot.record = kTombstone;
            index->live -= 1;
            return;
        }
    }
}

