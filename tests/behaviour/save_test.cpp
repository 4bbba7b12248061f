#include "imageio/png.h"
#include "testfiles.h"
#include "window/lightraster.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <exception>
#include <fcntl.h>
#include <optional>
#include <ostream>
#include <sys/resource.h>
#include <unistd.h>

namespace raylight {
namespace {

using namespace test;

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

class SaveLightPicture : public testing::Test {
protected:
    QTemporaryDir folder_;
    WorkingDirectory workingDirectory_{folder_.path()};
};

TEST_F(SaveLightPicture, WritesEveryPixelAsRgbIntoTheWorkingDirectory) {
    const QImage light = patternPicture(0);

    saveLightPicture(light, name);

    ASSERT_EQ(contents(folder_.path()).size(), 1u);
    expectLightFile(folder_.filePath(name), light);
}

// Two saves in the same second share a name; the second picture is what stays.
TEST_F(SaveLightPicture, ReplacesAnEarlierFileOfTheSameName) {
    saveLightPicture(patternPicture(1), name);
    const QImage second = patternPicture(2);

    saveLightPicture(second, name);

    ASSERT_EQ(contents(folder_.path()).size(), 1u);
    EXPECT_TRUE(decodePng(readFile(folder_.filePath(name).toStdString())).rgb == rgbOf(second));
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
    const char* cause; // after the file's name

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
        EXPECT_EQ(error.what(),
                  std::string("Unable to create file \"light-2020-02-01-09h05mn03.png\": ") +
                      GetParam().cause);
    }
    EXPECT_EQ(contents(folder_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, SaveLightPictureFails,
    testing::Values(Obstacle{"RemovedWorkingDirectory",
                             [](const QString& folder) {
                                 ASSERT_TRUE(QDir(folder).removeRecursively());
                             },
                             false, "No such file or directory"},
                    Obstacle{"NameTakenByAFolder",
                             [](const QString& folder) { ASSERT_TRUE(QDir(folder).mkdir(name)); },
                             false, "Is a directory"},
                    Obstacle{"EarlierFileOfTheSameNameAndNoFileCanBeOpened",
                             [](const QString&) { saveLightPicture(patternPicture(3), name); },
                             true, "Too many open files"}),
    [](const testing::TestParamInfo<Obstacle>& info) { return std::string(info.param.what); });

} // namespace
} // namespace raylight
