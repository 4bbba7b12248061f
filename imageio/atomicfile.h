#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace raylight::imageio {

// A new file that appears at `target` whole or not at all. The bytes go to a fresh temporary
// file beside the file that is replaced, `.raylight-XXXXXXXXXX.tmp` (short, so that any name the
// file system takes for the target works); commit() flushes it to disk and renames it over that
// file, which keeps an existing file's permission bits (but not its set-user-ID and set-group-ID
// bits), owner and group where allowed. A rename gives the name a new file: other hard links
// keep the old content.
// A target that is a symbolic link has the file at the end of its chain replaced, or created
// when it does not exist yet; the links stay. Refused: a loop, a link whose folder does not
// exist, a link in a sticky world-writable folder owned neither by the folder's owner nor by
// this user (the kernel's rule for such links), a link into /proc (as /dev/stdout is), the file
// of a standard stream, and anything but a regular file.
// Destroyed without a commit, the temporary file is removed and the target is left as it was;
// after removeTemporariesWhenSignalled(), so is a temporary that a signal ends the process with.
// Errors are ImageError: "Unable to create file \"<target>\": <cause>" when the file cannot be
// made or put in place, "Stream write error: <cause>" when writing or flushing fails.
class AtomicFile {
public:
    explicit AtomicFile(std::string target);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    void write(std::span<const std::uint8_t> bytes);
    // For a writer that opens files by name, such as GDAL: closes this object's own descriptor
    // and returns the temporary's path, for that writer to fill in place (not to replace).
    // commit() then flushes and renames what it left there; write() is no longer allowed.
    const std::string& handOver();
    void commit();

    // The temporary file's path, for tests; empty once committed.
    const std::string& temporaryPath() const { return temporary_; }

private:
    void createTemporary();
    void discard() noexcept;

    std::string target_;      // as given, for messages
    std::string destination_; // what is replaced: the target, or the end of its chain of links
    std::string temporary_;
    int slot_ = -1; // where the signal handler finds the temporary's name
    int fd_ = -1;
    bool handedOver_ = false;
};

// Whether writing `target` would reach a file that a standard stream of this process has open:
// through a link into /proc (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/PID/fd/N), or because
// it is the very file (device and inode) of standard input, output or error.
bool reachesAStandardStream(const std::string& target);

// SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every temporary file that exists and then end the
// process as the signal does by default. A signal ignored when this is called stays ignored, as
// under nohup.
void removeTemporariesWhenSignalled();

} // namespace raylight::imageio
