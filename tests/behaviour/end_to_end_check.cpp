// The end-to-end scripts' eyes: looks at a screenshot of the window (an X window dump, as xwd
// writes it) and at the light picture file that the program saved; makes the maps they open.
//
//   end_to_end_check grey SHOT.xwd X Y W H V    the area is all of grey V
//   end_to_end_check light-png FILE.png [W H]   a W x H (513 x 513) 8-bit truecolour light file
//   end_to_end_check same SHOT.xwd X Y W H FILE.png
//                                               the area shows the file's top-left W x H, a
//                                               16-bit file by the high bytes of its samples
//   end_to_end_check same-pixels A.png B.png    both files hold the same picture
//   end_to_end_check make-map FILE.png W H BITS writes a greyscale relief of 8 or 16 bits
//
// Exit status 0 when it holds, 1 when it does not, 2 when a file cannot be read or the
// arguments are wrong; the reason goes to the standard error.
#include "imageio/png.h"
#include "tests/support/files.h"
#include "tests/support/png.h"
#include "tests/support/pngcraft.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Raised for what cannot be read: exit status 2.
class Unreadable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using raylight::test::readFile;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

std::string describe(Rgb c) {
    std::string text = "(";
    text += std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
    return text;
}

// A picture as rows of colours.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;

    Rgb at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
};

int lowestBit(std::uint32_t mask) {
    int shift = 0;
    while (shift < 32 && !(mask >> shift & 1))
        ++shift;
    return shift;
}

// A true-colour window dump: a big-endian header of 25 words, the window's name, the colour
// map, then the pixels in the server's byte order.
Picture readXwd(const std::string& path) {
    const std::vector<std::uint8_t> bytes = readFile(path);
    constexpr std::size_t headerWords = 25;
    if (bytes.size() < headerWords * 4)
        throw Unreadable(path + ": too short for a window dump");
    std::array<std::uint32_t, headerWords> h{};
    for (std::size_t i = 0; i < headerWords; ++i)
        h[i] = raylight::test::bigEndian32(bytes, 4 * i);
    const std::uint32_t headerSize = h[0], version = h[1], format = h[2], width = h[4],
                        height = h[5], byteOrder = h[7], bitsPerPixel = h[11], bytesPerLine = h[12],
                        visualClass = h[13], colors = h[19];
    const std::array<std::uint32_t, 3> masks{h[14], h[15], h[16]};
    constexpr std::uint32_t zPixmap = 2, trueColor = 4, directColor = 5;
    if (version != 7 || format != zPixmap ||
        (visualClass != trueColor && visualClass != directColor) ||
        (bitsPerPixel != 24 && bitsPerPixel != 32))
        throw Unreadable(path + ": not a true-colour window dump of 24 or 32 bits per pixel");
    const std::uint64_t start = std::uint64_t(headerSize) + std::uint64_t(colors) * 12;
    if (start + std::uint64_t(bytesPerLine) * height > bytes.size() ||
        std::uint64_t(width) * bitsPerPixel / 8 > bytesPerLine)
        throw Unreadable(path + ": the pixels are cut short");

    Picture picture{int(width), int(height), {}};
    picture.pixels.reserve(std::size_t(width) * height);
    const std::size_t pixelBytes = bitsPerPixel / 8;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p =
                bytes.data() + start + std::size_t(y) * bytesPerLine + std::size_t(x) * pixelBytes;
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < pixelBytes; ++i) {
                const std::size_t at = byteOrder == 0 ? pixelBytes - 1 - i : i; // 0: LSB first
                value = value << 8 | p[at];
            }
            std::array<std::uint8_t, 3> c{};
            for (std::size_t i = 0; i < 3; ++i)
                c[i] = std::uint8_t((value & masks[i]) >> lowestBit(masks[i]));
            picture.pixels.push_back({c[0], c[1], c[2]});
        }
    return picture;
}

// The light file: signature, IHDR width x height depth 8 colour type 2, image data, the end
// chunk and nothing else; returns the reason when it is not.
std::optional<std::string> notALightFile(const std::vector<std::uint8_t>& bytes,
                                         std::uint32_t width, std::uint32_t height) {
    const std::vector<std::string> chunks = raylight::test::chunkTypes(bytes);
    if (chunks.size() < 3 || chunks.front() != "IHDR" || chunks.back() != "IEND")
        return "not a PNG file of IHDR ... IEND";
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i)
        if (chunks[i] != "IDAT")
            return "holds a " + chunks[i] + " chunk";
    spng_ihdr ihdr{};
    try {
        ihdr = raylight::test::pngHeader(bytes);
    } catch (const std::runtime_error&) {
        return "its header cannot be read";
    }
    if (ihdr.width != width || ihdr.height != height || ihdr.bit_depth != 8 ||
        ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR || ihdr.interlace_method != 0)
        return "header " + std::to_string(ihdr.width) + " x " + std::to_string(ihdr.height) +
               ", depth " + std::to_string(ihdr.bit_depth) + ", colour type " +
               std::to_string(ihdr.color_type) + ", interlace " +
               std::to_string(ihdr.interlace_method) + " instead of " + std::to_string(width) +
               " x " + std::to_string(height) + ", depth 8, colour type 2, interlace 0";
    return std::nullopt;
}

Picture readPng(const std::string& path) {
    const std::vector<std::uint8_t> bytes = readFile(path);
    raylight::test::DecodedPng png;
    try {
        png = raylight::test::decodePng(bytes);
    } catch (const std::runtime_error& error) {
        throw Unreadable(path + ": " + error.what());
    }
    Picture picture{int(png.header.width), int(png.header.height), {}};
    for (std::size_t i = 0; i + 2 < png.rgb.size(); i += 3)
        picture.pixels.push_back({png.rgb[i], png.rgb[i + 1], png.rgb[i + 2]});
    return picture;
}

// Slopes in steps, so that rays stop at many columns; in 16 bits every low byte occurs, so
// that a picture shown by rounding the samples would differ from one shown by their high bytes.
raylight::test::Bytes relief(int width, int height, int bits) {
    if (width <= 0 || height <= 0 || (bits != 8 && bits != 16))
        throw Unreadable("make-map takes a size and 8 or 16 bits");
    raylight::test::Bytes rows;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            rows.push_back(std::uint8_t((x / 3 + y / 2 + (x * y) % 7) % 256));
            if (bits == 16)
                rows.push_back(std::uint8_t((x * 37 + y * 11) % 256)); // stored big-endian
        }
    return raylight::test::greyPng(std::uint32_t(width), std::uint32_t(height), bits, rows);
}

struct Area {
    int x, y, width, height;
};

Area areaOf(char** arguments, const Picture& shot) {
    const Area area{std::stoi(arguments[0]), std::stoi(arguments[1]), std::stoi(arguments[2]),
                    std::stoi(arguments[3])};
    if (area.x < 0 || area.y < 0 || area.width <= 0 || area.height <= 0 ||
        area.x + area.width > shot.width || area.y + area.height > shot.height)
        throw Unreadable("the area lies outside the " + std::to_string(shot.width) + " x " +
                         std::to_string(shot.height) + " screenshot");
    return area;
}

// Counts the pixels of the area that differ from `expected(x, y)` within the area.
template <typename Expected>
int pixelsOff(const Picture& shot, const Area& area, Expected expected, std::string& first) {
    int off = 0;
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            const Rgb seen = shot.at(area.x + x, area.y + y);
            if (seen == expected(x, y))
                continue;
            if (off++ == 0)
                first = describe(seen) + " at (" + std::to_string(x) + "," + std::to_string(y) +
                        ") instead of " + describe(expected(x, y));
        }
    return off;
}

int run(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    std::string first;
    if (command == "grey" && argc == 8) {
        const Picture shot = readXwd(argv[2]);
        const Area area = areaOf(argv + 3, shot);
        const int v = std::stoi(argv[7]);
        const Rgb grey{std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)};
        const int off = pixelsOff(
            shot, area, [&](int, int) { return grey; }, first);
        if (off == 0)
            return 0;
        std::fprintf(stderr, "%d of %d pixels are not grey %d, the first %s\n", off,
                     area.width * area.height, v, first.c_str());
        return 1;
    }
    if (command == "light-png" && (argc == 3 || argc == 5)) {
        const auto width = argc == 5 ? std::uint32_t(std::stoul(argv[3])) : 513u;
        const auto height = argc == 5 ? std::uint32_t(std::stoul(argv[4])) : 513u;
        const std::optional<std::string> reason = notALightFile(readFile(argv[2]), width, height);
        if (!reason) {
            readPng(argv[2]); // the image data decode too
            return 0;
        }
        std::fprintf(stderr, "%s: %s\n", argv[2], reason->c_str());
        return 1;
    }
    if (command == "same" && argc == 8) {
        const Picture shot = readXwd(argv[2]);
        const Area area = areaOf(argv + 3, shot);
        const Picture file = readPng(argv[7]);
        if (area.width > file.width || area.height > file.height)
            throw Unreadable(std::string(argv[7]) + " is smaller than the area");
        const int off = pixelsOff(
            shot, area, [&](int x, int y) { return file.at(x, y); }, first);
        if (off == 0)
            return 0;
        std::fprintf(stderr, "%d of %d pixels differ from %s, the first %s\n", off,
                     area.width * area.height, argv[7], first.c_str());
        return 1;
    }
    if (command == "same-pixels" && argc == 4) {
        const Picture a = readPng(argv[2]);
        const Picture b = readPng(argv[3]);
        if (a.width != b.width || a.height != b.height) {
            std::fprintf(stderr, "%s is %d x %d, %s is %d x %d\n", argv[2], a.width, a.height,
                         argv[3], b.width, b.height);
            return 1;
        }
        const int off = pixelsOff(
            a, {0, 0, a.width, a.height}, [&](int x, int y) { return b.at(x, y); }, first);
        if (off == 0)
            return 0;
        std::fprintf(stderr, "%d of %d pixels of %s differ from %s, the first %s\n", off,
                     a.width * a.height, argv[2], argv[3], first.c_str());
        return 1;
    }
    if (command == "make-map" && argc == 6) {
        raylight::test::writeFile(
            argv[2], relief(std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5])));
        return 0;
    }
    std::fprintf(stderr,
                 "usage: %s grey SHOT.xwd X Y W H V | light-png FILE.png [W H] | "
                 "same SHOT.xwd X Y W H FILE.png | same-pixels A.png B.png | "
                 "make-map FILE.png W H BITS\n",
                 argv[0]);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 2;
    }
}
