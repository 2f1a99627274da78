// One comparison of a benchmark: two figures measured in turn, round after
// round, in the same run, their ratio, and the goal the ratio is held to.
//
// Each round measures the first figure and then the second; the ratio of a
// round compares two figures taken a moment apart, so the load of other
// processes on the machine moves both alike. The benchmark reports the
// median of each figure and of the rounds' ratios as counters, with the
// goal and whether the median ratio meets it:
//
//   <first>_ns  <second>_ns  ratio  goal  goal_met
//
// A goal of 0 marks a figure that is reported without a goal. A figure
// below 0 is one that could not be measured (its set-up failed): the
// comparison then ends with an error instead of a ratio.
#ifndef ORVANE_BENCH_RATIO_H
#define ORVANE_BENCH_RATIO_H

#include <benchmark/benchmark.h>

#include <time.h>

#include <string>
#include <vector>

namespace benchsupport {

// Monotonic nanoseconds.
double nowNs();

// The median of a set of figures (0 for none).
double median(std::vector<double> values);

// Nanoseconds per call of fn over `calls` calls in a row.
template <typename Fn>
double perCall(int calls, Fn &&fn) {
    const double start = nowNs();
    for (int i = 0; i < calls; ++i)
        fn();
    return (nowNs() - start) / calls;
}

// Writes the counters and the label of a comparison.
void reportRatio(benchmark::State &state, const std::string &first, double first_ns, const std::string &second,
                 double second_ns, double ratio, double goal);

// Runs one round per benchmark iteration: first() then second(), each
// returning the nanoseconds of one unit of its work (it times that work
// itself, so that what it sets up is left out), or a value below 0 when it
// could not; reports the comparison.
template <typename First, typename Second>
void compare(benchmark::State &state, const char *first_name, First &&first, const char *second_name,
             Second &&second, double goal) {
    std::vector<double> firsts, seconds, ratios;
    for (auto _ : state) {
        const double a = first();
        const double b = second();
        if (a < 0 || b < 0) {
            state.SkipWithError((std::string(a < 0 ? first_name : second_name) + " could not be measured").c_str());
            return;
        }
        firsts.push_back(a);
        seconds.push_back(b);
        ratios.push_back(b > 0 ? a / b : 0);
    }
    reportRatio(state, first_name, median(firsts), second_name, median(seconds), median(ratios), goal);
}

} // namespace benchsupport

#endif
