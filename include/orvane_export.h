/*
 * Symbol visibility. Every library is built with hidden visibility; the
 * names a library offers to others are marked ORVANE_EXPORT and have C
 * linkage.
 */
#ifndef ORVANE_EXPORT_H
#define ORVANE_EXPORT_H

#define ORVANE_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define ORVANE_EXTERN_C extern "C"
#else
#define ORVANE_EXTERN_C
#endif

#endif
