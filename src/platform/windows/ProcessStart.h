#pragma once
// What a program start on Windows needs before the common code runs: the arguments in UTF-8,
// standard streams that write bytes unchanged, and the current directory.

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::windows_platform {

// The command line split by the system's rules, program name first, in UTF-8 (the
// narrow argv would hold the ANSI code page's approximation of non-ASCII names).
std::vector<std::string> Utf8Arguments();

// For a program built without a console of its own: standard output and error that its
// caller did not redirect go to the console of the process that started it, when it has one
// (a command prompt); from Explorer there is none and nothing changes.
void UseParentConsole();

// Standard output and error in binary mode, so "\n" is not turned into CR LF and the output
// has the same bytes as on Linux.
void UseBinaryStandardStreams();

// The process's current directory in UTF-8; empty when it cannot be obtained.
std::string ProcessCurrentDirectory();

// The running program's own file in UTF-8; fallback when the system cannot tell.
std::string ExecutablePath(std::string_view fallback);

} // namespace nimbrel::windows_platform
