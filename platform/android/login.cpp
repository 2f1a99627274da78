// The login name: the real one, or what a test set.
#include <cerrno>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "android_internal.h"
#include "platform/android/android_test.h"
#include "platform/android/login.h"

namespace {

enum class Source { Real, Set, None };

// `source` picks the answer. realKnown records that the system was asked, even when it had no
// name, so the lookup runs once per process.
struct State {
    std::mutex mutex;
    Source source = Source::Real;
    std::string name;
    bool realKnown = false;
    bool realPresent = false;
    std::string real;
};

State &state() {
    static State *s = new State; // outlives every static destructor
    return *s;
}

std::mutex &stateMutex() { return state().mutex; }
__attribute__((constructor)) void guardStateMutex() { anwi::guardAcrossFork<stateMutex>(); }

// The login of the process, else the name of the effective user; false when
// neither exists (no terminal and no passwd entry, as in many containers).
bool realLogin(std::string *out) {
    char buffer[256];
    if (getlogin_r(buffer, sizeof(buffer)) == 0 && buffer[0]) {
        *out = buffer;
        return true;
    }
    // sysconf may return -1 when there is no fixed limit, hence the fallback size. `entry` points
    // into `scratch`, so the name is copied out before both go.
    long room = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> scratch(room > 0 ? static_cast<size_t>(room) : 16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    if (getpwuid_r(geteuid(), &entry, scratch.data(), scratch.size(), &found) == 0 && found &&
        found->pw_name && found->pw_name[0]) {
        *out = found->pw_name;
        return true;
    }
    return false;
}

// Per thread, so a returned pointer stays valid after the lock is dropped and other threads can't
// overwrite it. The same thread's next successful call does.
thread_local char t_name[256];

} // namespace

extern "C" ORVANE_EXPORT const char *andr_login_name(void) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string *name = nullptr;
    switch (s.source) {
    case Source::None:
        return nullptr;
    case Source::Set:
        name = &s.name;
        break;
    case Source::Real:
        if (!s.realKnown) {
            s.realPresent = realLogin(&s.real);
            s.realKnown = true;
        }
        if (!s.realPresent)
            return nullptr;
        name = &s.real;
        break;
    }
    // Leaves room for the terminator: a 300-byte real name is cut to 255 bytes.
    const size_t n = name->size() < sizeof(t_name) - 1 ? name->size() : sizeof(t_name) - 1;
    memcpy(t_name, name->data(), n);
    t_name[n] = '\0';
    return t_name;
}

// Null makes andr_login_name return null, while an empty string is a name like any other. Names of
// 256 bytes or more are refused and leave the previous setting in place.
extern "C" ORVANE_EXPORT int stublogin_set(const char *name) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!name) {
        s.source = Source::None;
        s.name.clear();
        return 0;
    }
    if (strnlen(name, 256) >= 256)
        return -EINVAL;
    s.source = Source::Set;
    s.name = name;
    return 0;
}

// Keeps the cached real name, so going back to it costs no new lookup.
extern "C" ORVANE_EXPORT void stublogin_reset(void) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.source = Source::Real;
    s.name.clear();
}
