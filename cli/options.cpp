/*
 * Turns the command line into checked Options and writes the help, both from one table of options.
 * parseCommandLine() walks the arguments, looks each option up in the table and calls its setter,
 * which parses the value and checks it alone. Rules that involve several options wait until the
 * walk is over, so the order in which they were typed does not matter. What the user got wrong
 * leaves as a UsageError whose message names the option or operand.
 */
#include "cli/options.h"

#include "common/arguments.h"
#include "common/numbertext.h"
#include "common/oneline.h"
#include "lighting/azimuth.h"
#include "lighting/plan.h"
#include "parallel/workerpool.h"
#include "sun/sunday.h"
#include "sun/sunerror.h"
#include "sun/suntexts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <type_traits>
#include <vector>

namespace raylight::cli {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view withoutSign(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    return text;
}

bool isNegative(std::string_view text) {
    return !text.empty() && text.front() == '-';
}

// The test for empty text is needed because all_of() is true for an empty range.
bool isWholeText(std::string_view unsignedText) {
    return !unsignedText.empty() && std::all_of(unsignedText.begin(), unsignedText.end(), isDigit);
}

// Digits with at most one full stop and at least one digit: "45", "45.5", ".5", "5.".
bool isDecimalText(std::string_view unsignedText) {
    const std::size_t stop = unsignedText.find('.');
    if (stop == std::string_view::npos)
        return isWholeText(unsignedText);
    const std::string_view whole = unsignedText.substr(0, stop);
    const std::string_view fraction = unsignedText.substr(stop + 1);
    const auto digitsOnly = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), isDigit);
    };
    // A second full stop lands in the fraction and fails the digit test, so "1.2.3" is refused.
    // The last condition refuses "." alone, whose two parts are both empty.
    return digitsOnly(whole) && digitsOnly(fraction) && !(whole.empty() && fraction.empty());
}

// Tells overflow from underflow once from_chars has reported a number out of range. A 1 followed
// by 400 zeros has a non-zero digit before the stop, so it is too large; "0." followed by 400
// zeros and a 1 has none, so it is too small.
bool hasNonZeroDigitBeforeStop(std::string_view unsignedText) {
    const std::string_view whole = unsignedText.substr(0, unsignedText.find('.'));
    return whole.find_first_not_of('0') != std::string_view::npos;
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The result can be infinite, since parseDecimal() turns huge numbers into infinity, so callers
// have to check the range themselves.
float decimalValue(std::string_view option, std::string_view text) {
    const std::optional<float> value = parseDecimal(text);
    if (!value)
        throw UsageError(std::string(option) + ": " + quoted(text) + " is not a decimal number");
    return *value;
}

std::int32_t wholeValue(std::string_view option, std::string_view text) {
    const std::optional<std::int32_t> value = parseWhole(text);
    if (value)
        return *value;
    // parseWhole() fails in the same way for a wrong shape and for overflow. Text that is a sign
    // and digits can only have overflowed: "99999999999" is too large, while "4.5" is not a whole
    // number.
    if (isWholeText(withoutSign(text)))
        throw UsageError(std::string(option) + ": " + quoted(text) + " is too large");
    throw UsageError(std::string(option) + ": " + quoted(text) + " is not a whole number");
}

// Sets one lighting parameter from its option's value and checks it alone against the engine's
// ranges, so that the message names the option as typed and the parameter with its range.
template <auto field>
void setParameter(Options& options, std::string_view option, std::string_view text) {
    // The other fields keep their defaults, so a value set by an earlier option cannot cause the
    // error that is reported for this one.
    LightingParams single;
    if constexpr (std::is_integral_v<std::remove_reference_t<decltype(single.*field)>>)
        single.*field = wholeValue(option, text);
    else
        single.*field = decimalValue(option, text);
    try {
        validate(single);
    } catch (const LightingError& e) {
        throw UsageError(std::string(option) + " " + std::string(text) + ": " + e.what());
    }
    // Reached only after validate() has passed, and copies this one field, so that parameters set
    // by other options survive.
    options.params.*field = single.*field;
}

int parseThreads(std::string_view text) {
    constexpr std::string_view option = "--threads";
    const std::int32_t value = wholeValue(option, text);
    // 0 is refused here, because threadCount() takes only a number above 0 as the user's choice.
    if (value < 1 || value > maxThreads)
        throw UsageError(std::string(option) + " " + std::string(text) + ": out of range 1-" +
                         std::to_string(maxThreads));
    return value;
}

int parseBand(std::string_view text) {
    constexpr std::string_view option = "--band";
    const std::int32_t value = wholeValue(option, text);
    if (value < 1)
        throw UsageError(std::string(option) + " " + std::string(text) + ": bands count from 1");
    return value;
}

// A factor that multiplies lengths: positive and finite.
double positiveValue(std::string_view option, std::string_view text) {
    const float value = decimalValue(option, text);
    // Both tests are needed: a number too small for a float has become 0 by now, and one too large
    // has become infinity.
    if (!(value > 0) || !std::isfinite(value))
        throw UsageError(std::string(option) + " " + std::string(text) +
                         ": must be a positive number");
    return value;
}

// The sun's elevation, the complement of the ray's angle from the vertical, in the same range.
void setAltitude(Options& options, std::string_view option, std::string_view text) {
    const double altitude = decimalValue(option, text);
    // The ends swap, because the largest angle from the vertical is the lowest sun. If the angles
    // ran from 10 to 80, the altitudes would run from 90 - 80 = 10 to 90 - 10 = 80.
    const double low = 90.0 - RayAngleRange.max;
    const double high = 90.0 - RayAngleRange.min;
    if (!(altitude >= low && altitude <= high))
        throw UsageError(std::string(option) + " " + std::string(text) + ": out of range " +
                         numberText(low) + "-" + numberText(high));
    options.altitude = altitude;
    // Writes the same parameter as --angle: an altitude of 30 is stored as a ray angle of 60. The
    // setter called last would win, which is why parseCommandLine() refuses the two together.
    options.params.RayAngle = nearestFloat(90.0 - altitude);
}

// Degrees clockwise from north, read as a double: a float would move an azimuth by up to
// thirty of the lines' units.
void setAzimuth(Options& options, std::string_view option, std::string_view text) {
    double value = 0;
    const std::string_view digits = withoutSign(text);
    // from_chars takes no plus sign, so the sign is cut off first and a minus is put back below.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                              std::chars_format::fixed);
    // The shape is tested as well because from_chars alone accepts "inf" and "nan", and stops
    // without an error after the 12 of "12abc".
    if (!isDecimalText(digits) || error != std::errc() || end != digits.data() + digits.size())
        throw UsageError(std::string(option) + ": " + quoted(text) + " is not a decimal number");
    if (isNegative(text))
        value = -value;
    // Both ends are allowed, so 360 is kept as typed and is not folded to 0 here. "-0" passes too,
    // since minus zero compares equal to zero.
    if (!(value >= 0 && value <= 360))
        throw UsageError(std::string(option) + " " + std::string(text) + ": out of range 0-360");
    options.azimuth = value;
}

// The sun's texts are checked where they are read; the message puts the option first.
template <typename Parse>
auto sunValue(std::string_view option, std::string_view text, Parse parse) {
    // The error changes its type here because main() catches only UsageError around the parse; a
    // SunError would escape it.
    try {
        return parse(text);
    } catch (const sun::SunError& e) {
        throw UsageError(std::string(option) + " " + oneLine(text) + ": " + e.what());
    }
}

Options::Product parseProduct(std::string_view text) {
    if (text == "light")
        return Options::Product::Light;
    if (text == "hits")
        return Options::Product::Hits;
    if (text == "lit")
        return Options::Product::Lit;
    throw UsageError("--product: " + quoted(text) + " is none of light, hits, lit");
}

// Only the characters of text are lowered, so end must be given in lower case. The size test comes
// first because the subtraction would otherwise point before the start of text. Only A to Z are
// folded, whatever the locale.
bool endsWithNoCase(std::string_view text, std::string_view end) {
    return text.size() >= end.size() &&
           std::equal(
               end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
               [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); });
}

} // namespace

Options::Format outputFormat(std::string_view out) {
    if (endsWithNoCase(out, ".png"))
        return Options::Format::Png;
    if (endsWithNoCase(out, ".tif") || endsWithNoCase(out, ".tiff"))
        return Options::Format::GeoTiff;
    throw UsageError("the output file " + quoted(out) +
                     " names no format that is written: .png, .tif or .tiff");
}

namespace {

// The default is passed apart from the range, because some rows show the value in LightingParams
// and --altitude shows one worked out from the ray angle. Only min and max of the range are read.
std::string rangeText(ParamRange range, double start) {
    return numberText(range.min) + "-" + numberText(range.max) + ", default " + numberText(start);
}

// One row of the command line: its name, its value's name (empty for a flag), its help, the
// range that the help shows (nullptr for none) and what it sets (nullptr for --help and
// --version, which end the parse). A flag's setter is given an empty value.
struct Option {
    std::string_view name;
    std::string_view valueName;
    std::string_view help;
    // A function and not a text, because the numbers are formatted at run time while the table is
    // constexpr.
    std::string (*range)();
    void (*set)(Options& options, std::string_view name, std::string_view value);
};

// The help lists the options in this order. The size has to follow the number of rows: too small
// does not compile, but too large adds rows with empty names at the end. Setters overwrite, so an
// option given twice keeps its last value. The lambdas capture nothing, which lets them convert to
// plain function pointers.
constexpr std::array<Option, 21> options{{
    {"--ombre", "N", "shadow value, a whole number",
     [] { return rangeText(OmbreRange, LightingParams{}.Ombre); },
     setParameter<&LightingParams::Ombre>},
    {"--angle", "DEG", "ray angle from the vertical, in degrees",
     [] { return rangeText(RayAngleRange, LightingParams{}.RayAngle); },
     [](Options& o, std::string_view name, std::string_view value) {
         // Throws on a bad value, so the flag after it is set only for an accepted one. The flag
         // is needed because an angle typed with the default's value looks the same in params as
         // none at all.
         setParameter<&LightingParams::RayAngle>(o, name, value);
         o.angleGiven = true;
     }},
    {"--altitude", "DEG", "the sun's elevation above the horizon: another way to give --angle",
     [] {
         // The range is turned round as in setAltitude(), so the help shows the limits that are
         // enforced. The last two numbers only fill the struct, as rangeText() does not read them.
         return rangeText({90.0 - RayAngleRange.max, 90.0 - RayAngleRange.min, 1, 0},
                          90.0 - RayAngleRange.start);
     },
     setAltitude},
    {"--ray-hmax", "H", "rays start below this height, in pixel heights",
     [] { return rangeText(RayHmaxRange, LightingParams{}.RayHmax); },
     [](Options& o, std::string_view name, std::string_view value) {
         setParameter<&LightingParams::RayHmax>(o, name, value);
         o.rayHmaxGiven = true;
     }},
    {"--hmax", "H", "height of the highest sample (255; 65535 in 16 bits), in pixel heights",
     [] { return rangeText(HmaxRange, LightingParams{}.Hmax); },
     [](Options& o, std::string_view name, std::string_view value) {
         setParameter<&LightingParams::Hmax>(o, name, value);
         o.hmaxGiven = true;
     }},
    {"--azimuth", "DEG", "where the light comes from, in degrees clockwise from north",
     [] {
         return rangeText({0, 360, 1, DefaultAzimuth}, DefaultAzimuth);
     },
     setAzimuth},
    {"--sun", "TIME",
     "light from the sun at TIME, such as 2026-06-21T10:00:00+02:00, seen from the map's centre",
     nullptr,
     [](Options& o, std::string_view name, std::string_view value) {
         o.sunTime = sunValue(name, value, sun::parseTime);
     }},
    {"--sun-hours", "DATE", "OUT holds the hours of direct sun on the local day DATE (2026-06-21)",
     nullptr,
     [](Options& o, std::string_view name, std::string_view value) {
         o.sunDate = sunValue(name, value, sun::parseDate);
     }},
    {"--step", "MINUTES", "time between two positions of the sun for --sun-hours",
     [] { return std::string("1-1440, default 10"); },
     [](Options& o, std::string_view name, std::string_view value) {
         o.stepMinutes = sunValue(name, value, sun::parseStepMinutes);
     }},
    {"--tz", "ZONE", "the offset of the local clocks for --sun-hours, such as +02:00 or Z",
     [] { return std::string("default: the longitude's hour, round(lon / 15)"); },
     [](Options& o, std::string_view name, std::string_view value) {
         o.zone = sunValue(name, value, sun::parseZone);
     }},
    {"--lat", "DEG", "the sun's place, north positive, instead of the map's centre", nullptr,
     [](Options& o, std::string_view name, std::string_view value) {
         o.latitude = sunValue(name, value, sun::parseLatitude);
     }},
    {"--lon", "DEG", "the sun's place, east positive, with --lat", nullptr,
     [](Options& o, std::string_view name, std::string_view value) {
         o.longitude = sunValue(name, value, sun::parseLongitude);
     }},
    {"--band", "N", "the band of MAP that holds the heights, counted from 1", nullptr,
     [](Options& o, std::string_view, std::string_view value) { o.band = parseBand(value); }},
    {"--scale", "S",
     "vertical units in one horizontal unit, as gdaldem -s (111120: degrees, metres)", nullptr,
     [](Options& o, std::string_view name, std::string_view value) {
         o.scale = positiveValue(name, value);
     }},
    {"--z-factor", "F", "multiplies every height in metres", nullptr,
     [](Options& o, std::string_view name, std::string_view value) {
         o.zFactor = positiveValue(name, value);
     }},
    {"--product", "P", "what OUT holds: light, hits or lit (default light)", nullptr,
     [](Options& o, std::string_view, std::string_view value) {
         // productGiven lets checkSunOptions() refuse --product light with --sun-hours, although
         // light is also what an absent option means.
         o.product = parseProduct(value);
         o.productGiven = true;
     }},
    {"--stats", "", "print the number of pixels per hit count and the rightmost lit column",
     nullptr, [](Options& o, std::string_view, std::string_view) { o.stats = true; }},
    {"--fast", "", "compress quickly, for previews: larger files", nullptr,
     [](Options& o, std::string_view, std::string_view) { o.fast = true; }},
    {"--threads", "N", "threads to use, a whole number",
     [] { return "1-" + std::to_string(maxThreads) + ", default: one per CPU available"; },
     [](Options& o, std::string_view, std::string_view value) { o.threads = parseThreads(value); }},
    {"--help", "", "show this help and exit", nullptr, nullptr},
    {"--version", "", "show the version and exit", nullptr, nullptr},
}};

// The name must match in full, so abbreviations are unknown options. The pointer goes into the
// constexpr table and stays valid for the whole run.
const Option* findOption(std::string_view name) {
    const auto it = std::find_if(options.begin(), options.end(),
                                 [name](const Option& o) { return o.name == name; });
    return it == options.end() ? nullptr : &*it;
}

// The sun's options that cannot go together, or that mean nothing alone.
void checkSunOptions(const Options& o) {
    // Names the option for the messages below. It says "--sun-hours" when neither was given, but
    // the checks that use it first make sure that one was.
    const char* sun = o.sunTime ? "--sun" : "--sun-hours";
    if (o.sunTime && o.sunDate)
        throw UsageError("--sun and --sun-hours both place the sun; give one of them");
    if ((o.sunTime || o.sunDate) && o.azimuth)
        throw UsageError(std::string(sun) + " sets the azimuth; leave out --azimuth");
    // At most one of the two is set here, because parseCommandLine() refuses --angle with
    // --altitude before it calls this function.
    if ((o.sunTime || o.sunDate) && (o.angleGiven || o.altitude))
        throw UsageError(std::string(sun) + " sets the sun's altitude; leave out " +
                         (o.angleGiven ? "--angle" : "--altitude"));
    if (o.latitude && !o.longitude)
        throw UsageError("--lat needs --lon: a place takes both");
    if (o.longitude && !o.latitude)
        throw UsageError("--lon needs --lat: a place takes both");
    // The two checks above have made sure that latitude and longitude come together, so testing
    // the latitude covers both.
    if (o.latitude && !o.sunTime && !o.sunDate)
        throw UsageError("--lat and --lon place the sun: give --sun or --sun-hours with them");
    if (o.zone && !o.sunDate)
        throw UsageError("--tz sets the clocks of the day of --sun-hours; give --sun-hours");
    if (o.stepMinutes && !o.sunDate)
        throw UsageError("--step spaces the positions of --sun-hours; give --sun-hours");
    if (o.sunDate && o.productGiven)
        throw UsageError("--sun-hours writes the hours of sunshine; leave out --product");
    if (o.sunDate && o.stats)
        throw UsageError("--sun-hours counts no hits; leave out --stats");
}

} // namespace

std::optional<float> parseDecimal(std::string_view text) {
    const std::string_view digits = withoutSign(text);
    if (!isDecimalText(digits))
        return std::nullopt;
    // Read as a double and rounded to a float at the end by nearestFloat(). The sign is kept
    // apart, since from_chars takes no plus.
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                              std::chars_format::fixed);
    // The whole text must be used up. This test comes before the one for range, as from_chars also
    // reports where the number ended when it does not fit.
    if (end != digits.data() + digits.size())
        return std::nullopt;
    // Beyond the range of a double the nearest value is infinity or zero, as it is for a float.
    if (error == std::errc::result_out_of_range)
        value = hasNonZeroDigitBeforeStop(digits) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (error != std::errc())
        return std::nullopt;
    // Put back after the range was dealt with, so a huge negative number becomes minus infinity
    // and callers' range checks refuse it as too low.
    if (isNegative(text))
        value = -value;
    return nearestFloat(value);
}

std::optional<std::int32_t> parseWhole(std::string_view text) {
    // Also refuses empty text and a sign alone, which makes front() below valid.
    if (!isWholeText(withoutSign(text)))
        return std::nullopt;
    // from_chars takes a minus sign but no plus sign.
    if (text.front() == '+')
        text.remove_prefix(1);
    std::int32_t value = 0;
    // The minus sign stays in the text, so that -2147483648 is accepted; its digits alone would
    // overflow the type. Overflow gives nullopt, as a wrong shape does, and wholeValue() tells
    // them apart.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

Options parseCommandLine(std::span<const std::string_view> args) {
    Options result;
    std::vector<std::string_view> operands;
    ArgumentWalker walker(args);
    while (const std::optional<ArgumentWalker::Argument> arg = walker.next()) {
        switch (arg->kind) {
        case ArgumentWalker::Kind::Operand:
            operands.push_back(arg->text);
            continue;
        case ArgumentWalker::Kind::Help:
            result.action = Options::Action::Help;
            // Returns before the checks after the loop, so --help needs no MAP and OUT, and
            // --version below does the same.
            return result;
        case ArgumentWalker::Kind::Version:
            result.action = Options::Action::Version;
            return result;
        case ArgumentWalker::Kind::Option:
            break;
        }
        // Splits at the first equals sign: "--angle=45.5" gives "--angle" and "45.5", and later
        // signs stay in the value. Without one, equals is npos and substr() gives the whole text
        // as the name.
        const std::size_t equals = arg->text.find('=');
        const std::string_view name = arg->text.substr(0, equals);
        const Option* option = findOption(name);
        if (option == nullptr)
            throw UsageError("unknown option " + quoted(name));
        // Refuses "--stats=" as well, although nothing follows the sign.
        if (option->valueName.empty() && equals != std::string_view::npos)
            throw UsageError("option " + std::string(name) + " takes no value");
        // An empty value differs from none: "--angle=" hands an empty text to the setter, which
        // says it is not a decimal number, while "--angle" as the last argument needs a value. The
        // single equals sign in the condition below is an assignment that fetches the value from
        // the walker.
        std::optional<std::string_view> value;
        if (equals != std::string_view::npos)
            value = arg->text.substr(equals + 1);
        else if (!option->valueName.empty() && !(value = walker.value()))
            throw UsageError("option " + std::string(name) + " needs a value");
        // The rows for --help and --version have no setter, so they must not get here; their own
        // kinds return from the switch above.
        option->set(result, name, value.value_or(std::string_view{}));
    }
    // Tested after the loop, so a wrong option is reported before a missing operand.
    if (operands.empty())
        throw UsageError("missing the height map and the output file (MAP OUT)");
    if (operands.size() == 1)
        throw UsageError("missing the output file after " + quoted(operands[0]));
    if (operands.size() > 2)
        throw UsageError("unexpected operand " + quoted(operands[2]) +
                         " (only MAP and OUT are taken)");
    // Has to come before checkSunOptions(), which relies on at most one of the two being set.
    if (result.altitude && result.angleGiven)
        throw UsageError("--altitude and --angle give the same angle; give one of them");
    checkSunOptions(result);
    result.mapPath = operands[0];
    result.outPath = operands[1];
    return result;
}

std::string usageText() {
    std::string text =
        "Usage: raylight-render [OPTION]... MAP OUT\n"
        "Shades the relief of MAP with rays entering every row from the left (or from --azimuth,\n"
        "or from the sun) and writes the light picture, the hit counts, the lit mask or the hours\n"
        "of sunshine to OUT. MAP is a greyscale PNG height map of 1 to\n"
        "16 bits, or any raster that GDAL reads (GeoTIFF, VRT, ASCII grid, SRTM .hgt...). OUT is "
        "a\n"
        "PNG (.png) or a GeoTIFF (.tif, .tiff).\n\n";
    // Written from the same table that the parser searches, so a new row shows up in the help
    // without a change here.
    for (const Option& option : options) {
        std::string left = "  ";
        left += option.name;
        if (!option.valueName.empty()) {
            left += ' ';
            left += option.valueName;
        }
        // Pads to 18 columns but leaves at least one space. "  --ombre N" has 11 characters and
        // gets 7 spaces; "  --sun-hours DATE" already has 18, so it grows to 19 and its help
        // starts one column later.
        left.resize(std::max<std::size_t>(left.size() + 1, 18), ' ');
        text += left + std::string(option.help);
        if (option.range != nullptr)
            text += " (" + option.range() + ")";
        text += "\n";
    }
    text +=
        "\nValues are decimal numbers with a full stop, such as 45 or 45.5, without an "
        "exponent;\n--ombre takes a whole number. A value may also follow an equals sign: "
        "--angle=45.5.\n"
        "--stats prints \"hits N: PIXELS\" for every N from 0 to the most-lit pixel's "
        "count,\nthen \"rightmost lit column: X\" (columns count from 0), before OUT.png is "
        "replaced.\n"
        "--fast writes the same pixels, each block compressed alone, unfiltered at level 1,\n"
        "filtered at level 4 or, on flat ground, as runs of bytes, as a quick trial on a\n"
        "sample of its rows decides (both ways where it is close): quicker, but the file is\n"
        "larger.\n"
        "A map with a geotransform, unless --hmax is given, has heights in its own unit (metres)\n"
        "and the cell size of its reference system; the rays then fill the whole height range\n"
        "unless --ray-hmax is given, and --stats adds \"nodata: N\". Byte and UInt16 maps\n"
        "without one are grey levels, as PNG maps; other maps without one have cells one height\n"
        "unit wide (--scale units).\n"
        "--sun and --sun-hours place the sun at the map's centre, from its reference system, or\n"
        "at --lat and --lon; a sun below the horizon lights nothing, and --stats then starts with\n"
        "\"sun: azimuth A, altitude E\". --sun-hours needs heights in metres; its day is the\n"
        "local one of --tz, or of the longitude's hour, and OUT holds hours as Float32 in a\n"
        "GeoTIFF, or grey levels round(hours / 24 * 255) in a PNG.\n"
        "Exit status: 0 on success, 1 when the map cannot be read or is damaged, or OUT or "
        "the\nstatistics cannot be written, 2 for a usage error or when OUT is MAP "
        "itself.\nNothing is written when something is wrong.\n";
    return text;
}

int threadCount(const Options& options) {
    // The number of CPUs is capped at maxThreads, the limit that parseThreads() sets for typed
    // values, so both ways give at most that many.
    return options.threads > 0 ? options.threads : std::min(parallel::availableCpus(), maxThreads);
}

} // namespace raylight::cli
