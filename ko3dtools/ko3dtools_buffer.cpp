// The profiler's byte buffer: doubling growth up to its limit.
#include "ko3dtools_buffer.h"

#include <string.h>

#include "platform/os.h"

Ko3DToolsBuffer::~Ko3DToolsBuffer() { os_free(data_); }

bool Ko3DToolsBuffer::reserve(size_t size) {
    if (size > limit_ - size_)
        return false;
    if (size > capacity_ - size_) {
        size_t capacity = capacity_ ? capacity_ : 4096;
        while (capacity - size_ < size)
            capacity = capacity > limit_ / 2 ? limit_ : capacity * 2;
        uint8_t *grown = static_cast<uint8_t *>(os_realloc(data_, capacity));
        if (!grown)
            return false;
        data_ = grown;
        capacity_ = capacity;
    }
    return true;
}

bool Ko3DToolsBuffer::append(const void *data, size_t size) {
    if (!reserve(size))
        return false;
    if (size)
        memcpy(data_ + size_, data, size);
    size_ += size;
    return true;
}
