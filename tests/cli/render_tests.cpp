// raylight-render as a separate process (exit codes, messages, files left behind or kept,
// standard output) and its rendering in process, with blocks small enough to leave a remainder.
#include "cli/options.h"
#include "cli/pipeline.h"
#include "cli/render.h"
#include "imageio/png.h"
#include "tests/cli/maps.h"
#include "tests/oracle/literal_light.h"
#include "tests/support/files.h"
#include "tests/support/png.h"
#include "tests/support/pngcraft.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace raylight {
namespace {

namespace fs = std::filesystem;

using Outcome = test::ProcessResult;
using Stdout = test::StandardOutput;
using test::readText;

// Every entry below `dir` with what it holds: a file's bytes, a link's target, "" for a folder.
std::map<fs::path, std::string> snapshot(const fs::path& dir) {
    std::map<fs::path, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_symlink())
            entries[entry.path()] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            entries[entry.path()] = readText(entry.path());
        else
            entries[entry.path()] = "";
    }
    return entries;
}

// A fresh folder per test: "work" for the maps and pictures.
class RenderCommand : public testing::Test {
protected:
    void SetUp() override { fs::create_directory(work()); }

    fs::path work() const { return root_.path() / "work"; }

    // Arguments starting with "@" name files in the work folder.
    Outcome render(const std::vector<std::string>& args, Stdout target = Stdout::Captured) const {
        std::vector<std::string> argv{RAYLIGHT_RENDER};
        for (const std::string& a : args)
            argv.push_back(a.starts_with('@') ? (work() / a.substr(1)).string() : a);
        return test::runProcess(argv, {.out = target});
    }

    void writeMap(const std::string& name, const imageio::GreyImage& map,
                  clitest::Damage damage = clitest::Damage::None) const {
        test::writeFile(work() / name, clitest::greyPngFile(map, damage));
    }

private:
    test::TemporaryFolder root_{"raylight-cli"};
};

imageio::GreyImage constantMap(int width, int height, std::uint8_t value) {
    return {width, height,
            std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height, value)};
}

imageio::GreyImage ridgedMap(int width, int height, unsigned seed) {
    return clitest::ridgedMap(width, height, 8, seed);
}

// The pixels of an 8-bit RGB PNG, three bytes each; fails the test for any other kind.
std::vector<std::uint8_t> decodeRgb(const fs::path& path, int width, int height) {
    test::DecodedPng png = test::decodePng(test::readFile(path));
    EXPECT_EQ(png.header.width, static_cast<std::uint32_t>(width));
    EXPECT_EQ(png.header.height, static_cast<std::uint32_t>(height));
    EXPECT_EQ(png.header.bit_depth, 8);
    EXPECT_EQ(png.header.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
    return std::move(png.rgb);
}

// The literal loop's light picture as R, G, B bytes.
std::vector<std::uint8_t> literalRgb(const imageio::GreyImage& map, const LightingParams& params) {
    const std::vector<std::uint8_t> bgra = clitest::literalLight(map, params);
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < bgra.size(); i += 4)
        rgb.insert(rgb.end(), {bgra[i + 2], bgra[i + 1], bgra[i]});
    return rgb;
}

struct ErrorCase {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> mentions; // each must be in the message
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class RenderError : public RenderCommand, public testing::WithParamInterface<ErrorCase> {
protected:
    void SetUp() override {
        RenderCommand::SetUp();
        writeMap("map.png", ridgedMap(20, 10, 1));
        std::ofstream(work() / "text.png") << std::string(100, '#') << " not a PNG\n";
        const std::vector<std::uint8_t> light(20 * 10 * 4, 0x80);
        imageio::writeLightPng((work() / "colour.png").string(), {light.data(), 20, 10, 80});
        const std::vector<std::uint8_t> whole = test::readFile(work() / "map.png");
        test::writeFile(work() / "truncated.png", std::span(whole).first(whole.size() / 2));
        fs::create_directory(work() / "folder");
        fs::create_directory(work() / "folder.png");
        fs::create_hard_link(work() / "map.png", work() / "hardlink.png");
        fs::create_symlink("map.png", work() / "symlink.png");
        const imageio::GreyImage small = ridgedMap(9, 5, 2);
        writeMap("badfinalcrc.png", small, clitest::Damage::FinalCrc);
        writeMap("badadler.png", small, clitest::Damage::WrongAdler32);
        writeMap("trailing.png", small, clitest::Damage::BytesAfterTheStream);
        // Deflating the 16 MiB row takes a while: once for all cases.
        static const std::vector<std::uint8_t> wide =
            clitest::oneRowPngFile(cli::LightPipeline::maxWidth + 1);
        test::writeFile(work() / "wide.png", wide);
    }
};

TEST_P(RenderError, FailsWithOneLineAndChangesNothing) {
    const ErrorCase& c = GetParam();
    const std::map<fs::path, std::string> before = snapshot(work());
    const Outcome run = render(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("raylight-render: ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.err.ends_with('\n')) << run.err;
    for (const std::string& m : c.mentions)
        EXPECT_NE(run.err.find(m), std::string::npos) << run.err << " lacks " << m;
    // No output, no temporary file, the map and the links as they were.
    EXPECT_TRUE(snapshot(work()) == before);
}

const std::string map = "@map.png";
const std::string out = "@out.png";

INSTANTIATE_TEST_SUITE_P(
    Cli, RenderError,
    testing::Values(
        // Usage errors: exit status 2.
        ErrorCase{"UnknownOption", {"--frobnicate", map, out}, 2, {"--frobnicate"}},
        ErrorCase{"MissingValue", {map, out, "--hmax"}, 2, {"--hmax", "value"}},
        ErrorCase{"NoOperands", {}, 2, {"MAP OUT"}},
        ErrorCase{"MissingOutput", {map}, 2, {"output"}},
        ErrorCase{"ExtraOperand", {map, out, "@extra.png"}, 2, {"extra.png"}},
        ErrorCase{"FlagWithValue", {"--stats=1", map, out}, 2, {"--stats"}},
        ErrorCase{"NotANumber", {"--angle", "abc", map, out}, 2, {"--angle", "abc"}},
        ErrorCase{"TrailingJunk", {"--angle", "45deg", map, out}, 2, {"--angle", "45deg"}},
        ErrorCase{"Empty", {"--angle=", map, out}, 2, {"--angle"}},
        ErrorCase{"NaN", {"--hmax=nan", map, out}, 2, {"--hmax", "nan"}},
        ErrorCase{"Infinity", {"--ray-hmax", "inf", map, out}, 2, {"--ray-hmax", "inf"}},
        ErrorCase{"Hex", {"--angle", "0x2D", map, out}, 2, {"--angle", "0x2D"}},
        ErrorCase{"Exponent", {"--ray-hmax", "4e2", map, out}, 2, {"--ray-hmax", "4e2"}},
        ErrorCase{"FractionalOmbre", {"--ombre", "12.5", map, out}, 2, {"--ombre", "12.5"}},
        ErrorCase{"OmbreOutOfRange", {"--ombre", "256", map, out}, 2, {"Ombre", "0", "255"}},
        ErrorCase{"AngleOutOfRange", {"--angle", "90", map, out}, 2, {"RayAngle", "1", "89"}},
        ErrorCase{"RayHmaxOutOfRange", {"--ray-hmax=5", map, out}, 2, {"RayHmax", "10000"}},
        ErrorCase{"HmaxOutOfRange", {"--hmax", "0", map, out}, 2, {"Hmax", "255"}},
        // Values are checked before the map is looked at.
        ErrorCase{"BadValueAndMissingMap", {"--angle", "0", "@missing.png", out}, 2, {"RayAngle"}},
        // Failures: exit status 1.
        ErrorCase{"MissingMap", {"@missing.png", out}, 1, {"missing.png"}},
        ErrorCase{"MapIsAFolder", {"@folder", out}, 1, {"folder"}},
        // Not a PNG by its first bytes, whatever its name: GDAL is asked, and knows no such raster.
        ErrorCase{"MapNeitherPngNorRaster", {"@text.png", out}, 1, {"text.png", "not recognized"}},
        ErrorCase{"MapInColour", {"@colour.png", out}, 1, {"colour.png", "greyscale"}},
        ErrorCase{"MapTruncated", {"@truncated.png", out}, 1, {"truncated.png", "truncated"}},
        ErrorCase{"MapTooWide", {"@wide.png", out}, 1, {"wide.png", "too wide", "16777216"}},
        ErrorCase{"OutputFolderMissing",
                  {map, "@nowhere/out.png"},
                  1,
                  {"Unable to create file", "nowhere/out.png"}},
        ErrorCase{"OutputIsAFolder", {map, "@folder.png"}, 1, {"Unable to create file", "folder"}},
        // Faults that show only after the last row: found before OUT.png is written.
        ErrorCase{"FinalCrcWrong", {"@badfinalcrc.png", out}, 1, {"badfinalcrc.png", "IEND"}},
        ErrorCase{"Adler32Wrong", {"@badadler.png", out}, 1, {"badadler.png", "checksum"}},
        ErrorCase{"BytesAfterTheStream", {"@trailing.png", out}, 1, {"trailing.png", "after"}},
        // OUT.png is the map itself, by any name: refused before anything is read.
        ErrorCase{"OutputIsTheMap", {map, map}, 2, {"same file", "map.png"}},
        ErrorCase{"OutputIsAHardLink", {map, "@hardlink.png"}, 2, {"same file", "hardlink.png"}},
        ErrorCase{"OutputIsASymlink", {map, "@symlink.png"}, 2, {"same file", "symlink.png"}},
        ErrorCase{"MapIsASymlink", {"@symlink.png", map, "--stats"}, 2, {"same file"}},
        ErrorCase{"OutputByAnotherPath", {map, "@folder/../map.png"}, 2, {"same file"}},
        // Names and values are echoed with their control characters escaped.
        ErrorCase{"NewlineInMapName", {"@bad\nname.png", out}, 1, {"bad\\nname.png"}},
        ErrorCase{"EscapeInValue", {"--angle", "4\x1b[31m5", map, out}, 2, {"4\\x1b[31m5"}},
        ErrorCase{"TabInOption", {"--fr\tob", map, out}, 2, {"--fr\\tob"}},
        // A UTF-8 C1 control (CSI) escaped; other characters as they are.
        ErrorCase{"C1ControlInMapName",
                  {"@\u00e9t\u00e9\u009b31m.png", out},
                  1,
                  {"\u00e9t\u00e9\\u009b31m.png"}},
        ErrorCase{"ReturnInOutputFolder", {map, "@no\rwhere/out.png"}, 1, {"no\\rwhere"}}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

TEST_F(RenderCommand, FailedRunKeepsAnEarlierOutput) {
    writeMap("map.png", ridgedMap(20, 10, 1));
    std::ofstream(work() / "out.png") << "earlier";
    EXPECT_EQ(render({"--hmax", "300", "@map.png", "@out.png"}).status, 2);
    EXPECT_EQ(render({"@missing.png", "@out.png"}).status, 1);
    EXPECT_EQ(readText(work() / "out.png"), "earlier");
}

struct StatsCase {
    const char* name;
    Stdout target;
    int status;
    std::string err;
};

void PrintTo(const StatsCase& c, std::ostream* os) {
    *os << c.name;
}

class StatsOutput : public RenderCommand, public testing::WithParamInterface<StatsCase> {};

// The statistics go out before OUT.png is replaced: when they cannot, the earlier OUT.png stays
// and no temporary file is left.
TEST_P(StatsOutput, ThatCannotBeWrittenKeepTheEarlierOutput) {
    writeMap("map.png", ridgedMap(30, 12, 4));
    std::ofstream(work() / "out.png") << "earlier";
    const std::map<fs::path, std::string> before = snapshot(work());
    const Outcome run = render({"--stats", "@map.png", "@out.png"}, GetParam().target);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.err, GetParam().err);
    EXPECT_TRUE(snapshot(work()) == before);
    // Without --stats nothing goes to standard output, so nothing can fail there.
    EXPECT_EQ(render({"@map.png", "@out.png"}, GetParam().target).status, 0);
    EXPECT_NE(readText(work() / "out.png"), "earlier");
}

const std::string cannotWriteStats =
    "raylight-render: cannot write the statistics to standard output\n";

// A closed standard output must not let the next file opened take its number and the
// statistics land in OUT.png's temporary file. A pipe without a reader ends the run by SIGPIPE,
// as for any filter whose reader has gone.
INSTANTIATE_TEST_SUITE_P(
    Cli, StatsOutput,
    testing::Values(StatsCase{"DevFull", Stdout::DevFull, 1, cannotWriteStats},
                    StatsCase{"ClosedPipe", Stdout::ClosedPipe, 128 + SIGPIPE, ""},
                    StatsCase{"Closed", Stdout::Closed, 1, cannotWriteStats}),
    [](const testing::TestParamInfo<StatsCase>& info) { return std::string(info.param.name); });

TEST_F(RenderCommand, AnExistingOutputKeepsItsPermissions) {
    const imageio::GreyImage map = ridgedMap(25, 7, 5);
    writeMap("map.png", map);
    std::ofstream(work() / "out.png") << "earlier";
    fs::permissions(work() / "out.png", fs::perms::owner_read | fs::perms::owner_write);
    const Outcome run = render({"@map.png", "@out.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fs::status(work() / "out.png").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(decodeRgb(work() / "out.png", map.width, map.height), literalRgb(map, {}));
}

// What a killed run may have left beside OUT.png is someone else's: never read, never touched.
TEST_F(RenderCommand, AStaleTemporaryIsNeitherReadNorDisturbed) {
    const imageio::GreyImage map = ridgedMap(25, 7, 6);
    writeMap("map.png", map);
    writeMap(".out.png.123456789.tmp", constantMap(25, 7, 255));
    const fs::path stale = work() / ".out.png.123456789.tmp";
    const std::string staleBytes = readText(stale);
    const fs::file_time_type staleTime = fs::last_write_time(stale);
    std::map<fs::path, std::string> expected = snapshot(work());
    const Outcome run = render({"@map.png", "@out.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(decodeRgb(work() / "out.png", map.width, map.height), literalRgb(map, {}));
    expected[work() / "out.png"] = readText(work() / "out.png");
    EXPECT_TRUE(snapshot(work()) == expected);
    EXPECT_EQ(readText(stale), staleBytes);
    EXPECT_EQ(fs::last_write_time(stale), staleTime);
}

// What OUT names, and what happens to it: every case runs the real program in a fresh folder
// and compares the whole folder, links included, before and after.
struct OutCase {
    std::string name;
    std::function<void(const fs::path& work)> arrange;
    std::string out; // "@" for the work folder
    int status;
    std::string mentions{};   // in the one-line message of a refusal
    std::string written{};    // the file that gets the picture, in the work folder; "" if none
    mode_t mode = 0;          // the written file's mode, when it matters
    bool stdoutToLog = false; // standard output appended to "log", which holds "keep\n"
};

void PrintTo(const OutCase& c, std::ostream* os) {
    *os << c.name;
}

class RenderOut : public RenderCommand, public testing::WithParamInterface<OutCase> {};

TEST_P(RenderOut, ReplacesWhatOutNamesAndNothingElse) {
    const OutCase& c = GetParam();
    const imageio::GreyImage map = ridgedMap(21, 6, 9);
    writeMap("map.png", map);
    std::ofstream(work() / "log") << "keep\n";
    c.arrange(work());
    std::map<fs::path, std::string> expected = snapshot(work());
    std::vector<std::string> argv{RAYLIGHT_RENDER, (work() / "map.png").string(),
                                  c.out.starts_with('@') ? (work() / c.out.substr(1)).string()
                                                         : c.out};
    test::ProcessOptions options;
    if (c.stdoutToLog)
        options = {.out = Stdout::Appended, .appendTo = (work() / "log").string()};
    const Outcome run = test::runProcess(argv, options);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.written.empty()) {
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
    } else {
        EXPECT_EQ(run.err, "");
        const fs::path written = work() / c.written;
        EXPECT_EQ(decodeRgb(written, map.width, map.height), literalRgb(map, {}));
        expected[written] = readText(written);
        struct stat info {};
        ASSERT_EQ(::stat(written.c_str(), &info), 0);
        if (c.mode != 0) {
            EXPECT_EQ(info.st_mode & 07777, c.mode);
        }
    }
    EXPECT_TRUE(snapshot(work()) == expected);
}

void old(const fs::path& file) {
    std::ofstream(file) << "old";
}

void nothing(const fs::path&) {}

const std::string longName = std::string(251, 'x') + ".png"; // NAME_MAX bytes

INSTANTIATE_TEST_SUITE_P(
    Cli, RenderOut,
    testing::Values(
        // A standard stream's file would lose what it holds and what is written to it later.
        OutCase{"DevStdoutAppendedToAFile", nothing, "/dev/stdout", 2, "standard stream", "", 0,
                true},
        OutCase{"DevFdOne", nothing, "/dev/fd/1", 2, "standard stream", "", 0, true},
        OutCase{"ProcSelfFdOne", nothing, "/proc/self/fd/1", 2, "standard stream", "", 0, true},
        OutCase{"DevStderr", nothing, "/dev/stderr", 2, "standard stream"},
        OutCase{"TheLogStandardOutputGoesTo", nothing, "@log", 2, "standard stream", "", 0, true},
        OutCase{"LinkToDevStdout",
                [](const fs::path& w) { fs::create_symlink("/dev/stdout", w / "out.png"); },
                "@out.png", 2, "standard stream", "", 0, true},
        // Links are followed to the end of the chain, which is written; the links stay.
        OutCase{"ChainOfLinks",
                [](const fs::path& w) {
                    fs::create_directory(w / "sub");
                    old(w / "target.png");
                    fs::create_symlink("sub/second", w / "out.png");
                    fs::create_symlink("../target.png", w / "sub" / "second");
                },
                "@out.png", 0, "", "target.png"},
        OutCase{"LinkToAFileNotThereYet",
                [](const fs::path& w) {
                    fs::create_directory(w / "real");
                    fs::create_symlink("real/new.png", w / "out.png");
                },
                "@out.png", 0, "", "real/new.png"},
        OutCase{"LinkIntoAMissingFolder",
                [](const fs::path& w) { fs::create_symlink("nowhere/new.png", w / "out.png"); },
                "@out.png", 1, "folder does not exist"},
        OutCase{"LinkLoop",
                [](const fs::path& w) {
                    fs::create_symlink("b.png", w / "a.png");
                    fs::create_symlink("a.png", w / "b.png");
                },
                "@a.png", 1, "Too many levels of symbolic links"},
        OutCase{"LongestName", nothing, "@" + longName, 0, "", longName},
        // The name gets a new file; the other names keep the old content.
        OutCase{"HardLinked",
                [](const fs::path& w) {
                    old(w / "out.png");
                    fs::create_hard_link(w / "out.png", w / "other.png");
                },
                "@out.png", 0, "", "out.png"},
        OutCase{"SetIdBitsDropped",
                [](const fs::path& w) {
                    old(w / "out.png");
                    fs::permissions(w / "out.png", fs::perms(06751));
                },
                "@out.png", 0, "", "out.png", 0751}),
    [](const testing::TestParamInfo<OutCase>& info) { return info.param.name; });

// As the kernel's protected_symlinks does for opens: in a sticky world-writable folder, a link
// is followed only when it is this user's or the folder owner's.
TEST_F(RenderCommand, InAStickyWorldWritableFolderOnlyTrustedLinksAreFollowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can plant a link of another user's";
    const imageio::GreyImage map = ridgedMap(21, 6, 9);
    writeMap("map.png", map);
    const fs::path shared = work() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
    test::writeFile(work() / "precious", test::Bytes{'o', 'l', 'd'});
    fs::create_symlink(work() / "precious", shared / "out.png");
    struct Case {
        uid_t linkOwner;
        uid_t folderOwner;
        bool followed;
    };
    for (const Case& c : {Case{4321, 0, false}, Case{0, 4321, true}, Case{4321, 4321, true}}) {
        SCOPED_TRACE(std::to_string(c.linkOwner) + " in " + std::to_string(c.folderOwner));
        test::writeFile(work() / "precious", test::Bytes{'o', 'l', 'd'});
        ASSERT_EQ(::lchown((shared / "out.png").c_str(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
        const std::map<fs::path, std::string> before = snapshot(work());
        const Outcome run = render({"@map.png", "@shared/out.png"});
        if (c.followed) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(decodeRgb(work() / "precious", map.width, map.height), literalRgb(map, {}));
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("sticky"), std::string::npos) << run.err;
            EXPECT_TRUE(snapshot(work()) == before);
        }
        EXPECT_EQ(test::folderEntries(shared), std::vector<std::string>{"out.png"});
    }
}

// A signal at any moment of a run ends it with the signal's status, and leaves no temporary:
// OUT is either the earlier file or the whole new picture.
TEST_F(RenderCommand, ASignalAtAnyMomentLeavesNoTemporary) {
    static const std::vector<std::uint8_t> big = clitest::greyPngFile(ridgedMap(1500, 1500, 12));
    test::writeFile(work() / "map.png", big);
    const std::vector<std::string> argv{RAYLIGHT_RENDER, "--stats", (work() / "map.png").string(),
                                        (work() / "out.png").string()};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(test::runProcess(argv).status, 0);
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    const std::string picture = readText(work() / "out.png");
    std::mt19937 random(5);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        int ended = 0;
        // On a loaded machine the timed run can be far slower than the later ones, and every
        // moment can fall after their end: then the moments are drawn ever earlier.
        for (int attempt = 0; attempt < 6 || (ended == 0 && attempt < 16); ++attempt) {
            std::ofstream(work() / "out.png") << "earlier";
            const std::int64_t latest = whole.count() >> std::max(0, attempt - 5);
            const std::chrono::microseconds after(
                std::uniform_int_distribution<std::int64_t>(0, latest)(random));
            SCOPED_TRACE(std::to_string(signal) + " after " + std::to_string(after.count()) +
                         " us");
            const Outcome run = test::runProcess(argv, {.signal = signal, .signalAfter = after});
            if (run.status == 0) {
                EXPECT_EQ(readText(work() / "out.png"), picture);
            } else {
                EXPECT_EQ(run.status, 128 + signal) << run.err;
                const std::string now = readText(work() / "out.png");
                EXPECT_TRUE(now == "earlier" || now == picture);
                ++ended;
            }
            EXPECT_EQ(test::folderEntries(work()),
                      (std::vector<std::string>{"map.png", "out.png"}));
        }
        EXPECT_GT(ended, 0) << "no run was ended by signal " << signal;
    }
}

TEST_F(RenderCommand, AHeaderThatClaimsAHugeWidthCostsOnlyWhatTheDataHolds) {
    // 16,777,216 x 16,777,216 with three bytes of image data: no row of that width is made.
    const test::Bytes stream = test::zlibStream(test::Bytes(3, 0));
    test::writeFile(work() / "wide.png",
                    test::PngBuilder().header(1 << 24, 1 << 24, 8).imageData(stream).end().bytes());
    // Measured above what the program takes to start, which the libraries it loads (GDAL's
    // among them) decide: a light row of that width alone would be 64 MiB.
    const long startKiB = render({"--version"}).peakKiB;
    for (const char* stats : {"--fast", "--stats"}) {
        const Outcome run = render({stats, "@wide.png", "@out.png"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("ends early, in row 1"), std::string::npos) << run.err;
        EXPECT_LT(run.peakKiB - startKiB, 40 * 1024) << stats;
    }
}

struct SuccessCase {
    std::string name;
    std::vector<std::string> options;
    LightingParams params;
};

void PrintTo(const SuccessCase& c, std::ostream* os) {
    *os << c.name;
}

class RenderSuccess : public RenderCommand, public testing::WithParamInterface<SuccessCase> {};

TEST_P(RenderSuccess, WritesTheLiteralLoopsPicture) {
    const imageio::GreyImage map = ridgedMap(61, 23, 7);
    writeMap("map.png", map);
    std::ofstream(work() / "out.png") << "replaced";
    std::vector<std::string> args = GetParam().options;
    args.insert(args.end(), {"@map.png", "@out.png"});
    const Outcome run = render(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(decodeRgb(work() / "out.png", map.width, map.height),
              literalRgb(map, GetParam().params));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, RenderSuccess,
    testing::Values(
        SuccessCase{"Defaults", {}, {127, 45.0f, 400.0f, 40.0f}},
        SuccessCase{"OneRayPerRow",
                    {"--angle", "1", "--hmax", "1", "--ray-hmax", "10"},
                    {127, 1.0f, 10.0f, 1.0f}},
        SuccessCase{"LongShadows",
                    {"--ombre=0", "--angle=60.5", "--hmax=12", "--ray-hmax=55.25"},
                    {0, 60.5f, 55.25f, 12.0f}},
        SuccessCase{"TiesToEvenCeiling",
                    {"--ombre", "255", "--hmax", "7", "--ray-hmax", "226"},
                    {255, 45.0f, 226.0f, 7.0f}},
        SuccessCase{"ShallowestRays",
                    {"--angle", "89", "--hmax", "255", "--ray-hmax", "10"},
                    {127, 89.0f, 10.0f, 255.0f}},
        // 0.1 narrowed to a float changes RayStep: the value must reach the engine as a float.
        SuccessCase{"FractionalAngle", {"--angle", "30.1"}, {127, 30.1f, 400.0f, 40.0f}},
        SuccessCase{"Fast", {"--fast"}, {}}, SuccessCase{"OneThread", {"--threads", "1"}, {}},
        SuccessCase{"MoreThreadsThanRows", {"--threads=64", "--fast"}, {}}),
    [](const testing::TestParamInfo<SuccessCase>& info) { return info.param.name; });

std::string statsText(const std::vector<std::int64_t>& pixelsPerHitCount, int rightmost) {
    std::string text;
    for (std::size_t n = 0; n < pixelsPerHitCount.size(); ++n)
        text += "hits " + std::to_string(n) + ": " + std::to_string(pixelsPerHitCount[n]) + "\n";
    return text + "rightmost lit column: " + std::to_string(rightmost) + "\n";
}

TEST_F(RenderCommand, StatsOnFlatGround) {
    // Zeros with the defaults: columns 0 to 399 of every row get one hit each.
    writeMap("zeros.png", constantMap(450, 3, 0));
    const Outcome run = render({"--stats", "@zeros.png", "@out.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, statsText({50 * 3, 400 * 3}, 399));
    EXPECT_TRUE(fs::exists(work() / "out.png"));
}

TEST_F(RenderCommand, StatsOnAWallListEveryCountUpToTheHighest) {
    // 255s with the defaults: column 0 takes 41 hits, columns 1 to 359 one each.
    writeMap("wall.png", constantMap(450, 3, 255));
    const Outcome run = render({"@wall.png", "@out.png", "--stats"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::int64_t> counts(42, 0);
    counts[0] = (450 - 360) * 3;
    counts[1] = 359 * 3;
    counts[41] = 3;
    EXPECT_EQ(run.out, statsText(counts, 359));
}

// The statistics lines of the literal loop's hits; the map must be steep enough for several
// hits per pixel.
std::string literalStatsText(const imageio::GreyImage& map, const LightingParams& params) {
    const std::vector<std::int32_t> hits =
        oracle::literalHits(map.view(), map.width, map.height, params);
    std::vector<std::int64_t> counts(static_cast<std::size_t>(*std::ranges::max_element(hits)) + 1);
    int rightmost = -1;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        ++counts[static_cast<std::size_t>(hits[i])];
        if (hits[i] > 0)
            rightmost = std::max(rightmost, static_cast<int>(i % map.width));
    }
    EXPECT_GT(counts.size(), 3u) << "too few hits per pixel to tell counts apart";
    return statsText(counts, rightmost);
}

TEST_F(RenderCommand, StatsMatchTheLiteralLoopsHits) {
    const imageio::GreyImage map = ridgedMap(80, 17, 3);
    writeMap("map.png", map);
    const Outcome run = render(
        {"--stats", "--angle", "70", "--ray-hmax", "120", "--hmax", "25", "@map.png", "@out.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, literalStatsText(map, {127, 70.0f, 120.0f, 25.0f}));
}

struct PipelineCase {
    std::string name;
    int width;
    int height;
    int bitsPerSample;
    int rowsPerBlock;
    std::vector<std::string> options;
    LightingParams params;
};

void PrintTo(const PipelineCase& c, std::ostream* os) {
    *os << c.name;
}

class WholePipeline : public RenderCommand, public testing::WithParamInterface<PipelineCase> {};

// File to file in process, so that the blocks can be made small: reader, blocks of rows on the
// pool, writer, statistics.
TEST_P(WholePipeline, GivesTheLiteralLoopsPictureAndCounts) {
    const PipelineCase& c = GetParam();
    const imageio::GreyImage map = clitest::ridgedMap(c.width, c.height, c.bitsPerSample, 17);
    writeMap("map.png", map);
    std::vector<std::string> args = c.options;
    args.insert(args.end(),
                {"--stats", (work() / "map.png").string(), (work() / "out.png").string()});
    const std::vector<std::string_view> views(args.begin(), args.end());
    std::ostringstream stats;
    cli::render(cli::parseCommandLine(views), stats, c.rowsPerBlock);
    EXPECT_EQ(decodeRgb(work() / "out.png", map.width, map.height), literalRgb(map, c.params));
    EXPECT_EQ(stats.str(), literalStatsText(map, c.params));
}

const std::vector<std::string> steepOptions{"--angle", "70", "--ray-hmax", "120", "--hmax", "25"};
const LightingParams steep{127, 70.0f, 120.0f, 25.0f};

std::vector<std::string> withOptions(std::vector<std::string> more) {
    more.insert(more.begin(), steepOptions.begin(), steepOptions.end());
    return more;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, WholePipeline,
    testing::Values(
        // 23 rows in blocks of 4: the last block has 3.
        PipelineCase{"OddWidth", 61, 23, 8, 4, withOptions({"--threads", "3"}), steep},
        PipelineCase{"OneRow", 97, 1, 8, 0, withOptions({"--fast"}), steep},
        PipelineCase{"OneColumn", 1, 50, 8, 7, {"--threads", "2"}, {}},
        PipelineCase{"OneThread", 61, 23, 8, 5, withOptions({"--threads", "1"}), steep},
        PipelineCase{"SixteenBits", 45, 31, 16, 4, withOptions({"--threads", "3"}), steep},
        PipelineCase{"SixteenBitsFast", 45, 31, 16, 6, withOptions({"--fast"}), steep}),
    [](const testing::TestParamInfo<PipelineCase>& info) { return info.param.name; });

// The reader's stages, the blocks of rows and the writer's blocks each spread over however many
// threads there are; the file must come out the same on any number of them. The maps span
// several of the reader's batches and of the writer's blocks.
TEST_F(RenderCommand, GivesTheSameFileOnEveryNumberOfThreads) {
    for (const int bits : {8, 16}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const imageio::GreyImage map = clitest::ridgedMap(700, 520, bits, 5);
        writeMap("map.png", map);
        std::string first;
        for (const char* threads : {"1", "2", "3", "8"}) {
            SCOPED_TRACE(std::string("--threads ") + threads);
            const Outcome run = render({"--threads", threads, "@map.png", "@out.png"});
            ASSERT_EQ(run.status, 0) << run.err;
            const std::string file = readText(work() / "out.png");
            if (first.empty()) {
                first = file;
                EXPECT_EQ(decodeRgb(work() / "out.png", map.width, map.height),
                          literalRgb(map, LightingParams{}));
            }
            EXPECT_TRUE(file == first) << "another file than on one thread";
        }
    }
}

TEST_F(RenderCommand, HelpAndVersion) {
    const Outcome help = render({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: raylight-render [OPTION]... MAP OUT\n")) << help.out;
    EXPECT_EQ(help.err, "");
    const Outcome version = render({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("raylight-render ") + RAYLIGHT_VERSION + "\n");
    EXPECT_EQ(version.err, "");
}

} // namespace
} // namespace raylight
