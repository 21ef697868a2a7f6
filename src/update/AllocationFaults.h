#pragma once
// A test hook: chosen allocations of a run fail as they would on an exhausted heap, so the
// cases where memory runs out land where a test wants them instead of at random. Only a bench
// file sets it; elsewhere it is absent and costs a null test.

#include <atomic>
#include <cstdint>
#include <new>

namespace nimbrel {

class AllocationFaults {
  public:
    AllocationFaults(std::uint64_t failProgressReport, std::uint32_t failImageCopies)
        : failProgressReport_(failProgressReport), imageCopiesToFail_(failImageCopies) {}

    // Before a progress report is handed on; throws for the chosen one.
    void ProgressReport() {
        if (++progressReports_ == failProgressReport_) {
            throw std::bad_alloc();
        }
    }

    // Before a slot copies the image; throws for as many copies as were chosen.
    void ImageCopy() {
        std::uint32_t left = imageCopiesToFail_.load();
        while (left > 0) {
            if (imageCopiesToFail_.compare_exchange_weak(left, left - 1)) {
                throw std::bad_alloc();
            }
        }
    }

  private:
    const std::uint64_t failProgressReport_;
    std::atomic<std::uint64_t> progressReports_{0};
    std::atomic<std::uint32_t> imageCopiesToFail_;
};

} // namespace nimbrel
