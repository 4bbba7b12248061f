// Every file of the standard PNG test suite through the map reader. What each file must give
// follows from its name, so a file added to the folder is tested without being listed here.
#include "imageio/pngread.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace raylight::imageio {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

const fs::path suiteFolder = RAYLIGHT_PNGSUITE_DIR;

// The suite names a file FFFICDD.png: three letters for the feature under test (the first one
// its family: x for a deliberately corrupted file), I for interlacing (n none, i Adam7), C the
// colour type, a letter for the kind of pixel, and DD the bit depth. A longer feature name
// (exif2c08) shifts I, which then matters only for grey files.
enum class Expect { accepted, colour, interlaced, corrupt, outsideTheScheme };

struct SuiteName {
    std::string stem;
    int colourType = -1;
    int depth = 0;
    Expect expect = Expect::outsideTheScheme;
};

void PrintTo(const SuiteName& name, std::ostream* out) {
    *out << name.stem << ".png";
}

SuiteName parseName(const std::string& stem) {
    SuiteName name{stem};
    if (stem.size() != 8 || !std::isdigit(static_cast<unsigned char>(stem[4])) ||
        !std::isdigit(static_cast<unsigned char>(stem[6])) ||
        !std::isdigit(static_cast<unsigned char>(stem[7])))
        return name;
    name.colourType = stem[4] - '0';
    name.depth = (stem[6] - '0') * 10 + (stem[7] - '0');
    if (stem[0] == 'x')
        name.expect = Expect::corrupt;
    else if (name.colourType != 0)
        name.expect = Expect::colour;
    else if (stem[3] == 'i')
        name.expect = Expect::interlaced;
    else if (stem[3] == 'n')
        name.expect = Expect::accepted;
    return name;
}

std::vector<SuiteName> suiteFiles() {
    std::vector<SuiteName> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(suiteFolder, error))
        if (entry.path().extension() == ".png")
            files.push_back(parseName(entry.path().stem().string()));
    std::sort(files.begin(), files.end(),
              [](const SuiteName& a, const SuiteName& b) { return a.stem < b.stem; });
    return files;
}

std::string pathOf(const SuiteName& name) {
    return (suiteFolder / (name.stem + ".png")).string();
}

// What the reader made of a file: the picture, or the message of the ImageError it raised.
struct Outcome {
    std::optional<GreyImage> image;
    std::string fault;
};

template <typename Read> Outcome outcomeOf(Read read) {
    try {
        return {read(), ""};
    } catch (const ImageError& e) {
        return {std::nullopt, e.what()};
    }
}

// libspng's decoding of a grey file, its samples widened the way the README says: 16 bits kept,
// 1, 2 and 4 bits scaled to 0-255 (times 255, 85 and 17), as native-endian samples.
struct Reference {
    spng_ihdr header{};
    GreyImage image;
};

Reference referenceDecoding(const Bytes& png) {
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
    Reference ref;
    std::size_t size = 0;
    if (!ctx || spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0 ||
        spng_get_ihdr(ctx.get(), &ref.header) != 0 ||
        spng_decoded_image_size(ctx.get(), SPNG_FMT_RAW, &size) != 0)
        throw std::runtime_error("libspng cannot read the header");
    Bytes stored(size);
    if (spng_decode_image(ctx.get(), stored.data(), size, SPNG_FMT_RAW, 0) != 0)
        throw std::runtime_error("libspng cannot decode the image");

    const int depth = ref.header.bit_depth;
    const auto width = static_cast<std::size_t>(ref.header.width);
    const std::size_t rowBytes = (width * static_cast<std::size_t>(depth) + 7) / 8;
    GreyImage& image = ref.image;
    image.width = static_cast<int>(ref.header.width);
    image.height = static_cast<int>(ref.header.height);
    image.bitsPerSample = depth == 16 ? 16 : 8;
    for (std::size_t y = 0; y < ref.header.height; ++y) {
        const std::uint8_t* row = stored.data() + y * rowBytes;
        for (std::size_t x = 0; x < width; ++x) {
            if (depth == 16) {
                const auto sample = static_cast<std::uint16_t>(row[2 * x] << 8 | row[2 * x + 1]);
                std::uint8_t bytes[2];
                std::memcpy(bytes, &sample, 2);
                image.samples.insert(image.samples.end(), bytes, bytes + 2);
            } else {
                const std::size_t bit = x * static_cast<std::size_t>(depth);
                const unsigned top = (1u << depth) - 1;
                const unsigned value = (row[bit / 8] >> (8 - depth - bit % 8)) & top;
                image.samples.push_back(static_cast<std::uint8_t>(value * 255 / top));
            }
        }
    }
    return ref;
}

std::string colourTypeWords(int colourType) {
    switch (colourType) {
    case 2:
        return "truecolour";
    case 3:
        return "indexed-colour";
    case 4:
        return "greyscale with alpha";
    case 6:
        return "truecolour with alpha";
    default:
        return "?";
    }
}

class PngSuite : public testing::TestWithParam<SuiteName> {};

TEST_P(PngSuite, GivesWhatItsNameCallsFor) {
    const SuiteName& name = GetParam();
    const std::string path = pathOf(name);
    const Bytes bytes = test::readFile(path);
    // The file as the programs read it, piece by piece, and from memory: the same either way.
    const Outcome fromFile = outcomeOf([&] { return readGreyPng(path); });
    const Outcome fromMemory = outcomeOf([&] { return decodeGreyPng(bytes, path); });
    EXPECT_EQ(fromMemory.fault, fromFile.fault);
    EXPECT_EQ(fromMemory.image.has_value(), fromFile.image.has_value());

    switch (name.expect) {
    case Expect::accepted: {
        ASSERT_TRUE(fromFile.image) << fromFile.fault;
        const Reference ref = referenceDecoding(bytes);
        ASSERT_EQ(ref.header.color_type, 0);
        ASSERT_EQ(ref.header.interlace_method, 0);
        ASSERT_EQ(ref.header.bit_depth, name.depth);
        for (const Outcome* outcome : {&fromFile, &fromMemory}) {
            ASSERT_TRUE(outcome->image);
            const GreyImage& image = *outcome->image;
            EXPECT_EQ(image.width, ref.image.width);
            EXPECT_EQ(image.height, ref.image.height);
            EXPECT_EQ(image.bitsPerSample, ref.image.bitsPerSample);
            EXPECT_EQ(image.samples, ref.image.samples);
        }
        break;
    }
    case Expect::colour:
        EXPECT_FALSE(fromFile.image);
        EXPECT_EQ(fromFile.fault, path +
                                      ": expected a greyscale PNG without alpha (1, 2, 4, 8 or "
                                      "16 bits), found colour type " +
                                      std::to_string(name.colourType) + " (" +
                                      colourTypeWords(name.colourType) + ") with bit depth " +
                                      std::to_string(name.depth));
        break;
    case Expect::interlaced:
        EXPECT_FALSE(fromFile.image);
        EXPECT_EQ(fromFile.fault,
                  path + ": interlaced PNG maps are not supported; save the map without "
                         "interlacing");
        break;
    case Expect::corrupt:
        EXPECT_FALSE(fromFile.image);
        EXPECT_EQ(fromFile.fault.rfind(path + ": ", 0), 0u) << fromFile.fault;
        EXPECT_GT(fromFile.fault.size(), path.size() + 2) << "no fault named";
        EXPECT_EQ(fromFile.fault.find('\n'), std::string::npos) << fromFile.fault;
        break;
    case Expect::outsideTheScheme:
        ADD_FAILURE() << name.stem << ".png does not follow the suite's naming scheme; give it "
                      << "an expectation of its own";
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryFile, PngSuite, testing::ValuesIn(suiteFiles()),
                         [](const testing::TestParamInfo<SuiteName>& info) {
                             return info.param.stem;
                         });

// Without this, a missing folder would leave the table empty and nothing would fail.
TEST(PngSuiteFolder, HoldsFilesOfEveryKind) {
    const std::vector<SuiteName> files = suiteFiles();
    for (Expect expect : {Expect::accepted, Expect::colour, Expect::interlaced, Expect::corrupt})
        EXPECT_TRUE(std::any_of(files.begin(), files.end(),
                                [&](const SuiteName& f) { return f.expect == expect; }))
            << "no file of kind " << static_cast<int>(expect) << " in " << suiteFolder;
}

} // namespace
} // namespace raylight::imageio
