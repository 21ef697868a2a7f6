#pragma once
// Side-by-side work on controllers, for a backend that models time: only the bench has it.
// Real machines need nothing, so their VeskIo answers SideBySide() with nullptr.

#include <cstddef>

namespace nimbrel {

class MillisecondClock;
class VeskIo;

// What one worker of side-by-side work uses; empty members: the shared object and clock.
struct WorkerAccess {
    VeskIo* io = nullptr;
    MillisecondClock* clock = nullptr;
};

// Begin before starting the worker threads, each worker then uses SideBySideWorker(its
// number) and announces each item it takes up with SideBySideItem, End after joining them;
// Begin, SideBySideWorker and End from the thread that starts them. Each worker gets a clock
// of its own.
class SideBySideWork {
  public:
    virtual ~SideBySideWork() = default;

    virtual void BeginSideBySide(std::size_t workers) = 0;
    virtual WorkerAccess SideBySideWorker(std::size_t worker) = 0;
    // Worker `worker` is about to take up item `item` (0, 1, ... in the order the items were
    // planned). Each item is timed on its own, so the modelled figures do not depend on which
    // thread happened to take which item.
    virtual void SideBySideItem(std::size_t worker, std::size_t item) = 0;
    virtual void EndSideBySide() = 0;
};

} // namespace nimbrel
