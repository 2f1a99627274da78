/*
 * The device's own ABI: 32-bit ARM, where pointers are 32 bits.
 *
 * Records that the device lays out word by word (the sub-driver block, the
 * surface descriptor, the image record, ...) hold pointers in some of their
 * words. On a 64-bit host those words are pointer-sized and the records
 * grow; on the device every word is 32 bits and each record has its device
 * size. The header that defines such a record checks that size, and the
 * word of the fields that hold pointers, with the macros below when built
 * for the device's ABI; on any other ABI they check nothing.
 *
 *   ORVANE_DEVICE_SIZE(type, bytes);        sizeof(type) on the device
 *   ORVANE_DEVICE_WORD(type, field, word);  the field starts at word `word`
 */
#ifndef ORVANE_DEVICE_ABI_H
#define ORVANE_DEVICE_ABI_H

#include <stddef.h>

#if defined(__arm__) && !defined(__aarch64__)
#define ORVANE_DEVICE_ABI 1
#else
#define ORVANE_DEVICE_ABI 0
#endif

#ifdef __cplusplus
#define ORVANE_STATIC_ASSERT static_assert
#else
#define ORVANE_STATIC_ASSERT _Static_assert
#endif

#if ORVANE_DEVICE_ABI
#define ORVANE_DEVICE_SIZE(type, bytes) \
    ORVANE_STATIC_ASSERT(sizeof(type) == (bytes), #type " is " #bytes " bytes on the device")
#define ORVANE_DEVICE_WORD(type, field, word) \
    ORVANE_STATIC_ASSERT(offsetof(type, field) == 4 * (word), #type "." #field " is word " #word " on the device")
#else
#define ORVANE_DEVICE_SIZE(type, bytes) ORVANE_STATIC_ASSERT(1, "")
#define ORVANE_DEVICE_WORD(type, field, word) ORVANE_STATIC_ASSERT(1, "")
#endif

#endif
