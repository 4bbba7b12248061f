/*
 * Reads and writes whole files for the tests, picks words out of bytes and lends out a folder that
 * cleans up after itself. Both readers open through one helper, so a path that cannot be opened
 * throws before anything is read. Failures are thrown, except those met while a temporary folder
 * is removed.
 */
#include "tests/support/files.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace raylight::test {

namespace fs = std::filesystem;

namespace {

std::ifstream openForReading(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + path.string());
    return in;
}

} // namespace

Bytes readFile(const fs::path& path) {
    std::ifstream in = openForReading(path);
    // istreambuf_iterator takes the bytes raw, without skipping white space. An empty file gives
    // an empty result.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const fs::path& path) {
    std::ifstream in = openForReading(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Output is buffered, so a full disk may show only at the flush. A failed open or write is
    // still on record here as well.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Testing `at` first keeps the unsigned subtraction from wrapping. Of 6 bytes, 2 is the last
    // valid position.
    if (at > bytes.size() || bytes.size() - at < 4)
        throw std::out_of_range("no 32-bit word at " + std::to_string(at) + " in " +
                                std::to_string(bytes.size()) + " bytes");
    return std::uint32_t(bytes[at]) << 24 | std::uint32_t(bytes[at + 1]) << 16 |
           std::uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

TemporaryFolder::TemporaryFolder(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / prefix).string() + "-XXXXXX";
    // mkdtemp replaces the six X in place, so `pattern` holds the real name only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    // Without the error_code, remove_all could throw out of the destructor and end the program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace raylight::test
