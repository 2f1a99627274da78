/*
 * Internals shared by the sources of libvrl.so.
 *
 * Locks: every module keeps its state behind one pthread mutex. Module locks
 * are leaves except where noted below, and they are all taken, in this
 * order, around fork() so that a child never inherits a lock held by a
 * thread that does not exist in it:
 *
 *   mutex registry (named mutexes and the set of live mutexes),
 *   shared-memory registry, GPU, GPU memory, devices, fence monitor, panel
 *   settings, fault injection, log capture.
 *
 * The GPU lock may be held while the memory, device, fault or log locks are
 * taken; nothing else nests. No lock is held while a job runs or while a wait
 * blocks (other than the condition variable it waits on).
 */
#ifndef ORVANE_PLATFORM_VRL_INTERNAL_H
#define ORVANE_PLATFORM_VRL_INTERNAL_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>

#include "platform/vrl_test.h"

namespace vrl {

/* ---- locks ------------------------------------------------------------- */
// A plain (non-recursive) mutex that the fork handlers can take and release.
struct Mutex {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    void lock() { pthread_mutex_lock(&m); }
    void unlock() { pthread_mutex_unlock(&m); }
    // In a forked child, a lock that a thread of the parent held: that
    // thread is not in the child, so the lock is made fresh. (The locks the
    // fork handlers took are the forking thread's, which the child is, and
    // the child handlers unlock them: a mutex initialised again while held
    // is undefined, and a thread sanitizer would go on counting it held.)
    void reinit() { pthread_mutex_init(&m, nullptr); }
};

class Lock {
public:
    explicit Lock(Mutex &mu) : mu_(mu) { mu_.lock(); }
    ~Lock() { mu_.unlock(); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    Mutex &mu_;
};

// A condition variable on CLOCK_MONOTONIC.
struct Cond {
    pthread_cond_t c;
    Cond() { init(); }
    void init();
    void wait(Mutex &mu) { pthread_cond_wait(&c, &mu.m); }
    // false when the deadline passed.
    bool waitUntil(Mutex &mu, const struct timespec &deadline);
    void broadcast() { pthread_cond_broadcast(&c); }
};

/* ---- time -------------------------------------------------------------- */
uint64_t monotonicNs();
// Deadline `ms` from now; ms == VRL_TIMEOUT_NONE is never used here.
struct timespec deadlineAfterMs(uint32_t ms);
// Milliseconds left until a deadline (0 when passed), rounded up.
int msUntil(const struct timespec &deadline);
// Resets the fake clock and the sleep counter (vrltest_reset).
void timeReset();

/* ---- fault injection --------------------------------------------------- */
// Counts a call of `op` and says whether an armed fault makes it fail now.
bool faultHit(vrltest_op op);
void faultReset();

/* ---- environment ------------------------------------------------------- */
// secure_getenv, so settings are ignored in set-id processes.
const char *envStr(const char *name);
uint32_t envU32(const char *name, uint32_t fallback);

/* ---- logging ----------------------------------------------------------- */
// A line of the library's own under the tag "vrl".
void logf(int level, const char *function, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void logReset();

/* ---- per-thread identity ----------------------------------------------- */
// The calling thread's number, 0 until it is first asked for. Initial-exec,
// so that the lock paths, which read it on every call, reach it with one
// load and no call into the loader; the library is mapped with the program
// or with the first library that needs it, and the word fits the static
// TLS every thread has.
extern __thread uint64_t t_threadSerial __attribute__((tls_model("initial-exec")));
// Gives the calling thread its number.
uint64_t assignThreadSerial();
// A process-unique non-zero number of the calling thread.
inline uint64_t threadSerial() {
    const uint64_t serial = t_threadSerial;
    return serial ? serial : assignThreadSerial();
}

/* ---- service threads --------------------------------------------------- */
// Starts a detached thread of the library (the GPU worker, the fence
// monitor) running `main`, after making its wake-up eventfd when `wakeFd`
// has none yet (it is kept across a failed start). The thread takes no
// signals meant for the application's threads. False when either could not
// be made.
bool startServiceThread(int &wakeFd, void *(*main)(void *));

/* ---- naming of shared objects ------------------------------------------ */
// "/orvane.<euid>.<namespace>." : every shared-memory object and mutex file
// of this user and namespace begins with it.
const std::string &shmPrefix();
// Whether a caller's name may become part of an object name: not empty, no
// '/', at most 200 bytes.
bool shmNameValid(const char *name);
// shm_open that never follows a link and accepts only a regular file owned
// by the effective user with no group or other permission bits. Creates the
// object 0600 when `create` (with `exclusive`: only if absent). -1 on
// failure with errno set (EEXIST when exclusive and present, EPERM for a
// foreign or loosened object).
int shmOpenOwned(const std::string &name, bool create, bool exclusive);

/* ---- GPU memory, for the simulated GPU --------------------------------- */
// Whether a GPU address lies inside live GPU memory.
bool memAddressLive(uint64_t gpuaddr);
// FNV-1a of `size` bytes at a GPU address, read under the memory lock; false
// when the range is not inside one live allocation.
bool memChecksum(uint64_t gpuaddr, uint32_t size, uint32_t *checksum);
void memReset();

/* ---- devices and contexts --------------------------------------------- */
// Whether a device handle is open (never dereferences it).
bool deviceLive(const void *device);
// Whether a kernel context id was ever created (0, the global timeline,
// counts as known).
bool contextKnown(uint32_t ctxid);

/* ---- module resets and fork handlers ------------------------------------ */
void gpuReset();
void panelReset();
void deviceReset();
void cffdumpReset();

void namedMutexForkPrepare();
void namedMutexForkParent();
void namedMutexForkChild();
void nameshareForkPrepare();
void nameshareForkParent();
void nameshareForkChild();
void gpuForkPrepare();
void gpuForkParent();
void gpuForkChild();
void memForkPrepare();
void memForkParent();
void memForkChild();
void deviceForkPrepare();
void deviceForkParent();
void deviceForkChild();
void monitorForkPrepare();
void monitorForkParent();
void monitorForkChild();
void panelForkPrepare();
void panelForkParent();
void panelForkChild();
void faultForkPrepare();
void faultForkParent();
void faultForkChild();
void logForkPrepare();
void logForkParent();
void logForkChild();

/* ---- fence monitor ----------------------------------------------------- */
// A new eventfd (EFD_CLOEXEC | EFD_NONBLOCK) that is signalled (made
// readable) once every input is readable. Takes ownership of the inputs in
// every case. Returns the caller's fd, or -1 with errno set.
int monitorMerge(int *inputs, int count);
// An eventfd that is already signalled, or -1.
int signalledFence();
// An eventfd that is already signalled failed, or -1.
int failedFence();
// Marks an eventfd signalled (it stays readable: nobody reads it).
void fenceSignal(int efd);
// Signals an eventfd as failed: it becomes readable, so nothing waits for
// it forever, and fenceFailed() tells it from a fence whose work ran.
void fenceFail(int efd);
// Whether a readable fence was signalled by fenceFail (directly, or as a
// merged fence with a failed input). The mark is the eventfd's counter,
// read from /proc/self/fdinfo without consuming it; false for any other
// descriptor, and when that file cannot be read.
bool fenceFailed(int fd);
bool anyFenceFailed(const int *fds, size_t count);

} // namespace vrl

#endif
