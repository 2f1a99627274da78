// The consumer side of a stand-in window for benchmarks: a thread that
// acquires every frame queued and gives its buffer back, at once or, as a
// compositor does, once the frame's fence has signalled (its GPU work ran).
#ifndef ORVANE_BENCH_WINDOW_CONSUMER_H
#define ORVANE_BENCH_WINDOW_CONSUMER_H

#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/android/android_test.h"
#include "platform/android/sync.h"

namespace benchsupport {

class WindowConsumer {
public:
    WindowConsumer(ANativeWindow *window, bool wait_fences)
        : window_(window), wait_fences_(wait_fences), thread_([this] { run(); }) {}
    ~WindowConsumer() {
        stop_ = true;
        thread_.join();
    }
    WindowConsumer(const WindowConsumer &) = delete;
    WindowConsumer &operator=(const WindowConsumer &) = delete;

private:
    void run() {
        while (!stop_) {
            stubwin_frame f{};
            if (stubwin_acquire(window_, 20, &f) != 0)
                continue;
            if (f.fence_fd >= 0) {
                if (wait_fences_)
                    (void)sync_wait(f.fence_fd, -1);
                close(f.fence_fd);
            }
            stubwin_release(window_, f.buffer, -1);
        }
    }
    ANativeWindow *window_;
    bool wait_fences_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace benchsupport

#endif
