/*
 * The blob cache's internals (egl_blob.cpp): the shared bytes, this
 * process's openings of them, and the functions of the table's life, for
 * the cache itself and its tests. The default functions, the hook global and
 * the lock global are declared in egl_subdriver_ops.h.
 *
 * Every function here but cacheobj_load_file and cacheobj_release_table is
 * called with the named mutex "cached_object_table_lock" held.
 */
#ifndef ORVANE_EGL_BLOB_H
#define ORVANE_EGL_BLOB_H

#include <stdint.h>

#include "egl_common.h"
#include "egl_subdriver_ops.h"

/* ---- the shared table "cached_object_table": 132 u32 words ---- */
#define EGLI_BLOB_TABLE_WORDS 132
#define EGLI_BLOB_BUCKETS 128
#define EGLI_BLOB_WORD_DIRTY 0        /* set by each insertion, cleared by a load */
#define EGLI_BLOB_WORD_BUCKET0 1      /* words 1..128: first entry id of each chain, 0 = empty */
#define EGLI_BLOB_WORD_INITIALISED 129
#define EGLI_BLOB_WORD_ATTACHED 130   /* processes that hold the table */
#define EGLI_BLOB_WORD_LAST_ID 131    /* the last entry id handed out in this life */

/* One entry's record, the named region "orvane_gfx_cached_obj_<id>". Only
 * ids and sizes are kept: the words that would hold a process id, handles
 * and addresses stay 0, as another process's values mean nothing here. */
struct CacheObject {
    uint32_t owner_process; /* 0: always */
    uint32_t id;
    uint32_t key_handle;    /* 0: always */
    uint32_t key_address;   /* 0: always */
    uint32_t key_size;
    uint32_t value_handle;  /* 0: always */
    uint32_t value_address; /* 0: always */
    uint32_t value_size;
    uint32_t next_id;       /* the next entry of the chain, 0 at its end */
};
static_assert(sizeof(CacheObject) == 36, "a cache record is nine 32-bit words");

/* This process's opening of one entry: one handle and one mapping of each
 * of its three regions, kept from the first time the process meets the
 * entry until it detaches. The sizes are the ones the blocks were opened
 * with; a block that could not be opened here has a null address, and the
 * entry is then invisible to this process. */
struct EGLiCacheMapping {
    uint32_t id;
    uint32_t record_handle;
    CacheObject *record;
    uint32_t key_handle;
    uint32_t value_handle;
    const void *key;
    const void *value;
    uint32_t key_size;
    uint32_t value_size;
    EGLiCacheMapping *prev; /* this process's list of openings */
    EGLiCacheMapping *next;
};

/* The file's first 23 bytes (written without the terminator). */
EGLI_HIDDEN extern const char FileIdentifier[24];
/* The named-shared-memory handle of the table, while attached. */
EGLI_HIDDEN extern uint32_t g_shared_handle;
/* The attachment's own reference of the named mutex, while attached. */
EGLI_HIDDEN extern os_mutex_t *g_named_mutex;

extern "C" {

/* Creates or attaches the shared table; its address, or null. */
void *cacheobj_create_table(void);
/* The first entry of the key's chain whose key equals it (the oldest of
 * equal keys) and whose key and value are open here; null for none. */
EGLiCacheMapping *cacheobj_lookup(void *table, const void *key, uint32_t key_size);
/* Appends a new entry at the end of the key's chain; 1, or 0 when it could
 * not be made or linked (nothing is left of it but its used id). */
int cacheobj_insert(void *table, const void *key, uint32_t key_size, const void *value, uint32_t value_size);
/* Makes an entry's three regions and opens them here; null on failure
 * (nothing is left of it). */
EGLiCacheMapping *shared_cacheobj_create(const void *key, uint32_t key_size, const void *value,
                                         uint32_t value_size, uint32_t id);
/* Frees an entry's key, value and record regions (their names go with this
 * process's last handles) and this process's opening; null is ignored. */
void shared_cacheobj_free(EGLiCacheMapping *entry);
/* This process's opening of an entry, made at the first call for the id;
 * null for id 0 or an entry that cannot be opened. */
EGLiCacheMapping *cacheobj_map_object(uint32_t id);
/* Loads the file into the table; 1, or 0 when it is missing, foreign,
 * short or could not be read (takes the named mutex itself). */
int cacheobj_load_file(void *table);
/* Writes the table to the file (through a new file renamed over it); 1, or
 * 0 with the old file kept. */
int cacheobj_save_file(void *table);

} // extern "C"

#endif
