#pragma once

#include "imageio/bytesource.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace raylight::imageio {

// The chunks of a PNG file, read through a small buffer, each checked against its CRC.
class ChunkReader {
public:
    explicit ChunkReader(std::unique_ptr<ByteSource> source);

    // The eight signature bytes: "not a PNG file" unless they are there.
    void readSignature();
    // Finishes the current chunk (skips what is left of its data, checks its CRC) and reads
    // the next chunk's length and type.
    void nextChunk();
    std::string_view type() const { return {type_, 4}; }
    bool isCritical() const { return (type_[0] & 0x20) == 0; }
    std::uint32_t length() const { return length_; }
    // The next piece of the current chunk's data, empty at its end; valid until the next call.
    std::span<const std::uint8_t> dataPiece();
    // Exactly out.size() bytes of the current chunk's data.
    void readData(std::span<std::uint8_t> out);
    // Skips what is left of the current chunk's data and checks its CRC.
    void endChunk();

    const std::string& name() const { return source_->name(); }
    [[noreturn]] void fail(std::string_view fault) const;

private:
    // At least one byte buffered; false at the end of the input.
    bool fill();
    void readExact(std::span<std::uint8_t> out);

    std::unique_ptr<ByteSource> source_;
    std::vector<std::uint8_t> buffer_;
    std::size_t at_ = 0;  // next unread byte of buffer_
    std::size_t end_ = 0; // end of the buffered bytes
    char type_[4] = {};
    std::uint32_t length_ = 0;
    std::uint32_t left_ = 0; // data bytes of the current chunk not read yet
    std::uint32_t crc_ = 0;
    bool inChunk_ = false;
};

} // namespace raylight::imageio
