#pragma once
// Wall-clock time as the benchmarks measure it: the steady clock, read as
// seconds or milliseconds since a start.
#include <chrono>

namespace kaviplex::bench {

using Stopwatch = std::chrono::steady_clock;

double secondsSince(Stopwatch::time_point start);
double millisecondsSince(Stopwatch::time_point start);

}  // namespace kaviplex::bench
