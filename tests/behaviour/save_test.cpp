#include "lightraster.h"
#include "png.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <exception>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace raylight {
namespace {

constexpr char name[] = "light-2020-02-01-09h05mn03.png";

// 513 x 513 with red, green and blue independent of each other, so any mix-up shows.
QImage patternPicture(int salt) {
    QImage light(513, 513, QImage::Format_RGB32);
    for (int y = 0; y < light.height(); ++y) {
        uchar* p = light.scanLine(y);
        for (int x = 0; x < light.width(); ++x, p += 4) {
            p[0] = static_cast<uchar>(x + salt);           // B
            p[1] = static_cast<uchar>(y * 3);              // G
            p[2] = static_cast<uchar>((x ^ y) + 7 * salt); // R
        }
    }
    return light;
}

// R, G, B of every pixel, rows from the top, as the file must hold them.
std::vector<std::uint8_t> rgbOf(const QImage& light) {
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < light.height(); ++y) {
        const uchar* p = light.constScanLine(y);
        for (int x = 0; x < light.width(); ++x, p += 4)
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
    return rgb;
}

std::vector<std::uint8_t> fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return {bytes.begin(), bytes.end()};
}

struct DecodedPng {
    spng_ihdr header{};
    std::vector<std::uint8_t> rgb;
};

// Decodes with libspng, samples as stored.
DecodedPng decode(const std::vector<std::uint8_t>& bytes) {
    const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
    DecodedPng png;
    std::size_t size = 0;
    if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0 ||
        spng_get_ihdr(ctx.get(), &png.header) != 0 ||
        spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size) != 0) {
        ADD_FAILURE() << "not a PNG file";
        return png;
    }
    png.rgb.resize(size);
    EXPECT_EQ(spng_decode_image(ctx.get(), png.rgb.data(), size, SPNG_FMT_RGB8, 0), 0);
    return png;
}

// Every entry of a folder: a file's bytes, or a mark for a subfolder.
std::map<QString, std::vector<std::uint8_t>> contents(const QString& folder) {
    std::map<QString, std::vector<std::uint8_t>> entries;
    const QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        entries[entry.fileName()] =
            entry.isDir() ? std::vector<std::uint8_t>{'d', 'i', 'r'} : fileBytes(entry.filePath());
    return entries;
}

// Runs a test in its own working directory.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const QString& path) : previous_(QDir::currentPath()) {
        EXPECT_TRUE(QDir::setCurrent(path));
    }
    ~WorkingDirectory() { QDir::setCurrent(previous_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    QString previous_;
};

class SaveLightPicture : public testing::Test {
protected:
    QTemporaryDir folder_;
    WorkingDirectory workingDirectory_{folder_.path()};
};

TEST_F(SaveLightPicture, WritesEveryPixelAsRgbIntoTheWorkingDirectory) {
    const QImage light = patternPicture(0);

    saveLightPicture(light, name);

    ASSERT_EQ(contents(folder_.path()).size(), 1u);
    const std::vector<std::uint8_t> bytes = fileBytes(folder_.filePath(name));
    const std::vector<std::string> chunks = imageio::chunkTypes(bytes);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front(), "IHDR");
    EXPECT_EQ(chunks.back(), "IEND");
    // Between them image data only: no palette, gamma, text or other extra chunk.
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i)
        EXPECT_EQ(chunks[i], "IDAT") << "chunk " << i;
    const DecodedPng png = decode(bytes);
    EXPECT_EQ(png.header.width, 513u);
    EXPECT_EQ(png.header.height, 513u);
    EXPECT_EQ(png.header.bit_depth, 8);
    EXPECT_EQ(png.header.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
    EXPECT_EQ(png.header.compression_method, 0);
    EXPECT_EQ(png.header.filter_method, 0);
    EXPECT_EQ(png.header.interlace_method, 0);
    EXPECT_TRUE(png.rgb == rgbOf(light));
}

// Two saves in the same second share a name; the second picture is what stays.
TEST_F(SaveLightPicture, ReplacesAnEarlierFileOfTheSameName) {
    saveLightPicture(patternPicture(1), name);
    const QImage second = patternPicture(2);

    saveLightPicture(second, name);

    ASSERT_EQ(contents(folder_.path()).size(), 1u);
    EXPECT_TRUE(decode(fileBytes(folder_.filePath(name))).rgb == rgbOf(second));
}

// While alive, the process can open no further file: creating one fails even as root.
class NoFreeFileDescriptor {
public:
    NoFreeFileDescriptor() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // open() takes the lowest free descriptor; below it every one is in use.
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowestFree);
        rlimit limit = saved_;
        limit.rlim_cur = static_cast<rlim_t>(lowestFree);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    ~NoFreeFileDescriptor() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoFreeFileDescriptor(const NoFreeFileDescriptor&) = delete;
    NoFreeFileDescriptor& operator=(const NoFreeFileDescriptor&) = delete;

private:
    rlimit saved_{};
};

struct Obstacle {
    const char* what;
    void (*arrange)(const QString& folder); // the working directory, with an earlier file
    bool noFreeFileDescriptor;

    friend void PrintTo(const Obstacle& c, std::ostream* out) { *out << c.what; }
};

class SaveLightPictureFails : public SaveLightPicture,
                              public testing::WithParamInterface<Obstacle> {};

TEST_P(SaveLightPictureFails, NamesTheFileAndChangesNothing) {
    saveLightPicture(patternPicture(1), QStringLiteral("light-2020-02-01-09h05mn02.png"));
    GetParam().arrange(folder_.path());
    const auto before = contents(folder_.path());

    std::exception_ptr failure;
    {
        std::optional<NoFreeFileDescriptor> limit;
        if (GetParam().noFreeFileDescriptor)
            limit.emplace();
        // Nothing but the save until the limit is lifted: the sanitizers need files too.
        try {
            saveLightPicture(patternPicture(2), name);
        } catch (...) {
            failure = std::current_exception();
        }
    }

    ASSERT_TRUE(failure) << "the save did not fail";
    try {
        std::rethrow_exception(failure);
    } catch (const imageio::ImageError& error) {
        EXPECT_STREQ(error.what(), "Unable to create file \"light-2020-02-01-09h05mn03.png\"");
    }
    EXPECT_EQ(contents(folder_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, SaveLightPictureFails,
    testing::Values(
        Obstacle{"RemovedWorkingDirectory",
                 [](const QString& folder) { ASSERT_TRUE(QDir(folder).removeRecursively()); },
                 false},
        Obstacle{"NameTakenByAFolder",
                 [](const QString& folder) { ASSERT_TRUE(QDir(folder).mkdir(name)); }, false},
        Obstacle{"EarlierFileOfTheSameNameAndNoFileCanBeOpened",
                 [](const QString&) { saveLightPicture(patternPicture(3), name); }, true}),
    [](const testing::TestParamInfo<Obstacle>& info) { return std::string(info.param.what); });

} // namespace
} // namespace raylight
