/*
 * Checks how command-line text becomes options: first the two number readers on their own, then
 * whole command lines, then the messages for lines that are refused. Tables of cases drive the
 * number and error tests, while expectRender compares every setting of an accepted line. Accepted
 * and refused values meet at the range bounds, so a change to a range needs both sides and the
 * usage test updated.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace raylight::cli {
namespace {

struct DecimalCase {
    std::string text;
    // Empty when the text must be refused.
    std::optional<float> value;
};

// Cases print as their text, so that test listings and failures read plainly.
void PrintTo(const DecimalCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class Decimal : public testing::TestWithParam<DecimalCase> {};

// The two steps, text to double and double to float, can round differently from one direct step,
// and the table has a case where they do.
TEST_P(Decimal, ReadsAsDoubleNarrowedToNearestFloat) {
    const DecimalCase& c = GetParam();
    const std::optional<float> got = parseDecimal(c.text);
    // Both must agree on whether there is a number at all before either is dereferenced below.
    ASSERT_EQ(got.has_value(), c.value.has_value()) << '"' << c.text << '"';
    if (got) {
        EXPECT_EQ(*got, *c.value) << '"' << c.text << '"';
        // -0.0f == 0.0f is true, so only the sign bit tells whether the minus of "-0" was kept.
        EXPECT_EQ(std::signbit(*got), std::signbit(*c.value)) << '"' << c.text << '"';
    }
}

// Parentheses are needed: braces would be taken as a list of characters, not as 400 times '0'.
const std::string zeros400(400, '0');
// 1 followed by 400 zeros, far above the largest double of about 1.8e308. It is a named string
// also because a BadLine below keeps only a view of it.
const std::string hugeNumber = "1" + zeros400;

// Floats just above 10000 are 1/1024 apart, about 0.00098. So 10000.0001 falls back to 10000,
// while 10000.001 goes to the next float, 10000.0009765625. The refused texts include forms that
// common library readers accept, such as exponents, hex, nan and inf.
INSTANTIATE_TEST_SUITE_P(
    Cli, Decimal,
    testing::Values(
        DecimalCase{"45", 45.0f}, DecimalCase{"45.5", 45.5f}, DecimalCase{"+3", 3.0f},
        DecimalCase{"-2.25", -2.25f}, DecimalCase{"-0", -0.0f}, DecimalCase{".5", 0.5f},
        DecimalCase{"5.", 5.0f}, DecimalCase{"007.50", 7.5f},
        // The float nearest to 0.1, not the double.
        DecimalCase{"0.1", 0.1f},
        // Nearer to 10000 than to the next float up, so it is 10000 exactly.
        DecimalCase{"10000.0001", 10000.0f}, DecimalCase{"10000.001", 10000.0009765625f},
        // Halfway between two floats: ties to even.
        DecimalCase{"16777217", 16777216.0f},
        // Just above halfway between 1 and the next float: the double is the halfway point
        // itself, which then goes to even. Read straight into a float it would round up.
        DecimalCase{"1.000000059604644775390625000000000001", 1.0f},
        // Beyond the range of a double.
        DecimalCase{hugeNumber, std::numeric_limits<float>::infinity()},
        DecimalCase{"0." + zeros400 + "1", 0.0f},
        // Not decimal numbers.
        DecimalCase{"", std::nullopt}, DecimalCase{"+", std::nullopt},
        DecimalCase{"-", std::nullopt}, DecimalCase{".", std::nullopt},
        DecimalCase{"-.", std::nullopt}, DecimalCase{"1e2", std::nullopt},
        DecimalCase{"1E2", std::nullopt}, DecimalCase{"0x10", std::nullopt},
        DecimalCase{"nan", std::nullopt}, DecimalCase{"inf", std::nullopt},
        DecimalCase{"-infinity", std::nullopt}, DecimalCase{"45x", std::nullopt},
        DecimalCase{" 45", std::nullopt}, DecimalCase{"45 ", std::nullopt},
        DecimalCase{"1,5", std::nullopt}, DecimalCase{"1.2.3", std::nullopt},
        DecimalCase{"+-5", std::nullopt}, DecimalCase{"--5", std::nullopt}));

struct WholeCase {
    std::string text;
    std::optional<std::int32_t> value;
};

void PrintTo(const WholeCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class Whole : public testing::TestWithParam<WholeCase> {};

// Comparing the optionals covers both outcomes at once: the same number, or none on either side.
TEST_P(Whole, ReadsDecimalIntegersOnly) {
    EXPECT_EQ(parseWhole(GetParam().text), GetParam().value) << '"' << GetParam().text << '"';
}

// Both ends of the 32-bit range are read, and one past the upper end gives no value, just as text
// that is no number does. The command line still words the two differently, as the --ombre errors
// below show.
INSTANTIATE_TEST_SUITE_P(
    Cli, Whole,
    testing::Values(WholeCase{"127", 127}, WholeCase{"0", 0}, WholeCase{"+5", 5},
                    WholeCase{"-1", -1}, WholeCase{"007", 7}, WholeCase{"2147483647", 2147483647},
                    WholeCase{"-2147483648", INT32_MIN}, WholeCase{"2147483648", std::nullopt},
                    WholeCase{"12.5", std::nullopt}, WholeCase{"12.", std::nullopt},
                    WholeCase{"1e2", std::nullopt}, WholeCase{"0x1F", std::nullopt},
                    WholeCase{"", std::nullopt}, WholeCase{"+", std::nullopt},
                    WholeCase{"+-1", std::nullopt}, WholeCase{" 1", std::nullopt},
                    WholeCase{"abc", std::nullopt}));

// Takes a vector so that tests can write the arguments as a braced list. The views point at string
// literals or at hugeNumber, which outlive the call.
Options parse(std::vector<std::string_view> args) {
    return parseCommandLine(args);
}

// The paths are fixed, so every line checked here must name map.png and out.png. A thread count of
// 0 stands for a line without --threads.
void expectRender(const Options& o, const LightingParams& params, bool stats, bool fast = false,
                  int threads = 0) {
    EXPECT_EQ(o.action, Options::Action::Render);
    EXPECT_EQ(o.params.Ombre, params.Ombre);
    // Exact comparison of floats is right here, because the expected literals are rounded to float
    // just as the parsed text is.
    EXPECT_EQ(o.params.RayAngle, params.RayAngle);
    EXPECT_EQ(o.params.RayHmax, params.RayHmax);
    EXPECT_EQ(o.params.Hmax, params.Hmax);
    EXPECT_EQ(o.stats, stats);
    EXPECT_EQ(o.fast, fast);
    EXPECT_EQ(o.threads, threads);
    EXPECT_EQ(o.mapPath, "map.png");
    EXPECT_EQ(o.outPath, "out.png");
}

TEST(CommandLine, DefaultsAndOperands) {
    // The values are in the order Ombre, RayAngle, RayHmax, Hmax.
    expectRender(parse({"map.png", "out.png"}), {127, 45.0f, 400.0f, 40.0f}, false);
}

TEST(CommandLine, ValuesSeparateOrAfterEqualsAndTheLastOneCounts) {
    // --angle appears as 89 and then as 1.5, and 1.5 must win. Options also stand before, between
    // and after the two operands.
    expectRender(parse({"--ombre", "0", "--angle=89", "map.png", "--ray-hmax", "10000",
                        "--hmax=255", "--stats", "out.png", "--angle", "1.5"}),
                 {0, 1.5f, 10000.0f, 255.0f}, true);
}

TEST(CommandLine, FastAndThreads) {
    const LightingParams defaults;
    expectRender(parse({"--fast", "--threads", "3", "map.png", "out.png"}), defaults, false, true,
                 3);
    // The later 1024 replaces the 1 and must equal maxThreads, so this line also ties the constant
    // to the documented limit.
    expectRender(parse({"--threads=1", "map.png", "out.png", "--threads", "1024"}), defaults, false,
                 false, maxThreads);
}

TEST(CommandLine, DoubleDashEndsOptionsAndLoneDashIsAFile) {
    // After "--" even a name with leading dashes is an operand, and a single "-" is kept as a
    // plain name.
    const Options o = parse({"--", "--map.png", "-"});
    EXPECT_EQ(o.mapPath, "--map.png");
    EXPECT_EQ(o.outPath, "-");
}

TEST(CommandLine, HelpAndVersionNeedNoOperands) {
    EXPECT_EQ(parse({"--help"}).action, Options::Action::Help);
    // An option before --version does not stop it from taking effect without operands.
    EXPECT_EQ(parse({"--angle", "45", "--version"}).action, Options::Action::Version);
}

// A command line that must be refused.
struct BadLine {
    std::vector<std::string_view> args;
    std::vector<std::string> mentions; // every one must be in the message
};

void PrintTo(const BadLine& c, std::ostream* os) {
    *os << '[';
    for (std::size_t i = 0; i < c.args.size(); ++i)
        *os << (i == 0 ? "" : " ") << c.args[i];
    *os << ']';
}

class CommandLineError : public testing::TestWithParam<BadLine> {};

// Only UsageError is caught, so an exception of another type leaves the test body and GoogleTest
// reports it as a failure.
TEST_P(CommandLineError, NamesTheProblem) {
    try {
        parse(GetParam().args);
        // Reached only if parse() returns, which means that the bad line was accepted.
        FAIL() << "accepted";
    } catch (const UsageError& e) {
        const std::string message = e.what();
        // The message has no line break at all, not even at its end.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        for (const std::string& m : GetParam().mentions)
            EXPECT_NE(message.find(m), std::string::npos) << message << " lacks " << m;
    }
}

// Several values miss a bound only narrowly: 89.001 against 89, 9.99 against 10 and 1025 against
// 1024. 10000.001 is refused because its nearest float is still above 10000. -0 is a valid number
// but lies below the smallest angle of 1.
INSTANTIATE_TEST_SUITE_P(
    Cli, CommandLineError,
    testing::Values(
        BadLine{{"--frobnicate", "a", "b"}, {"unknown option", "--frobnicate"}},
        BadLine{{"-x", "a", "b"}, {"unknown option", "-x"}},
        BadLine{{"a", "b", "--angle"}, {"--angle", "needs a value"}},
        BadLine{{"--stats=yes", "a", "b"}, {"--stats", "takes no value"}},
        BadLine{{}, {"missing", "MAP OUT"}}, BadLine{{"a"}, {"missing the output file"}},
        BadLine{{"a", "b", "c"}, {"\"c\""}},
        BadLine{{"--angle", "abc", "a", "b"}, {"--angle", "\"abc\"", "not a decimal number"}},
        BadLine{{"--hmax=", "a", "b"}, {"--hmax", "not a decimal number"}},
        BadLine{{"--ombre", "12.5", "a", "b"}, {"--ombre", "\"12.5\"", "not a whole number"}},
        BadLine{{"--ombre", "99999999999", "a", "b"}, {"--ombre", "too large"}},
        // Out of range: the engine's own message, with the option as typed.
        BadLine{{"--ombre", "256", "a", "b"}, {"--ombre 256", "Ombre", "0", "255"}},
        BadLine{{"--ombre", "-1", "a", "b"}, {"--ombre -1", "Ombre"}},
        BadLine{{"--angle", "89.001", "a", "b"}, {"--angle 89.001", "RayAngle", "1", "89"}},
        BadLine{{"--angle", "-0", "a", "b"}, {"RayAngle"}},
        BadLine{{"--ray-hmax", "10000.001", "a", "b"}, {"RayHmax", "10000"}},
        BadLine{{"--ray-hmax", "9.99", "a", "b"}, {"RayHmax", "10"}},
        BadLine{{"--hmax", "0.5", "a", "b"}, {"--hmax 0.5", "Hmax", "255"}},
        BadLine{{"--hmax", hugeNumber, "a", "b"}, {"Hmax", "inf"}},
        BadLine{{"--fast=yes", "a", "b"}, {"--fast", "takes no value"}},
        BadLine{{"--threads", "0", "a", "b"}, {"--threads 0", "1-1024"}},
        BadLine{{"--threads=-2", "a", "b"}, {"--threads -2", "1-1024"}},
        BadLine{{"--threads", "1025", "a", "b"}, {"--threads 1025", "1-1024"}},
        BadLine{{"--threads", "2.5", "a", "b"}, {"--threads", "\"2.5\"", "not a whole number"}},
        BadLine{{"--threads", "99999999999", "a", "b"}, {"--threads", "too large"}},
        BadLine{{"a", "b", "--threads"}, {"--threads", "needs a value"}}));

TEST(CommandLine, RangeBoundsAreAccepted) {
    // The lower bound of every lighting value at once, then every upper bound. Both ends belong to
    // the range.
    expectRender(parse({"--ombre", "0", "--angle", "1", "--ray-hmax", "10", "--hmax", "1",
                        "map.png", "out.png"}),
                 {0, 1.0f, 10.0f, 1.0f}, false);
    // 10000.0001 narrows to 10000 itself.
    expectRender(parse({"--ombre", "255", "--angle", "89", "--ray-hmax", "10000.0001", "--hmax",
                        "255", "map.png", "out.png"}),
                 {255, 89.0f, 10000.0f, 255.0f}, false);
}

TEST(CommandLine, UsageTextListsEveryOptionWithItsRange) {
    const std::string text = usageText();
    // Each piece is looked up separately, so the layout of the text may change. An option added
    // later is checked only once its text is added to this list.
    for (const char* piece :
         {"--ombre N", "--angle DEG", "--ray-hmax H", "--hmax H", "--stats", "--fast",
          "--threads N", "--help", "--version", "0-255, default 127", "1-89, default 45",
          "10-10000, default 400", "1-255, default 40", "1-1024, default"})
        EXPECT_NE(text.find(piece), std::string::npos) << piece;
}

} // namespace
} // namespace raylight::cli
