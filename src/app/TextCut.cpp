#include "app/TextCut.h"

namespace nimbrel {

namespace {

// Length of the UTF-8 sequence a lead byte starts, or 0 for anything else.
std::size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

std::string CutText(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return std::string(text);
    }
    std::size_t cut = maxBytes;
    // Look back at most three bytes for the lead byte of a sequence the cut splits; text in
    // other 8-bit encodings has no such well-formed prefix and is cut exactly.
    for (std::size_t back = 1; back <= 3 && back <= cut; ++back) {
        const auto c = static_cast<unsigned char>(text[cut - back]);
        if (IsContinuation(c)) {
            continue;
        }
        const std::size_t length = SequenceLength(c);
        if (length > back) {
            bool wellFormed = true;
            for (std::size_t k = cut - back + 1; k < cut - back + length && k < text.size(); ++k) {
                wellFormed = wellFormed && IsContinuation(static_cast<unsigned char>(text[k]));
            }
            if (wellFormed) {
                cut -= back;
            }
        }
        break;
    }
    return std::string(text.substr(0, cut));
}

} // namespace nimbrel
