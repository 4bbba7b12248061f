/*
 * Hands out bytes piece by piece from a file descriptor or from memory under one contract: a short
 * count is normal, and 0 stands for the end.
 */
#include "imageio/bytesource.h"

#include "imageio/imageerror.h"
#include "imageio/readerror.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace raylight::imageio {

FileSource::FileSource(std::string path) : path_(std::move(path)) {
    // A signal can interrupt the open; only that failure is retried, others are raised with
    // errno's text.
    do
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        throw readError(path_, std::string("cannot open (") + std::strerror(errno) + ")");
}

FileSource::~FileSource() {
    ::close(fd_);
}

std::size_t FileSource::read(std::span<std::uint8_t> out) {
    for (;;) {
        // An empty `out` would also give 0, which a caller would take for the end.
        const ssize_t n = ::read(fd_, out.data(), out.size());
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            throw readError(path_, std::string("cannot read (") + std::strerror(errno) + ")");
    }
}

std::size_t MemorySource::read(std::span<std::uint8_t> out) {
    const std::size_t n = std::min(out.size(), bytes_.size());
    std::copy_n(bytes_.begin(), n, out.begin());
    // The shrinking view is the only record of the position; once it is empty, each call gives 0.
    bytes_ = bytes_.subspan(n);
    return n;
}

} // namespace raylight::imageio
