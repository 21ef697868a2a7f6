/*
 * Turns hardware access problems into wording for the operator and decides which of them still
 * need saying. AccessProblemText builds a full sentence from a problem's kind, place, operation
 * and error number, while AccessProblemReason gives a bare keyword for the kind. An AccessNotes
 * object remembers what it has handed out, so repeated calls with a growing list yield just the
 * new texts. The dialog keeps two such objects, one for standard error and one for message boxes,
 * so that saying a problem on one channel does not silence it on the other.
 */
#include "app/AccessNotes.h"

#include "app/CNimbrelDlg.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace nimbrel {

namespace {

constexpr std::string_view kLockdownTail =
    " The controllers' registers cannot be reached: their flash part, capacity and version read "
    "\"None\", and a Start ends \"Init SPI controller fail.\" without writing anything. What you "
    "can do: run the tool on a machine or a boot entry without lockdown (for example with Secure "
    "Boot turned off in the firmware setup). The tool cannot work around it.";

struct ErrorName {
    int number;
    std::string_view name;
};

// An error number absent from this table still gets words: ErrorWords falls back to the bare
// number, as in "error 16".
constexpr ErrorName kErrorNames[] = {
    {EPERM, "EPERM"},   {EACCES, "EACCES"}, {ENODEV, "ENODEV"},
    {ENOENT, "ENOENT"}, {ENXIO, "ENXIO"},   {EIO, "EIO"},
};

// "permission denied, EACCES"
std::string ErrorWords(int error) {
    // Copied at once, because strerror may reuse its buffer on a later call. The first letter is
    // then lowered since the words land in the middle of a sentence.
    std::string words = std::strerror(error);
    if (!words.empty()) {
        words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
    }
    const auto* named = std::find_if(std::begin(kErrorNames), std::end(kErrorNames),
                                     [error](const ErrorName& e) { return e.number == error; });
    words += ", ";
    words += named != std::end(kErrorNames) ? std::string(named->name)
                                            : "error " + std::to_string(error);
    return words;
}

std::string LocationText(const std::optional<PciLocation>& location) {
    if (!location) {
        return "?";
    }
    return location->ToString();
}

// "write the configuration space of"
std::string_view ToDo(AccessOperation operation) {
    return operation == AccessOperation::ConfigWrite ? "write the configuration space of"
                                                     : "map the registers of";
}

// "writing its configuration space"
std::string_view Doing(AccessOperation operation) {
    switch (operation) {
    case AccessOperation::ConfigWrite:
        return "writing its configuration space";
    case AccessOperation::MapRegisters:
        return "mapping its registers";
    case AccessOperation::Load:
        break;
    }
    return "loading";
}

std::string_view ModeWord(LockdownMode mode) {
    switch (mode) {
    case LockdownMode::Integrity:
        return "integrity";
    case LockdownMode::Confidentiality:
        return "confidentiality";
    case LockdownMode::None:
        break;
    }
    return "none";
}

// "(/sys/.../config: permission denied, EACCES)"
std::string Detail(const AccessProblem& p) {
    std::string detail = " (";
    if (!p.path.empty()) {
        detail += p.path + ": ";
    }
    return detail + ErrorWords(p.errorNumber) + ")";
}

// Path, operation and error number are left out on purpose of the comparison: NoRights on a
// configuration write and later on mapping registers at the same location count as one problem.
// Two problems without a location also match if their kinds do.
bool SameSpot(const AccessProblem& a, const AccessProblem& b) {
    return a.kind == b.kind && a.location == b.location;
}

} // namespace

std::string AccessProblemText(const AccessProblem& p) {
    const std::string where = LocationText(p.location);
    switch (p.kind) {
    case AccessProblemKind::Lockdown:
        // Without a location the refusal concerns the whole machine, so the text names the mode,
        // taking integrity if none was recorded. With a location it names the controller and the
        // failed call instead.
        if (!p.location) {
            return "The kernel is locked down (lockdown mode \"" +
                   std::string(ModeWord(p.mode.value_or(LockdownMode::Integrity))) +
                   "\"), usually because Secure Boot is on, and it refuses the controllers' "
                   "registers to every program, root included." +
                   std::string(kLockdownTail);
        }
        return "The kernel refused to " + std::string(ToDo(p.operation)) + " the controller at " +
               where + Detail(p) +
               ": it is locked down, usually because Secure Boot is on, and refuses the "
               "controllers' registers to every program, root included." +
               std::string(kLockdownTail);
    case AccessProblemKind::LockdownUnknown:
        // Error number 0 means there was no system error to report, so the text blames the content
        // found at the path.
        return "Cannot tell whether the kernel is locked down: " + p.path +
               (p.errorNumber != 0 ? ": " + ErrorWords(p.errorNumber)
                                   : std::string(": its text names no known mode")) +
               ". The tool carries on; should the kernel refuse a controller's registers, that "
               "will be said.";
    case AccessProblemKind::NoRights:
        return "No rights for the controller at " + where + " when " +
               std::string(Doing(p.operation)) + Detail(p) +
               ": run the tool as root; a security module (AppArmor, SELinux) may also refuse "
               "it.";
    case AccessProblemKind::FunctionGone:
        return "The PCI function " + where + " went away while " + std::string(Doing(p.operation)) +
               Detail(p) + ": it was removed or lost its link. Check the board, then rescan.";
    case AccessProblemKind::NoAnswer:
        return "The controller at " + where + " did not answer when " +
               std::string(Doing(p.operation)) + Detail(p) + ": check the board and its slot.";
    case AccessProblemKind::Failed:
        // Leaves the switch for the general wording below, which also catches a value outside the
        // enumeration. Without a default label, compilers can warn when a new kind is not handled
        // here.
        break;
    }
    return std::string("Reaching the controller at ") + where + " failed when " +
           std::string(Doing(p.operation)) + Detail(p) + ".";
}

std::string_view AccessProblemReason(AccessProblemKind kind) {
    switch (kind) {
    case AccessProblemKind::Lockdown:
        return "lockdown";
    case AccessProblemKind::LockdownUnknown:
        return "lockdownUnknown";
    case AccessProblemKind::NoRights:
        return "noRights";
    case AccessProblemKind::FunctionGone:
        return "functionGone";
    case AccessProblemKind::NoAnswer:
        return "noAnswer";
    case AccessProblemKind::Failed:
        break;
    }
    return "accessFailed";
}

std::optional<std::string_view> AccessReasonAt(const std::vector<AccessProblem>& problems,
                                               PciLocation location) {
    std::optional<std::string_view> first;
    for (const AccessProblem& p : problems) {
        // A problem with no location compares unequal to every location, so a machine-wide
        // lockdown is not reported here.
        if (p.location != location) {
            continue;
        }
        if (p.kind == AccessProblemKind::Lockdown) {
            // Lockdown outranks whatever was found earlier for this location. For NoAnswer
            // followed by Lockdown the result is "lockdown"; otherwise the first problem in the
            // list wins.
            return AccessProblemReason(p.kind);
        }
        if (!first) {
            first = AccessProblemReason(p.kind);
        }
    }
    return first;
}

std::string LoadProblemText(std::string_view problem) {
    return "No hardware access: " + std::string(problem) +
           ".\r\nNo controller can be found until this is mended.";
}

std::string AccessNotes::TakeLoadProblem(const std::string& problem) {
    // Only the latest text is remembered, and an empty one does not clear it: A, empty, A is said
    // once, but A, B, A is said three times.
    if (problem.empty() || problem == loadSaid_) {
        return {};
    }
    loadSaid_ = problem;
    return LoadProblemText(problem);
}

std::vector<std::string> AccessNotes::Take(const std::vector<AccessProblem>& problems) {
    std::vector<std::string> texts;
    for (const AccessProblem& p : problems) {
        const bool lockdown = p.kind == AccessProblemKind::Lockdown;
        // One lockdown text is enough for the whole machine, whatever the location: if three
        // controllers are refused, only the first in the list produces a text.
        if ((lockdown && lockdownSaid_) ||
            std::any_of(said_.begin(), said_.end(),
                        [&p](const AccessProblem& s) { return SameSpot(s, p); })) {
            continue;
        }
        lockdownSaid_ = lockdownSaid_ || lockdown;
        // Recorded inside the loop, so duplicates within the same list are dropped as well as
        // those from earlier calls.
        said_.push_back(p);
        texts.push_back(AccessProblemText(p));
    }
    return texts;
}

void CNimbrelDlg::SayAccessProblems() {
    const std::vector<AccessProblem> problems = app_.io.AccessProblems();
    for (const std::string& text : errNotes_.Take(problems)) {
        app_.err << "nimbrelwin: " << text << '\n' << std::flush;
    }
    // This return must come before boxNotes_ is touched. Problems met while boxes are off stay
    // unsaid there, and the first box can still show them.
    if (!accessBoxes_) {
        return;
    }
    // Standard error has the load problem from the program itself, at once; the box says it
    // before what the machine refused afterwards.
    std::string box = boxNotes_.TakeLoadProblem(app_.io.LoadProblem());
    for (const std::string& text : boxNotes_.Take(problems)) {
        box += (box.empty() ? "" : "\r\n\r\n") + text;
    }
    if (!box.empty()) {
        prompter_.ShowMessage(box, "", PromptButtons::Ok, PromptIcon::Error);
    }
}

void CNimbrelDlg::ShowAccessProblemsToOperator() {
    // Unattended and hidden runs say it on standard error only.
    if (switches_.silentMode || switches_.autoMode || switches_.deviceLogMode ||
        switches_.unattendedPowerManagement) {
        return;
    }
    // Set before the call, which would otherwise return without a box. It stays set, so later
    // calls to SayAccessProblems can open boxes too.
    accessBoxes_ = true;
    SayAccessProblems();
}

} // namespace nimbrel
