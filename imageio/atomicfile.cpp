#include "imageio/atomicfile.h"

#include "imageio/imageerror.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace raylight::imageio {
namespace {

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

[[noreturn]] void failCreate(const std::string& path) {
    throw ImageError("Unable to create file \"" + path + "\"");
}

[[noreturn]] void failWrite() {
    throw ImageError("Stream write error");
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string randomSuffix(std::mt19937_64& rng) {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string suffix(6, ' ');
    for (char& c : suffix)
        c = letters[pick(rng)];
    return suffix;
}

// The target's folder, flushed so that the rename itself survives a power cut.
void syncFolder(const std::string& target) {
    const std::string folder = folderOf(target);
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // The file is in place already: a folder that cannot be flushed changes nothing.
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)), destination_(target_) {
    if (target_.empty() || target_.back() == '/')
        failCreate(target_);
    struct stat link {};
    if (::lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // Through a link, the file it names is replaced beside itself and the link stays.
        const std::unique_ptr<char, FreeDeleter> resolved(::realpath(target_.c_str(), nullptr));
        if (resolved)
            destination_ = resolved.get();
    }
    struct stat existing {};
    const bool exists = ::stat(destination_.c_str(), &existing) == 0;
    // Only a regular file is replaced: never a folder, a device or a pipe, which a rename
    // would swap for a plain file, nor a file that its owner made read-only, which an ordinary
    // open for writing would refuse.
    if (exists && (!S_ISREG(existing.st_mode) || ::access(destination_.c_str(), W_OK) != 0))
        failCreate(target_);

    const std::string folder = folderOf(destination_);
    const std::string base = destination_.substr(folder.size());
    std::random_device seed;
    std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    // O_EXCL with a fresh name: a temporary that a killed run left behind is never opened.
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        temporary_ = folder + "." + base + "." + randomSuffix(rng) + ".tmp";
        // 0666 under the umask, as for any new file.
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno != EEXIST)
            break;
    }
    if (fd_ < 0) {
        temporary_.clear();
        failCreate(target_);
    }
    if (exists) {
        // Owner first: a change of owner clears the set-id bits that the mode then restores.
        // Only root may give a file away, others at most their group; failing both, the file
        // stays ours, which is all that may be done.
        [[maybe_unused]] const bool owned =
            ::fchown(fd_, existing.st_uid, existing.st_gid) == 0 ||
            ::fchown(fd_, static_cast<uid_t>(-1), existing.st_gid) == 0;
        if (::fchmod(fd_, existing.st_mode & 07777) != 0) {
            discard();
            failCreate(target_);
        }
    }
}

AtomicFile::~AtomicFile() {
    discard();
}

void AtomicFile::discard() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
}

void AtomicFile::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0)
        failWrite();
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            failWrite();
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

void AtomicFile::commit() {
    if (fd_ < 0)
        failWrite();
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed)
        failWrite();
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0)
        failCreate(target_);
    temporary_.clear();
    syncFolder(destination_);
}

} // namespace raylight::imageio
