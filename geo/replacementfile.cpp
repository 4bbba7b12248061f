#include "geo/replacementfile.h"

#include "geo/geoerror.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace raylight::geo {
namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string randomName(std::mt19937_64& rng) {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string name = ".raylight-";
    for (int i = 0; i < 8; ++i)
        name += letters[pick(rng)];
    return name + ".tmp";
}

// Closes the descriptor when the scope ends, whatever happened.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now, so that a failing close is seen.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

} // namespace

ReplacementFile::ReplacementFile(std::string target) : target_(std::move(target)) {
    if (target_.empty() || target_.back() == '/')
        throw geoError(target_, "not a file name");
    std::random_device seed;
    std::mt19937_64 rng((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
    const std::string folder = folderOf(target_);
    // O_EXCL with a fresh name: a temporary that a killed run left behind is never reused.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = folder + randomName(rng);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            temporary_ = candidate;
            return;
        }
        if (errno != EEXIST)
            throw geoError(target_,
                           std::string("cannot create a file beside it: ") + std::strerror(errno));
    }
    throw geoError(target_, "cannot find a free temporary name beside it");
}

ReplacementFile::~ReplacementFile() {
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
}

void ReplacementFile::write(std::string_view content) {
    Descriptor fd(::open(temporary_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    bool written = fd.get() >= 0;
    while (written && !content.empty()) {
        const ssize_t n = ::write(fd.get(), content.data(), content.size());
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        if (written)
            content.remove_prefix(static_cast<std::size_t>(n));
    }
    if (!written || !fd.close())
        throw geoError(target_, std::string("cannot write it: ") + std::strerror(errno));
}

void ReplacementFile::commit() {
    Descriptor fd(::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0 || !fd.close())
        throw geoError(target_, std::string("cannot write it: ") + std::strerror(errno));
    if (::rename(temporary_.c_str(), target_.c_str()) != 0)
        throw geoError(target_, std::string("cannot put it in place: ") + std::strerror(errno));
    temporary_.clear();
}

} // namespace raylight::geo
