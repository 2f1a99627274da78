// The profiler's core state, its locks and the message record.
#include "ko3dtools_state.h"

#include <pthread.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>

#include "platform/android/log.h"
#include "platform/os.h"

namespace {

pthread_mutex_t g_critical = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
std::mutex g_log_lock;
// Guarded by g_log_lock; written under the critical section too.
_Ko3DToolsState *g_ko3dToolsState = nullptr;
// Mirrors g_ko3dToolsState->capturing for the shims' test without the lock.
std::atomic<bool> g_may_capture{false};

Ko3DToolsClient *findClient(_Ko3DToolsState *state, uint32_t api_class) {
    for (Ko3DToolsClient *client = state->clients; client; client = client->next) {
        if (client->api_class == api_class)
            return client;
    }
    return nullptr;
}

} // namespace

void ko3dToolsEnterCritical(void) { pthread_mutex_lock(&g_critical); }
void ko3dToolsLeaveCritical(void) { pthread_mutex_unlock(&g_critical); }

_Ko3DToolsState *ko3dToolsStateAcquire(void) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    if (g_ko3dToolsState) {
        ++g_ko3dToolsState->users;
        return g_ko3dToolsState;
    }
    void *memory = os_calloc(1, sizeof(_Ko3DToolsState));
    if (!memory)
        return nullptr;
    _Ko3DToolsState *state = new (memory) _Ko3DToolsState();
    state->users = 1;
    state->next_instance_id = 1;
    g_ko3dToolsState = state;
    return state;
}

void ko3dToolsStateRelease(_Ko3DToolsState *state) {
    if (!state)
        return;
    {
        std::lock_guard<std::mutex> guard(g_log_lock);
        if (--state->users > 0)
            return;
        g_ko3dToolsState = nullptr;
        g_may_capture.store(false, std::memory_order_relaxed);
    }
    // No writer can reach the state any more: they find it under the lock.
    state->~_Ko3DToolsState();
    os_free(state);
}

uint32_t ko3dToolsNewInstanceId(_Ko3DToolsState *state) { return state->next_instance_id++; }

void ko3dToolsAttach(_Ko3DToolsState *state, Ko3DToolsClient *client) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    client->next = state->clients;
    state->clients = client;
}

void ko3dToolsDetach(_Ko3DToolsState *state, Ko3DToolsClient *client) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    for (Ko3DToolsClient **link = &state->clients; *link; link = &(*link)->next) {
        if (*link == client) {
            *link = client->next;
            break;
        }
    }
    client->next = nullptr;
}

void ko3dToolsSetCapturing(bool on) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    if (!g_ko3dToolsState)
        return;
    g_ko3dToolsState->capturing = on;
    g_may_capture.store(on, std::memory_order_relaxed);
}

bool ko3dToolsMayCapture(void) { return g_may_capture.load(std::memory_order_relaxed); }

bool ko3dToolsWriteMessage(uint32_t api_class, uint32_t id, const void *payload, uint32_t payload_bytes) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    _Ko3DToolsState *state = g_ko3dToolsState;
    if (!state || !state->capturing)
        return false;
    Ko3DToolsClient *client = findClient(state, api_class);
    if (!client)
        return false;
    const _KOSTREAMHeader header = {id, payload_bytes, client->instance_id};
    Ko3DToolsBuffer &record = state->record;
    // The header and its payload go in together or not at all.
    if (!record.reserve(sizeof header + static_cast<size_t>(payload_bytes)) || !record.append(&header, sizeof header) ||
        !record.append(payload, payload_bytes)) {
        ++state->dropped;
        return false;
    }
    return true;
}

void ko3dToolsTextLine(uint32_t api_class, const char *text) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    _Ko3DToolsState *state = g_ko3dToolsState;
    if (!state || !findClient(state, api_class))
        return;
    __android_log_print(ANW_LOG_INFO, KO3DTOOLS_LOG_TAG, "%s", text);
}

size_t ko3dToolsTakeRecord(void *out, size_t room) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    _Ko3DToolsState *state = g_ko3dToolsState;
    if (!state)
        return 0;
    Ko3DToolsBuffer &record = state->record;
    const size_t size = record.size();
    if (out && room && size)
        memcpy(out, record.data(), size < room ? size : room);
    record.clear();
    return size;
}

void ko3dToolsStateStats(uint32_t *alive, uint32_t *dropped) {
    std::lock_guard<std::mutex> guard(g_log_lock);
    *alive = g_ko3dToolsState ? 1 : 0;
    *dropped = g_ko3dToolsState ? g_ko3dToolsState->dropped : 0;
}
