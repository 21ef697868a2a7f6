#pragma once
// What a front end hears of a run while it goes on, always on the session's owner thread and
// after the session has taken the news in: a slot's interim text and progress, its result, and
// a slot whose result never came back.

#include "flash/FlashProgress.h"
#include "update/SlotRun.h"

#include <cstddef>
#include <string>

namespace nimbrel {

class RunObserver {
  public:
    virtual ~RunObserver() = default;
    virtual void SlotText(std::size_t slot, const std::string& text) = 0;
    virtual void SlotProgress(std::size_t slot, const FlashProgress& report) = 0;
    // The session has recorded the result: the slot's code, its record and the counts.
    virtual void SlotFinished(const SlotResult& result) = 0;
    // The slot ends failed with the session's code for it; nothing came back from its work.
    virtual void SlotLost(std::size_t slot) = 0;
};

} // namespace nimbrel
