// The greyscale PNG reader: damaged files, the sample depths, memory and file faults.
#include "imageio/pngread.h"
#include "tests/support/pngcraft.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace raylight::imageio {
namespace {

using test::Bytes;
using test::PngBuilder;

// Every way the reader can spread its stages: all on the caller's thread, inflating apart,
// and inflating and unfiltering apart.
constexpr int stageThreads[] = {1, 2, 3};

// The message that decoding `png` raises, or "" if it decodes; the same whatever the threads.
std::string decodeFault(const Bytes& png, const std::string& name = "map.png") {
    // Holds the message from the first entry of stageThreads, which is the yardstick for the other
    // thread counts. The caller gets this one back, so a mismatch shows up as a failed expectation
    // here and not as a different return value.
    std::string first;
    for (const int threads : stageThreads) {
        std::string fault;
        // Only ImageError is turned into text. Any other exception leaves the function and fails
        // the calling test, so a wrong exception type cannot pass for a fault message.
        try {
            decodeGreyPng(png, name, {threads});
        } catch (const ImageError& e) {
            fault = e.what();
        }
        if (threads == stageThreads[0])
            first = fault;
        EXPECT_EQ(fault, first) << threads << " threads";
    }
    return first;
}

// The picture, decoded alike whatever the threads.
GreyImage decodeEveryWay(const Bytes& png, const std::string& name) {
    // The single-threaded decoding is the reference. The loop decodes with that count once more,
    // so it also checks that decoding the same bytes twice gives the same samples.
    const GreyImage image = decodeGreyPng(png, name, {stageThreads[0]});
    for (const int threads : stageThreads) {
        const GreyImage again = decodeGreyPng(png, name, {threads});
        EXPECT_EQ(again.samples, image.samples) << threads << " threads";
    }
    return image;
}

// 8 x 4 samples that differ from row to row, so that a lost or repeated row shows.
Bytes sampleRows() {
    Bytes rows(8 * 4);
    // 37 is odd, so the 32 values are all different modulo 256. Row 1 starts at 8 * 37 + 11 = 307,
    // stored as 51, where row 0 starts at 11.
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return rows;
}

// The sample rows as they stand before compression: a filter type byte, then 8 samples, so each
// row takes 9 bytes and the whole 36. The offsets used in the damage cases rest on this layout.
Bytes filteredRows() {
    return test::unfiltered(sampleRows(), 8);
}

// A complete zlib stream: two header bytes, the deflate data, then four bytes of Adler-32. Cases
// cut or alter it by counting from either end.
Bytes plainStream() {
    return test::zlibStream(filteredRows());
}

// An 8 x 4 map around the given zlib stream.
Bytes mapWithStream(const Bytes& stream) {
    return PngBuilder().header(8, 4, 8).imageData(stream).end().bytes();
}

Bytes goodMap() {
    return mapWithStream(plainStream());
}

// `a` is taken by value, so the caller's buffer stays as it was and can serve in further cases.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `n` must not exceed the size: the subtraction is unsigned and would wrap to a huge length.
Bytes withoutLast(Bytes bytes, std::size_t n) {
    bytes.resize(bytes.size() - n);
    return bytes;
}

Bytes text(std::string_view s) {
    return {s.begin(), s.end()};
}

// Each case spoils one thing in an otherwise well-formed file and pins the exact message. Since
// decodeFault does the decoding, every case also checks that the message does not depend on the
// number of threads.
TEST(GreyPngReader, ADamagedFileIsRefusedNamingTheFault) {
    const Bytes good = goodMap();
    const Bytes ihdr = test::pngChunk("IHDR", test::headerData(8, 4, 8));
    const Bytes signature(good.begin(), good.begin() + 8);
    // Returns a new builder at each call, so chunks added for one case do not leak into the next.
    const auto afterHeader = [&] { return PngBuilder().header(8, 4, 8); };
    const Bytes stream = plainStream();
    const Bytes unended = test::unendedZlibStream(filteredRows());

    // The checksum is the last thing in the stream, so changing its final byte leaves the deflate
    // data and all the rows intact.
    Bytes badAdler = stream;
    badAdler.back() ^= 0x01;
    Bytes corruptInside = stream;
    // Index 2 is the first byte after the two-byte zlib header. The low three bits of 0xFF read as
    // a final block (1) of type 3 (11).
    corruptInside[2] = 0xFF;           // the first block's header: type 3 does not exist
    const Bytes rows = filteredRows(); // 4 rows of 9 bytes
    // 27 bytes are three whole rows, and the stream then ends properly. The next line's 22 bytes
    // are two rows plus a filter type and three samples, in a stream without an end. The two give
    // different messages: "the compressed image data ends early" against "the image data ends
    // early".
    const Bytes threeRows = test::zlibStream(std::span(rows).first(27));
    const Bytes twoRowsAndAHalf = test::unendedZlibStream(std::span(rows).first(22));
    // The extra nine zero bytes form a valid fifth row, so the only thing wrong is that the header
    // promised four.
    const Bytes fiveRows = test::zlibStream(concat(rows, Bytes(9, 0)));
    // Offset 9 is the filter type of the second row, hence "row 2" in the message. PNG defines
    // types 0 to 4, so 5 is the first unknown one.
    Bytes badFilter = rows;
    badFilter[9] = 5;
    // zlib header asking for a preset dictionary: CMF 0x78, FLG with FDICT, check bits right.
    const Bytes presetDictionary{0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00};
    Bytes badHeaderCheck = stream;
    // The two header bytes, read as one big-endian number, must be a multiple of 31. Flipping the
    // lowest bit changes that number by one, so it no longer is.
    badHeaderCheck[1] ^= 0x01;
    // The stream with another CMF byte, its header's check bits made right again.
    const auto withCmf = [&](std::uint8_t cmf) {
        Bytes s = stream;
        s[0] = cmf;
        // The low five bits of the second byte are the check bits, so they are cleared before the
        // remainder is taken. With 0x77 and upper bits 0x80, 0x7780 is 30592, which leaves 26
        // modulo 31; adding 5 gives 0x7785, or 987 * 31. The check then holds, and the method or
        // window size is the only fault left.
        const unsigned header = cmf << 8 | (s[1] & 0xE0);
        s[1] = static_cast<std::uint8_t>((s[1] & 0xE0) | (31 - header % 31) % 31);
        return s;
    };
    Bytes badIhdrCrc = good;
    // 8 bytes of signature, 8 of chunk length and type and 13 of header data come first, so this
    // is the first byte of the IHDR checksum.
    badIhdrCrc[8 + 8 + 13] ^= 0x10;
    Bytes badIdatCrc = good;
    // The IEND chunk takes the last 12 bytes, so the 13th from the end is the last byte of the
    // IDAT checksum.
    badIdatCrc[good.size() - 13] ^= 0x01;
    Bytes badIendCrc = good;
    badIendCrc.back() ^= 0x80;
    Bytes longChunk = afterHeader().bytes();
    // The length 0x80000000 is 2^31, one more than PNG allows. No chunk data follows, so the
    // expected message also shows that the length is judged before the reader looks for the data.
    longChunk.insert(longChunk.end(), {0x80, 0, 0, 0, 'I', 'D', 'A', 'T'});

    // `what` labels a failure; `fault` is the expected message without the file name, which the
    // loop below puts in front.
    struct Case {
        const char* what;
        Bytes png;
        std::string fault;
    };
    // The parenthesis is left open on purpose: each case that uses this adds the detail and the
    // closing one.
    const std::string damaged = "damaged PNG file (";
    // Cuts are counted from the end: 12 bytes remove IEND, 4 more the IDAT checksum and 10 more
    // reach into the image data. Several header cases stop right after IHDR, so their fault must
    // be raised before the reader asks for another chunk; otherwise the file would be called
    // truncated. Where IDAT chunks stand apart, the later one does not continue the stream, so a
    // checksum split between them counts as missing.
    const Case cases[] = {
        {"empty", {}, "the file is empty"},
        {"text", text("This is a text file, long enough for a signature."), "not a PNG file"},
        {"a signature cut short", withoutLast(signature, 3), "the file is truncated"},
        {"bad IHDR CRC", badIhdrCrc, "bad checksum in the IHDR chunk (the file is damaged)"},
        {"bad IDAT CRC", badIdatCrc, "bad checksum in the IDAT chunk (the file is damaged)"},
        {"bad IEND CRC", badIendCrc, "bad checksum in the IEND chunk (the file is damaged)"},
        {"bad CRC in an ancillary chunk",
         afterHeader()
             .raw(test::pngChunk("tEXt", text("a\0b"), 1234))
             .imageData(stream)
             .end()
             .bytes(),
         "bad checksum in the tEXt chunk (the file is damaged)"},
        {"IEND CRC cut short", withoutLast(good, 2), "the file is truncated"},
        {"no IEND", withoutLast(good, 12), "the file is truncated"},
        {"cut inside IDAT", withoutLast(good, 12 + 4 + 10), "the file is truncated"},
        {"wrong Adler-32", mapWithStream(badAdler),
         "bad checksum of the compressed image data (the file is damaged)"},
        {"missing Adler-32", mapWithStream(withoutLast(stream, 4)),
         "the compressed image data does not end (its end or its checksum is missing)"},
        {"Adler-32 cut short", mapWithStream(withoutLast(stream, 1)),
         "the compressed image data does not end (its end or its checksum is missing)"},
        {"Adler-32 cut short where its IDAT ends",
         afterHeader().imageData(withoutLast(stream, 2)).chunk("tEXt", text("a")).end().bytes(),
         "the compressed image data does not end (its end or its checksum is missing)"},
        {"Adler-32 wrong in an IDAT of its own",
         afterHeader()
             .imageData(withoutLast(stream, 4))
             .imageData(Bytes(badAdler.end() - 4, badAdler.end()), 1)
             .end()
             .bytes(),
         "bad checksum of the compressed image data (the file is damaged)"},
        {"a zlib header cut short", mapWithStream(Bytes(stream.begin(), stream.begin() + 1)),
         "the image data ends early, in row 1"},
        {"a zlib header whose check bits are wrong", mapWithStream(badHeaderCheck),
         "damaged compressed image data (incorrect header check)"},
        {"a compression method other than deflate", mapWithStream(withCmf(0x77)),
         "damaged compressed image data (unknown compression method)"},
        {"a window above 32 KiB", mapWithStream(withCmf(0x88)),
         "damaged compressed image data (invalid window size)"},
        {"a stream that never ends", mapWithStream(unended),
         "the compressed image data does not end (its end or its checksum is missing)"},
        {"a stream that ends a row early", mapWithStream(threeRows),
         "the compressed image data ends early, in row 4"},
        {"image data that runs out mid-row", mapWithStream(twoRowsAndAHalf),
         "the image data ends early, in row 3"},
        {"corrupt deflate data", mapWithStream(corruptInside),
         "damaged compressed image data (invalid block type)"},
        {"corrupt deflate data after the last row", mapWithStream(concat(unended, {0xFF, 0xFF})),
         "damaged compressed image data (invalid block type)"},
        {"a row too many", mapWithStream(fiveRows), "more image data than the header's rows"},
        {"data after the stream in its IDAT", mapWithStream(concat(stream, {0})),
         damaged + "data after the end of the compressed image data)"},
        {"data after the stream in a later IDAT",
         afterHeader().imageData(stream).chunk("IDAT", Bytes{1}).end().bytes(),
         damaged + "data after the end of the compressed image data)"},
        {"unknown filter type", mapWithStream(test::zlibStream(badFilter)),
         damaged + "filter type 5 in row 2)"},
        {"preset dictionary", mapWithStream(presetDictionary),
         "damaged compressed image data (it asks for a preset dictionary)"},
        {"preset dictionary over the data of a good stream",
         mapWithStream(concat({0x78, 0xBB}, Bytes(stream.begin() + 2, stream.end()))),
         "damaged compressed image data (it asks for a preset dictionary)"},
        {"IHDR not first", PngBuilder().chunk("tEXt", text("a")).raw(ihdr).bytes(),
         damaged + "it does not start with a 13-byte IHDR chunk)"},
        {"IHDR too short", PngBuilder().chunk("IHDR", Bytes(12, 1)).bytes(),
         damaged + "it does not start with a 13-byte IHDR chunk)"},
        {"zero width", PngBuilder().header(0, 4, 8).bytes(), damaged + "a size of 0 x 4)"},
        {"height above 2^31 - 1", PngBuilder().header(4, 0x80000000u, 8).bytes(),
         damaged + "a size of 4 x 2147483648)"},
        {"bit depth 3", PngBuilder().header(8, 4, 3).bytes(),
         damaged + "colour type 0 with bit depth 3)"},
        {"colour type 5", PngBuilder().header(8, 4, 8, 5).bytes(),
         damaged + "colour type 5 with bit depth 8)"},
        {"unknown filter method",
         PngBuilder().chunk("IHDR", Bytes{0, 0, 0, 8, 0, 0, 0, 4, 8, 0, 0, 1, 0}).bytes(),
         damaged + "compression, filter or interlace method unknown)"},
        {"interlaced", PngBuilder().header(8, 4, 8, 0, 1).bytes(),
         "interlaced PNG maps are not supported; save the map without interlacing"},
        {"a chunk length above 2^31 - 1", longChunk, damaged + "a chunk length above 2^31 - 1)"},
        {"a chunk type with a digit", afterHeader().chunk("ID4T", stream).end().bytes(),
         damaged + "a chunk type that is not four letters)"},
        {"unknown critical chunk", afterHeader().chunk("BLOB", {}).imageData(stream).end().bytes(),
         damaged + "an unknown critical chunk BLOB)"},
        {"a palette", afterHeader().chunk("PLTE", Bytes(3, 0)).imageData(stream).end().bytes(),
         damaged + "a palette in a greyscale PNG)"},
        {"a second IHDR", afterHeader().raw(ihdr).imageData(stream).end().bytes(),
         damaged + "a second IHDR chunk)"},
        {"no IDAT", afterHeader().end().bytes(), damaged + "no image data)"},
        {"IDAT chunks apart",
         afterHeader()
             .imageData(withoutLast(stream, 3))
             .chunk("tEXt", text("a"))
             .imageData(Bytes(stream.end() - 3, stream.end()))
             .end()
             .bytes(),
         "the compressed image data does not end (its end or its checksum is missing)"},
        {"IDAT after the end of the stream",
         afterHeader().imageData(stream).chunk("tEXt", text("a")).chunk("IDAT", {}).end().bytes(),
         damaged + "IDAT chunks that are not consecutive)"},
        {"an unknown critical chunk after the image data",
         afterHeader().imageData(stream).chunk("BLOB", {}).end().bytes(),
         damaged + "an unknown critical chunk BLOB)"},
        {"IEND with data", afterHeader().imageData(stream).chunk("IEND", Bytes{0}).bytes(),
         damaged + "an IEND chunk with data)"},
    };
    // The untouched map has to decode first: if it did not, the faults below could not be put down
    // to the damage done to each copy.
    ASSERT_EQ(decodeFault(good), "");
    for (const Case& c : cases)
        EXPECT_EQ(decodeFault(c.png), "map.png: " + c.fault) << c.what;
    // Control characters in the file name are written as escapes, so a message stays on one line
    // and cannot disturb a terminal.
    EXPECT_EQ(decodeFault(text("text"), "line\rbreak\x7f"), "line\\rbreak\\x7f: not a PNG file");
}

// Files with unusual but acceptable contents must give exactly the samples of the plain map, so
// extra chunks, a transparency entry included, may not alter the picture.
TEST(GreyPngReader, BenignOdditiesAreAccepted) {
    const Bytes stream = plainStream();
    const auto afterHeader = [] { return PngBuilder().header(8, 4, 8); };
    const Bytes trns{0, 9};
    struct Case {
        const char* what;
        Bytes png;
    };
    // One-byte IDAT chunks split the zlib header, the deflate data and the checksum across chunk
    // borders, so the reader has to carry its state from one chunk to the next. The 70000-byte
    // chunk must be passed over although its type is unknown, which the lower-case first letter
    // allows. Bytes after IEND are ignored.
    const Case cases[] = {
        {"ancillary chunks before and after the image data",
         afterHeader()
             .chunk("gAMA", Bytes{0, 0, 0xB1, 0x8F})
             .chunk("sBIT", Bytes{3})
             .chunk("tRNS", trns)
             .imageData(stream)
             .chunk("tEXt", text("k\0v"))
             .end()
             .bytes()},
        {"an unknown ancillary chunk",
         afterHeader().chunk("quIk", Bytes(70000, 7)).imageData(stream).end().bytes()},
        {"IDAT chunks of one byte", afterHeader().imageData(stream, 1).end().bytes()},
        {"empty IDAT chunks around the data",
         afterHeader().chunk("IDAT", {}).imageData(stream).chunk("IDAT", {}).end().bytes()},
        {"data after IEND", concat(goodMap(), text("trailing bytes"))},
    };
    for (const Case& c : cases) {
        // The exception is caught inside the loop so that a refused case is reported by name and
        // the remaining cases still run.
        try {
            const GreyImage image = decodeGreyPng(c.png, "map.png");
            EXPECT_EQ(image.samples, sampleRows()) << c.what;
        } catch (const ImageError& e) {
            ADD_FAILURE() << c.what << ": " << e.what();
        }
    }
}

// A PNG of `rows` encoded by libspng with one filter for every row, as an independent encoder.
Bytes spngEncoded(std::uint32_t width, std::uint32_t height, int depth, const Bytes& rows,
                  int filterChoice) {
    // The deleter releases the context on every way out of the function. The encoded file is not
    // covered by it and is freed separately below.
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                       spng_ctx_free);
    spng_ihdr ihdr{width, height, static_cast<std::uint8_t>(depth), SPNG_COLOR_TYPE_GRAYSCALE, 0,
                   0,     0};
    // The buffer option has to be set before encoding: spng_get_png_buffer below hands out only
    // what was written to libspng's internal buffer.
    EXPECT_EQ(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), 0);
    EXPECT_EQ(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, filterChoice), 0);
    EXPECT_EQ(spng_set_ihdr(ctx.get(), &ihdr), 0);
    // SPNG_FMT_PNG says that the rows are laid out as the header describes, packed for depths
    // below 8. SPNG_ENCODE_FINALIZE also writes the closing chunk, so the buffer holds a whole
    // file.
    EXPECT_EQ(
        spng_encode_image(ctx.get(), rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
        0);
    std::size_t size = 0;
    int error = 0;
    // Ownership of the buffer passes to the caller here, so the bytes are copied into the result
    // first and the buffer is then released with std::free.
    void* png = spng_get_png_buffer(ctx.get(), &size, &error);
    EXPECT_EQ(error, 0);
    Bytes bytes(static_cast<std::uint8_t*>(png), static_cast<std::uint8_t*>(png) + size);
    std::free(png);
    return bytes;
}

TEST(GreyPngReader, SixteenBitSamplesAreReadExactlyWhateverTheFilter) {
    // Every 16-bit value once, shuffled, over 256 rows of 256.
    constexpr std::uint32_t side = 256;
    // 256 * 256 is 65536, exactly the number of 16-bit values, so std::iota fills in 0 to 65535
    // without repeating one.
    std::vector<std::uint16_t> values(side * side);
    std::iota(values.begin(), values.end(), std::uint16_t{0});
    // The fixed seed keeps the order the same from run to run. Shuffling makes neighbours differ
    // in both bytes, so that swapped bytes or a wrong filter distance shows up.
    std::shuffle(values.begin(), values.end(), std::mt19937(16));
    Bytes stored(values.size() * 2); // libspng takes them native-endian
    std::memcpy(stored.data(), values.data(), stored.size());
    for (int filter : {SPNG_FILTER_CHOICE_NONE, SPNG_FILTER_CHOICE_SUB, SPNG_FILTER_CHOICE_UP,
                       SPNG_FILTER_CHOICE_AVG, SPNG_FILTER_CHOICE_PAETH}) {
        const GreyImage image = decodeEveryWay(spngEncoded(side, side, 16, stored, filter), "deep");
        ASSERT_EQ(image.bitsPerSample, 16);
        // The size is asserted, not just expected, because the memcpy below writes that many bytes
        // into `read`, which is sized from `values`.
        ASSERT_EQ(image.samples.size(), values.size() * 2);
        std::vector<std::uint16_t> read(values.size());
        // PNG stores 16-bit samples high byte first. Copying the decoded bytes straight into
        // native integers matches only if the reader has already put them in the machine's order.
        std::memcpy(read.data(), image.samples.data(), image.samples.size());
        EXPECT_EQ(read, values) << "filter choice " << filter;
        const HeightMapView view = image.view();
        EXPECT_EQ(view.bitsPerSample, 16);
        EXPECT_EQ(view.bytesPerPixel, 2);
        // 256 samples of two bytes: the stride is in bytes and the rows follow each other without
        // padding.
        EXPECT_EQ(view.stride, 512);
    }
}

TEST(GreyPngReader, EightBitSamplesAreReadExactlyWhateverTheFilter) {
    constexpr std::uint32_t width = 509, height = 67; // enough for every Paeth tie to occur
    Bytes samples(width * height);
    std::mt19937 random(5);
    // Keeps the low eight bits of each number. With a fixed seed, the same picture is used for
    // every filter and every run.
    for (std::uint8_t& s : samples)
        s = static_cast<std::uint8_t>(random());
    for (int filter : {SPNG_FILTER_CHOICE_NONE, SPNG_FILTER_CHOICE_SUB, SPNG_FILTER_CHOICE_UP,
                       SPNG_FILTER_CHOICE_AVG, SPNG_FILTER_CHOICE_PAETH}) {
        const GreyImage image = decodeEveryWay(spngEncoded(width, height, 8, samples, filter), "m");
        EXPECT_EQ(image.bitsPerSample, 8);
        EXPECT_EQ(image.samples, samples) << "filter choice " << filter;
    }
}

TEST(GreyPngReader, LowDepthsWidenToEightBitsForEverySampleValue) {
    struct Case {
        int depth;
        std::vector<int> widened; // what each stored value becomes
    };
    const Case cases[] = {
        {1, {0, 255}},
        {2, {0, 85, 170, 255}},
        {4, {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 204, 221, 238, 255}},
    };
    for (const Case& c : cases) {
        // Two rows holding every value in a different order, with a part-filled last byte.
        const int levels = 1 << c.depth;
        // One sample more than there are values makes each row end inside a byte: 3 bits at depth
        // 1, 10 at depth 2 and 68 at depth 4.
        const std::uint32_t width = static_cast<std::uint32_t>(levels) + 1;
        std::vector<int> values;
        // Row 0 counts upwards and row 1 takes (3x + 1) modulo the number of levels. As 3 is odd
        // and the levels are a power of two, that also visits every value. At depth 2 the rows are
        // 0 1 2 3 0 and 1 0 3 2 1.
        for (int y = 0; y < 2; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                values.push_back(static_cast<int>((x * (2 * y + 1) + static_cast<unsigned>(y)) %
                                                  static_cast<unsigned>(levels)));
        // Rounded up to whole bytes, because each PNG row starts on a byte boundary: 10 bits take
        // 2 bytes and 68 bits take 9.
        const std::size_t rowBytes = (width * static_cast<std::uint32_t>(c.depth) + 7) / 8;
        Bytes stored(2 * rowBytes);
        Bytes expected;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::size_t x = i % width, y = i / width;
            const std::size_t bit = x * static_cast<std::size_t>(c.depth);
            // Samples are packed from the high bits down. At depth 2 sample 1 starts at bit 2 and
            // is shifted left by 8 - 2 - 2 = 4, so 0 1 2 3 becomes 0x1B. The buffer starts zeroed,
            // so the samples can be merged with `|=`.
            stored[y * rowBytes + bit / 8] |=
                static_cast<std::uint8_t>(values[i] << (8 - c.depth - static_cast<int>(bit % 8)));
            expected.push_back(static_cast<std::uint8_t>(c.widened[values[i]]));
        }
        // Below 8 bits the filters work on packed bytes, not on samples. Paeth therefore checks
        // that unfiltering comes before the samples are widened.
        for (int filter : {SPNG_FILTER_CHOICE_NONE, SPNG_FILTER_CHOICE_PAETH}) {
            const GreyImage image =
                decodeGreyPng(spngEncoded(width, 2, c.depth, stored, filter), "low");
            EXPECT_EQ(image.bitsPerSample, 8);
            EXPECT_EQ(image.width, static_cast<int>(width));
            EXPECT_EQ(image.samples, expected) << "depth " << c.depth;
        }
    }
}

// One row of 999 samples whose second half repeats the first from 500 bytes back, deflated with
// the largest window and then declared with `windowBits`: a smaller window than 512 bytes must
// not reach the repeat.
TEST(GreyPngReader, TheWindowThatTheZlibHeaderDeclaresIsHonoured) {
    Bytes row(1000, 0); // the filter type, then the samples
    std::mt19937 random(11);
    // Random bytes give the compressor nothing nearer to match, so the second half can be
    // shortened only by reaching back 500 bytes.
    for (std::size_t i = 1; i <= 500; ++i)
        row[i] = static_cast<std::uint8_t>(random());
    // Copies bytes 1 to 499 to 501 to 999, which fills the row to its end.
    std::copy_n(row.begin() + 1, 499, row.begin() + 501);
    const Bytes deflated = test::zlibStream(row);
    struct Case {
        int windowBits;
        bool accepted;
    };
    // 8 window bits mean 256 bytes, too few for a distance of 500; 9 bits mean 512, which is just
    // enough. The two together pin the limit from both sides.
    for (const Case& c : {Case{8, false}, Case{9, true}, Case{10, true}, Case{15, true}}) {
        SCOPED_TRACE(c.windowBits);
        Bytes stream = deflated;
        // The upper half of the byte holds the window bits less 8 and the lower half the method, 8
        // for deflate: 9 bits give 0x18 and 15 give 0x78. The Adler-32 covers only the
        // uncompressed data, so it stays right, and only the check bits must be worked out again.
        stream[0] = static_cast<std::uint8_t>((c.windowBits - 8) << 4 | 8);
        const unsigned header = stream[0] << 8 | (stream[1] & 0xE0);
        stream[1] = static_cast<std::uint8_t>((stream[1] & 0xE0) | (31 - header % 31) % 31);
        const Bytes png = PngBuilder().header(999, 1, 8).imageData(stream).end().bytes();
        if (!c.accepted) {
            EXPECT_EQ(decodeFault(png),
                      "map.png: damaged compressed image data (invalid distance too far back)");
            continue;
        }
        // Asserted first, so that a refusal is reported with its message and does not surface as
        // an exception from the decoding below.
        ASSERT_EQ(decodeFault(png), "");
        EXPECT_EQ(decodeGreyPng(png, "map.png").samples, Bytes(row.begin() + 1, row.end()));
    }
}

// These colour types and depths are valid PNG, so the message tells the user what is accepted and
// does not call the file damaged. The files end after IHDR, so the refusal must come from the
// header alone.
TEST(GreyPngReader, ColorPaletteAndAlphaAreRefusedSayingWhatIsAccepted) {
    struct Case {
        int colorType;
        int depth;
        const char* found;
    };
    for (const Case& c : {Case{2, 8, "colour type 2 (truecolour) with bit depth 8"},
                          Case{2, 16, "colour type 2 (truecolour) with bit depth 16"},
                          Case{3, 4, "colour type 3 (indexed-colour) with bit depth 4"},
                          Case{4, 8, "colour type 4 (greyscale with alpha) with bit depth 8"},
                          Case{6, 16, "colour type 6 (truecolour with alpha) with bit depth 16"}})
        EXPECT_EQ(decodeFault(PngBuilder().header(8, 4, c.depth, c.colorType).bytes()),
                  std::string("map.png: expected a greyscale PNG without alpha (1, 2, 4, 8 or 16 "
                              "bits), found ") +
                      c.found);
}

TEST(GreyPngReader, RowsComeOneByOneAndTheEndIsCheckedApart) {
    const Bytes png = goodMap();
    GreyPngReader first(png, "map.png");
    // Everything from here on uses the moved-to reader, so moving must carry over the header
    // values as well as the position in the data.
    GreyPngReader reader = std::move(first);
    EXPECT_EQ(reader.width(), 8);
    EXPECT_EQ(reader.height(), 4);
    EXPECT_EQ(reader.bitsPerSample(), 8);
    EXPECT_EQ(reader.rowBytes(), 8u);
    Bytes small(7);
    // A buffer shorter than a row and a finish before the last row are both misuse, reported as
    // logic errors and not as ImageError. Neither may use up a row: the loop below still gets all
    // four from the first.
    EXPECT_THROW(reader.readRow(small), std::length_error);
    EXPECT_THROW(reader.finish(), std::logic_error);
    Bytes rows;
    for (int y = 0; y < 4; ++y) {
        Bytes row(9, 0xEE); // one byte more than a row: it stays as it was
        reader.readRow(row);
        EXPECT_EQ(row.back(), 0xEE);
        // Leaves out the guard byte, so that `rows` holds samples only.
        rows.insert(rows.end(), row.begin(), row.end() - 1);
    }
    EXPECT_EQ(rows, sampleRows());
    Bytes row(8);
    // There is no fifth row, and asking for one is the caller's mistake, not a fault in the file.
    // Finishing still works afterwards, and doing it twice is allowed.
    EXPECT_THROW(reader.readRow(row), std::logic_error);
    reader.finish();
    reader.finish();
}

TEST(GreyPngReader, AFaultIsFoundAfterTheLastRowAndStays) {
    // Every row is good; only the checksum at the end, in an IDAT of its own, is wrong.
    Bytes stream = plainStream();
    stream.back() ^= 0x01;
    const Bytes png = PngBuilder()
                          .header(8, 4, 8)
                          .imageData(withoutLast(stream, 4))
                          .imageData(Bytes(stream.end() - 4, stream.end()))
                          .end()
                          .bytes();
    GreyPngReader reader(png, "map.png");
    Bytes row(8);
    // These reads must not throw: the samples are handed out before the checksum has been reached.
    for (int y = 0; y < 4; ++y)
        reader.readRow(row);
    const std::string fault = "map.png: bad checksum of the compressed image data (the file is "
                              "damaged)";
    // The second attempt must raise the same message. A reader that forgot its fault could let a
    // caller who tries again believe that the file was good.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            reader.finish();
            ADD_FAILURE() << "finished";
        } catch (const ImageError& e) {
            EXPECT_EQ(std::string(e.what()), fault);
        }
    }
}

TEST(GreyPngReader, AFaultFarIntoALargeMapIsRaisedAtItsRowWhateverTheThreads) {
    // 1000 x 600: rows are read ahead in batches of about a hundred, so these faults lie several
    // batches past the first row.
    constexpr std::uint32_t width = 1000, height = 600;
    Bytes samples(width * height);
    std::mt19937 random(7);
    for (std::uint8_t& s : samples)
        s = static_cast<std::uint8_t>(random());
    const Bytes filtered = test::unfiltered(samples, width);
    const auto mapOf = [&](const Bytes& stream) {
        // IDAT chunks of 4096 bytes spread the stream over many chunks, with borders that fall at
        // arbitrary places within rows.
        return PngBuilder().header(width, height, 8).imageData(stream, 4096).end().bytes();
    };
    Bytes badType = filtered;
    // A filtered row takes 1001 bytes, so this is the filter type at the start of row index 399,
    // which the message counts as row 400.
    badType[399 * (width + 1)] = 9;
    // 499 whole rows, then the filter type and nine samples of row 500, which therefore cannot be
    // completed.
    const Bytes shortRows(filtered.begin(), filtered.begin() + 499 * (width + 1) + 10);
    // The checksum in an IDAT of its own, so that only finish() reaches it.
    Bytes stream = test::zlibStream(filtered);
    stream.back() ^= 1;
    const Bytes badChecksum = PngBuilder()
                                  .header(width, height, 8)
                                  .imageData(withoutLast(stream, 4))
                                  .imageData(Bytes(stream.end() - 4, stream.end()))
                                  .end()
                                  .bytes();
    struct Case {
        const char* name;
        Bytes png;
        std::uint32_t goodRows; // rows read before the fault
        std::string fault;      // "" when finish() succeeds
    };
    const Case cases[] = {
        {"good", mapOf(test::zlibStream(filtered)), height, ""},
        {"bad filter type", mapOf(test::zlibStream(badType)), 399,
         "map.png: damaged PNG file (filter type 9 in row 400)"},
        {"data ends early", mapOf(test::unendedZlibStream(shortRows)), 499,
         "map.png: the image data ends early, in row 500"},
        {"bad checksum", badChecksum, height,
         "map.png: bad checksum of the compressed image data (the file is damaged)"},
    };
    for (const Case& c : cases)
        for (const int threads : stageThreads) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            GreyPngReader reader(c.png, "map.png", {threads});
            Bytes row(width);
            std::string fault;
            std::uint32_t rows = 0;
            try {
                // `rows` goes up only after a row has been read and compared, so when readRow
                // throws it holds the number of good rows delivered before the fault.
                for (; rows < height; ++rows) {
                    reader.readRow(row);
                    ASSERT_TRUE(std::equal(row.begin(), row.end(),
                                           samples.begin() + std::ptrdiff_t{rows} * width))
                        << "row " << rows + 1;
                }
                reader.finish();
            } catch (const ImageError& e) {
                fault = e.what();
            }
            EXPECT_EQ(rows, c.goodRows);
            EXPECT_EQ(fault, c.fault);
            // The fault stays, whichever call comes next.
            if (!c.fault.empty() && rows < height) {
                // Asked only when the fault came before the last row. Once all the rows are out,
                // another readRow is misuse and raises std::logic_error instead.
                EXPECT_THROW(reader.readRow(row), ImageError);
            }
        }
}

// There is little to expect in the loop: a thread that is not woken and joined would show as a
// hang or a crash when the reader is destroyed.
TEST(GreyPngReader, AReaderLeftHalfWayStopsItsThreads) {
    constexpr std::uint32_t width = 2000, height = 2000;
    const Bytes png = test::greyPng(width, height, 8, Bytes(width * height, 17));
    for (const int threads : stageThreads)
        for (const int rows : {0, 1, 700}) {
            GreyPngReader reader(png, "map.png", {threads});
            Bytes row(width);
            for (int y = 0; y < rows; ++y)
                reader.readRow(row);
        } // each reader ends here, its threads with it, whatever they were waiting for
    // A negative thread count is refused with std::invalid_argument, apart from the ImageError
    // used for bad files.
    EXPECT_THROW(GreyPngReader(png, "map.png", {-1}), std::invalid_argument);
}

// How much the resident memory of a child process grows while it runs `work`, in MiB.
int peakGrowthMiB(const std::function<void()>& work) {
    // Finds the line that starts with `field` and reads the number after it, which the kernel
    // gives in kB; atol skips the blanks in front and stops at the unit. The result is -1 if there
    // is no such line.
    const auto statusField = [](const char* field) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(field, 0) == 0)
                return std::atol(line.c_str() + std::strlen(field));
        return -1L;
    };
    // The work runs in a forked child so that peaks left by earlier tests in this process do not
    // hide its growth. VmRSS gives the starting point and VmHWM the highest point reached.
    const pid_t child = ::fork();
    if (child == 0) {
        const long before = statusField("VmRSS:");
        // Work that throws is still measured, as the huge-map test needs. The exception itself is
        // lost, so callers must check separately that the work does what it should.
        try {
            work();
        } catch (...) {
        }
        const long peak = statusField("VmHWM:");
        // An exit status carries only eight bits, so the growth is capped at 200 and 255 is left
        // to mean a child that did not exit normally. std::_Exit skips destructors and exit
        // handlers, so the child does not run the test program's own shutdown. The division rounds
        // down to whole MiB.
        std::_Exit(static_cast<int>(std::min(200L, (peak - before) / 1024)));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(GreyPngMemory, AHeaderThatClaimsAHugeMapCostsOnlyWhatTheDataHolds) {
    // A hundred bytes claiming 16384 x 16384: the data holds one row of zeros, then IEND.
    const Bytes oneRow = test::unendedZlibStream(Bytes(16385, 0));
    const Bytes png = PngBuilder().header(16384, 16384, 8).imageData(oneRow).end().bytes();
    EXPECT_LE(png.size(), 100u);
    EXPECT_EQ(decodeFault(png), "map.png: the image data ends early, in row 2");
    // The whole picture would take 256 MiB at one byte a sample, so a limit of 8 shows that memory
    // follows the data that arrives and not the size claimed in the header.
    EXPECT_LE(peakGrowthMiB([&] { decodeGreyPng(png, "map.png"); }), 8);
    EXPECT_EQ(decodeFault(PngBuilder().header(16384, 16384, 16).bytes()),
              "map.png: the file is truncated");
}

TEST(GreyPngMemory, StreamingGrowsWithTheWidthNotTheHeight) {
    // 64 x 400,000 at 16 bits: 51 MB of samples, read a row at a time.
    constexpr std::uint32_t width = 64, height = 400000;
    // 129 bytes a row times 400,000 rows is 51.6 million bytes, all zero, so the file itself is
    // small. It is built outside readAll and so is not counted in the growth.
    const Bytes stream = test::zlibStream(Bytes((width * 2 + 1) * std::size_t{height}, 0));
    const Bytes png = PngBuilder().header(width, height, 16).imageData(stream).end().bytes();
    const auto readAll = [&] {
        GreyPngReader reader(png, "tall.png");
        Bytes row(reader.rowBytes());
        for (int y = 0; y < reader.height(); ++y)
            reader.readRow(row);
        reader.finish();
    };
    // This has to come before the measurement: peakGrowthMiB swallows exceptions, so a reader that
    // failed at once would pass as one that needs little memory.
    ASSERT_NO_THROW(readAll());
    EXPECT_LE(peakGrowthMiB(readAll), 4);
}

TEST(GreyPngMemory, WidthAndAreaLimits) {
    // Any height is accepted by the streaming reader; the whole picture must fit in memory.
    const Bytes tall = PngBuilder().header(1 << 20, 0x7FFFFFFF, 8).chunk("IDAT", {}).end().bytes();
    // Constructing the reader must succeed for the greatest height PNG allows, although the only
    // IDAT is empty: the size of the whole picture does not matter to a caller who takes one row
    // at a time.
    GreyPngReader reader(tall, "tall.png");
    EXPECT_EQ(reader.height(), 0x7FFFFFFF);
    // The same file is refused when the whole picture is wanted. The message is about its size,
    // not about the missing image data, so the size is checked first.
    EXPECT_EQ(decodeFault(tall, "tall.png"),
              "tall.png: the picture is too large to hold in memory (1048576 x 2147483647)");
    // Rows that would need more than a GiB each are refused before anything is allocated.
    for (int depth : {8, 16})
        EXPECT_EQ(decodeFault(PngBuilder().header(0x7FFFFFFF, 1, depth).bytes(), "wide.png"),
                  "wide.png: the map is too wide to read (2147483647 samples of " +
                      std::to_string(depth) + " bits need " + (depth == 8 ? "2048" : "4096") +
                      " MiB a row)");
}

} // namespace
} // namespace raylight::imageio
