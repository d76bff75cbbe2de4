/*
 * Turns the steady clock's time since a start into seconds or milliseconds as a double, fractions
 * kept.
 */
#include "Stopwatch.h"

namespace kaviplex::bench {

double secondsSince(Stopwatch::time_point start) {
    return std::chrono::duration<double>(Stopwatch::now() - start).count();
}

double millisecondsSince(Stopwatch::time_point start) {
    return std::chrono::duration<double, std::milli>(Stopwatch::now() - start).count();
}

}  // namespace kaviplex::bench
