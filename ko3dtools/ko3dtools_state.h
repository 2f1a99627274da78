/*
 * The profiler's core: the one tools state of a process (_Ko3DToolsState),
 * which every capture layer (EGL here) starts or joins, with the critical
 * section, the log lock and the message record.
 *
 * Locks, taken in this order:
 * - the critical section (recursive): start-up and release of the capture
 *   layers and of the state, the users count;
 * - the log lock: the state pointer, the capture flag, the attached
 *   clients and the message record; every message and text line is
 *   written under it.
 * Shims take only the log lock, and only while a host may be capturing (or
 * for a text line).
 *
 * Lifetime: ko3dToolsStateAcquire starts the state or counts one more user;
 * ko3dToolsStateRelease drops one and frees the state with the last. The
 * state pointer is cleared under the log lock before the state is freed, so
 * a writer holding the log lock finds a live state or none: a shim that
 * returns after the release writes nothing.
 *
 * There is no transport on this host: messages stay in the record until a
 * test takes them (ko3dtools.h).
 */
#ifndef ORVANE_KO3DTOOLS_STATE_H
#define ORVANE_KO3DTOOLS_STATE_H

#include <stddef.h>
#include <stdint.h>

#include "ko3dtools.h"
#include "ko3dtools_buffer.h"

/* Messages kept for a host at most; a full record refuses (and counts)
 * further messages. */
#define KO3DTOOLS_RECORD_LIMIT (4u << 20)
/* The tag of the library's text lines. */
#define KO3DTOOLS_LOG_TAG "Orvane-Prof"

/* A capture instance attached to the state: messages of its API class are
 * written with its id. */
struct Ko3DToolsClient {
    Ko3DToolsClient *next;
    uint32_t api_class;
    uint32_t instance_id;
};

struct _Ko3DToolsState {
    uint32_t users;            /* under the critical section */
    uint32_t next_instance_id; /* under the critical section */
    bool capturing;            /* under the log lock */
    Ko3DToolsClient *clients;  /* under the log lock */
    uint32_t dropped;          /* under the log lock */
    Ko3DToolsBuffer record{KO3DTOOLS_RECORD_LIMIT}; /* under the log lock */
};

void ko3dToolsEnterCritical(void);
void ko3dToolsLeaveCritical(void);

/* With the critical section held. Null when the state cannot be made. */
_Ko3DToolsState *ko3dToolsStateAcquire(void);
void ko3dToolsStateRelease(_Ko3DToolsState *state);
uint32_t ko3dToolsNewInstanceId(_Ko3DToolsState *state);

void ko3dToolsAttach(_Ko3DToolsState *state, Ko3DToolsClient *client);
void ko3dToolsDetach(_Ko3DToolsState *state, Ko3DToolsClient *client);

/* A host joined or left: capture on or off (nothing without a state). */
void ko3dToolsSetCapturing(bool on);
/* Cheap test for the shims, without the log lock: false means no host
 * captures; true is checked again under the lock. */
bool ko3dToolsMayCapture(void);

/* Writes one message of `api_class` (header made here) while a host
 * captures and a client of that class is attached; false when nothing was
 * written. */
bool ko3dToolsWriteMessage(uint32_t api_class, uint32_t id, const void *payload, uint32_t payload_bytes);
/* Writes a text line while a client of that class is attached. */
void ko3dToolsTextLine(uint32_t api_class, const char *text);

/* For the test controls. */
size_t ko3dToolsTakeRecord(void *out, size_t room);
void ko3dToolsStateStats(uint32_t *alive, uint32_t *dropped);

#endif
