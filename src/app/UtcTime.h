#pragma once
// The calendar time in UTC, as file names and reports write it.

#include <ctime>

namespace nimbrel {

inline std::tm UtcTime(std::time_t t) {
    std::tm utc{};
#if defined(_WIN32)
    gmtime_s(&utc, &t);
#else
    gmtime_r(&t, &utc);
#endif
    return utc;
}

} // namespace nimbrel
