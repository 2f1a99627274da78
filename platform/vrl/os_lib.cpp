// Device paths and shared-library mapping of the OS layer.
//
// Device paths keep the text the driver uses ("/vendor/lib/egl/...",
// "/data/misc/gpu/..."); os_path_map places them under the root directory
// (ORVANE_ROOT, else the build's root). A bare library name resolves only in
// the root's "/vendor/lib/", so no library of the host is mapped by
// accident. A path with a ".." component is refused: it could climb out of
// the root (a library name taken from the environment, for example).
//
// The root is resolved once, at its first use (a relative root names the
// directory it named then). A library is mapped only when its real path,
// every link resolved, is a regular file in the root's vendor tree
// ("/vendor/" or "/system/vendor/" under the resolved root), and by that
// real path: a link, or a linked directory, that leads out of the tree is
// refused before the loader opens anything, so no constructor of an outside
// library runs.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/os.h"
#include "vrl_internal.h"

#ifndef ORVANE_DEFAULT_ROOT
#error "ORVANE_DEFAULT_ROOT must name the default root directory"
#endif

namespace {

thread_local char t_libError[512];

// The calling thread's loader error text, made from a printf format.
__attribute__((format(printf, 1, 2))) void setLibError(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(t_libError, sizeof t_libError, format, arguments);
    va_end(arguments);
}

// A caller's name for the text: "(null)" when it gave none.
const char *named(const char *text) { return text ? text : "(null)"; }

bool hasDotDotComponent(const char *path) {
    const char *p = path;
    while (*p) {
        const char *end = strchr(p, '/');
        const size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
        if (n == 2 && p[0] == '.' && p[1] == '.')
            return true;
        if (!end)
            break;
        p = end + 1;
    }
    return false;
}

bool startsWith(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Whether a real path lies in `tree` ("/vendor/", ...) under the root.
bool inTree(const char *path, const char *root, const char *tree) {
    const size_t n = strcmp(root, "/") == 0 ? 0 : strlen(root);
    return strncmp(path, root, n) == 0 && startsWith(path + n, tree);
}

// The file the loader maps for a host path: its real path, when that is a
// regular file in the vendor tree; else false, with the loader's error text
// and errno set.
bool vendorFile(const char *host, char (&file)[PATH_MAX]) {
    if (!realpath(host, file)) {
        const int error = errno;
        setLibError("%s: cannot open shared object file: %s", host, strerror(error));
        errno = error;
        return false;
    }
    const char *root = os_root_dir();
    struct stat st;
    const char *refusal = nullptr;
    if (!inTree(file, root, "/vendor/") && !inTree(file, root, "/system/vendor/"))
        refusal = "is outside the vendor tree";
    else if (stat(file, &st) != 0 || !S_ISREG(st.st_mode))
        refusal = "is not a regular file";
    if (!refusal)
        return true;
    setLibError("%s: %s %s", host, file, refusal);
    errno = EINVAL;
    return false;
}

// Why the loader could not map `host`: the loader keeps the error of its
// open to itself, so the file is opened again (only to learn that error);
// a file that opens was refused as a library.
int mapError(const char *host) {
    const int fd = open(host, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno ? errno : ENOENT;
    close(fd);
    return ENOEXEC;
}

} // namespace

extern "C" {

ORVANE_EXPORT const char *os_root_dir(void) {
    static std::string *root = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        const char *env = vrl::envStr("ORVANE_ROOT");
        std::string value = env && *env ? env : ORVANE_DEFAULT_ROOT;
        char resolved[PATH_MAX];
        char cwd[PATH_MAX];
        if (realpath(value.c_str(), resolved))
            value = resolved;
        else if (value[0] != '/' && getcwd(cwd, sizeof cwd))
            value = std::string(cwd) + "/" + value;
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        root = new std::string(value); // lives for the process
    });
    return root->c_str();
}

ORVANE_EXPORT int os_path_map(const char *device_path, char *out, size_t room) {
    if (!device_path || !*device_path || !out || !room)
        return -1;
    if (hasDotDotComponent(device_path))
        return -1;
    const char *root = os_root_dir();
    int n;
    if (!strchr(device_path, '/')) {
        if (strcmp(device_path, ".") == 0)
            return -1;
        n = snprintf(out, room, "%s/vendor/lib/%s", root, device_path);
    } else if (startsWith(device_path, "/vendor/") || startsWith(device_path, "/system/") ||
               startsWith(device_path, "/data/")) {
        n = snprintf(out, room, "%s%s", root, device_path);
    } else {
        return -1;
    }
    if (n < 0 || static_cast<size_t>(n) >= room) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

// Every failure of os_lib_map leaves errno saying why: the open's error,
// EINVAL for a path that is refused, EIO for an injected fault.
ORVANE_EXPORT void *os_lib_map(const char *path) {
    if (vrl::faultHit(VRLTEST_OP_OS_LIB_MAP)) {
        setLibError("%s: mapping failed (injected fault)", named(path));
        errno = EIO;
        return nullptr;
    }
    char host[4096];
    if (os_path_map(path, host, sizeof host) != 0) {
        setLibError("%s: not a device path or library name", named(path));
        errno = EINVAL;
        return nullptr;
    }
    char file[PATH_MAX];
    if (!vendorFile(host, file))
        return nullptr;
    dlerror();
    void *handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *text = dlerror();
        setLibError("%s", text ? text : "unknown loader error");
        errno = mapError(file);
    }
    return handle;
}

ORVANE_EXPORT void *os_lib_getaddr(void *handle, const char *name) {
    if (!handle || !name) {
        setLibError("%s: no library handle or symbol name", named(name));
        return nullptr;
    }
    dlerror();
    void *address = dlsym(handle, name);
    if (!address) {
        const char *text = dlerror();
        setLibError("%s", text ? text : "symbol not found");
    }
    return address;
}

ORVANE_EXPORT int os_lib_unmap(void *handle) {
    if (vrl::faultHit(VRLTEST_OP_OS_LIB_UNMAP)) {
        setLibError("unmapping failed (injected fault)"); // the library stays mapped
        return -1;
    }
    if (!handle) {
        setLibError("no library handle");
        return -1;
    }
    dlerror();
    if (dlclose(handle) != 0) {
        const char *text = dlerror();
        setLibError("%s", text ? text : "unmapping failed");
        return -1;
    }
    return 0;
}

ORVANE_EXPORT const char *os_lib_error(void) { return t_libError; }

} // extern "C"
