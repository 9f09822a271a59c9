/*
 * Remakes a view's shrunk copy only when its recorded factor differs, with await joining the first
 * set's thread before prepare touches the same unlocked arrays.
 */
#include <edgeview/app/viewer_shrunk.h>

#include <cstddef>
#include <system_error>

namespace edgeview {

void ShrunkViews::startFirst(const Source (&sources)[kViews], int width, int height, int factor) {
    await();
    try {
        // The thread holds sources by reference, so the caller's array must live until await
        // returns.
        first_ = std::thread(
            [this, &sources, width, height, factor] { make(sources, width, height, factor); });
    } catch (const std::system_error&) {
        make(sources, width, height, factor);
    }
}

void ShrunkViews::await() {
    if (first_.joinable()) first_.join();
}

void ShrunkViews::prepare(const Source (&sources)[kViews], int width, int height, int factor) {
    await();
    make(sources, width, height, factor);
}

void ShrunkViews::make(const Source (&sources)[kViews], int width, int height, int factor) {
    for (int i = 0; i < kViews; ++i) {
        // Factors 2, 1, 2 shrink once: 1 leaves the copy and its recorded 2 in place, unless
        // markStale resets it.
        if (factor == 1 || factor_[i] == factor) continue;
        std::vector<std::uint8_t>& copy = copies_[i];
        copy.assign(
            std::size_t(shrunkSide(width, factor)) * std::size_t(shrunkSide(height, factor)), 0);
        shrinkView(sources[i].rule, sources[i].pixels, width, height, factor, copy.data());
        factor_[i] = factor;
    }
}

}  // namespace edgeview
