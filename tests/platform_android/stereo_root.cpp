/*
 * Gives a test a private copy of the current root, with the stereo library added. The recursive
 * mirror() makes the tree, then makeStereoRoot() puts the library's link in place and sets
 * ORVANE_ROOT last, so a failure on the way leaves the environment unchanged.
 */
#include "platform_android/stereo_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"

namespace anwtest {

namespace {

const char kStereoDevicePath[] = "/vendor/lib/egl/libGLESv2S3D_orvane.so";

// Mirrors directory `from` into `to`: directories made, files linked.
bool mirror(const std::string &from, const std::string &to) {
    // An existing directory is accepted, but an existing link inside it makes symlink fail.
    if (mkdir(to.c_str(), 0700) != 0 && errno != EEXIST) {
        ADD_FAILURE() << "mkdir " << to << ": " << strerror(errno);
        return false;
    }
    DIR *dir = opendir(from.c_str());
    if (!dir) {
        ADD_FAILURE() << "opendir " << from << ": " << strerror(errno);
        return false;
    }
    bool ok = true;
    while (struct dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string source = from + "/" + name, target = to + "/" + name;
        struct stat st;
        // stat follows links, so a link to a directory is mirrored as a directory. An entry that
        // cannot be resolved is left out without a failure.
        if (stat(source.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // The call stands before "&& ok" so that an earlier failure does not stop the
            // remaining directories.
            ok = mirror(source, target) && ok;
        } else if (symlink(source.c_str(), target.c_str()) != 0) {
            ADD_FAILURE() << "symlink " << target << ": " << strerror(errno);
            ok = false;
        }
    }
    closedir(dir);
    return ok;
}

} // namespace

const char *stereoLibraryPath() { return ORVANE_TEST_S3D_LIBRARY; }

std::string makeStereoRoot() {
    const std::string root = orvtest::scratchDir() + "/stereo-root";
    if (!mirror(orvtest::rootDir(), root))
        return "";
    const std::string library = root + kStereoDevicePath;
    // symlink does not replace an existing name. The result is ignored because the mirrored root
    // may have no such file.
    unlink(library.c_str());
    if (symlink(stereoLibraryPath(), library.c_str()) != 0) {
        ADD_FAILURE() << "symlink " << library << ": " << strerror(errno);
        return "";
    }
    setenv("ORVANE_ROOT", root.c_str(), 1);
    return root;
}

} // namespace anwtest
