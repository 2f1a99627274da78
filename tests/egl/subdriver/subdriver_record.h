// The test's own handle on a test sub-driver library: the same mapping EGL
// makes, for the record the library keeps. Holding it also keeps the
// library mapped after EGL lets go of it.
#ifndef ORVANE_TESTS_EGL_SUBDRIVER_SUBDRIVER_RECORD_H
#define ORVANE_TESTS_EGL_SUBDRIVER_SUBDRIVER_RECORD_H

#include <string>

#include "platform/os.h"
#include "test_subdriver.h"

namespace egltest {

struct LibraryRecord {
    void *library = nullptr;
    EgltestSubDriverRecord *record = nullptr;
    // name: as EGL_SUBDRIVER names it, under "/vendor/lib/".
    explicit LibraryRecord(const char *name) {
        std::string path = std::string("/vendor/lib/") + name;
        library = os_lib_map(path.c_str());
        if (library) {
            auto fn = reinterpret_cast<EgltestRecordFn>(os_lib_getaddr(library, EGLTEST_RECORD_SYMBOL));
            record = fn ? fn() : nullptr;
        }
    }
    ~LibraryRecord() {
        if (library)
            os_lib_unmap(library);
    }
    LibraryRecord(const LibraryRecord &) = delete;
    LibraryRecord &operator=(const LibraryRecord &) = delete;
};

} // namespace egltest

#endif
