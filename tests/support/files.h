#pragma once

// Files and folders as the tests need them: whole files read and written, a folder of one's own.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace raylight::test {

using Bytes = std::vector<std::uint8_t>;

// The whole file; throws std::runtime_error when it cannot be opened.
Bytes readFile(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);

// Replaces the file with exactly these bytes; throws when it cannot.
void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The names of what the folder holds, sorted; not what its subfolders hold.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);

// The big-endian 32-bit word at `at`; throws std::out_of_range past the end.
std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes, std::size_t at);

// A fresh folder under the system's temporary folder, removed with all it holds.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix = "raylight-test");
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace raylight::test
