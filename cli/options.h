#pragma once

#include "lighting/lighting.h"

#include <chrono>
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
    enum class Product { Light, Hits, Lit };
    enum class Format { Png, GeoTiff }; // OUT's, from its extension

    Action action = Action::Render;
    LightingParams params; // validated by parseCommandLine
    // The sun's elevation when --altitude gave it; params.RayAngle then holds 90 minus it.
    std::optional<double> altitude;
    bool angleGiven = false;
    bool hmaxGiven = false;    // --hmax: grey levels, even for a georeferenced map
    bool rayHmaxGiven = false; // --ray-hmax: limits the rays of heights in metres too
    int band = 1;
    std::optional<double> scale; // horizontal units per vertical unit, for heights in metres
    std::optional<double> zFactor;
    Product product = Product::Light;
    bool productGiven = false;
    bool stats = false;
    bool fast = false; // quick compression for previews: larger files
    int threads = 0;   // 0: one per CPU that the process may run on
    // Where the light comes from, in degrees clockwise from north; nullopt: from the west (270).
    std::optional<double> azimuth;
    // The sun: one instant (--sun), or one local day of sunshine (--sun-hours) at `step` minutes.
    std::optional<std::chrono::sys_seconds> sunTime;
    std::optional<std::chrono::year_month_day> sunDate;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<std::chrono::minutes> zone; // --tz; without it, the longitude's hour
    std::optional<int> stepMinutes;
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

// The threads a run uses: --threads, or one per CPU the process may run on, at most maxThreads.
int threadCount(const Options& options);

// Parses the arguments after the program name and validates the lighting parameters, so that a
// bad value is found before any file is touched. Throws UsageError.
Options parseCommandLine(std::span<const std::string_view> args);

// OUT's format from its extension, in any case; UsageError for another. Asked only after OUT
// has passed the checks on what it leads to, which say more.
Options::Format outputFormat(std::string_view out);

// The text of --help.
std::string usageText();

} // namespace raylight::cli
