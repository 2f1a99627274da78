// System properties: an in-process table seeded once from ORVANE_PROPERTIES.
// Values are copied with their bounds and never interpreted.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "android_internal.h"
#include "platform/android/android_test.h"
#include "platform/android/properties.h"
#include "platform/os.h"

namespace {

// Answers property reads and writes from one mutex-guarded map of strings. The first property_get
// with a valid key, or property_set with valid arguments, fills the map from the environment under
// the same lock. Later calls use the map alone until stubprop_reload empties and refills it. Both
// limits count characters without the terminator.
constexpr size_t kKeyChars = ORV_PROPERTY_KEY_MAX - 1;
constexpr size_t kValueChars = ORV_PROPERTY_VALUE_MAX - 1;

struct Table {
    std::mutex mutex;
    bool seeded = false;
    // Found by the caller's C string as it is (std::less<>), so that a read
    // never allocates a key.
    std::map<std::string, std::string, std::less<>> values;
};

Table &table() {
    static Table *t = new Table; // outlives every static destructor
    return *t;
}

std::mutex &tableMutex() { return table().mutex; }
__attribute__((constructor)) void guardTableMutex() { anwi::guardAcrossFork<tableMutex>(); }

bool validKey(const char *key) {
    if (!key)
        return false;
    // Scanning stops one past the limit, so a longer key yields kKeyChars + 1 and fails without
    // being read to its end.
    const size_t n = strnlen(key, kKeyChars + 1);
    return n > 0 && n <= kKeyChars;
}

bool validValue(const char *value) { return value && strnlen(value, kValueChars + 1) <= kValueChars; }

// Under the table's lock: "key=value;key=value". A malformed entry is
// skipped with a warning, so one bad entry does not cost the others.
void seed(Table &t) {
    // Set before the lookup, so an unset variable also counts as seeded.
    t.seeded = true;
    const char *env = secure_getenv("ORVANE_PROPERTIES");
    if (!env)
        return;
    const std::string text(env);
    size_t start = 0;
    // With "a=1;" the second pass starts at 4, equal to the size, and gets an empty entry, which
    // is skipped; start then becomes 5 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string entry = text.substr(start, end - start);
        start = end + 1;
        if (entry.empty())
            continue;
        // The first '=' splits, so "a=b=c" stores "b=c" under "a". Without '=' the key stays empty
        // and is rejected below.
        const size_t eq = entry.find('=');
        const std::string key = eq == std::string::npos ? std::string() : entry.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
        if (key.empty() || key.size() > kKeyChars || value.size() > kValueChars) {
            os_alog(3, "Orvane-Android", 0, __LINE__, __func__,
                    "ORVANE_PROPERTIES: entry %zu bytes long skipped", entry.size());
            continue;
        }
        // A repeated key keeps its last value.
        t.values[key] = value;
    }
}

// Copies at most kValueChars characters and the terminator; returns the
// length copied.
int copyBounded(char *out, const char *text) {
    const size_t n = strnlen(text, kValueChars);
    memcpy(out, text, n);
    out[n] = '\0';
    return static_cast<int>(n);
}

} // namespace

extern "C" ORVANE_EXPORT int property_get(const char *key, char *value, const char *default_value) {
    if (!value)
        return -EINVAL;
    if (validKey(key)) {
        Table &t = table();
        std::lock_guard<std::mutex> lock(t.mutex);
        if (!t.seeded)
            seed(t);
        auto it = t.values.find(key);
        // An empty stored value reads as unset and yields the default.
        if (it != t.values.end() && !it->second.empty())
            return copyBounded(value, it->second.c_str());
    }
    // Invalid keys land here too, and a long default is cut to kValueChars.
    return copyBounded(value, default_value ? default_value : "");
}

extern "C" ORVANE_EXPORT int property_set(const char *key, const char *value) {
    if (!validKey(key) || !validValue(value))
        return -EINVAL;
    Table &t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.seeded)
        seed(t);
    t.values[key] = value;
    return 0;
}

extern "C" ORVANE_EXPORT void stubprop_reload(void) {
    Table &t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Values written by property_set are lost as well.
    t.values.clear();
    seed(t);
}
