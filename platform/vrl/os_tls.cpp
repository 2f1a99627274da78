// Thread-local storage of the OS layer: pthread keys as small integers.
#include <limits.h>
#include <pthread.h>

#include "platform/os.h"
#include "vrl_internal.h"

extern "C" {

ORVANE_EXPORT int os_tls_alloc(void) {
    if (vrl::faultHit(VRLTEST_OP_OS_TLS_ALLOC))
        return -1;
    pthread_key_t key;
    // With no destructor registered, a value still stored when a thread exits is not freed by this
    // layer.
    if (pthread_key_create(&key, nullptr) != 0)
        return -1;
    // Keys are handed out as non-negative ints, with -1 for failure, so a key above INT_MAX is
    // deleted rather than cast to a negative number that the other calls would refuse.
    if (key > static_cast<pthread_key_t>(INT_MAX)) {
        pthread_key_delete(key);
        return -1;
    }
    return static_cast<int>(key);
}

ORVANE_EXPORT int os_tls_free(int key) {
    if (key < 0)
        return -1;
    return pthread_key_delete(static_cast<pthread_key_t>(key)) == 0 ? 0 : -1;
}

ORVANE_EXPORT int os_tls_write(int key, void *value) {
    if (key < 0)
        return -1;
    return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0 ? 0 : -1;
}

ORVANE_EXPORT void *os_tls_read(int key) {
    if (key < 0)
        return nullptr;
    return pthread_getspecific(static_cast<pthread_key_t>(key));
}

} // extern "C"
