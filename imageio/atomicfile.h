#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace raylight::imageio {

// A new file that appears at `target` whole or not at all. The bytes go to a fresh temporary
// file beside the target, `.NAME.XXXXXX.tmp`; commit() flushes it to disk and renames it over
// the target, which keeps an existing target's permission bits (and owner, where allowed).
// A target that is a link has the file it names replaced; only regular files are replaced.
// Destroyed without a commit, the temporary file is removed and the target is left as it was.
// Errors are ImageError: "Unable to create file \"<target>\"" when the file cannot be made or
// put in place, "Stream write error" when writing or flushing fails.
class AtomicFile {
public:
    explicit AtomicFile(std::string target);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    void write(std::span<const std::uint8_t> bytes);
    void commit();

    // The temporary file's path, for tests; empty once committed.
    const std::string& temporaryPath() const { return temporary_; }

private:
    void discard() noexcept;

    std::string target_;      // as given, for messages
    std::string destination_; // what is replaced: the target, or the file its link names
    std::string temporary_;
    int fd_ = -1;
};

} // namespace raylight::imageio
