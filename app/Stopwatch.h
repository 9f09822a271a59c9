#pragma once

#include <chrono>
#include <cstdint>

namespace edgeview {

// Wall-clock stopwatch in nanoseconds. Deliberately the system clock, not a monotonic one:
// setting the clock back between two readings gives a negative time, uncorrected.
class Stopwatch {
  public:
    Stopwatch() : startTime(0), endTime(0), stopped(0) { startTime = endTime = now(); }

    void start() {
        stopped = 0;
        startTime = now();
    }
    void stop() {
        stopped = 1;
        endTime = now();
    }

    double elapsedNanoseconds() { return elapsedTimes(1.0); }
    double elapsedMicroseconds() { return elapsedTimes(0.001); }
    double elapsedMilliseconds() { return elapsedTimes(0.000001); }
    double elapsedSeconds() { return elapsedTimes(0.000000001); }
    double elapsed() { return elapsedTimes(0.000000001); }

  private:
    static std::int64_t now() {
        using namespace std::chrono;
        return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    }

    // Units change by multiplying the integer difference, never by dividing.
    double elapsedTimes(double factor) {
        if (stopped == 0) endTime = now();
        return static_cast<double>(endTime - startTime) * factor;
    }

    std::int64_t startTime;
    std::int64_t endTime;
    int stopped;
};

}  // namespace edgeview
