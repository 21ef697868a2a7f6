#pragma once
// What the machine refused the access library, in words for the operator: said once each on
// standard error, and in a box when an operator watches the window.

#include "platform/AccessProblem.h"
#include "platform/PciLocation.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// One problem in plain words: what happened, where, and what the operator can do.
std::string AccessProblemText(const AccessProblem& problem);

// Why loading the access library gave no hardware access, as the operator's box says it.
std::string LoadProblemText(std::string_view problem);

// The report's word for a kind ("lockdown", "noRights", ...).
std::string_view AccessProblemReason(AccessProblemKind kind);

// Why the controller at `location` could not be reached, as the report says it: a locked-down
// kernel first, else the first problem met there; nullopt when none was.
std::optional<std::string_view> AccessReasonAt(const std::vector<AccessProblem>& problems,
                                               PciLocation location);

// Keeps what has been said: a locked-down kernel is said once in all, any other problem once
// per kind and location.
class AccessNotes {
  public:
    // The texts of the problems not said before, in the order met.
    std::vector<std::string> Take(const std::vector<AccessProblem>& problems);
    // LoadProblemText of `problem` unless it is empty or was said before; empty otherwise.
    std::string TakeLoadProblem(const std::string& problem);

  private:
    std::string loadSaid_;
    std::vector<AccessProblem> said_;
    bool lockdownSaid_ = false;
};

} // namespace nimbrel
