// See bench_ratio.h.
#include "bench_ratio.h"

#include <stdio.h>

#include <algorithm>

namespace benchsupport {

// Reduces the timings of a comparison to its counters and label. Callers subtract two readings of
// the monotonic clock, take the median over the rounds, and pass the finished figures on to be
// reported.
double nowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(middle), values.end());
    double m = values[middle];
    if (values.size() % 2 == 0) {
        // nth_element leaves nothing larger than the middle element in front of it, so the largest
        // value there is the other middle one: 4, 1, 3, 2 gives 3 and 2, hence 2.5.
        const double below = *std::max_element(values.begin(), values.begin() + static_cast<long>(middle));
        m = (m + below) / 2;
    }
    return m;
}

void reportRatio(benchmark::State &state, const std::string &first, double first_ns, const std::string &second,
                 double second_ns, double ratio, double goal) {
    state.counters[first + "_ns"] = first_ns;
    state.counters[second + "_ns"] = second_ns;
    // Taken as passed, not recomputed: a median of per-round ratios can differ from first_ns /
    // second_ns.
    state.counters["ratio"] = ratio;
    state.counters["goal"] = goal;
    char label[96];
    if (goal > 0) {
        state.counters["goal_met"] = ratio <= goal ? 1 : 0;
        snprintf(label, sizeof label, "%s/%s %.2fx, goal <= %.2fx", first.c_str(), second.c_str(), ratio, goal);
    } else {
        snprintf(label, sizeof label, "%s/%s %.2fx (reported)", first.c_str(), second.c_str(), ratio);
    }
    state.SetLabel(label);
}

} // namespace benchsupport
