/*
 * Runs the two power-management commands: SetDisableRuntimePowerManagement gets 1 to switch it off
 * or 0 to switch it on, and its single result picks the text shown or written.
 */
#include "power/PowerCommands.h"

#include "power/RestartControllers.h"
#include "power/RuntimePowerSwitch.h"

#include <ostream>

namespace nimbrel {

std::optional<int> OnDisablePM(const PowerContext& context) {
    RestartControllers(context.console, context.clock, context.startupDirectory);
    const bool ok = SetDisableRuntimePowerManagement(context.devices, context.registry, 1);
    if (context.unattended) {
        context.io.UnloadVeskIODriver();
        context.out << (ok ? "PASS" : "FAIL");
        context.out.flush();
        // Test whether the optional holds a value, not the number in it: a failure returns 0,
        // which still means that the process must end.
        return ok ? kPmExitPass : kPmExitFail;
    }
    context.prompter.ShowMessage(ok ? kDisablePmOkText : kDisablePmFailText, kPmTipsCaption,
                                 PromptButtons::Ok, PromptIcon::None);
    return std::nullopt;
}

void OnEnablePM(const PowerContext& context) {
    const bool ok = SetDisableRuntimePowerManagement(context.devices, context.registry, 0);
    // The standard box: the program's own caption and the warning icon.
    context.prompter.ShowMessage(ok ? kEnablePmOkText : kEnablePmFailText, {}, PromptButtons::Ok,
                                 PromptIcon::Default);
}

} // namespace nimbrel
