#include "tests/fuzz/checksums.h"

#include <zlib.h>

#include <array>
#include <string_view>
#include <vector>

namespace raylight::fuzz {
namespace {

constexpr std::size_t signatureBytes = 8;
// Inflating further than this for the Adler-32 is not worth a fuzz run's time.
constexpr std::size_t maxInflated = std::size_t{16} << 20;

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void putBigEndian32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

struct Chunk {
    std::size_t at;     // of the length field
    std::size_t length; // of the data
};

// The chunks that lie whole within the file, in order.
std::vector<Chunk> chunksOf(std::span<const std::uint8_t> png) {
    std::vector<Chunk> chunks;
    for (std::size_t at = signatureBytes; at + 12 <= png.size();) {
        const std::size_t length = bigEndian32(png.data() + at);
        if (length > png.size() - at - 12)
            break;
        chunks.push_back({at, length});
        at += 12 + length;
    }
    return chunks;
}

// Where the adler-32 trailer of the zlib stream lies, as offsets into the IDAT data; false when
// the stream does not end within it.
bool trailerAt(const std::vector<std::uint8_t>& stream, std::size_t& at, std::uint32_t& adler) {
    if (stream.size() < 2 || (stream[1] & 0x20) != 0) // a preset dictionary: nothing to fix
        return false;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef*>(stream.data() + 2);
    z.avail_in = static_cast<uInt>(stream.size() - 2);
    std::array<std::uint8_t, 1 << 15> out{};
    adler = adler32(0, nullptr, 0);
    int result = Z_OK;
    while (result == Z_OK && z.total_out < maxInflated) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        result = inflate(&z, Z_NO_FLUSH);
        adler = adler32(adler, out.data(), static_cast<uInt>(out.size() - z.avail_out));
    }
    at = 2 + z.total_in;
    inflateEnd(&z);
    return result == Z_STREAM_END && at + 4 <= stream.size();
}

} // namespace

void fixChecksums(std::span<std::uint8_t> png) {
    const std::vector<Chunk> chunks = chunksOf(png);
    // The image data's bytes, and where each lies in the file.
    std::vector<std::uint8_t> stream;
    std::vector<std::size_t> where;
    for (const Chunk& c : chunks)
        if (std::string_view(reinterpret_cast<const char*>(png.data() + c.at + 4), 4) == "IDAT")
            for (std::size_t i = 0; i < c.length; ++i) {
                where.push_back(c.at + 8 + i);
                stream.push_back(png[c.at + 8 + i]);
            }
    if (stream.size() >= 2) {
        const unsigned header = stream[0] << 8 | (stream[1] & 0xE0);
        png[where[1]] = static_cast<std::uint8_t>((stream[1] & 0xE0) | (31 - header % 31) % 31);
        std::size_t at = 0;
        std::uint32_t adler = 0;
        if (trailerAt(stream, at, adler))
            for (int i = 0; i < 4; ++i)
                png[where[at + static_cast<std::size_t>(i)]] =
                    static_cast<std::uint8_t>(adler >> (24 - 8 * i));
    }
    for (const Chunk& c : chunks) {
        const uLong crc = crc32(0, png.data() + c.at + 4, static_cast<uInt>(c.length + 4));
        putBigEndian32(png.data() + c.at + 8 + c.length, static_cast<std::uint32_t>(crc));
    }
}

} // namespace raylight::fuzz
