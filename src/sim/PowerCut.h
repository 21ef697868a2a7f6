#pragma once
// The bench's power failure: after the K-th completed SPI transfer of any controller, the
// machine's state is frozen where it stands and the process ends.

#include <cstdint>
#include <functional>
#include <mutex>

namespace nimbrel::sim {

class PowerCut {
  public:
    // cut runs at the K-th transfer and does not return.
    PowerCut(std::uint64_t afterTransfers, std::function<void(std::uint64_t)> cut)
        : afterTransfers_(afterTransfers), cut_(std::move(cut)) {}

    // Held around every engine step, so the cut sees every flash between two transfers even
    // with controllers worked on side by side.
    std::mutex& Lock() { return mutex_; }
    // Under Lock(): counts a completed transfer; at the K-th the power fails.
    void TransferCompleted() {
        if (++done_ == afterTransfers_) {
            cut_(done_);
        }
    }
    std::uint64_t Transfers() const { return done_; }

  private:
    std::uint64_t afterTransfers_;
    std::uint64_t done_ = 0;
    std::function<void(std::uint64_t)> cut_;
    std::mutex mutex_;
};

} // namespace nimbrel::sim
