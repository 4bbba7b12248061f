#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace raylight::imageio {

// Where the PNG reader takes its bytes from, piece by piece.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to out.size() bytes into `out`; 0 only at the end. Raises ImageError on a read fault.
    virtual std::size_t read(std::span<std::uint8_t> out) = 0;
    // The name that messages give.
    virtual const std::string& name() const = 0;
};

// A file opened for reading, closed with the object.
class FileSource final : public ByteSource {
public:
    explicit FileSource(std::string path); // "cannot open (...)" when it cannot
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource() override;

    std::size_t read(std::span<std::uint8_t> out) override;
    const std::string& name() const override { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

// Bytes already in memory; they must outlive the source.
class MemorySource final : public ByteSource {
public:
    MemorySource(std::span<const std::uint8_t> bytes, std::string name)
        : bytes_(bytes), name_(std::move(name)) {}

    std::size_t read(std::span<std::uint8_t> out) override;
    const std::string& name() const override { return name_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::string name_;
};

} // namespace raylight::imageio
