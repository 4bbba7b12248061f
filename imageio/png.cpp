#include "imageio/png.h"

#include <spng.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace raylight::imageio {
namespace {

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// A temporary file beside the target, removed unless it was moved over the target.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) {
        const std::size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        std::random_device seed;
        std::mt19937_64 rng(seed());
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            path_ = folder + "." + base + "." + std::to_string(rng() % 1000000000) + ".tmp";
            // 0666 under the user's umask, as for any new file.
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST)
                break;
        }
        if (fd_ < 0)
            path_.clear();
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            ::unlink(path_.c_str());
    }

    bool created() const { return fd_ >= 0; }

    bool write(const void* data, std::size_t size) {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd_, p, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    // Flushes to disk and closes; false if any of it failed.
    bool finish() {
        const bool synced = ::fsync(fd_) == 0;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return synced && closed;
    }

    bool moveOver(const std::string& target) {
        if (::rename(path_.c_str(), target.c_str()) != 0)
            return false;
        path_.clear();
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
};

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

[[noreturn]] void failCreate(const std::string& path) {
    throw ImageError("Unable to create file \"" + path + "\"");
}

// Writes the encoded bytes to `path` so that readers see either the old file or the whole new one.
void writeAtomically(const std::string& path, const void* data, std::size_t size) {
    if (path.empty() || isFolder(path))
        failCreate(path);
    TemporaryFile temporary(path);
    if (!temporary.created())
        failCreate(path);
    if (!temporary.write(data, size) || !temporary.finish())
        throw ImageError("Stream write error");
    if (!temporary.moveOver(path))
        failCreate(path);
}

// Encodes the rows and hands the PNG bytes to writeAtomically.
void encodeAndWrite(const std::string& path, const spng_ihdr& header,
                    const std::vector<std::uint8_t>& rows, const GreyPngOptions& options) {
    Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx)
        throw ImageError("out of memory while encoding \"" + path + "\"");
    spng_ihdr ihdr = header;
    int error = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (error == 0)
        error = spng_set_ihdr(ctx.get(), &ihdr);
    if (error == 0 && options.srgbGammaAndChromaticities) {
        // sRGB as the stored integers (times 100,000): libspng would truncate doubles.
        spng_chrm_int chrm{31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
        error = spng_set_gama_int(ctx.get(), 45455);
        if (error == 0)
            error = spng_set_chrm_int(ctx.get(), &chrm);
    }
    if (error == 0)
        error = spng_encode_image(ctx.get(), rows.data(), rows.size(), SPNG_FMT_PNG,
                                  SPNG_ENCODE_FINALIZE);
    std::size_t size = 0;
    std::unique_ptr<void, FreeDeleter> png;
    if (error == 0)
        png.reset(spng_get_png_buffer(ctx.get(), &size, &error));
    if (error != 0 || !png)
        throw ImageError("cannot encode \"" + path + "\": " + spng_strerror(error));
    writeAtomically(path, png.get(), size);
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

} // namespace

void writeLightPng(const std::string& path, const ConstLightRasterView& light) {
    if (light.data == nullptr || light.width <= 0 || light.height <= 0 ||
        light.stride < static_cast<std::ptrdiff_t>(light.width) * 4)
        throw ImageError("cannot write \"" + path + "\": the light raster is empty");
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(light.width) * light.height * 3);
    std::uint8_t* out = rows.data();
    for (int y = 0; y < light.height; ++y) {
        const std::uint8_t* in = light.data + y * light.stride;
        for (int x = 0; x < light.width; ++x, in += 4) {
            *out++ = in[2];
            *out++ = in[1];
            *out++ = in[0];
        }
    }
    const spng_ihdr header{static_cast<std::uint32_t>(light.width),
                           static_cast<std::uint32_t>(light.height),
                           8,
                           SPNG_COLOR_TYPE_TRUECOLOR,
                           0,
                           0,
                           0};
    encodeAndWrite(path, header, rows, {});
}

void writeGreyPng(const std::string& path, const GreyImage& image, GreyPngOptions options) {
    if (image.width <= 0 || image.height <= 0 ||
        image.samples.size() != static_cast<std::size_t>(image.width) * image.height)
        throw ImageError("cannot write \"" + path + "\": the picture is empty or inconsistent");
    const spng_ihdr header{static_cast<std::uint32_t>(image.width),
                           static_cast<std::uint32_t>(image.height),
                           8,
                           SPNG_COLOR_TYPE_GRAYSCALE,
                           0,
                           0,
                           0};
    encodeAndWrite(path, header, image.samples, options);
}

std::vector<std::string> chunkTypes(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> types;
    std::size_t at = 8; // after the signature
    while (at + 8 <= bytes.size()) {
        const std::uint32_t length = bigEndian32(bytes.data() + at);
        types.emplace_back(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
        at += 12 + static_cast<std::size_t>(length);
    }
    return types;
}

} // namespace raylight::imageio
