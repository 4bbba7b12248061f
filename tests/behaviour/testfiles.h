#pragma once

// What the saving tests look at: a working directory of their own, the entries of a folder,
// and a light picture file decoded as stored.
#include "imageio/png.h"
#include "tests/support/files.h"
#include "tests/support/png.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace raylight::test {

// R, G, B of every pixel, rows from the top, as the file must hold them.
inline std::vector<std::uint8_t> rgbOf(const QImage& light) {
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < light.height(); ++y) {
        const uchar* p = light.constScanLine(y);
        for (int x = 0; x < light.width(); ++x, p += 4)
            rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
    return rgb;
}

// The file is the light picture: IHDR of its size, 8-bit truecolour, image data and the end
// chunk only, and every pixel's R, G, B.
inline void expectLightFile(const QString& path, const QImage& light) {
    const Bytes bytes = readFile(path.toStdString());
    const std::vector<std::string> chunks = test::chunkTypes(bytes);
    ASSERT_GE(chunks.size(), 3u) << path.toStdString();
    EXPECT_EQ(chunks.front(), "IHDR");
    EXPECT_EQ(chunks.back(), "IEND");
    // Between them image data only: no palette, gamma, text or other extra chunk.
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i)
        EXPECT_EQ(chunks[i], "IDAT") << "chunk " << i;
    const DecodedPng png = decodePng(bytes);
    EXPECT_EQ(png.header.width, std::uint32_t(light.width()));
    EXPECT_EQ(png.header.height, std::uint32_t(light.height()));
    EXPECT_EQ(png.header.bit_depth, 8);
    EXPECT_EQ(png.header.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
    EXPECT_EQ(png.header.compression_method, 0);
    EXPECT_EQ(png.header.filter_method, 0);
    EXPECT_EQ(png.header.interlace_method, 0);
    EXPECT_TRUE(png.rgb == rgbOf(light)) << path.toStdString() << " holds other pixels";
}

// Every entry of a folder: a file's bytes, or a mark for a subfolder.
inline std::map<QString, std::vector<std::uint8_t>> contents(const QString& folder) {
    std::map<QString, std::vector<std::uint8_t>> entries;
    const QDir dir(folder);
    for (const QFileInfo& entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        entries[entry.fileName()] = entry.isDir() ? std::vector<std::uint8_t>{'d', 'i', 'r'}
                                                  : readFile(entry.filePath().toStdString());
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

} // namespace raylight::test
