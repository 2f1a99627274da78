// eglSwapBuffers: frames of a window through the sub-driver to the
// stand-in window's consumer, their fences and timestamp lists, the preserve
// bit and pre-rotation, the panel settings that skip parts of the swap, the
// swap of a pbuffer, the tail steps (pending swap behaviour, dump, frame
// limiter) and every error with the locks it must give back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "egl_test_log.h"
#include "platform/vrl_test.h"
#include "swap_fixture.h"

namespace eglswaptest {
namespace {

using egltest::logDump;

constexpr uint32_t kSwapModeWord = 48;
constexpr uint32_t kTimestampMode = 2;

uint32_t rgba(int r, int g, int b) {
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 | 0xFF000000u;
}

void giveBack(ANativeWindow *window, stubwin_frame *f) {
    if (f->fence_fd >= 0)
        close(f->fence_fd);
    f->fence_fd = -1;
    EXPECT_EQ(stubwin_release(window, f->buffer, -1), 0);
}

// Whether another thread can take these locks now (they are recursive: this
// thread could always take them again).
bool freeForOthers(std::vector<EGLMutexRef *> locks) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread other([locks, done] {
        for (EGLMutexRef *lock : locks) {
            egliGetMutex(lock);
            egliReleaseMutex(lock);
        }
        done->store(true);
    });
    for (int i = 0; i < 400 && !done->load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!done->load()) {
        other.detach(); // blocked for good: the test has failed
        return false;
    }
    other.join();
    return true;
}

class WindowSwap : public CurrentWindowTest {};

TEST_F(WindowSwap, FramesReachTheConsumerInOrder) {
    vrltest_panel_set(kSwapModeWord, kTimestampMode);
    const float colours[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};
    uint64_t number = 0;
    for (const auto &c : colours) {
        ASSERT_EQ(frame(surface_, c[0], c[1], c[2]), EGL_TRUE) << logDump();
        EXPECT_EQ(eglGetError(), EGL_SUCCESS);
        stubwin_frame f = acquire(window_);
        ASSERT_NE(f.buffer, nullptr);
        EXPECT_EQ(f.frame_number, ++number);
        // The fence covers the frame: once it signals, the pixels are there.
        EXPECT_EQ(vrl_fence_wait(f.fence_fd, 5000), 0);
        EXPECT_EQ(firstPixel(f.buffer), rgba(c[0] ? 255 : 0, c[1] ? 255 : 0, c[2] ? 255 : 0));
        giveBack(window_, &f);
    }
    stubwin_info info{};
    ASSERT_EQ(stubwin_get_info(window_, &info), 0);
    EXPECT_EQ(info.queues, sizeof(colours) / sizeof(colours[0]));
    EXPECT_EQ(spy_.swaps.size(), info.queues);
    EXPECT_EQ(record_->back_buffer_held, 0) << "the next frame dequeues a new buffer";
}

// With the timestamp swap mode, a frame's fence is made from its
// frame-complete timestamp: it signals when that timestamp retires, not
// before.
TEST_F(WindowSwap, TheFenceSignalsWhenTheFrameRetires) {
    vrltest_panel_set(kSwapModeWord, kTimestampMode);
    vrltest_gpu_set_manual(1);
    ASSERT_EQ(frame(surface_), EGL_TRUE) << logDump();
    ASSERT_EQ(spy_.swaps.size(), 1u);
    const auto nodes = spy_.swaps[0].nodes;
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].first, context_->kernel_context_id);
    stubwin_frame f = acquire(window_);
    ASSERT_GE(vrltest_gpu_pending(), 1u);
    while (vrltest_gpu_pending()) {
        const bool retired = vrl_command_waittimestamp(state_->device1, nodes[0].first, nodes[0].second, 0) == 0;
        EXPECT_EQ(vrl_fence_wait(f.fence_fd, 0), retired ? 0 : VRL_ERR_TIMEOUT);
        ASSERT_EQ(vrltest_gpu_step(1), 1u);
    }
    EXPECT_EQ(vrl_command_waittimestamp(state_->device1, nodes[0].first, nodes[0].second, 0), 0);
    EXPECT_EQ(vrl_fence_wait(f.fence_fd, 5000), 0);
    giveBack(window_, &f);
}

// Without frame timestamps the fence waits for everything issued on the
// device before the swap: it signals with the last of those jobs, not
// before.
TEST_F(WindowSwap, WithoutTimestampsTheFenceWaitsForEverythingIssuedBefore) {
    vrltest_gpu_set_manual(1);
    ASSERT_EQ(frame(surface_), EGL_TRUE) << logDump();
    EXPECT_EQ(spy_.frame_interrupts, 0u);
    ASSERT_EQ(spy_.swaps.size(), 1u);
    EXPECT_EQ(spy_.swaps[0].list, nullptr) << "an empty list goes over as none";
    stubwin_frame f = acquire(window_);
    const uint32_t pending = vrltest_gpu_pending();
    ASSERT_GE(pending, 1u) << "the frame's work has not run";
    for (uint32_t i = 0; i < pending; ++i) {
        EXPECT_EQ(vrl_fence_wait(f.fence_fd, 0), VRL_ERR_TIMEOUT) << "with " << pending - i << " jobs queued";
        ASSERT_EQ(vrltest_gpu_step(1), 1u);
    }
    EXPECT_EQ(vrl_fence_wait(f.fence_fd, 5000), 0);
    giveBack(window_, &f);
}

// Each swap hands the sub-driver a copy of the frame timestamps with the
// newest first; the list itself becomes the in-flight list and the previous
// in-flight list goes.
TEST_F(WindowSwap, EachSwapHandsOverACopyOfItsTimestamps) {
    vrltest_panel_set(kSwapModeWord, kTimestampMode);
    vrltest_gpu_set_manual(1);
    // A timestamp of an earlier make-current waits on the list.
    ASSERT_EQ(eglTimestampCreate(context_, display_, record_), 1);
    const auto earlier = nodesOf(record_->frame_timestamps);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(frame(surface_), EGL_TRUE) << logDump();
        ASSERT_EQ(spy_.swaps.size(), static_cast<size_t>(i + 1));
        const Spy::SubSwap &swap = spy_.swaps.back();
        EXPECT_EQ(swap.wait, &eglTimestampListWait);
        EXPECT_EQ(record_->frame_timestamps, nullptr);
        EXPECT_NE(swap.list, record_->inflight_timestamps) << "the sub-driver has its own copy";
        EXPECT_EQ(nodesOf(record_->inflight_timestamps), swap.nodes);
        uint32_t issued = 0;
        ASSERT_EQ(
            vrl_command_readtimestamp(state_->device1, context_->kernel_context_id, VRL_TIMESTAMP_QUEUED, &issued), 0);
        ASSERT_FALSE(swap.nodes.empty());
        EXPECT_EQ(swap.nodes[0], Node(context_->kernel_context_id, issued)) << "the newest timestamp is first";
        if (i == 0) {
            ASSERT_EQ(swap.nodes.size(), 2u);
            EXPECT_EQ(swap.nodes[1], earlier[0]);
        } else {
            EXPECT_EQ(swap.nodes.size(), 1u) << "one node per swap";
        }
        stubwin_frame f = acquire(window_);
        giveBack(window_, &f);
    }
}

// Panel-settings word 48 is the swap flags' first value; its bit 0x2 (not
// only the value 2) asks for a frame-complete timestamp after the GL swap.
TEST_F(WindowSwap, TheSwapModeBitAsksForTimestamps) {
    struct Case {
        uint32_t word48;
        bool timestamp;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, false}, {6, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word48);
        vrltest_panel_set(kSwapModeWord, c.word48);
        const uint32_t interrupts = spy_.frame_interrupts;
        ASSERT_EQ(frame(surface_), EGL_TRUE) << logDump();
        EXPECT_EQ(spy_.swap_flags.back() & ~OGL_SWAP_FLAG_PRESERVE, c.word48);
        EXPECT_EQ(spy_.frame_interrupts, interrupts + (c.timestamp ? 1 : 0));
        EXPECT_EQ(spy_.swaps.back().nodes.size(), c.timestamp ? 1u : 0u);
        stubwin_frame f = acquire(window_);
        giveBack(window_, &f);
    }
}

TEST_F(WindowSwap, ThePreserveBitOfTheSwap) {
    vrltest_panel_set(kSwapModeWord, 1);
    struct Case {
        const char *name;
        EGLenum behaviour;
        EGLint last_width, last_height; // the window is 64 x 32
        EGLint previous_hint, hint;
        uint32_t word30;
        bool preserve;
    } cases[] = {
        {"the first swap", EGL_BUFFER_PRESERVED, -1, -1, 0, 0, 1, true},
        {"the same size", EGL_BUFFER_PRESERVED, 64, 32, 0, 0, 1, true},
        {"resized, pre-rotation on", EGL_BUFFER_PRESERVED, 64, 64, 0, 0, 1, false},
        {"resized, pre-rotation off", EGL_BUFFER_PRESERVED, 64, 64, 0, 0, 0, true},
        {"a quarter turn", EGL_BUFFER_PRESERVED, 32, 64, 0, 4, 1, true},
        {"a half turn with the size exchanged", EGL_BUFFER_PRESERVED, 32, 64, 0, 3, 1, false},
        {"destroyed", EGL_BUFFER_DESTROYED, 64, 32, 0, 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        record_->swap_behavior = c.behaviour;
        record_->last_swap_width = c.last_width;
        record_->last_swap_height = c.last_height;
        spy_.previous_hint = c.previous_hint;
        spy_.hint = c.hint;
        vrltest_panel_set(30, c.word30);
        ASSERT_EQ(frame(surface_), EGL_TRUE) << logDump();
        ASSERT_FALSE(spy_.swap_flags.empty());
        EXPECT_EQ(spy_.swap_flags.back(), c.preserve ? 1u | OGL_SWAP_FLAG_PRESERVE : 1u);
        EXPECT_EQ(record_->last_swap_width, 64);
        EXPECT_EQ(record_->last_swap_height, 32);
        stubwin_frame f = acquire(window_);
        giveBack(window_, &f);
    }
}

// Pre-rotation: with panel-settings word 30 the buffers go to the consumer
// with the transform that turns them back, and the GL library renders
// rotated for the window's hint.
TEST_F(WindowSwap, PreRotationFollowsTheTransformHint) {
    vrltest_panel_set(30, 1);
    ASSERT_EQ(stubwin_set_transform_hint(window_, ANW_TRANSFORM_ROT_90), 0);
    // The hint reaches the sub-driver with the frame queued after it was set.
    ASSERT_EQ(frame(surface_), EGL_TRUE);
    stubwin_frame first = acquire(window_);
    EXPECT_EQ(first.transform, 0);
    giveBack(window_, &first);
    ASSERT_FALSE(spy_.window_hints.empty());
    EXPECT_EQ(spy_.window_hints.back().hint, ANW_TRANSFORM_ROT_90);
    EXPECT_EQ(spy_.window_hints.back().client_surface, record_->client_surface);

    ASSERT_EQ(frame(surface_), EGL_TRUE);
    stubwin_frame second = acquire(window_);
    EXPECT_EQ(second.transform, ANW_TRANSFORM_ROT_270) << "90 and 270 degrees exchanged";
    giveBack(window_, &second);

    // Without pre-rotation the buffers carry no transform.
    vrltest_panel_set(30, 0);
    ASSERT_EQ(stubwin_set_transform_hint(window_, ANW_TRANSFORM_ROT_180), 0);
    ASSERT_EQ(frame(surface_), EGL_TRUE);
    stubwin_frame third = acquire(window_);
    EXPECT_EQ(third.transform, ANW_TRANSFORM_ROT_270) << "unchanged";
    giveBack(window_, &third);
}

// A window the consumer turned by a quarter, with its size exchanged: the
// next frame keeps its contents, rotated.
TEST_F(WindowSwap, AQuarterTurnKeepsAPreservedWindow) {
    vrltest_panel_set(30, 1);
    // Buffers of the old size are unmapped once the frame after them has
    // retired.
    vrltest_panel_set(kSwapModeWord, kTimestampMode);
    record_->swap_behavior = EGL_BUFFER_PRESERVED;
    ASSERT_EQ(frame(surface_), EGL_TRUE);
    stubwin_frame f = acquire(window_);
    giveBack(window_, &f);
    ASSERT_EQ(stubwin_set_size(window_, 32, 64), 0);
    ASSERT_EQ(stubwin_set_transform_hint(window_, ANW_TRANSFORM_ROT_90), 0);
    ASSERT_EQ(frame(surface_), EGL_TRUE) << logDump();
    f = acquire(window_);
    giveBack(window_, &f);
    // The buffers of the new size come with the next dequeue.
    ASSERT_EQ(frame(surface_), EGL_TRUE) << logDump();
    f = acquire(window_);
    giveBack(window_, &f);
    EXPECT_EQ(record_->width, 32);
    EXPECT_EQ(record_->height, 64);
    ASSERT_GE(spy_.swap_flags.size(), 3u);
    EXPECT_TRUE(spy_.swap_flags.back() & OGL_SWAP_FLAG_PRESERVE) << logDump();
    EXPECT_EQ(spy_.preserve_flags.back(), 1);
}

// The sub-driver's swap fails (the window refuses the buffer): the frame is
// lost, the result is still the resize check's, and the error stays
// recorded after that check.
TEST_F(WindowSwap, AFailedSubDriverSwapKeepsItsError) {
    ASSERT_EQ(stubwin_fail(window_, STUBWIN_OP_QUEUE, 1, -EIO), 0);
    EXPECT_EQ(frame(surface_), EGL_TRUE);
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE) << logDump();
    ASSERT_EQ(spy_.swaps.size(), 1u);
    EXPECT_EQ(spy_.swaps[0].result, 0);
    stubwin_frame f{};
    EXPECT_EQ(stubwin_acquire(window_, 0, &f), -ETIMEDOUT);

    // The buffer stayed the frame's: the next swap queues it.
    EXPECT_EQ(frame(surface_), EGL_TRUE);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    f = acquire(window_);
    giveBack(window_, &f);
}

TEST_F(WindowSwap, SkippingTheSubDriverSwapQueuesNothingAndKeepsTheListShort) {
    vrltest_panel_set(1, 0x4000000);
    vrltest_panel_set(kSwapModeWord, kTimestampMode);
    vrltest_gpu_set_manual(1);
    for (int i = 0; i < 4; ++i) {
        clear(1, 0, 0, 1);
        const size_t hints = spy_.window_hints.size();
        ASSERT_EQ(eglSwapBuffers(dpy_, surface_), EGL_TRUE) << logDump();
        EXPECT_EQ(spy_.window_hints.size(), hints + 1) << "the window hint is given after every swap";
    }
    EXPECT_TRUE(spy_.swaps.empty());
    stubwin_info info{};
    ASSERT_EQ(stubwin_get_info(window_, &info), 0);
    EXPECT_EQ(info.queues, 0u);
    EXPECT_EQ(spy_.swap_flags.size(), 4u);
    EXPECT_EQ(nodesOf(record_->frame_timestamps).size(), 4u) << "nothing has retired yet";
    // Retired timestamps go with the next one: the list never hands over.
    vrltest_gpu_drain();
    ASSERT_EQ(frame(surface_), EGL_TRUE);
    EXPECT_EQ(nodesOf(record_->frame_timestamps).size(), 1u);
    EXPECT_EQ(record_->inflight_timestamps, nullptr);
}

TEST_F(WindowSwap, TheNullDriverSwapsNothingButGivesTheHint) {
    vrltest_panel_set(1, 0x2);
    vrltest_panel_set(kSwapModeWord, kTimestampMode);
    record_->last_swap_width = -1;
    const size_t hints = spy_.window_hints.size();
    EXPECT_EQ(eglSwapBuffers(dpy_, surface_), EGL_TRUE) << logDump();
    EXPECT_TRUE(spy_.swap_flags.empty()) << "no GL swap";
    EXPECT_EQ(spy_.frame_interrupts, 0u);
    EXPECT_TRUE(spy_.swaps.empty());
    EXPECT_EQ(spy_.window_hints.size(), hints + 1);
    EXPECT_EQ(record_->last_swap_width, -1) << "the size of the last swap is not taken";
    EXPECT_TRUE(freeForOthers({egliGetDisplayContextListLock(display_), context_->lock, record_->lock}));
}

TEST_F(WindowSwap, APendingSwapBehaviourTakesEffect) {
    record_->swap_behavior = EGL_BUFFER_DESTROYED;
    record_->pending_swap_behavior = EGL_BUFFER_PRESERVED;
    spy_.surface_attrib_result = 0;
    spy_.scripted_error = EGL_BAD_SURFACE;
    const size_t handed = spy_.preserve_flags.size();
    EXPECT_EQ(frame(surface_), EGL_TRUE) << "its failure does not change the result";
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EXPECT_EQ(record_->swap_behavior, static_cast<EGLenum>(EGL_BUFFER_PRESERVED));
    EXPECT_EQ(record_->pending_swap_behavior, 0u);
    ASSERT_EQ(spy_.surface_attribs.size(), 1u);
    EXPECT_EQ(spy_.surface_attribs[0], std::make_pair(EGLint{EGL_SWAP_BEHAVIOR}, EGLint{EGL_BUFFER_PRESERVED}));
    ASSERT_EQ(spy_.preserve_flags.size(), handed + 1);
    EXPECT_EQ(spy_.preserve_flags.back(), 1) << "the next frame is preserved";
    stubwin_frame f = acquire(window_);
    giveBack(window_, &f);

    // The same value again changes nothing.
    record_->pending_swap_behavior = EGL_BUFFER_PRESERVED;
    spy_.surface_attrib_result.reset();
    EXPECT_EQ(frame(surface_), EGL_TRUE);
    EXPECT_EQ(spy_.surface_attribs.size(), 1u);
    f = acquire(window_);
    giveBack(window_, &f);
}

// A swap behaviour set while the frame's buffer is held, then set back to
// the surface's own within the same frame: the swap applies nothing, and
// the sub-driver is not told.
TEST_F(WindowSwap, ASwapBehaviourTakenBackInTheFrameIsNotApplied) {
    ASSERT_EQ(record_->swap_behavior, static_cast<EGLenum>(EGL_BUFFER_DESTROYED));
    clear(1, 0, 0, 1);
    ASSERT_NE(record_->back_buffer_held, 0);
    ASSERT_EQ(eglSurfaceAttrib(dpy_, surface_, EGL_SWAP_BEHAVIOR, EGL_BUFFER_PRESERVED), EGL_TRUE) << logDump();
    EXPECT_EQ(record_->pending_swap_behavior, static_cast<EGLenum>(EGL_BUFFER_PRESERVED));
    ASSERT_EQ(eglSurfaceAttrib(dpy_, surface_, EGL_SWAP_BEHAVIOR, EGL_BUFFER_DESTROYED), EGL_TRUE) << logDump();
    EXPECT_EQ(record_->pending_swap_behavior, 0u);
    ASSERT_EQ(eglSwapBuffers(dpy_, surface_), EGL_TRUE) << logDump();
    EGLint behaviour = 0;
    ASSERT_EQ(eglQuerySurface(dpy_, surface_, EGL_SWAP_BEHAVIOR, &behaviour), EGL_TRUE);
    EXPECT_EQ(behaviour, EGL_BUFFER_DESTROYED);
    EXPECT_TRUE(spy_.surface_attribs.empty());
    ASSERT_FALSE(spy_.preserve_flags.empty());
    EXPECT_EQ(spy_.preserve_flags.back(), 0) << "the next frame is not preserved";
    stubwin_frame f = acquire(window_);
    giveBack(window_, &f);
}

// After each swap the dump writes the parameters of the buffer the GL
// library renders next and, once that buffer has memory, its verify file.
TEST_F(WindowSwap, TheDumpOfTheNextBuffer) {
    vrltest_panel_set(1, 0x20000);
    uint32_t verified = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(frame(surface_), EGL_TRUE) << logDump();
        ASSERT_EQ(vrltest_cffdump_surface_calls(), static_cast<uint32_t>(i + 1));
        ASSERT_EQ(spy_.swaps.size(), static_cast<size_t>(i + 1));
        const EGLint index = spy_.swaps.back().index;
        ASSERT_TRUE(index >= 0 && index < 3);
        const vrl_memdesc_t &buffer = record_->color_buffers[index];
        uint64_t gpu = 0;
        uint32_t width = 0, height = 0, stride = 0, bits = 0;
        vrltest_cffdump_last_surface(&gpu, &width, &height, &stride, &bits);
        EXPECT_EQ(gpu, buffer.gpuaddr);
        EXPECT_EQ(width, 64u);
        EXPECT_EQ(height, 32u);
        EXPECT_EQ(stride, static_cast<uint32_t>(record_->stride));
        EXPECT_EQ(bits, 32u);
        if (buffer.gpuaddr) {
            EXPECT_EQ(vrltest_cffdump_verify_calls(), ++verified);
            uint32_t size = 0, checksum = 0;
            vrltest_cffdump_last_verify(&gpu, &size, &checksum);
            EXPECT_EQ(gpu, buffer.gpuaddr);
            EXPECT_EQ(size, stride * height);
        }
        stubwin_frame f = acquire(window_);
        giveBack(window_, &f);
    }
    EXPECT_GE(verified, 1u) << "the buffers rendered before have memory";
    EXPECT_EQ(spy_.finishes, 0u) << "a window is not finished first";
}

// Every way the swap fails: the error, EGL_FALSE, nothing handed to the
// sub-driver, and every lock it took given back.
TEST_F(WindowSwap, FailuresGiveBackEveryLock) {
    EGLMutexRef *list_lock = egliGetDisplayContextListLock(display_);
    const int16_t context_refs = context_->lock->ref.count.load();
    const int16_t surface_refs = record_->lock->ref.count.load();
    struct Case {
        const char *name;
        std::function<void()> arrange, undo;
        EGLDisplay dpy;
        EGLSurface draw;
        EGLint error;
    } cases[] = {
        {"an unknown display", [] {}, [] {}, reinterpret_cast<EGLDisplay>(77), surface_, EGL_BAD_DISPLAY},
        {"another surface", [] {}, [] {}, dpy_, reinterpret_cast<EGLSurface>(99), EGL_BAD_SURFACE},
        {"no surface", [] {}, [] {}, dpy_, EGL_NO_SURFACE, EGL_BAD_SURFACE},
        // A lookup in flight holds the marked record, as it would while
        // the surface goes.
        {"a surface being destroyed",
         [&] {
             eglAddRef(&record_->lock->ref);
             record_->lock->ref.destroy_pending.store(1);
         },
         [&] {
             record_->lock->ref.destroy_pending.store(0);
             (void)eglReleaseRef(&record_->lock->ref);
         },
         dpy_, surface_, EGL_BAD_SURFACE},
        {"no current context", [&] { thread_->current_context = nullptr; },
         [&] { thread_->current_context = context_; }, dpy_, surface_, EGL_BAD_CONTEXT},
        {"no table for the context's version", [&] { context_->client_version = 7; },
         [&] { context_->client_version = 2; }, dpy_, surface_, EGL_BAD_ALLOC},
        {"the context hung", [&] { spy_.swap_result = OGL_SWAP_RESULT_CONTEXT_LOST; },
         [&] { spy_.swap_result.reset(); }, dpy_, surface_, EGL_CONTEXT_LOST},
        {"a failed submission", [&] { vrltest_fail_nth(VRLTEST_OP_COMMAND_ISSUE, 1); }, [] {}, dpy_, surface_,
         EGL_BAD_ALLOC},
        // The sub-driver's error word as it is when the GL library fails.
        {"a failed submission with the surface lost",
         [&] {
             spy_.swap_result = 3;
             spy_.error_word_at_swap = EGL_BAD_SURFACE;
         },
         [&] {
             spy_.swap_result.reset();
             spy_.error_word_at_swap.reset();
             eglSubDriverSetError(&display_->block, EGL_SUCCESS);
         },
         dpy_, surface_, EGL_BAD_SURFACE},
        {"no frame-complete timestamp",
         [&] {
             vrltest_panel_set(kSwapModeWord, kTimestampMode);
             spy_.interrupt_result = 3;
         },
         [&] {
             vrltest_panel_set(kSwapModeWord, 0);
             spy_.interrupt_result.reset();
         },
         dpy_, surface_, EGL_BAD_ALLOC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clear(0, 1, 0, 1);
        c.arrange();
        EXPECT_EQ(eglSwapBuffers(c.dpy, c.draw), EGL_FALSE);
        EXPECT_EQ(eglGetError(), c.error) << logDump();
        c.undo();
        EXPECT_TRUE(spy_.swaps.empty());
        EXPECT_EQ(context_->lock->ref.count.load(), context_refs);
        EXPECT_EQ(record_->lock->ref.count.load(), surface_refs);
        EXPECT_TRUE(freeForOthers({list_lock, context_->lock, record_->lock}));
    }
    // The frame goes out once nothing stands in its way.
    EXPECT_EQ(frame(surface_), EGL_TRUE) << logDump();
    stubwin_frame f = acquire(window_);
    giveBack(window_, &f);
}

TEST_F(WindowSwap, AContextLostToAGPUHang) {
    vrltest_gpu_inject_hang(context_->kernel_context_id);
    EXPECT_EQ(frame(surface_), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_CONTEXT_LOST) << logDump();
    EXPECT_TRUE(spy_.swaps.empty());
    EXPECT_TRUE(freeForOthers({egliGetDisplayContextListLock(display_), context_->lock, record_->lock}));
    // The fixture's unbinding asks the hung context for a timestamp.
    spy_.interrupt_result = 0;
}

// The copy for the sub-driver cannot be made: EGL_BAD_ALLOC, and the frame's
// timestamps stay with the surface for the next swap.
TEST_F(WindowSwap, ACopyThatFailsKeepsTheFrameTimestamps) {
    vrltest_panel_set(kSwapModeWord, kTimestampMode);
    vrltest_gpu_set_manual(1);
    ASSERT_EQ(frame(surface_), EGL_TRUE);
    stubwin_frame f = acquire(window_);
    giveBack(window_, &f);
    ASSERT_NE(record_->inflight_timestamps, nullptr);
    clear(0, 0, 1, 1);
    vrltest_fail_nth(VRLTEST_OP_OS_MALLOC, 1);
    EXPECT_EQ(eglSwapBuffers(dpy_, surface_), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_ALLOC);
    EXPECT_EQ(record_->inflight_timestamps, nullptr);
    EXPECT_EQ(nodesOf(record_->frame_timestamps).size(), 1u);
    EXPECT_EQ(spy_.swaps.size(), 1u);
    EXPECT_TRUE(freeForOthers({egliGetDisplayContextListLock(display_), context_->lock, record_->lock}));
}

class PbufferSwap : public SwapTest {
protected:
    void SetUp() override {
        SwapTest::SetUp();
        if (HasFatalFailure())
            return;
        surface_ = pbuffer(configOf(kRGBA8888), 16, 8);
        context_ = makeCurrent(surface_);
        record_ = record(surface_);
        ASSERT_TRUE(context_ && record_);
    }
    EGLSurface surface_ = EGL_NO_SURFACE;
    EGLContextRecord *context_ = nullptr;
    EGLSurfaceRecord *record_ = nullptr;
};

// A pbuffer's swap calls neither the GL library's swap nor the sub-driver,
// and still runs the tail of the swap.
TEST_F(PbufferSwap, OnlyTheTailRuns) {
    vrltest_panel_set(kSwapModeWord, kTimestampMode);
    vrltest_panel_set(1, 0x20000);
    vrltest_panel_set(51, 30);
    vrltest_clock_set_fake(1, 5000);
    record_->swap_behavior = EGL_BUFFER_DESTROYED;
    record_->pending_swap_behavior = EGL_BUFFER_PRESERVED;
    record_->back_buffer_held = 1;
    EXPECT_EQ(eglSwapBuffers(dpy_, surface_), EGL_TRUE) << logDump();
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);
    EXPECT_TRUE(spy_.swap_flags.empty());
    EXPECT_EQ(spy_.frame_interrupts, 0u);
    EXPECT_TRUE(spy_.swaps.empty());
    EXPECT_TRUE(spy_.window_hints.empty());
    EXPECT_EQ(record_->back_buffer_held, 0);
    EXPECT_EQ(record_->swap_behavior, static_cast<EGLenum>(EGL_BUFFER_PRESERVED));
    EXPECT_TRUE(spy_.surface_attribs.empty()) << "no sub-driver surface to tell";
    EXPECT_EQ(spy_.preserve_flags, std::vector<EGLint>{0}) << "a preserved pbuffer of non-zero size";
    // The dump finishes the pbuffer's work and writes colour buffer 0.
    EXPECT_EQ(spy_.finishes, 1u);
    EXPECT_EQ(vrltest_cffdump_surface_calls(), 1u);
    uint64_t gpu = 0;
    uint32_t width = 0, height = 0, stride = 0, bits = 0;
    vrltest_cffdump_last_surface(&gpu, &width, &height, &stride, &bits);
    EXPECT_EQ(gpu, record_->color_buffers[0].gpuaddr);
    EXPECT_EQ(width, 16u);
    EXPECT_EQ(height, 8u);
    // The frame limiter ran: the deadline is a frame on.
    EXPECT_EQ(state_->panel_settings[52], 5033u);
    EXPECT_TRUE(freeForOthers({egliGetDisplayContextListLock(display_), context_->lock, record_->lock}));
}

TEST_F(PbufferSwap, ASurfaceThatIsNotCurrent) {
    EGLSurface other = pbuffer(configOf(kRGBA8888), 8, 8);
    EXPECT_EQ(eglSwapBuffers(dpy_, other), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_SURFACE);
    EGLDisplay uninitialised = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(5));
    EXPECT_EQ(eglSwapBuffers(uninitialised, surface_), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
}

// A context shared with another lets a thread of the group run after the
// swap.
TEST_F(PbufferSwap, ASharedContextYields) {
    vrltest_clock_set_fake(1, 100);
    uint64_t sleeps = vrltest_sleep_calls();
    ASSERT_EQ(eglSwapBuffers(dpy_, surface_), EGL_TRUE);
    EXPECT_EQ(vrltest_sleep_calls(), sleeps) << "no yield for a context of its own";
    context_->shared = 1;
    eglAddRef(&context_->lock->ref); // a second member of the group
    sleeps = vrltest_sleep_calls();
    ASSERT_EQ(eglSwapBuffers(dpy_, surface_), EGL_TRUE);
    EXPECT_EQ(vrltest_sleep_calls(), sleeps + 1);
    EXPECT_EQ(os_timestamp(), 100u) << "a yield, not a sleep";
    (void)eglReleaseRef(&context_->lock->ref);
    context_->shared = 0;
}

// The frame limiter at 30 and at 7 frames a second, on the fake clock.
TEST_F(PbufferSwap, TheFrameLimiterKeepsItsOwnCadence) {
    uint32_t *panel = state_->panel_settings;
    auto deadline = [panel] { return panel[52] | static_cast<uint64_t>(panel[53]) << 32; };
    vrltest_clock_set_fake(1, 1000);
    vrltest_panel_set(51, 30);
    ASSERT_EQ(eglSwapBuffers(dpy_, surface_), EGL_TRUE);
    EXPECT_EQ(deadline(), 1033u) << "the first deadline is the time of the first swap";
    EXPECT_EQ(os_timestamp(), 1000u) << "the first frame is not held back";
    ASSERT_EQ(eglSwapBuffers(dpy_, surface_), EGL_TRUE);
    EXPECT_EQ(os_timestamp(), 1033u) << "slept until the deadline";
    EXPECT_EQ(deadline(), 1066u);

    // A late frame is not slept for, and the deadline moves on from its own
    // value.
    vrltest_clock_advance(100);
    const uint64_t sleeps = vrltest_sleep_calls();
    ASSERT_EQ(eglSwapBuffers(dpy_, surface_), EGL_TRUE);
    EXPECT_EQ(vrltest_sleep_calls(), sleeps);
    EXPECT_EQ(deadline(), 1099u);

    vrltest_panel_set(51, 7);
    ASSERT_EQ(eglSwapBuffers(dpy_, surface_), EGL_TRUE);
    EXPECT_EQ(deadline(), 1099u + 142u);
    ASSERT_EQ(eglSwapBuffers(dpy_, surface_), EGL_TRUE);
    EXPECT_EQ(os_timestamp(), 1099u + 142u);
    EXPECT_EQ(deadline(), 1099u + 284u);

    // Off: the deadline stays as it is.
    vrltest_panel_set(51, 0);
    ASSERT_EQ(eglSwapBuffers(dpy_, surface_), EGL_TRUE);
    EXPECT_EQ(deadline(), 1099u + 284u);
}

TEST_F(PbufferSwap, TheDeadlineCarriesIntoItsHighWord) {
    uint32_t *panel = state_->panel_settings;
    vrltest_clock_set_fake(1, 0xFFFFFFF0ull);
    vrltest_panel_set(51, 30);
    ASSERT_EQ(eglSwapBuffers(dpy_, surface_), EGL_TRUE);
    EXPECT_EQ(panel[52], 0x11u);
    EXPECT_EQ(panel[53], 1u);
    ASSERT_EQ(eglSwapBuffers(dpy_, surface_), EGL_TRUE);
    EXPECT_EQ(os_timestamp(), 0x100000011ull) << "slept past the 32-bit wrap";
}

} // namespace
} // namespace eglswaptest
