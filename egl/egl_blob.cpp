// Blob cache: EGL_ANDROID_blob_cache's eglSetBlobCacheFuncsANDROID, and
// EGL's own cache behind the sub-driver's SetBlob and GetBlob defaults: one
// key/value table shared by every process of the user through named shared
// memory, guarded by a named cross-process mutex, and kept in one file from
// the last process's detach until the next process creates the table.
//
// Divisions: eglSetBlobCacheFuncsANDROID; names, sizes and this process's
// openings; chains; entries; the table's life; the file; the default
// functions.
//
// Shared bytes, fixed-width, never a pointer, handle or process id:
//   "cached_object_table"           132 u32 words (egl_blob.h)
//   "orvane_gfx_cached_obj_<id>"    a CacheObject, nine u32 words
//   "<that name>_key", "_value"     exactly the key's and the value's bytes
// A key's bucket is its first 32-bit word (zero-padded when the key is
// shorter) AND 0x7F. A chain holds its entries oldest first; a second value
// for a key is appended, so lookups keep finding the first. Ids count up
// from 1 in each life of the table and are never given twice in it.
//
// This process's openings. A process opens each region once, the first time
// it meets it, and keeps that handle and mapping until it detaches: walks
// find the openings by id, so a lookup opens nothing new. Addresses are
// this process's own, and so are the sizes its blocks were opened with: the
// only words read from a peer are ids and sizes, and walks stop at an id
// above word 131 or after as many steps.
//
// What a call leaves:
// - eglSetBlobCacheFuncsANDROID: on every failure the display keeps what it
//   had.
// - defaultSetBlob: a failed insertion leaves every chain as it was (an
//   entry that was made but could not be linked is freed again); its id
//   stays used. Nothing is reported.
// - defaultGetBlob: a miss or a failure returns 0 and writes nothing; a
//   value larger than the caller's buffer writes nothing and returns its
//   size.
// - A load that fails (no file, another first 23 bytes, a short read, a
//   failed allocation) leaves an empty table. A failed save keeps the old
//   file.
//
// Lifetime. A process attaches at its first default call (attach count +1)
// and detaches when its global state is torn down; a call made after a
// teardown attaches again (loading the file when it creates the table), and
// that attachment lasts into the next start-up, whose teardown detaches it.
// A detach that is not the last lets this process's handles go and keeps
// the names (os_nameshare_close), as the other processes still use them;
// the last one clears the initialised word, saves a dirty table and frees
// every entry and the table, names and all, so the next process creates the
// table anew and loads the file. A table found with its initialised word at
// 0 (new, or left by a process that died in its detach) is reset whole
// before the load. A forked child inherits its parent's openings but not its
// attachment: before it first uses the table it lets them go with
// os_nameshare_close (nothing is freed, no name removed), forgets the table
// and attaches afresh.
//
// Locks (the order is at the top of egl_thread.h, level 8): the named mutex
// "cached_object_table_lock", then the blob lock g_thread_mutex inside it,
// taken by lookups and insertions only. The named mutex is held around
// every use of the table, of this process's openings and of the globals
// g_shared_handle and g_named_mutex; the load takes it again inside table
// creation. Each call opens and frees a reference of the named mutex of its
// own, and the attachment holds one more (g_named_mutex) until its detach
// frees it. Nothing here takes the global initialisation mutex, which the
// teardown holds while it detaches, nor asks whether the state is started:
// the load and the save need only the cache directory and the named mutex,
// and the blob lock, once handed over, lives as long as the process.
// eglSetBlobCacheFuncsANDROID takes the display's context-list and
// surface-list locks, under which make-current reads the pair.
#include "egl_blob.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "egl_display.h"
#include "egl_handle_index.h"
#include "platform/panel_settings.h"

std::atomic<EGLMutexRef *> g_thread_mutex{nullptr};
std::atomic<void *> g_cached_object_table{nullptr};
uint32_t g_shared_handle;
os_mutex_t *g_named_mutex;
const char FileIdentifier[24] = "ORVANE GRAPHICS OBJECTS";

// ---- eglSetBlobCacheFuncsANDROID ------------------------------------------------------------

extern "C" {

void koeglDrvAPI_eglSetBlobCacheFuncsANDROID(EGLDisplay dpy, EGLSetBlobFuncANDROID set, EGLGetBlobFuncANDROID get) {
    EGLThreadState *thread = EGLI_ENTER_THREAD("()");
    if (!thread) {
        os_alog(2, EGLI_LOG_TAG, 0, __LINE__, __func__, "Incorrect egl state");
        return;
    }
    // Whether the display is initialised is not asked: an application may
    // hand its functions over before eglInitialize.
    EGLDisplayRecord *display = eglMapDisplay(dpy, thread->owner);
    if (!display) {
        os_alog(2, EGLI_LOG_TAG, 0, __LINE__, __func__, "Bad Display");
        EGLI_SET_ERROR(EGL_BAD_DISPLAY);
        return;
    }
    if (!set || !get) {
        os_alog(2, EGLI_LOG_TAG, 0, __LINE__, __func__, "NULL function passed");
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return;
    }
    // The pair is set once per display (eglTerminate clears it), and only
    // under both list locks, so that make-current hands a GL context both
    // functions or neither.
    egliGetMutex(egliGetDisplayContextListLock(display));
    egliGetMutex(egliGetDisplaySurfaceListLock(display));
    const bool already_set = display->app_blob_set || display->app_blob_get;
    if (!already_set) {
        display->app_blob_set = set;
        display->app_blob_get = get;
    }
    eglReleaseMutexes(nullptr, nullptr, nullptr, display, nullptr, nullptr, nullptr);
    if (already_set) {
        os_alog(2, EGLI_LOG_TAG, 0, __LINE__, __func__, "Function is already set");
        EGLI_SET_ERROR(EGL_BAD_PARAMETER);
        return;
    }
    if (g_alogDebugMask & EGLI_DEBUG_ARGS)
        os_alog(5, EGLI_LOG_TAG, 0, __LINE__, __func__, "Blob Cache Functions set successfully");
}

} // extern "C"

// ---- names, sizes and this process's openings -----------------------------------------------

namespace {

constexpr char kTableName[] = "cached_object_table";
constexpr char kMutexName[] = "cached_object_table_lock";
constexpr char kFileName[] = "orvane_cached_blob.bin";
constexpr size_t kNameSize = 256;
constexpr size_t kPathSize = 256;
constexpr uint32_t kTableBytes = sizeof(uint32_t) * EGLI_BLOB_TABLE_WORDS;
constexpr uint32_t kBucketMask = 0x7Fu;
constexpr size_t kIdentifierSize = sizeof FileIdentifier - 1;
static_assert(kIdentifierSize == 23, "the file identifier is 23 bytes");

// Every opening of this process: by id in the index, and all of them in a
// list (for the detach, and for lookups while the index is incomplete).
struct Openings {
    EGLiHandleIndex index;
    EGLiCacheMapping *list;
};
Openings g_openings;
// Set in a forked child, whose copy of the attachment (the table, the
// openings, the attachment's reference of the mutex) is its parent's.
std::atomic<bool> g_forked_child{false};
void markForkedChild() { g_forked_child.store(true, std::memory_order_relaxed); }
[[maybe_unused]] const int g_fork_handler = pthread_atfork(nullptr, nullptr, markForkedChild);

uint32_t *tableWords(void *table) { return static_cast<uint32_t *>(table); }

// "orvane_gfx_cached_obj_<id>" with a suffix; false when it does not fit.
bool entryName(char (&name)[kNameSize], uint32_t id, const char *suffix) {
    const int length = os_snprintf(name, sizeof name, "orvane_gfx_cached_obj_%d", static_cast<int>(id));
    return length > 0 && os_strlcat(name, suffix, sizeof name) < sizeof name;
}

// A size from the application: a buffer and 1 to 2^32 - 1 bytes.
bool blobSize(const void *buffer, EGLsizeiANDROID size, uint32_t *out) {
    if (!buffer || size <= 0 || static_cast<uint64_t>(size) > UINT32_MAX)
        return false;
    *out = static_cast<uint32_t>(size);
    return true;
}

uint32_t bucketOf(const void *key, uint32_t key_size) {
    uint32_t word = 0; // a key under four bytes is read zero-padded
    os_memcpy(&word, key, key_size < sizeof word ? key_size : sizeof word);
    return word & kBucketMask;
}

EGLiCacheMapping *findOpening(uint32_t id) {
    if (!g_openings.index.incomplete)
        return static_cast<EGLiCacheMapping *>(egliHandleIndexFind(&g_openings.index, id));
    for (EGLiCacheMapping *m = g_openings.list; m; m = m->next)
        if (m->id == id)
            return m;
    return nullptr;
}

void rememberOpening(EGLiCacheMapping *m) {
    m->prev = nullptr;
    m->next = g_openings.list;
    if (m->next)
        m->next->prev = m;
    g_openings.list = m;
    egliHandleIndexInsert(&g_openings.index, m->id, m);
}

void forgetOpening(EGLiCacheMapping *m) {
    if (m->prev)
        m->prev->next = m->next;
    else
        g_openings.list = m->next;
    if (m->next)
        m->next->prev = m->prev;
    egliHandleIndexRemove(&g_openings.index, m->id, m, g_openings.list == nullptr);
}

// Lets a handle go: freed (its name goes with this process's last handle)
// or closed (the name stays for the processes that still use it).
void letGo(uint32_t handle, bool remove_name) {
    if (!handle)
        return;
    if (remove_name)
        (void)os_nameshare_free(handle);
    else
        (void)os_nameshare_close(handle);
}

// Lets an opening's three handles go and frees it; it is no longer in the
// openings.
void dropOpening(EGLiCacheMapping *m, bool remove_names) {
    letGo(m->key_handle, remove_names);
    letGo(m->value_handle, remove_names);
    letGo(m->record_handle, remove_names);
    os_free(m);
}

// Lets go of every opening of this process.
void dropAllOpenings(bool remove_names) {
    while (EGLiCacheMapping *m = g_openings.list) {
        forgetOpening(m);
        dropOpening(m, remove_names);
    }
    egliHandleIndexFree(&g_openings.index);
}

// How a region is reached: an entry's new region is created, and freed
// again when it cannot be mapped; an existing one (the table, an entry met
// along a chain) is only opened, and closed again, so that a failure here
// never removes a name that other processes use.
enum BlockOpening { kOpenExisting, kOpenTable, kCreateEntry };

// A named block of `size` bytes, opened and mapped; false with nothing kept
// when either fails.
bool openBlock(const char *name, uint32_t size, BlockOpening how, uint32_t *handle, void **address) {
    *handle = os_nameshare_malloc(size, name, how == kOpenExisting ? 0 : 1);
    *address = *handle ? os_nameshare_map(size, *handle) : nullptr;
    if (*address)
        return true;
    letGo(*handle, how == kCreateEntry);
    *handle = 0;
    return false;
}

// ---- chains ----------------------------------------------------------------------------------

// A walk along one bucket's chain. It ends at the chain's end, or broken at
// an entry that cannot be opened, at an id above the last one handed out,
// or after as many steps as ids were handed out (a cycle).
struct ChainWalk {
    const uint32_t *table;
    uint32_t next_id;
    uint32_t steps_left;
    bool broken;
};

ChainWalk walkBucket(const uint32_t *table, uint32_t bucket) {
    return {table, table[EGLI_BLOB_WORD_BUCKET0 + bucket], table[EGLI_BLOB_WORD_LAST_ID], false};
}

// The next entry of the walk, or null at its end. The entry after it is
// read before it is returned, so the caller may free it.
EGLiCacheMapping *walkNext(ChainWalk *walk) {
    if (!walk->next_id || walk->broken)
        return nullptr;
    if (walk->next_id > walk->table[EGLI_BLOB_WORD_LAST_ID] || walk->steps_left == 0) {
        walk->broken = true;
        return nullptr;
    }
    walk->steps_left -= 1;
    EGLiCacheMapping *m = cacheobj_map_object(walk->next_id);
    if (!m) {
        walk->broken = true;
        return nullptr;
    }
    walk->next_id = m->record->next_id;
    return m;
}

bool visible(const EGLiCacheMapping *m) { return m->key && m->value; }

// ---- the table's life ------------------------------------------------------------------------

// Called with the named mutex held, on a table found with its initialised
// word at 0: frees whatever is left of the entries of its last life (none
// in a new table). A process that dies in its detach has freed some
// entries, or parts of them, and chains may be cut where it did, so every
// id that life handed out is tried.
void freeLeftEntries(const uint32_t *words) {
    for (uint32_t id = 1; id && id <= words[EGLI_BLOB_WORD_LAST_ID]; ++id)
        shared_cacheobj_free(cacheobj_map_object(id));
}

// Called with the named mutex held: a forked child lets go of the
// attachment and the openings it inherited, without freeing anything.
void forgetInheritedTable() {
    if (!g_forked_child.load(std::memory_order_relaxed))
        return;
    g_forked_child.store(false, std::memory_order_relaxed);
    if (!g_cached_object_table.load(std::memory_order_acquire))
        return;
    dropAllOpenings(false);
    letGo(g_shared_handle, false);
    g_shared_handle = 0;
    os_mutex_t *inherited = g_named_mutex;
    g_named_mutex = nullptr;
    g_cached_object_table.store(nullptr, std::memory_order_release);
    (void)os_mutex_free(inherited); // never the last reference: the caller holds its own
}

// Called with the named mutex held: this process's table, attached now if
// it had none.
void *attachedTable() {
    forgetInheritedTable();
    void *table = g_cached_object_table.load(std::memory_order_acquire);
    return table ? table : cacheobj_create_table();
}

// Called with the named mutex held, by the process attached to `words`:
// detaches, and frees everything when it was the last. Returns the
// attachment's reference of the named mutex, for the caller to free once it
// has let the mutex go.
os_mutex_t *detachLocked(uint32_t *words) {
    if (words[EGLI_BLOB_WORD_ATTACHED])
        words[EGLI_BLOB_WORD_ATTACHED] -= 1;
    const bool last = words[EGLI_BLOB_WORD_ATTACHED] == 0;
    if (last) {
        // Cleared first: a process that dies from here on leaves a table
        // that the next process resets before it loads the file.
        words[EGLI_BLOB_WORD_INITIALISED] = 0;
        if (words[EGLI_BLOB_WORD_DIRTY])
            (void)cacheobj_save_file(words);
        for (uint32_t bucket = 0; bucket < EGLI_BLOB_BUCKETS; ++bucket) {
            ChainWalk walk = walkBucket(words, bucket);
            while (EGLiCacheMapping *m = walkNext(&walk))
                shared_cacheobj_free(m);
        }
    }
    // The last process frees what no chain reached any more; any other
    // leaves every region to the processes still attached.
    dropAllOpenings(last);
    letGo(g_shared_handle, last);
    g_shared_handle = 0;
    g_cached_object_table.store(nullptr, std::memory_order_release);
    os_mutex_t *attachment = g_named_mutex;
    g_named_mutex = nullptr;
    return attachment;
}

// The named mutex, opened (a reference of the caller's own) and taken; null
// when either failed.
os_mutex_t *lockNamed() {
    os_mutex_t *mutex = os_mutex_open(kMutexName);
    if (mutex && os_mutex_lock(mutex) != 0) {
        (void)os_mutex_free(mutex);
        return nullptr;
    }
    return mutex;
}

void unlockNamed(os_mutex_t *mutex) {
    (void)os_mutex_unlock(mutex);
    (void)os_mutex_free(mutex);
}

// ---- the file --------------------------------------------------------------------------------

// The file's path: the cache directory with the file name appended; false
// when it does not fit.
bool cachePath(char (&path)[kPathSize]) {
    const char *dir = get_panel_settings_cache_dir();
    if (!dir)
        return false;
    const int length = os_snprintf(path, sizeof path, "%s%s", dir, kFileName);
    return length > 0 && static_cast<size_t>(length) < sizeof path;
}

// Reads from the file, never past its end as it was when opened: a size
// the file gives is trusted only as far as the bytes left.
struct FileReader {
    FILE *file;
    uint64_t left;
};

bool readExact(FileReader *reader, void *out, uint64_t size) {
    if (size > reader->left || (size && fread(out, 1, size, reader->file) != size))
        return false;
    reader->left -= size;
    return true;
}

bool readWord(FileReader *reader, uint32_t *out) { return readExact(reader, out, sizeof *out); }

// A block of `size` bytes of the file in a new buffer; null on a short read
// (found before allocating) or a failed allocation.
void *readBlock(FileReader *reader, uint32_t size) {
    if (size > reader->left)
        return nullptr;
    void *block = os_malloc(size ? size : 1);
    if (block && !readExact(reader, block, size)) {
        os_free(block);
        return nullptr;
    }
    return block;
}

// The groups of records up to the count 0, each record inserted; false on a
// short read or a failed allocation.
bool readGroups(FileReader *reader, uint32_t *words) {
    for (;;) {
        uint32_t word = 0;
        if (!readWord(reader, &word))
            return false;
        const int32_t count = static_cast<int32_t>(word); // a negative count has no records
        if (count == 0)
            return true;
        for (int32_t record = 0; record < count; ++record) {
            uint32_t key_size = 0, value_size = 0;
            void *key = readWord(reader, &key_size) ? readBlock(reader, key_size) : nullptr;
            void *value = key && readWord(reader, &value_size) ? readBlock(reader, value_size) : nullptr;
            if (value)
                (void)cacheobj_insert(words, key, key_size, value, value_size);
            os_free(key);
            os_free(value);
            if (!value)
                return false;
        }
    }
}

bool loadFrom(FILE *file, uint64_t size, uint32_t *words) {
    FileReader reader = {file, size};
    char *identifier = static_cast<char *>(os_malloc(kIdentifierSize));
    const bool ours = identifier && readExact(&reader, identifier, kIdentifierSize) &&
                      os_memcmp(identifier, FileIdentifier, kIdentifierSize) == 0;
    os_free(identifier);
    return ours && readGroups(&reader, words);
}

bool writeExact(FILE *file, const void *bytes, size_t size) { return fwrite(bytes, 1, size, file) == size; }

bool writeWord(FILE *file, uint32_t word) { return writeExact(file, &word, sizeof word); }

// One group per bucket with entries open here, records in chain order.
bool writeGroups(FILE *file, uint32_t *words) {
    for (uint32_t bucket = 0; bucket < EGLI_BLOB_BUCKETS; ++bucket) {
        uint32_t count = 0;
        ChainWalk walk = walkBucket(words, bucket);
        while (EGLiCacheMapping *m = walkNext(&walk))
            count += visible(m) ? 1 : 0;
        if (!count)
            continue;
        if (!writeWord(file, count))
            return false;
        uint32_t written = 0;
        walk = walkBucket(words, bucket);
        while (written < count) {
            EGLiCacheMapping *m = walkNext(&walk);
            if (!m)
                return false;
            if (!visible(m))
                continue;
            if (!writeWord(file, m->key_size) || !writeExact(file, m->key, m->key_size) ||
                !writeWord(file, m->value_size) || !writeExact(file, m->value, m->value_size))
                return false;
            written += 1;
        }
    }
    return writeWord(file, 0);
}

} // namespace

// ---- entries ---------------------------------------------------------------------------------

extern "C" {

EGLiCacheMapping *cacheobj_map_object(uint32_t id) {
    if (!id)
        return nullptr;
    if (EGLiCacheMapping *known = findOpening(id))
        return known;
    char name[kNameSize];
    if (!entryName(name, id, ""))
        return nullptr;
    auto *m = static_cast<EGLiCacheMapping *>(os_calloc(1, sizeof(EGLiCacheMapping)));
    if (!m)
        return nullptr;
    m->id = id;
    // Opened, never created: an entry that is not there stays absent. A
    // record of another id is a leftover of an earlier life of the table.
    void *record = nullptr;
    if (!openBlock(name, sizeof(CacheObject), kOpenExisting, &m->record_handle, &record) ||
        static_cast<CacheObject *>(record)->id != id) {
        letGo(m->record_handle, false);
        os_free(m);
        return nullptr;
    }
    m->record = static_cast<CacheObject *>(record);
    const uint32_t key_size = m->record->key_size;
    const uint32_t value_size = m->record->value_size;
    char block_name[kNameSize];
    void *key = nullptr, *value = nullptr;
    if (key_size && entryName(block_name, id, "_key") &&
        openBlock(block_name, key_size, kOpenExisting, &m->key_handle, &key)) {
        m->key = key;
        m->key_size = key_size;
    }
    if (value_size && entryName(block_name, id, "_value") &&
        openBlock(block_name, value_size, kOpenExisting, &m->value_handle, &value)) {
        m->value = value;
        m->value_size = value_size;
    }
    rememberOpening(m);
    return m;
}

EGLiCacheMapping *shared_cacheobj_create(const void *key, uint32_t key_size, const void *value,
                                         uint32_t value_size, uint32_t id) {
    char name[kNameSize], key_name[kNameSize], value_name[kNameSize];
    if (!id || !key_size || !value_size || !entryName(name, id, "") || !entryName(key_name, id, "_key") ||
        !entryName(value_name, id, "_value"))
        return nullptr;
    auto *m = static_cast<EGLiCacheMapping *>(os_calloc(1, sizeof(EGLiCacheMapping)));
    if (!m)
        return nullptr;
    void *record = nullptr, *key_block = nullptr, *value_block = nullptr;
    if (!openBlock(name, sizeof(CacheObject), kCreateEntry, &m->record_handle, &record) ||
        !openBlock(key_name, key_size, kCreateEntry, &m->key_handle, &key_block) ||
        !openBlock(value_name, value_size, kCreateEntry, &m->value_handle, &value_block)) {
        dropOpening(m, true);
        return nullptr;
    }
    os_memcpy(key_block, key, key_size);
    os_memcpy(value_block, value, value_size);
    // Every word is written: a region left under this name by an earlier
    // life of the table holds that life's words.
    auto *object = static_cast<CacheObject *>(record);
    *object = CacheObject{};
    object->id = id;
    object->key_size = key_size;
    object->value_size = value_size;
    m->id = id;
    m->record = object;
    m->key = key_block;
    m->value = value_block;
    m->key_size = key_size;
    m->value_size = value_size;
    rememberOpening(m);
    return m;
}

void shared_cacheobj_free(EGLiCacheMapping *entry) {
    if (!entry)
        return;
    forgetOpening(entry);
    dropOpening(entry, true);
}

EGLiCacheMapping *cacheobj_lookup(void *table, const void *key, uint32_t key_size) {
    uint32_t *words = tableWords(table);
    EGLMutexRef *lock = g_thread_mutex.load(std::memory_order_acquire);
    egliGetMutex(lock);
    ChainWalk walk = walkBucket(words, bucketOf(key, key_size));
    EGLiCacheMapping *found = nullptr;
    while (!found) {
        EGLiCacheMapping *m = walkNext(&walk);
        if (!m)
            break;
        if (visible(m) && m->key_size == key_size && os_memcmp(m->key, key, key_size) == 0)
            found = m;
    }
    egliReleaseMutex(lock);
    return found;
}

int cacheobj_insert(void *table, const void *key, uint32_t key_size, const void *value, uint32_t value_size) {
    uint32_t *words = tableWords(table);
    const uint32_t bucket = bucketOf(key, key_size);
    EGLMutexRef *lock = g_thread_mutex.load(std::memory_order_acquire);
    egliGetMutex(lock);
    int inserted = 0;
    // The id is used even when the entry cannot be made; the last id is
    // never handed out, so ids never wrap to 0.
    const uint32_t id = words[EGLI_BLOB_WORD_LAST_ID] < UINT32_MAX ? ++words[EGLI_BLOB_WORD_LAST_ID] : 0;
    EGLiCacheMapping *entry = id ? shared_cacheobj_create(key, key_size, value, value_size, id) : nullptr;
    if (entry) {
        uint32_t *head = &words[EGLI_BLOB_WORD_BUCKET0 + bucket];
        if (!*head) {
            *head = id;
            inserted = 1;
        } else {
            ChainWalk walk = walkBucket(words, bucket);
            EGLiCacheMapping *last = nullptr;
            while (EGLiCacheMapping *m = walkNext(&walk))
                last = m;
            if (last && !walk.broken) {
                last->record->next_id = id;
                inserted = 1;
            } else {
                shared_cacheobj_free(entry); // a chain it cannot join
            }
        }
    }
    if (inserted)
        words[EGLI_BLOB_WORD_DIRTY] = 1;
    egliReleaseMutex(lock);
    return inserted;
}

// ---- the table's life ------------------------------------------------------------------------

void *cacheobj_create_table(void) {
    os_mutex_t *attachment = os_mutex_open(kMutexName);
    if (!attachment)
        return nullptr;
    uint32_t handle = 0;
    void *table = nullptr;
    if (!openBlock(kTableName, kTableBytes, kOpenTable, &handle, &table)) {
        (void)os_mutex_free(attachment);
        return nullptr;
    }
    uint32_t *words = tableWords(table);
    g_shared_handle = handle;
    int loaded = 1;
    if (!words[EGLI_BLOB_WORD_INITIALISED]) {
        // A new table, or one whose last process died in its detach: the
        // entries that life left are freed, and every word starts from
        // zero.
        freeLeftEntries(words);
        os_memset(words, 0, kTableBytes);
        words[EGLI_BLOB_WORD_INITIALISED] = 1;
        loaded = cacheobj_load_file(words);
    }
    for (uint32_t bucket = 0; bucket < EGLI_BLOB_BUCKETS; ++bucket) {
        ChainWalk walk = walkBucket(words, bucket);
        if (loaded) {
            while (walkNext(&walk)) {
            }
            continue;
        }
        while (EGLiCacheMapping *m = walkNext(&walk))
            shared_cacheobj_free(m);
        words[EGLI_BLOB_WORD_BUCKET0 + bucket] = 0;
    }
    words[EGLI_BLOB_WORD_ATTACHED] += 1;
    g_named_mutex = attachment;
    g_cached_object_table.store(table, std::memory_order_release);
    return table;
}

void cacheobj_release_table(void *table) {
    os_mutex_t *mutex = lockNamed();
    if (!mutex)
        return; // still attached: the next teardown detaches
    forgetInheritedTable();
    os_mutex_t *attachment = nullptr;
    if (table && g_cached_object_table.load(std::memory_order_acquire) == table)
        attachment = detachLocked(tableWords(table));
    unlockNamed(mutex);
    (void)os_mutex_free(attachment);
}

// ---- the file --------------------------------------------------------------------------------

// The load does not ask whether the global state is started: a call made
// between a teardown and the next start-up creates a table that lasts into
// that start-up, and an unloaded one would be saved over the file at the
// next detach, losing everything the file kept.
int cacheobj_load_file(void *table) {
    os_mutex_t *mutex = lockNamed();
    if (!mutex)
        return 0;
    uint32_t *words = tableWords(table);
    char path[kPathSize];
    bool loaded = false;
    // A regular file only, never through a link.
    const int fd = cachePath(path) ? open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (FILE *file = fdopen(fd, "rb")) {
            loaded = loadFrom(file, static_cast<uint64_t>(st.st_size), words);
            fclose(file);
        } else {
            close(fd);
        }
    } else if (fd >= 0) {
        close(fd);
    }
    if (loaded)
        words[EGLI_BLOB_WORD_DIRTY] = 0;
    unlockNamed(mutex);
    return loaded ? 1 : 0;
}

int cacheobj_save_file(void *table) {
    char path[kPathSize], temp[kPathSize + 8];
    if (!cachePath(path) || os_snprintf(temp, sizeof temp, "%s.tmp", path) >= static_cast<int>(sizeof temp))
        return 0;
    // The whole table goes to an owner-only file of its own beside the old
    // one, which it replaces only once every byte is written. A temporary
    // file left by a process that died while saving is removed first (the
    // name only, should it be a link).
    (void)unlink(temp);
    const int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    FILE *file = fdopen(fd, "wb");
    if (!file) {
        close(fd);
        (void)unlink(temp);
        return 0;
    }
    bool saved = writeExact(file, FileIdentifier, kIdentifierSize) && writeGroups(file, tableWords(table));
    saved = fflush(file) == 0 && saved && fsync(fd) == 0;
    saved = fclose(file) == 0 && saved;
    if (saved && rename(temp, path) == 0)
        return 1;
    (void)unlink(temp);
    return 0;
}

// ---- the default functions -------------------------------------------------------------------

void defaultSetBlob(const void *key, EGLsizeiANDROID key_size, const void *value, EGLsizeiANDROID value_size) {
    uint32_t key_bytes = 0, value_bytes = 0;
    if (!blobSize(key, key_size, &key_bytes) || !blobSize(value, value_size, &value_bytes))
        return;
    os_mutex_t *mutex = lockNamed();
    if (!mutex)
        return;
    if (void *table = attachedTable())
        (void)cacheobj_insert(table, key, key_bytes, value, value_bytes);
    unlockNamed(mutex);
}

EGLsizeiANDROID defaultGetBlob(const void *key, EGLsizeiANDROID key_size, void *value, EGLsizeiANDROID value_size) {
    uint32_t key_bytes = 0;
    if (!blobSize(key, key_size, &key_bytes))
        return 0;
    os_mutex_t *mutex = lockNamed();
    if (!mutex)
        return 0;
    EGLsizeiANDROID stored = 0;
    void *table = attachedTable();
    if (const EGLiCacheMapping *entry = table ? cacheobj_lookup(table, key, key_bytes) : nullptr) {
        stored = static_cast<EGLsizeiANDROID>(entry->value_size);
        // Copied before the named mutex is let go: the entry's regions are
        // freed at the last detach, which waits for the mutex.
        if (value && stored <= value_size)
            os_memcpy(value, entry->value, entry->value_size);
    }
    unlockNamed(mutex);
    return stored;
}

} // extern "C"
