#include "cli/options.h"

#include "common/numbertext.h"
#include "lighting/plan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <system_error>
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
    return digitsOnly(whole) && digitsOnly(fraction) && !(whole.empty() && fraction.empty());
}

bool hasNonZeroDigitBeforeStop(std::string_view unsignedText) {
    const std::string_view whole = unsignedText.substr(0, unsignedText.find('.'));
    return whole.find_first_not_of('0') != std::string_view::npos;
}

struct Option {
    std::string_view name;
    std::string_view valueName; // empty for a flag
    std::string_view help;
};

constexpr std::array<Option, 9> options{{
    {"--ombre", "N", "shadow value, a whole number"},
    {"--angle", "DEG", "ray angle from the vertical, in degrees"},
    {"--ray-hmax", "H", "rays start below this height, in pixel heights"},
    {"--hmax", "H", "height of the highest sample (255; 65535 in 16 bits), in pixel heights"},
    {"--stats", "", "print the number of pixels per hit count and the rightmost lit column"},
    {"--fast", "", "compress quickly, for previews: larger files"},
    {"--threads", "N", "threads to use, a whole number"},
    {"--help", "", "show this help and exit"},
    {"--version", "", "show the version and exit"},
}};

const Option* findOption(std::string_view name) {
    const auto it = std::find_if(options.begin(), options.end(),
                                 [name](const Option& o) { return o.name == name; });
    return it == options.end() ? nullptr : &*it;
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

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
    if (isWholeText(withoutSign(text)))
        throw UsageError(std::string(option) + ": " + quoted(text) + " is too large");
    throw UsageError(std::string(option) + ": " + quoted(text) + " is not a whole number");
}

// Sets the parameter that `option` names and checks it alone against the engine's ranges, so
// that the message names the option as typed and the parameter with its range.
void setParameter(LightingParams& params, std::string_view option, std::string_view text) {
    LightingParams single;
    if (option == "--ombre")
        single.Ombre = params.Ombre = wholeValue(option, text);
    else if (option == "--angle")
        single.RayAngle = params.RayAngle = decimalValue(option, text);
    else if (option == "--ray-hmax")
        single.RayHmax = params.RayHmax = decimalValue(option, text);
    else
        single.Hmax = params.Hmax = decimalValue(option, text);
    try {
        validate(single);
    } catch (const LightingError& e) {
        throw UsageError(std::string(option) + " " + std::string(text) + ": " + e.what());
    }
}

int parseThreads(std::string_view text) {
    constexpr std::string_view option = "--threads";
    const std::int32_t value = wholeValue(option, text);
    if (value < 1 || value > maxThreads)
        throw UsageError(std::string(option) + " " + std::string(text) + ": out of range 1-" +
                         std::to_string(maxThreads));
    return value;
}

std::string rangeText(ParamRange range, double start) {
    return numberText(range.min) + "-" + numberText(range.max) + ", default " + numberText(start);
}

std::string threadsRange() {
    return "1-" + std::to_string(maxThreads) + ", default: one per CPU available";
}

} // namespace

std::optional<float> parseDecimal(std::string_view text) {
    const std::string_view digits = withoutSign(text);
    if (!isDecimalText(digits))
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                              std::chars_format::fixed);
    if (end != digits.data() + digits.size())
        return std::nullopt;
    // Beyond the range of a double the nearest value is infinity or zero, as it is for a float.
    if (error == std::errc::result_out_of_range)
        value = hasNonZeroDigitBeforeStop(digits) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (error != std::errc())
        return std::nullopt;
    if (isNegative(text))
        value = -value;
    return nearestFloat(value);
}

std::optional<std::int32_t> parseWhole(std::string_view text) {
    if (!isWholeText(withoutSign(text)))
        return std::nullopt;
    // from_chars takes a minus sign but no plus sign.
    if (text.front() == '+')
        text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

Options parseCommandLine(std::span<const std::string_view> args) {
    Options result;
    std::vector<std::string_view> operands;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg.front() != '-') {
            operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        const Option* option = findOption(name);
        if (option == nullptr)
            throw UsageError("unknown option " + quoted(name));
        if (option->valueName.empty()) {
            if (equals != std::string_view::npos)
                throw UsageError("option " + std::string(name) + " takes no value");
            if (name == "--help" || name == "--version") {
                result.action = name == "--help" ? Options::Action::Help : Options::Action::Version;
                return result;
            }
            if (name == "--stats")
                result.stats = true;
            else if (name == "--fast")
                result.fast = true;
            continue;
        }
        std::string_view value;
        if (equals != std::string_view::npos)
            value = arg.substr(equals + 1);
        else if (i + 1 < args.size())
            value = args[++i];
        else
            throw UsageError("option " + std::string(name) + " needs a value");
        if (name == "--threads")
            result.threads = parseThreads(value);
        else
            setParameter(result.params, name, value);
    }
    if (operands.empty())
        throw UsageError("missing the height map and the output file (MAP.png OUT.png)");
    if (operands.size() == 1)
        throw UsageError("missing the output file after " + quoted(operands[0]));
    if (operands.size() > 2)
        throw UsageError("unexpected operand " + quoted(operands[2]) +
                         " (only MAP.png and OUT.png are taken)");
    result.mapPath = operands[0];
    result.outPath = operands[1];
    return result;
}

std::string usageText() {
    const LightingParams start;
    const std::array<std::string, options.size()> ranges{rangeText(OmbreRange, start.Ombre),
                                                         rangeText(RayAngleRange, start.RayAngle),
                                                         rangeText(RayHmaxRange, start.RayHmax),
                                                         rangeText(HmaxRange, start.Hmax),
                                                         "",
                                                         "",
                                                         threadsRange(),
                                                         "",
                                                         ""};
    std::string text = "Usage: raylight-render [OPTION]... MAP.png OUT.png\n"
                       "Shades the relief of MAP.png, a greyscale height map of 1 to 16 bits, with "
                       "rays entering\nevery row from the left, and writes the light picture to "
                       "OUT.png.\n\n";
    for (std::size_t i = 0; i < options.size(); ++i) {
        std::string left = "  ";
        left += options[i].name;
        if (!options[i].valueName.empty()) {
            left += ' ';
            left += options[i].valueName;
        }
        left.resize(std::max<std::size_t>(left.size() + 1, 18), ' ');
        text += left + std::string(options[i].help);
        if (!ranges[i].empty()) {
            text += " (";
            text += ranges[i];
            text += ')';
        }
        text += "\n";
    }
    text += "\nValues are decimal numbers with a full stop, such as 45 or 45.5, without an "
            "exponent;\n--ombre takes a whole number. A value may also follow an equals sign: "
            "--angle=45.5.\n"
            "--stats prints \"hits N: PIXELS\" for every N from 0 to the most-lit pixel's "
            "count,\nthen \"rightmost lit column: X\" (columns count from 0), before OUT.png is "
            "replaced.\n"
            "--fast writes the same pixels, compressed at level 1 without filters: quicker, but "
            "the file\nis larger, about one and a half times on relief maps.\n"
            "Exit status: 0 on success, 1 when the map cannot be read or is damaged, or OUT.png or "
            "the\nstatistics cannot be written, 2 for a usage error or when OUT.png is MAP.png "
            "itself.\nNothing is written when something is wrong.\n";
    return text;
}

} // namespace raylight::cli
