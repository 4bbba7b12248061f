#pragma once

#include "lighting/lighting.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace raylight::cli {

// What the command line asks for.
struct Options {
    enum class Action { Render, Help, Version };

    Action action = Action::Render;
    LightingParams params; // validated by parseCommandLine
    bool stats = false;
    bool fast = false; // quick compression for previews: larger files
    int threads = 0;   // 0: one per CPU that the process may run on
    std::string mapPath;
    std::string outPath;
};

// A command line that cannot be run; the message is one line naming the problem.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A decimal number with a full stop: optional sign, digits, optional fraction, no exponent,
// no spaces. Read as a double, then narrowed to the nearest float, as the window's boxes read.
std::optional<float> parseDecimal(std::string_view text);

// A decimal integer with an optional sign; nullopt for anything else or beyond 32 bits.
std::optional<std::int32_t> parseWhole(std::string_view text);

// Upper bound of --threads: far beyond any gain, low enough that asking for it cannot exhaust
// the process's threads.
inline constexpr int maxThreads = 1024;

// Parses the arguments after the program name and validates the lighting parameters, so that a
// bad value is found before any file is touched. Throws UsageError.
Options parseCommandLine(std::span<const std::string_view> args);

// The text of --help.
std::string usageText();

} // namespace raylight::cli
