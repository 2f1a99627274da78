// The panel-settings block and the blob-cache directory.
//
// The block is one writable process-wide array of PANEL_SETTINGS_WORDS
// 32-bit words, seeded once (at first use) from ORVANE_PANEL
// ("word=value,..."; values decimal or 0x-hex; bad entries are logged and
// skipped). Tests set words and return to the seeded values.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os.h"
#include "platform/panel_settings.h"
#include "platform/vrl_test.h"
#include "vrl_internal.h"

namespace {

struct PanelState {
    vrl::Mutex mu;
    uint32_t words[PANEL_SETTINGS_WORDS] = {};
    uint32_t seed[PANEL_SETTINGS_WORDS] = {};
    std::atomic<uint32_t> hwChip{~0u};
    // Every directory string handed out stays valid for the process: a
    // caller may keep the pointer while a test changes the directory.
    std::vector<std::string *> dirs;
    std::atomic<const char *> cacheDir{nullptr};
};

PanelState &state() {
    static PanelState *s = new PanelState; // lives for the process
    return *s;
}

void parseSeed(uint32_t *seed) {
    const char *text = vrl::envStr("ORVANE_PANEL");
    if (!text)
        return;
    std::string all(text);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string item = all.substr(start, end - start);
        start = end + 1;
        if (item.empty())
            continue;
        const size_t eq = item.find('=');
        bool ok = eq != std::string::npos && eq > 0 && eq + 1 < item.size();
        unsigned long long word = 0, value = 0;
        if (ok) {
            const std::string w = item.substr(0, eq), v = item.substr(eq + 1);
            char *endw = nullptr, *endv = nullptr;
            errno = 0;
            word = strtoull(w.c_str(), &endw, 0);
            value = strtoull(v.c_str(), &endv, 0);
            ok = !errno && !*endw && !*endv && word < PANEL_SETTINGS_WORDS && value <= 0xFFFFFFFFull;
        }
        if (!ok) {
            vrl::logf(3, "get_panel_settings", "ORVANE_PANEL: ignoring \"%s\"", item.c_str());
            continue;
        }
        seed[word] = static_cast<uint32_t>(value);
    }
}

void ensureSeeded() {
    static std::once_flag once;
    std::call_once(once, [] {
        PanelState &s = state();
        parseSeed(s.seed);
        memcpy(s.words, s.seed, sizeof s.words);
    });
}

// Creates each missing component of an absolute directory path, owner-only.
void makeDirs(const std::string &dir) {
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            const std::string part = dir.substr(0, i);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
                vrl::logf(2, "get_panel_settings_cache_dir", "cannot create %s (errno %d)", part.c_str(),
                          errno);
                return;
            }
        }
    }
}

const char *publishDir(PanelState &s, std::string dir) {
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    if (dir[0] == '/')
        makeDirs(dir);
    std::string *kept = new std::string(std::move(dir));
    vrl::Lock lock(s.mu);
    s.dirs.push_back(kept);
    s.cacheDir.store(kept->c_str(), std::memory_order_release);
    return kept->c_str();
}

std::string defaultDir() {
    const char *env = vrl::envStr("ORVANE_CACHE_DIR");
    if (env && *env)
        return env;
    char mapped[4096];
    if (os_path_map("/data/misc/gpu/", mapped, sizeof mapped) != 0)
        return std::string(os_root_dir()) + "/data/misc/gpu/";
    return mapped;
}

} // namespace

namespace vrl {

void panelReset() {
    ensureSeeded();
    PanelState &s = state();
    {
        Lock lock(s.mu);
        memcpy(s.words, s.seed, sizeof s.words);
        s.cacheDir.store(nullptr, std::memory_order_release);
    }
    s.hwChip.store(~0u);
}

void panelForkPrepare() { state().mu.lock(); }
void panelForkParent() { state().mu.unlock(); }
void panelForkChild() { state().mu.unlock(); }

} // namespace vrl

extern "C" {

ORVANE_EXPORT uint32_t *get_panel_settings(void) {
    ensureSeeded();
    return state().words;
}

// This simulated device has no chip-specific defaults; the number is kept
// for tests.
ORVANE_EXPORT void set_hw_specific_panel_settings(uint32_t panel_chip) { state().hwChip.store(panel_chip); }

ORVANE_EXPORT const char *get_panel_settings_cache_dir(void) {
    PanelState &s = state();
    const char *dir = s.cacheDir.load(std::memory_order_acquire);
    if (dir)
        return dir;
    return publishDir(s, defaultDir());
}

ORVANE_EXPORT uint32_t vrltest_hw_panel_chip(void) { return state().hwChip.load(); }

ORVANE_EXPORT void vrltest_panel_set(uint32_t word, uint32_t value) {
    if (word >= PANEL_SETTINGS_WORDS)
        return;
    ensureSeeded();
    PanelState &s = state();
    vrl::Lock lock(s.mu);
    s.words[word] = value;
}

ORVANE_EXPORT void vrltest_panel_reset(void) {
    ensureSeeded();
    PanelState &s = state();
    vrl::Lock lock(s.mu);
    memcpy(s.words, s.seed, sizeof s.words);
}

// A null directory returns to the default.
ORVANE_EXPORT void vrltest_panel_set_cache_dir(const char *dir) {
    PanelState &s = state();
    if (!dir) {
        vrl::Lock lock(s.mu);
        s.cacheDir.store(nullptr, std::memory_order_release);
        return;
    }
    publishDir(s, dir);
}

} // extern "C"
