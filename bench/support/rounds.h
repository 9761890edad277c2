// Timed comparisons of decoders in one process: in every round each decoder makes one pass over
// the same workload, in an order that rotates from round to round, so that a machine whose speed
// drifts slows them all alike.  Decoder 0 is ours; every ratio is ours against a peer, above 1
// when ours is faster.
#pragma once

#include <vector>

// Seconds of each pass: [decoder][round].
using RoundTimes = std::vector<std::vector<double>>;

// Runs `rounds` rounds of one pass(d) for each of the `decoders` decoders.
RoundTimes TimeRounds(int decoders, int rounds, void (*pass)(int decoder));

// Adds the times of `more` (the same decoders and rounds) to `total`, round by round; an empty
// `total` takes `more` as it is.
void AddRoundTimes(RoundTimes *total, const RoundTimes &more);

// Prints, for passes over `bytes` decoded bytes, each decoder's median throughput (MB/s of
// output) with the spread of its rounds, then for each peer the ratio of the medians, the
// median of the per-round ratios (the rounds share the machine's noise) and every round's
// ratio.
void PrintRounds(const char *const *names, const RoundTimes &times, double bytes);
