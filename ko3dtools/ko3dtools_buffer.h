/*
 * Ko3DToolsBuffer: the profiler's growable byte buffer. It has no lock of
 * its own: its owner guards it (the message record is read and written
 * only under the core's log lock). Memory comes from the OS layer. A buffer
 * never grows past its limit: an append that would is refused whole
 * (false) and the buffer is left as it was.
 */
#ifndef ORVANE_KO3DTOOLS_BUFFER_H
#define ORVANE_KO3DTOOLS_BUFFER_H

#include <stddef.h>
#include <stdint.h>

class Ko3DToolsBuffer {
public:
    explicit Ko3DToolsBuffer(size_t limit) : limit_(limit) {}
    ~Ko3DToolsBuffer();
    Ko3DToolsBuffer(const Ko3DToolsBuffer &) = delete;
    Ko3DToolsBuffer &operator=(const Ko3DToolsBuffer &) = delete;

    /* Makes room for `size` more bytes, so appends of that many cannot
     * fail; false when the limit or the memory does not allow it. */
    bool reserve(size_t size);
    bool append(const void *data, size_t size);
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    /* Empties the buffer and keeps its memory. */
    void clear() { size_ = 0; }

private:
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    const size_t limit_;
};

#endif
