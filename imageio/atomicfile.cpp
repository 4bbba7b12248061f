#include "imageio/atomicfile.h"

#include "imageio/imageerror.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <random>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace raylight::imageio {
namespace {

[[noreturn]] void failCreate(const std::string& path, const std::string& cause) {
    throw ImageError("Unable to create file \"" + path + "\": " + cause);
}

[[noreturn]] void failCreate(const std::string& path, int error) {
    failCreate(path, std::strerror(error));
}

[[noreturn]] void failWrite(int error) {
    throw ImageError(std::string("Stream write error: ") + std::strerror(error));
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const char* orHere(const std::string& folder) {
    return folder.empty() ? "." : folder.c_str();
}

// The names of the temporaries that exist, for the signal handler, which may only read them.
// A slot is Claimed while its name is written and its file not yet made, Active while the file
// may exist, and Removing once the handler has taken it.
enum SlotState : int { Free, Claimed, Active, Removing };

struct Slot {
    std::atomic<int> state{Free};
    std::array<char, 4096> path{};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free state");

// Eight files at once is more than any caller writes; static, so that a handler can reach it.
constinit std::array<Slot, 8> temporaries{};

int claimSlot(const std::string& path) {
    if (path.size() >= Slot{}.path.size())
        return -1;
    for (std::size_t i = 0; i < temporaries.size(); ++i) {
        int expected = Free;
        if (temporaries[i].state.compare_exchange_strong(expected, Claimed)) {
            std::memcpy(temporaries[i].path.data(), path.c_str(), path.size() + 1);
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Back to Free, unless the handler has taken the slot: then the process is ending anyway.
void releaseSlot(int slot) noexcept {
    for (int from : {Active, Claimed}) {
        int expected = from;
        if (temporaries[static_cast<std::size_t>(slot)].state.compare_exchange_strong(expected,
                                                                                      Free))
            return;
    }
}

constexpr std::array<int, 4> endingSignals{SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Keeps this thread's ending signals pending while a file comes into being or is renamed, so
// that the handler never sees a file that exists under a name it does not know.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : endingSignals)
            sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved_{};
};

extern "C" void removeTemporariesAndEnd(int signal) {
    const int savedErrno = errno;
    for (Slot& slot : temporaries) {
        int expected = Active;
        if (slot.state.compare_exchange_strong(expected, Removing))
            ::unlink(slot.path.data());
    }
    errno = savedErrno;
    // SA_RESETHAND has restored the default action; the signal stays blocked until the handler
    // returns, and then ends the process with its usual status.
    ::raise(signal);
}

std::string randomName() {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string name = ".raylight-";
    for (int i = 0; i < 10; ++i)
        name += letters[pick(rng)];
    return name + ".tmp";
}

// Where a chain of links ends, followed one link at a time, because a rename would replace the
// last link itself and a plain open would follow what the kernel's protected_symlinks forbids.
struct LinkEnd {
    std::string path;
    bool throughProc = false; // a link in /proc: a process's open file, never replaced
    std::string refusal;      // why the chain is not followed; empty when it is
};

constexpr int maxLinks = 40; // as the kernel allows in one path

LinkEnd followLinks(const std::string& target) {
    LinkEnd end;
    end.path = target;
    for (int links = 0;; ++links) {
        struct stat entry {};
        if (::lstat(end.path.c_str(), &entry) != 0) {
            // A link to a file that does not exist yet: it is made, in a folder that exists.
            struct stat folder {};
            if (links > 0 && errno == ENOENT &&
                (::stat(orHere(folderOf(end.path)), &folder) != 0 || !S_ISDIR(folder.st_mode)))
                end.refusal = "the link leads to \"" + end.path + "\", whose folder does not exist";
            return end;
        }
        if (!S_ISLNK(entry.st_mode))
            return end;
        if (links == maxLinks) {
            end.refusal = std::strerror(ELOOP);
            return end;
        }
        const std::string folder = folderOf(end.path);
        struct statfs system {};
        if (::statfs(orHere(folder), &system) == 0 && system.f_type == PROC_SUPER_MAGIC) {
            end.throughProc = true;
            end.refusal = "it leads to a file that a process has open";
            return end;
        }
        struct stat dir {};
        if (::stat(orHere(folder), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 &&
            (dir.st_mode & S_IWOTH) != 0 && entry.st_uid != ::geteuid() &&
            entry.st_uid != dir.st_uid) {
            end.refusal = "a link that another user owns in a sticky world-writable folder";
            return end;
        }
        // No link the kernel follows is longer than PATH_MAX.
        std::string content(PATH_MAX + 1, '\0');
        const ssize_t n = ::readlink(end.path.c_str(), content.data(), content.size());
        if (n < 0 || static_cast<std::size_t>(n) >= content.size()) {
            end.refusal = std::strerror(n < 0 ? errno : ENAMETOOLONG);
            return end;
        }
        content.resize(static_cast<std::size_t>(n));
        end.path = content.starts_with('/') ? content : folder + content;
    }
}

bool isStandardStream(const struct stat& file) {
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat stream {};
        if (::fstat(fd, &stream) == 0 && stream.st_dev == file.st_dev &&
            stream.st_ino == file.st_ino)
            return true;
    }
    return false;
}

} // namespace

bool reachesAStandardStream(const std::string& target) {
    const LinkEnd end = followLinks(target);
    struct stat file {};
    return end.throughProc || (::stat(end.path.c_str(), &file) == 0 && isStandardStream(file));
}

void removeTemporariesWhenSignalled() {
    for (int signal : endingSignals) {
        struct sigaction now {};
        if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = removeTemporariesAndEnd;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {
    if (target_.empty())
        failCreate(target_, ENOENT);
    if (target_.back() == '/')
        failCreate(target_, EISDIR);
    const LinkEnd end = followLinks(target_);
    if (!end.refusal.empty())
        failCreate(target_, end.refusal);
    destination_ = end.path;
    struct stat existing {};
    const bool exists = ::stat(destination_.c_str(), &existing) == 0;
    // Only a regular file is replaced: never a folder, a device or a pipe, which a rename
    // would swap for a plain file, nor a file that its owner made read-only, which an ordinary
    // open for writing would refuse, nor the file that a standard stream writes to.
    if (exists) {
        if (S_ISDIR(existing.st_mode))
            failCreate(target_, EISDIR);
        if (!S_ISREG(existing.st_mode))
            failCreate(target_, "not a regular file");
        if (isStandardStream(existing))
            failCreate(target_, "it is the file of a standard stream");
        if (::access(destination_.c_str(), W_OK) != 0)
            failCreate(target_, errno);
    }
    createTemporary();
    if (exists) {
        // Owner first: a change of owner clears the set-id bits, which are not given back.
        // Only root may give a file away, others at most their group; failing both, the file
        // stays ours, which is all that may be done.
        [[maybe_unused]] const bool owned =
            ::fchown(fd_, existing.st_uid, existing.st_gid) == 0 ||
            ::fchown(fd_, static_cast<uid_t>(-1), existing.st_gid) == 0;
        if (::fchmod(fd_, existing.st_mode & 07777 & ~(S_ISUID | S_ISGID)) != 0) {
            const int error = errno;
            discard();
            failCreate(target_, error);
        }
    }
}

void AtomicFile::createTemporary() {
    const std::string folder = folderOf(destination_);
    // O_EXCL with a fresh name: a temporary that another run made is never opened or removed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = folder + randomName();
        slot_ = claimSlot(name);
        if (slot_ < 0)
            failCreate(target_, name.size() >= Slot{}.path.size() ? ENAMETOOLONG : EMFILE);
        int error = 0;
        {
            const SignalsHeld held;
            // 0666 under the umask, as for any new file.
            fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            error = errno;
            if (fd_ >= 0)
                temporaries[static_cast<std::size_t>(slot_)].state.store(Active);
            else
                releaseSlot(slot_);
        }
        if (fd_ >= 0) {
            temporary_ = name;
            return;
        }
        slot_ = -1;
        if (error != EEXIST)
            failCreate(target_, error);
    }
    failCreate(target_, EEXIST);
}

AtomicFile::~AtomicFile() {
    discard();
}

void AtomicFile::discard() noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (slot_ >= 0) {
        const SignalsHeld held;
        ::unlink(temporary_.c_str());
        releaseSlot(slot_);
    }
    slot_ = -1;
    temporary_.clear();
}

void AtomicFile::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0)
        failWrite(EBADF);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            failWrite(errno);
        if (n == 0)
            failWrite(ENOSPC);
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

const std::string& AtomicFile::handOver() {
    if (fd_ < 0)
        failWrite(EBADF);
    const int closed = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    if (closed != 0)
        failWrite(closed);
    handedOver_ = true;
    return temporary_;
}

void AtomicFile::commit() {
    // What another writer left under the temporary's name is flushed through a descriptor of
    // its own.
    if (fd_ < 0 && handedOver_ && !temporary_.empty())
        fd_ = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        failWrite(handedOver_ && !temporary_.empty() ? errno : EBADF);
    const int synced = ::fsync(fd_) == 0 ? 0 : errno;
    const int closed = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    if (synced != 0 || closed != 0)
        failWrite(synced != 0 ? synced : closed);
    {
        const SignalsHeld held;
        if (::rename(temporary_.c_str(), destination_.c_str()) != 0)
            failCreate(target_, errno);
        releaseSlot(slot_);
        slot_ = -1;
    }
    temporary_.clear();
    // The folder flushed, so that the rename itself survives a power cut; the file is in place
    // already, so a folder that cannot be flushed changes nothing.
    const int folder = ::open(orHere(folderOf(destination_)), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

} // namespace raylight::imageio
