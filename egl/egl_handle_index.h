/*
 * Handle indexes: find a list's record by its small integer handle without
 * walking the list. Every list of EGL objects (displays, each display's
 * surfaces and contexts, images, syncs) keeps one beside it; the list stays
 * the order of enumeration and the index is only a shortcut into it.
 *
 * Open addressing with linear probing over plain heap memory (not the
 * driver's allocator, so that it never becomes a failure point of an EGL
 * call); a removed slot keeps a tombstone so that later probes go on past
 * it, and the table grows to keep at most half its slots used. When it
 * cannot grow it becomes `incomplete`: lookups must then walk the list,
 * until the list is empty again (egliHandleIndexRemove with list_empty).
 *
 * An index is guarded by its list's lock; none of these functions locks.
 */
#ifndef ORVANE_EGL_HANDLE_INDEX_H
#define ORVANE_EGL_HANDLE_INDEX_H

#include <stdint.h>

struct EGLiHandleIndexSlot {
    uint32_t handle;
    void *record; /* null: empty; a tombstone value: removed */
};
struct EGLiHandleIndex {
    EGLiHandleIndexSlot *slots;
    uint32_t capacity; /* a power of two, or 0 */
    uint32_t used;     /* live and removed slots */
    uint32_t live;
    bool incomplete; /* some member of the list is missing from the index */
};

/* The record indexed under handle, or null. Null also when the index is
 * incomplete and the record is missing from it: callers check `incomplete`
 * first and walk their list then. */
void *egliHandleIndexFind(const EGLiHandleIndex *index, uint32_t handle);
/* Indexes record under handle. A failed growth makes the index incomplete
 * (and frees its table); nothing else is lost. */
void egliHandleIndexInsert(EGLiHandleIndex *index, uint32_t handle, void *record);
/* Removes the entry of record under handle; list_empty (the list has no
 * record left) frees the table and makes the index complete again. */
void egliHandleIndexRemove(EGLiHandleIndex *index, uint32_t handle, void *record, bool list_empty);
/* Frees the table; the index is then empty and complete. */
void egliHandleIndexFree(EGLiHandleIndex *index);

#endif
