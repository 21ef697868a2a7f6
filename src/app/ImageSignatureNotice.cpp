// What the file check found of the image's signature, said once beside the file check's code.
#include "app/ImageSignatureNotice.h"

#include "app/CNimbrelDlg.h"

#include <ostream>

namespace nimbrel {

std::string DryRunSignatureLine(const ImageSignature& signature) {
    if (!signature.required) {
        return {};
    }
    // The key id and trusted comment are quoted only for a signature that passed; a refused one
    // shows its reason alone.
    if (signature.passed) {
        return "Firmware signature: good (key " + signature.keyId +
               ", trusted comment: " + signature.trustedComment + ")";
    }
    return "Firmware signature: refused: " + signature.reason;
}

// Collects all lines first, so the user gets one box, not one per problem.
void CNimbrelDlg::SayImageSignature(bool inBox) {
    const ImageSignature& signature = session_.image().signature;
    std::vector<std::string> lines;
    for (const std::string& key : signature.refusedKeys) {
        lines.push_back("trusted key refused: " + key);
    }
    // A dry run leaves the refusal out here because DryRunSignatureLine words it; refused keys are
    // still said.
    if (signature.required && !signature.passed && !app_.dryRun) {
        lines.push_back("firmware signature refused: " + signature.reason);
    }
    if (lines.empty()) {
        return;
    }
    if (inBox) {
        std::string text;
        for (const std::string& line : lines) {
            // The newline goes only between lines: two entries give "a\nb", with none at the end.
            text += (text.empty() ? "" : "\n") + line;
        }
        prompter_.ShowMessage(text, "", PromptButtons::Ok, PromptIcon::Default);
        return;
    }
    for (const std::string& line : lines) {
        app_.err << "nimbrelwin: " << line << '\n';
    }
    app_.err << std::flush;
}

} // namespace nimbrel
