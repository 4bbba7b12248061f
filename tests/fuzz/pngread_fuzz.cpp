// Feeds arbitrary bytes to the PNG reader, row by row and as a whole picture: any input must
// end in rows or an ImageError, never a crash, a leak or an unbounded allocation, and both
// ways must judge it alike. Built with RAYLIGHT_FUZZ_FIX_CHECKSUMS, every mutation gets right
// checksums, so that what lies behind them is explored too.
#include "imageio/pngread.h"
#ifdef RAYLIGHT_FUZZ_FIX_CHECKSUMS
#include "tests/fuzz/checksums.h"
#endif

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

// Rows wider than this are not read: the fuzzer would report their honest allocation as a fault.
constexpr std::size_t maxRowBytes = std::size_t{1} << 20;

struct Outcome {
    bool tried = true;
    std::string fault; // empty when the file was read
};

Outcome readByRows(std::span<const std::uint8_t> bytes) {
    try {
        raylight::imageio::GreyPngReader reader(bytes, "fuzz.png");
        if (reader.rowBytes() > maxRowBytes)
            return {false, {}};
        std::vector<std::uint8_t> row(reader.rowBytes());
        for (int y = 0; y < reader.height(); ++y)
            reader.readRow(row);
        reader.finish();
    } catch (const raylight::imageio::ImageError& e) {
        return {true, e.what()};
    }
    return {};
}

Outcome readWhole(std::span<const std::uint8_t> bytes) {
    try {
        if (raylight::imageio::GreyPngReader(bytes, "fuzz.png").rowBytes() > maxRowBytes)
            return {false, {}};
        const raylight::imageio::GreyImage image =
            raylight::imageio::decodeGreyPng(bytes, "fuzz.png");
        const std::size_t expected = static_cast<std::size_t>(image.width) *
                                     static_cast<std::size_t>(image.height) *
                                     static_cast<std::size_t>(image.bytesPerSample());
        if (image.samples.size() != expected)
            __builtin_trap();
    } catch (const raylight::imageio::ImageError& e) {
        return {true, e.what()};
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const Outcome rows = readByRows(bytes);
    const Outcome whole = readWhole(bytes);
    const bool wholeTooLarge = whole.fault.find("too large to hold in memory") != std::string::npos;
    if (rows.tried && whole.tried && !wholeTooLarge && rows.fault != whole.fault)
        __builtin_trap();
    return 0;
}

#ifdef RAYLIGHT_FUZZ_FIX_CHECKSUMS
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned /*seed*/) {
    const std::size_t mutated = LLVMFuzzerMutate(data, size, maxSize);
    raylight::fuzz::fixChecksums({data, mutated});
    return mutated;
}
#endif
