#pragma once
// Length limits on texts that come from outside (typed paths, file contents).

#include <cstddef>
#include <string>
#include <string_view>

namespace nimbrel {

// The first maxBytes bytes of text. Should the cut fall inside a UTF-8 sequence, that
// incomplete character is dropped as well, so the result never ends in a broken character.
std::string CutText(std::string_view text, std::size_t maxBytes);

} // namespace nimbrel
