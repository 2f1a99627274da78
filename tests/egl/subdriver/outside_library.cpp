// A library that lies outside every root. Its constructor creates the file
// that ORVANE_TEST_MARKER names, so a test that finds the file knows that
// the library was mapped.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void leaveMarker() {
    const char *marker = getenv("ORVANE_TEST_MARKER");
    if (!marker)
        return;
    const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
}

} // namespace
