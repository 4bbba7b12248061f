#pragma once

#include "imageio/greyimage.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace raylight::imageio {

struct ReadOptions {
    // Threads for the read's three stages (inflating, unfiltering, handing rows over), the
    // caller's included; 1 reads on the caller's thread alone; 0: up to the CPUs this process
    // may run on.
    int threads = 0;
};

// A greyscale PNG read row by row, never holding more than about a row of input. Every fault
// raises ImageError "<name>: <fault>" on one line. Accepted: colour type 0 at 1, 2, 4, 8 or 16
// bits, not interlaced. The file is read and inflated ahead of the rows asked for, by about a
// MiB at most; a fault is raised by the call that reaches the row, or the end, where it lies.
class GreyPngReader {
public:
    // Reads the file in small pieces; the header is read and checked here.
    explicit GreyPngReader(const std::string& path, ReadOptions options = {});
    // Reads a PNG held in memory; `bytes` must outlive the reader.
    GreyPngReader(std::span<const std::uint8_t> bytes, std::string name, ReadOptions options = {});
    GreyPngReader(GreyPngReader&&) noexcept;
    GreyPngReader& operator=(GreyPngReader&&) noexcept;
    GreyPngReader(const GreyPngReader&) = delete;
    GreyPngReader& operator=(const GreyPngReader&) = delete;
    ~GreyPngReader();

    int width() const;
    int height() const;
    int bitsPerSample() const;    // 8 or 16; 1-, 2- and 4-bit maps come out widened to 8
    std::size_t rowBytes() const; // width * bitsPerSample / 8

    // The next row, top to bottom, into the first rowBytes() bytes of `row`; 16-bit samples
    // native-endian. std::length_error if `row` is too short, std::logic_error past the end.
    void readRow(std::span<std::uint8_t> row);
    // After the last row: checks the rest of the file up to IEND.
    void finish();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// The whole picture, checked to IEND, with its samples as stored (no gamma, no sBIT).
GreyImage decodeGreyPng(std::span<const std::uint8_t> bytes, const std::string& name,
                        ReadOptions options = {});
GreyImage readGreyPng(const std::string& path, ReadOptions options = {});

} // namespace raylight::imageio
