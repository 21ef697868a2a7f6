#pragma once
// The program's context on the simulated bench: its bus (the bench itself or a view of it) and
// the bench's device list, registry, console, restart and clock.

#include "app/AppContext.h"
#include "sim/BenchPlatform.h"

#include <ostream>
#include <string>
#include <utility>

namespace nimbrel {

inline AppContext BenchAppContext(VeskIo& io, sim::BenchPlatform& platform,
                                  std::string currentDirectory, std::string argumentText,
                                  std::ostream& out, std::ostream& err) {
    return AppContext{io,
                      platform.Clock(),
                      platform.Restart(),
                      platform.Devices(),
                      platform.Registry(),
                      platform.Console(),
                      std::move(currentDirectory),
                      std::move(argumentText),
                      out,
                      err};
}

} // namespace nimbrel
