/*
 * Ko3DToolsBuffer: the profiler's growable byte buffer, with a lock of its
 * own for writers and readers on different threads.
 *
 * append, reset and free take the lock themselves; a writer that must put
 * several pieces in one after another holds it with lock()/unlock() around
 * the *Locked calls. Memory comes from the OS layer. A buffer never grows
 * past its limit: an append that would is refused whole (false) and the
 * buffer is left as it was.
 */
#ifndef ORVANE_KO3DTOOLS_BUFFER_H
#define ORVANE_KO3DTOOLS_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#include <mutex>

class Ko3DToolsBuffer {
public:
    explicit Ko3DToolsBuffer(size_t limit) : limit_(limit) {}
    ~Ko3DToolsBuffer() { free(); }
    Ko3DToolsBuffer(const Ko3DToolsBuffer &) = delete;
    Ko3DToolsBuffer &operator=(const Ko3DToolsBuffer &) = delete;

    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

    bool append(const void *data, size_t size);
    /* Empties the buffer and keeps its memory. */
    void reset();
    /* Empties the buffer and gives its memory back. */
    void free();

    /* With the lock held. */
    /* Makes room for `size` more bytes, so appends of that many cannot
     * fail; false when the limit or the memory does not allow it. */
    bool reserveLocked(size_t size);
    bool appendLocked(const void *data, size_t size);
    const uint8_t *dataLocked() const { return data_; }
    size_t sizeLocked() const { return size_; }
    void resetLocked() { size_ = 0; }

private:
    std::mutex mutex_;
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    const size_t limit_;
};

#endif
