// A thread of its own that runs functions one at a time, so that a test can
// make objects current on another thread and keep them current there while
// it goes on. The thread's EGL state is released (eglReleaseThread) before
// it ends.
#ifndef ORVANE_TESTS_EGL_MAKECURRENT_WORKER_H
#define ORVANE_TESTS_EGL_MAKECURRENT_WORKER_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <EGL/egl.h>

namespace eglmctest {

class Worker {
public:
    Worker() : thread_([this] { loop(); }) {}
    ~Worker() {
        run([] { (void)eglReleaseThread(); });
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Runs work on the thread and returns once it is done.
    void run(const std::function<void()> &work) {
        std::unique_lock<std::mutex> lock(mutex_);
        work_ = work;
        has_work_ = true;
        done_ = false;
        cv_.notify_all();
        cv_.wait(lock, [this] { return done_; });
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return has_work_ || stop_; });
            if (!has_work_)
                return;
            std::function<void()> work = work_;
            has_work_ = false;
            lock.unlock();
            work();
            lock.lock();
            done_ = true;
            cv_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::function<void()> work_;
    bool has_work_ = false;
    bool done_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace eglmctest

#endif
