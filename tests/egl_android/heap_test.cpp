// The sub-driver asks the C++ heap for nothing: a failing operator new
// would throw through EGL's frames, which hold EGL's locks, and leave the
// new window surface or image (with its updater thread, its window
// reference and its mapping) behind. This program replaces the global
// operator new with one that can be made to fail every call made from the
// sub-driver library (mapped at run time, it reaches the replacement too);
// the stand-in platform's own allocations go through as before.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>
#include <new>
#include <vector>

#include "egl_android/subdriver_fixture.h"
#include "platform/vrl_test.h"

namespace {

// The load address of the library whose calls fail; null: none fail.
std::atomic<void *> g_failing_library{nullptr};
std::atomic<size_t> g_failed_news{0};

bool callerFails(void *return_address) {
    void *library = g_failing_library.load();
    if (!library)
        return false;
    Dl_info info;
    return dladdr(return_address, &info) != 0 && info.dli_fbase == library;
}

// Every replaceable form but the aligned ones (which keep their own pair)
// comes here, so that what one form allocates any other form frees.
void *allocate(std::size_t size, void *caller) {
    if (callerFails(caller)) {
        g_failed_news.fetch_add(1);
        return nullptr;
    }
    return malloc(size ? size : 1);
}

void *allocateOrThrow(std::size_t size, void *caller) {
    if (void *memory = allocate(size, caller))
        return memory;
    throw std::bad_alloc();
}

} // namespace

void *operator new(std::size_t size) { return allocateOrThrow(size, __builtin_return_address(0)); }
void *operator new[](std::size_t size) { return allocateOrThrow(size, __builtin_return_address(0)); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    return allocate(size, __builtin_return_address(0));
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return allocate(size, __builtin_return_address(0));
}
// Kept out of line: inlined next to a new-expression, free() would look
// like a mismatched release to the compiler.
__attribute__((noinline)) void operator delete(void *memory) noexcept { free(memory); }
__attribute__((noinline)) void operator delete(void *memory, std::size_t) noexcept { free(memory); }
__attribute__((noinline)) void operator delete(void *memory, const std::nothrow_t &) noexcept { free(memory); }
__attribute__((noinline)) void operator delete[](void *memory) noexcept { free(memory); }
__attribute__((noinline)) void operator delete[](void *memory, std::size_t) noexcept { free(memory); }
__attribute__((noinline)) void operator delete[](void *memory, const std::nothrow_t &) noexcept { free(memory); }

namespace eglsubtest {
namespace {

class EglsubHeap : public SubDriverTest {
protected:
    // Makes every operator new of the sub-driver library fail from here on.
    void failTheLibrarysNews() {
        Dl_info info;
        ASSERT_NE(dladdr(reinterpret_cast<void *>(main_), &info), 0);
        ASSERT_NE(info.dli_fbase, nullptr);
        g_failing_library = info.dli_fbase;
    }
    void TearDown() override {
        g_failing_library = nullptr;
        SubDriverTest::TearDown();
    }
};

// Window surfaces and images are made, found and destroyed with operator
// new failing: no call reaches it. There are more of them than the
// registry has chains, so chains are shared, and the removal of every other
// one leaves the rest findable and the removed ones not.
TEST_F(EglsubHeap, SurfacesAndImagesAreMadeWithoutTheCppHeap) {
    constexpr int kSurfaces = 4;
    constexpr int kImages = 80;
    std::vector<ANativeWindow *> windows;
    for (int i = 0; i < kSurfaces; ++i)
        windows.push_back(makeWindow(16, 16, ANW_FORMAT_RGBA_8888));
    std::vector<ANativeWindowBuffer *> buffers;
    for (int i = 0; i < kImages; ++i) {
        buffers.push_back(stubbuf_create(8, 8, ANW_FORMAT_RGBA_8888, ANW_USAGE_GPU_TEXTURE | ANW_USAGE_SW_WRITE));
        ASSERT_NE(buffers.back(), nullptr);
    }
    void *surfaces[kSurfaces] = {};
    void *images[kImages] = {};
    int made = 0;
    int found = 0;
    const size_t before = g_failed_news.load();
    failTheLibrarysNews();
    try {
        for (int i = 0; i < kSurfaces; ++i)
            made += block()->CreateWindowSurface(block(), &kRGBA8888, windows[i], nullptr, &surfaces[i]);
        for (int i = 0; i < kImages; ++i)
            made += block()->CreateImage(block(), nullptr, EGL_NATIVE_BUFFER_ANDROID, buffers[i], nullptr, &images[i]);
        // Every other one goes; the rest are still found.
        for (int i = 0; i < kImages; i += 2)
            made -= block()->DestroyImage(block(), images[i]);
        for (int i = 0; i < kSurfaces; i += 2)
            made -= block()->DestroySurface(block(), surfaces[i]);
        EGLSubDriverImageAttributes attributes;
        for (int i = 1; i < kImages; i += 2)
            found += block()->GetImageAttributes(block(), images[i], &attributes) != 0;
        for (int i = 1; i < kSurfaces; i += 2)
            found += block()->ValidSurface(block(), surfaces[i]);
        for (int i = 0; i < kImages; i += 2)
            found += block()->GetImageAttributes(block(), images[i], &attributes) != 0;
        for (int i = 0; i < kSurfaces; i += 2)
            found += block()->ValidSurface(block(), surfaces[i]);
    } catch (const std::bad_alloc &) {
        ADD_FAILURE() << "the C++ heap was asked";
    }
    g_failing_library = nullptr;
    EXPECT_EQ(g_failed_news.load(), before) << "calls of operator new";
    EXPECT_EQ(made, (kSurfaces + kImages) / 2);
    EXPECT_EQ(found, (kSurfaces + kImages) / 2) << "the live ones, and none of the destroyed";
    for (int i = 1; i < kImages; i += 2)
        EXPECT_EQ(block()->DestroyImage(block(), images[i]), 1);
    for (int i = 1; i < kSurfaces; i += 2)
        EXPECT_EQ(block()->DestroySurface(block(), surfaces[i]), 1);
    for (ANativeWindowBuffer *b : buffers) {
        EXPECT_EQ(stubbuf_ref_count(b), 1);
        (void)anw_buffer_dec_ref(b);
    }
}

} // namespace
} // namespace eglsubtest
