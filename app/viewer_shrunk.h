#pragma once

// The viewer's shrunk copies of its three views, one per pane, for the current shrink
// factor; the first ones can be made while the window system starts.
#include <cstdint>
#include <thread>
#include <vector>

#include <edgeview/app/pane_scale.h>

namespace edgeview {

class ShrunkViews {
  public:
    struct Source {
        const std::uint8_t* pixels;
        ShrinkRule rule;
    };
    static constexpr int kViews = 3;

    ShrunkViews() = default;
    ShrunkViews(const ShrunkViews&) = delete;
    ShrunkViews& operator=(const ShrunkViews&) = delete;
    ~ShrunkViews() { await(); }

    // The views shrunk by factor (nothing for 1), on a thread of its own; the shrinking
    // itself runs on the library's threads. Made at once where no thread can be started.
    void startFirst(const Source (&sources)[kViews], int width, int height, int factor);
    // Waits for the first copies; everything that reads or remakes them calls it first.
    void await();
    // The copies for factor, made where missing; stale ones (a view rewritten) made anew.
    void prepare(const Source (&sources)[kViews], int width, int height, int factor);
    void markStale(int view) { factor_[view] = 0; }
    const std::uint8_t* data(int view) const { return copies_[view].data(); }

  private:
    void make(const Source (&sources)[kViews], int width, int height, int factor);

    int factor_[kViews] = {};
    std::vector<std::uint8_t> copies_[kViews];
    std::thread first_;
};

}  // namespace edgeview
