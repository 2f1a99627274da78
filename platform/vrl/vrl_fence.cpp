// Native fences that wait for other fences, and the monitor thread that
// signals them.
//
// A merged fence is an eventfd of ours with a list of input fds (the
// monitor's own copies). The monitor polls every input; an input that
// becomes readable is closed, and a fence with no input left is signalled
// and forgotten. A fence whose inputs never signal stays unsignalled.
//
// A fence of work that was dropped (its context hung) is signalled too, so
// that nothing waits for it forever, but with a counter that marks it
// failed; a merged fence with a failed input is signalled failed.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <list>
#include <vector>

#include "vrl_internal.h"

namespace {

struct Merge {
    std::vector<int> inputs;
    int out;             // our writer end
    bool failed = false; // an input signalled failed
};

// The counter of a failed fence. A fence is written once, so no other
// write adds to it; the fences of tests and callers are written with small
// values.
constexpr uint64_t kFailedMark = 1ull << 62;

struct Monitor {
    vrl::Mutex mu;
    std::list<Merge> merges; // only the monitor thread removes entries
    bool started = false;
    int wakeFd = -1;
};

Monitor &monitor() {
    static Monitor *m = new Monitor; // lives for the process
    return *m;
}

void *monitorMain(void *) {
    Monitor &m = monitor();
    for (;;) {
        std::vector<struct pollfd> set;
        std::vector<Merge *> owners;
        m.mu.lock();
        const int wakeFd = m.wakeFd;
        set.push_back({wakeFd, POLLIN, 0});
        owners.push_back(nullptr);
        for (Merge &merge : m.merges) {
            for (int fd : merge.inputs) {
                set.push_back({fd, POLLIN, 0});
                owners.push_back(&merge);
            }
        }
        m.mu.unlock();

        if (poll(set.data(), set.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return nullptr;
        }
        if (set[0].revents & POLLIN) {
            uint64_t value;
            while (read(wakeFd, &value, sizeof value) > 0) {
            }
        }
        vrl::Lock lock(m.mu);
        for (size_t i = 1; i < set.size(); ++i) {
            if (!(set[i].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)))
                continue;
            std::vector<int> &inputs = owners[i]->inputs;
            for (size_t k = 0; k < inputs.size(); ++k) {
                if (inputs[k] == set[i].fd) {
                    if (vrl::fenceFailed(inputs[k]))
                        owners[i]->failed = true;
                    close(inputs[k]);
                    inputs[k] = inputs.back();
                    inputs.pop_back();
                    break;
                }
            }
        }
        for (auto it = m.merges.begin(); it != m.merges.end();) {
            if (it->inputs.empty()) {
                if (it->failed)
                    vrl::fenceFail(it->out);
                else
                    vrl::fenceSignal(it->out);
                close(it->out);
                it = m.merges.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// With the lock held.
bool startLocked(Monitor &m) {
    if (!m.started)
        m.started = vrl::startServiceThread(m.wakeFd, monitorMain);
    return m.started;
}

} // namespace

namespace vrl {

void fenceSignal(int efd) {
    const uint64_t one = 1;
    // An eventfd write of 1 fails only when the counter is full, and then
    // the fence is readable already.
    if (write(efd, &one, sizeof one) < 0) {
    }
}

void fenceFail(int efd) {
    if (write(efd, &kFailedMark, sizeof kFailedMark) < 0) {
    }
}

bool fenceFailed(int fd) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fdinfo/%d", fd);
    const int info = open(path, O_RDONLY | O_CLOEXEC);
    if (info < 0)
        return false;
    char text[1024];
    size_t len = 0;
    for (ssize_t n; len < sizeof text - 1 && (n = read(info, text + len, sizeof text - 1 - len)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        len += static_cast<size_t>(n);
    }
    close(info);
    text[len] = '\0';
    const char *count = strstr(text, "eventfd-count:");
    if (!count)
        return false;
    const uint64_t value = strtoull(count + strlen("eventfd-count:"), nullptr, 16);
    return (value & kFailedMark) != 0;
}

bool anyFenceFailed(const int *fds, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (fds[i] >= 0 && fenceFailed(fds[i]))
            return true;
    return false;
}

int signalledFence() { return eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK); }

int failedFence() {
    const int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (efd >= 0)
        fenceFail(efd);
    return efd;
}

int monitorMerge(int *inputs, int count) {
    const int out = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int user = out >= 0 ? fcntl(out, F_DUPFD_CLOEXEC, 0) : -1;
    Monitor &m = monitor();
    Lock lock(m.mu);
    if (user < 0 || !startLocked(m)) {
        for (int i = 0; i < count; ++i)
            close(inputs[i]);
        if (out >= 0)
            close(out);
        if (user >= 0)
            close(user);
        return -1;
    }
    m.merges.push_back(Merge{std::vector<int>(inputs, inputs + count), out});
    fenceSignal(m.wakeFd);
    return user;
}

void monitorForkPrepare() { monitor().mu.lock(); }
void monitorForkParent() { monitor().mu.unlock(); }

// The child has no monitor thread; its copies of the parent's merged
// fences are closed unsignalled (signalling them would signal the parent's).
void monitorForkChild() {
    Monitor &m = monitor();
    for (Merge &merge : m.merges) {
        for (int fd : merge.inputs)
            close(fd);
        close(merge.out);
    }
    m.merges.clear();
    if (m.wakeFd >= 0)
        close(m.wakeFd);
    m.wakeFd = -1;
    m.started = false;
    m.mu.unlock();
}

} // namespace vrl
