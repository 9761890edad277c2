/*
 * Times decoders against each other and prints their speeds. TimeRounds fills a table of seconds
 * by decoder and round, AddRoundTimes can sum such tables, and PrintRounds turns a table into
 * throughput and into ratios of decoder 0 to each peer.
 */
#include "bench/support/rounds.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

static double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    // An even count takes the mean of the two middle values: 1, 2, 4, 9 gives 3. The list must not
    // be empty.
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

RoundTimes TimeRounds(int decoders, int rounds, void (*pass)(int decoder)) {
    RoundTimes times(static_cast<size_t>(decoders),
                     std::vector<double>(static_cast<size_t>(rounds)));
    for (int round = 0; round < rounds; ++round)
        for (int k = 0; k < decoders; ++k) {
            // With three decoders round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0; the times are
            // still stored under the decoder's own number.
            const int d = (round + k) % decoders;
            auto start = std::chrono::steady_clock::now();
            pass(d);
            times[size_t(d)][size_t(round)] =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    return times;
}

void AddRoundTimes(RoundTimes *total, const RoundTimes &more) {
    if (total->empty()) {
        *total = more;
        return;
    }
    for (size_t d = 0; d < more.size(); ++d)
        for (size_t r = 0; r < more[d].size(); ++r) (*total)[d][r] += more[d][r];
}

void PrintRounds(const char *const *names, const RoundTimes &times, double bytes) {
    const size_t rounds = times[0].size();
    std::vector<std::vector<double>> speed(times.size());
    for (size_t d = 0; d < times.size(); ++d)
        for (double seconds : times[d]) speed[d].push_back(bytes / seconds / 1e6);
    for (size_t d = 0; d < times.size(); ++d) {
        double median = Median(speed[d]);
        double low = *std::min_element(speed[d].begin(), speed[d].end());
        double high = *std::max_element(speed[d].begin(), speed[d].end());
        std::printf("  %-12s median %7.1f MB/s   spread %7.1f .. %7.1f (%4.1f %%)\n", names[d],
                    median, low, high, 100 * (high - low) / median);
    }
    for (size_t peer = 1; peer < times.size(); ++peer) {
        std::vector<double> ratios;
        for (size_t r = 0; r < rounds; ++r) ratios.push_back(speed[0][r] / speed[peer][r]);
        std::string label = std::string(names[0]) + "/" + names[peer];
        // The two figures can differ: speeds of 100, 200, 300 against 100, 100, 300 give 200 / 100
        // = 2 for the medians, but per-round ratios of 1, 2, 1, whose median is 1.
        std::printf("  %-17s %.3f   median of rounds %.3f   rounds:", label.c_str(),
                    Median(speed[0]) / Median(speed[peer]), Median(ratios));
        for (double ratio : ratios) std::printf(" %.2f", ratio);
        std::printf("\n");
    }
}
