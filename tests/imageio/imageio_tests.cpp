/*
 * Writes small PNG files into a temporary folder, reads them back and checks the pixels, the
 * chunks, the error texts and what is left in the folder. Rasters made by formula go through
 * writeLightPng or writeGreyPng, and come back through the tests' own decoder or through
 * readGreyPng. Faults are provoked with damaged files, unusable paths and a file size limit, then
 * caught as ImageError so that their wording can be compared. The folder listings at the end of
 * the writing tests would show a temporary file left behind.
 */
#include "imageio/png.h"
#include "tests/support/files.h"
#include "tests/support/png.h"
#include "tools/greypng.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <utility>

namespace raylight::imageio {
namespace {

namespace fs = std::filesystem;

using test::folderEntries;
using test::readFile;
using test::writeFile;
using tools::writeGreyPng;

// A fresh folder per test, removed afterwards.
class ImageIo : public ::testing::Test {
protected:
    std::string at(const std::string& name) const { return (folder / name).string(); }

    test::TemporaryFolder temporary{"raylight-imageio"};
    // Initialised from temporary, so it must stay declared after it: members are built in the
    // order of their declaration.
    fs::path folder = temporary.path();
};

// A 5 x 3 light raster with padded rows; every byte differs, the A bytes are not 255.
struct Light {
    // Seven pixels of stride for five of width leave 8 bytes of padding a row, so a writer that
    // took the rows as contiguous would go wrong from the second row on.
    static constexpr int width = 5, height = 3, stride = 7 * 4;
    std::vector<std::uint8_t> bytes;
    // Seven is odd, so i * 7 + 3 modulo 256 repeats only after 256 bytes, and the 84 here are all
    // different.
    Light() : bytes(stride * height) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    // Points into bytes, so the Light must outlive the view. A temporary Light lasts to the end of
    // the full expression, which is enough for a call such as writeLightPng(path, Light().view()).
    ConstLightRasterView view() const { return {bytes.data(), width, height, stride}; }
};

// Samples count up by 13 and wrap at 256: sample 19 is 247 and sample 20 is 4.
GreyImage ramp(int w, int h) {
    GreyImage image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h)};
    for (std::size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = static_cast<std::uint8_t>(i * 13);
    return image;
}

TEST_F(ImageIo, LightPngHoldsRedGreenBlueFromTheThirdSecondAndFirstBytes) {
    const Light light;
    writeLightPng(at("light.png"), light.view());
    const std::vector<std::uint8_t> png = readFile(folder / "light.png");
    EXPECT_EQ(test::chunkTypes(png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    const test::DecodedPng decoded = test::decodePng(png);
    EXPECT_EQ(decoded.header.width, 5u);
    EXPECT_EQ(decoded.header.height, 3u);
    EXPECT_EQ(decoded.header.bit_depth, 8);
    EXPECT_EQ(decoded.header.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
    EXPECT_EQ(decoded.header.interlace_method, 0);
    // The first pixel's bytes are 3, 10, 17 and 24, so it must decode as 17, 10, 3, with the 24
    // dropped. The second row starts at byte 28, past the padding, and its first pixel is 213,
    // 206, 199.
    std::vector<std::uint8_t> expected;
    for (int y = 0; y < Light::height; ++y)
        for (int x = 0; x < Light::width; ++x)
            for (int c : {2, 1, 0})
                expected.push_back(light.bytes[y * Light::stride + x * 4 + c]);
    EXPECT_EQ(decoded.rgb, expected);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"light.png"});
}

TEST_F(ImageIo, GreyPngRoundTripKeepsTheSamplesDespiteTheGammaChunk) {
    const GreyImage image = ramp(17, 9);
    writeGreyPng(at("plain.png"), image);
    writeGreyPng(at("srgb.png"), image, {.srgbGammaAndChromaticities = true});
    EXPECT_EQ(test::chunkTypes(readFile(folder / "plain.png")),
              (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    // Both colour chunks have to stand before the image data. The reader must leave the samples as
    // stored and not apply the gamma.
    EXPECT_EQ(test::chunkTypes(readFile(folder / "srgb.png")),
              (std::vector<std::string>{"IHDR", "cHRM", "gAMA", "IDAT", "IEND"}));
    for (const char* name : {"plain.png", "srgb.png"}) {
        const GreyImage back = readGreyPng(at(name));
        EXPECT_EQ(back.width, 17);
        EXPECT_EQ(back.height, 9);
        EXPECT_EQ(back.samples, image.samples) << name;
    }
}

TEST_F(ImageIo, ReadingNamesTheFileAndWhatIsWrong) {
    writeGreyPng(at("good.png"), ramp(40, 30));
    const std::vector<std::uint8_t> good = readFile(folder / "good.png");
    writeLightPng(at("colour.png"), Light().view());

    std::vector<std::uint8_t> truncated(good.begin(),
                                        good.begin() + static_cast<long>(good.size() / 2));
    // An IEND chunk is 12 bytes, being length, type and checksum with no data. Without it the
    // image data is still whole, yet the file must count as truncated.
    std::vector<std::uint8_t> noEnd(good.begin(), good.end() - 12);
    std::vector<std::uint8_t> badCrc = good;
    // The last byte before the 12 of IEND. Only the stored checksum changes, not the data it
    // covers.
    badCrc[good.size() - 13] ^= 0x40; // the image data's checksum
    writeFile(folder / "truncated.png", truncated);
    writeFile(folder / "noend.png", noEnd);
    writeFile(folder / "badcrc.png", badCrc);
    const std::string text = "This is a text file, long enough to hold a PNG signature.\n";
    writeFile(folder / "text.png", test::Bytes(text.begin(), text.end()));
    writeFile(folder / "empty.png", {});

    struct Case {
        const char* name;
        const char* problem;
    };
    // The last case, missing.png, is never written, so that opening it fails.
    for (const Case& c :
         {Case{"truncated.png", "the file is truncated"},
          Case{"noend.png", "the file is truncated"}, Case{"badcrc.png", "bad checksum"},
          Case{"text.png", "not a PNG file"}, Case{"empty.png", "the file is empty"},
          Case{"colour.png", "expected a greyscale PNG without alpha (1, 2, 4, 8 or 16 bits), "
                             "found colour type 2 (truecolour) with bit depth 8"},
          Case{"missing.png", "cannot open"}}) {
        try {
            readGreyPng(at(c.name));
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "read " << c.name;
        } catch (const ImageError& e) {
            const std::string message = e.what();
            // A search with rfind from position 0 can match only there, which makes this a test of
            // the prefix.
            EXPECT_EQ(message.rfind(at(c.name) + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.problem), std::string::npos) << message;
        }
    }
}

// Gives the message of the ImageError, or an empty string if the file was read, which then matches
// none of the expected texts.
std::string readFault(const std::string& path) {
    try {
        readGreyPng(path);
    } catch (const ImageError& e) {
        return e.what();
    }
    return "";
}

TEST_F(ImageIo, FileFaultsNameTheFileOnOneLine) {
    const GreyImage image = ramp(6, 5);
    writeGreyPng(at("good.png"), image);
    GreyPngReader reader(at("good.png"));
    EXPECT_EQ(reader.width(), 6);
    std::vector<std::uint8_t> rows(30);
    // Each call gets the rest of the buffer, not just one row: 30 bytes for the first row, 6 for
    // the last. The reader must fill only its own 6 bytes, or the next rows would not line up with
    // the image.
    for (int y = 0; y < 5; ++y)
        reader.readRow(std::span(rows).subspan(static_cast<std::size_t>(y) * 6));
    reader.finish();
    EXPECT_EQ(rows, image.samples);

    EXPECT_EQ(readFault(at("missing.png")),
              at("missing.png") + ": cannot open (No such file or directory)");
    EXPECT_EQ(readFault(folder.string()), folder.string() + ": cannot read (Is a directory)");
    // This device never ends, so the reader has to refuse it by its first bytes and not read to
    // the end first.
    EXPECT_EQ(readFault("/dev/zero"), "/dev/zero: not a PNG file");
    const std::string text = "plain text, not a picture";
    writeFile(folder / "odd\nname\x1b[2J\t.png", test::Bytes(text.begin(), text.end()));
    // The line break, escape and tab in the name must come out as visible backslash sequences,
    // which keeps the message on one line and control codes off the terminal.
    EXPECT_EQ(readFault(at("odd\nname\x1b[2J\t.png")),
              at("odd\\nname\\x1b[2J\\t.png") + ": not a PNG file");
}

TEST_F(ImageIo, AFileThatCannotBeCreatedLeavesEverythingAsItWas) {
    fs::create_directory(folder / "taken.png");
    // A folder that does not exist, a name taken by a directory, and an empty name; each must give
    // the system's own cause after the quoted name.
    const std::pair<std::string, std::string> cases[] = {
        {at("no-such-folder/light.png"), "No such file or directory"},
        {at("taken.png"), "Is a directory"},
        {std::string(), "No such file or directory"}};
    for (const auto& [name, cause] : cases) {
        try {
            writeLightPng(name, Light().view());
            ADD_FAILURE() << "wrote " << name;
        } catch (const ImageError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + name + "\": " + cause);
        }
    }
    EXPECT_TRUE(fs::is_directory(folder / "taken.png"));
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"taken.png"});
}

TEST_F(ImageIo, AFailedWriteKeepsTheEarlierFileAndLeavesNoPart) {
    writeGreyPng(at("light.png"), ramp(3, 3));
    const std::vector<std::uint8_t> earlier = readFile(folder / "light.png");

    // A file size limit makes the write itself fail, as a full disk would.
    std::vector<std::uint8_t> big(513 * 4 * 513);
    // Scattered bytes, about a megabyte of them, so that the compressed file still runs into the
    // limit of 4096 bytes set below.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process. When it is ignored, the write past the limit
    // returns an error instead, which the writer can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered; the hard one stays, so that the process may raise the soft
    // limit again afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        writeLightPng(at("light.png"), {big.data(), 513, 513, 513 * 4});
    } catch (const ImageError& e) {
        message = e.what();
    }
    // The limit holds for every file the process writes, so it is lifted before the checks below
    // read files and report.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    // Had the write not thrown, message would still be empty and fail here.
    EXPECT_EQ(message, "Stream write error: File too large");
    EXPECT_EQ(readFile(folder / "light.png"), earlier);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"light.png"});
}

TEST_F(ImageIo, ASecondWriteReplacesTheFile) {
    writeGreyPng(at("light.png"), ramp(3, 3));
    const Light light;
    writeLightPng(at("light.png"), light.view());
    // The earlier picture was 3 wide and the new one is 5, so the width tells which of them is in
    // the file.
    EXPECT_EQ(test::decodePng(readFile(folder / "light.png")).header.width, 5u);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{"light.png"});
}

} // namespace
} // namespace raylight::imageio
