// The blob cache's default functions. A defaultGetBlob hit copies the
// value out under the named mutex, so it is measured against the floor of
// a memcpy of the value with one lock and unlock of that mutex, each in
// turn in one run (bench_ratio.h); no goal, the ratio is reported. The
// table holds 1,000 entries (999 of 1 KiB, one of 64 KiB); the 1 KiB hits
// go round all of their keys, so every position in the chains is met.
// defaultSetBlob appends a new 1 KiB entry per call.
//
// The run uses a shared-memory namespace and a cache directory of its own,
// and removes both at the end.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <EGL/egl.h>

#include "bench_egl.h"
#include "bench_ratio.h"
#include "egl_blob.h"
#include "platform/os.h"
#include "platform/vrl_test.h"

namespace {

constexpr size_t kSmall = 1024;
constexpr size_t kLarge = 64 * 1024;
constexpr int kEntries = 1000;

// 16 bytes whose first word is a hash of i, as a program binary's key is:
// the entries spread over the 128 buckets.
std::string keyOf(int i) {
    const uint32_t hash = static_cast<uint32_t>(i) * 2654435761u;
    char rest[13];
    snprintf(rest, sizeof rest, "prog%08u", static_cast<unsigned>(i) % 100000000u);
    return std::string(reinterpret_cast<const char *>(&hash), sizeof hash) + std::string(rest, 12);
}

struct Cache {
    std::vector<std::string> small_keys;
    std::string large_key = keyOf(kEntries - 1);
    bool ready = false;
};

Cache &cache() {
    static Cache *c = [] {
        auto *made = new Cache;
        if (benchsupport::initialisedDisplay() == EGL_NO_DISPLAY)
            return made;
        const std::string small(kSmall, 's'), large(kLarge, 'L');
        for (int i = 0; i < kEntries - 1; ++i) {
            made->small_keys.push_back(keyOf(i));
            defaultSetBlob(made->small_keys.back().data(), 16, small.data(), kSmall);
        }
        defaultSetBlob(made->large_key.data(), 16, large.data(), kLarge);
        const uint32_t *table = static_cast<uint32_t *>(g_cached_object_table.load());
        made->ready = table && table[EGLI_BLOB_WORD_LAST_ID] == static_cast<uint32_t>(kEntries);
        return made;
    }();
    return *c;
}

constexpr int kCalls = 1000;

// Arg: the value size, 1 KiB or 64 KiB.
void BM_GetBlobHitVsCopyUnderNamedMutex(benchmark::State &bench) {
    Cache &c = cache();
    if (!c.ready) {
        bench.SkipWithError("no cache");
        return;
    }
    const size_t size = static_cast<size_t>(bench.range(0));
    const auto wanted = static_cast<EGLsizeiANDROID>(size);
    std::vector<char> from(size, 'v'), out(size);
    size_t next = 0;
    // A hit per call; below 0 for a miss.
    auto hit = [&] {
        bool missed = false;
        const double ns = benchsupport::perCall(kCalls, [&] {
            const std::string &key = size == kLarge ? c.large_key : c.small_keys[next];
            next = next + 1 == c.small_keys.size() ? 0 : next + 1;
            missed |= defaultGetBlob(key.data(), 16, out.data(), wanted) != wanted;
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        });
        return missed ? -1.0 : ns;
    };
    os_mutex_t *mutex = os_mutex_open("cached_object_table_lock");
    auto copy = [&] {
        return benchsupport::perCall(kCalls, [&] {
            os_mutex_lock(mutex);
            memcpy(out.data(), from.data(), size);
            os_mutex_unlock(mutex);
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        });
    };
    benchsupport::compare(bench, "defaultGetBlob", hit, "copy_under_named_mutex", copy, 0.0);
    os_mutex_free(mutex);
}
BENCHMARK(BM_GetBlobHitVsCopyUnderNamedMutex)->Arg(kSmall)->Arg(kLarge)->Iterations(50);

// A new 1 KiB entry per call (its three regions made and linked); a fixed
// count, as every entry stays until the table goes.
void BM_SetBlobNew(benchmark::State &bench) {
    if (!cache().ready) {
        bench.SkipWithError("no cache");
        return;
    }
    const std::string value(kSmall, 'n');
    int next = kEntries;
    for (auto _ : bench) {
        const std::string key = keyOf(next++);
        defaultSetBlob(key.data(), 16, value.data(), kSmall);
    }
}
BENCHMARK(BM_SetBlobNew)->Iterations(2000);

} // namespace

int main(int argc, char **argv) {
    if (!getenv("ORVANE_SHM_NAMESPACE")) {
        const std::string ns = "bench" + std::to_string(getpid());
        setenv("ORVANE_SHM_NAMESPACE", ns.c_str(), 1);
    }
    char dir[] = "/tmp/orvane-blob-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string cache_dir = std::string(dir) + "/";
    setenv("ORVANE_CACHE_DIR", cache_dir.c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The teardown detaches the table (and saves it), then everything goes.
    eglTerminate(eglGetDisplay(EGL_DEFAULT_DISPLAY));
    eglReleaseThread();
    unlink((cache_dir + "orvane_cached_blob.bin").c_str());
    rmdir(dir);
    vrltest_nameshare_unlink_all();
    return 0;
}
