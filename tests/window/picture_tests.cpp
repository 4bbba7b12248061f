// The two pictures: the scaled and the full-size view, switched by clicks on either one.
#include "tests/support/windowtest.h"

#include "window/picturebox.h"

#include <QImage>

#include <algorithm>
#include <vector>

namespace {

using raylight::PictureBox;

// Every pixel tells where it came from, so a shifted or rescaled view shows.
QImage codedGrey(QSize size) {
    QImage image(size, QImage::Format_Grayscale8);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.scanLine(y)[x] = static_cast<uchar>(x + 3 * y);
    return image;
}

QImage checkerboard(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    return image;
}

// Full size: picture pixel (x, y) on device pixel (x, y), cut at the control's edge.
int pixelsOffFullSize(const QImage& seen, const QImage& picture) {
    int off = 0;
    for (int y = 0; y < seen.height(); ++y)
        for (int x = 0; x < seen.width(); ++x)
            off += seen.pixel(x, y) != (picture.pixel(x, y) | 0xFF000000);
    return off;
}

// Scaled without smoothing: every pixel is a picture pixel from its proportional place.
int pixelsOffScaledWithoutSmoothing(const QImage& seen, const QImage& picture) {
    int off = 0;
    for (int y = 0; y < seen.height(); ++y)
        for (int x = 0; x < seen.width(); ++x) {
            const int px = (2 * x + 1) * picture.width() / (2 * seen.width());
            const int py = (2 * y + 1) * picture.height() / (2 * seen.height());
            bool found = false;
            for (int dy = -1; dy <= 1 && !found; ++dy)
                for (int dx = -1; dx <= 1 && !found; ++dx) {
                    const QPoint p(std::clamp(px + dx, 0, picture.width() - 1),
                                   std::clamp(py + dy, 0, picture.height() - 1));
                    found = seen.pixel(x, y) == (picture.pixel(p) | 0xFF000000);
                }
            off += !found;
        }
    return off;
}

// Scaled with area averaging: a one-pixel checkerboard becomes an even grey.
int pixelsOffSmoothGrey(const QImage& seen) {
    int off = 0;
    for (int y = 0; y < seen.height(); ++y)
        for (int x = 0; x < seen.width(); ++x)
            off += std::abs(qGray(seen.pixel(x, y)) - 128) > 40;
    return off;
}

class Pictures : public WindowTest {
protected:
    void SetUp() override {
        map.setPicture(codedGrey(map.picture().size()));
        // Drawn into in place, as a computation does.
        light.picture() = checkerboard(light.picture().size());
        light.pictureChanged();
    }

    // Checks both pictures show the view the window is in.
    void expectView(bool scaled, const char* what) {
        EXPECT_EQ(map.stretch(), scaled) << what;
        EXPECT_EQ(light.stretch(), scaled) << what;
        const QImage seenMap = shown(map);
        const QImage seenLight = shown(light);
        EXPECT_EQ(seenMap.size(), map.size() * map.devicePixelRatio()) << what;
        if (scaled) {
            EXPECT_EQ(pixelsOffScaledWithoutSmoothing(seenMap, map.picture()), 0) << what;
            EXPECT_EQ(pixelsOffSmoothGrey(seenLight), 0) << what;
        } else {
            EXPECT_EQ(pixelsOffFullSize(seenMap, map.picture()), 0) << what;
            EXPECT_EQ(pixelsOffFullSize(seenLight, light.picture()), 0) << what;
        }
    }

    PictureBox& map = get<PictureBox>("ImgMap");
    PictureBox& light = get<PictureBox>("ImgLight");
};

TEST_F(Pictures, StartScaledToTheWholeControl) {
    expectView(true, "at start");
}

TEST_F(Pictures, ClicksOnEitherPictureSwitchBothViews) {
    struct Row {
        std::vector<const char*> clicks;
        bool scaled;
    };
    const Row rows[] = {
        {{"ImgMap"}, false},
        {{"ImgLight"}, false},
        {{"ImgMap", "ImgMap"}, true},
        {{"ImgMap", "ImgLight"}, true},
        {{"ImgLight", "ImgMap"}, true},
        {{"ImgLight", "ImgLight", "ImgMap"}, false},
    };
    for (const Row& row : rows) {
        QString what;
        for (const char* name : row.clicks) {
            QTest::mouseClick(&get(name), Qt::LeftButton);
            what += QString(name) + " ";
        }
        expectView(row.scaled, qPrintable(what));
        if (map.stretch() != true) // back to the start for the next row
            QTest::mouseClick(&map, Qt::LeftButton);
    }
}

TEST_F(Pictures, OnlyALeftClickInsideSwitches) {
    QTest::mouseClick(&map, Qt::RightButton);
    QTest::mouseMove(&map, QPoint(10, 10));
    QTest::mouseMove(&light, QPoint(200, 100));
    // Pressed inside, released outside.
    QTest::mousePress(&light, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&light, Qt::LeftButton, {}, QPoint(-20, 5));
    expectView(true, "after a right click, moves and a press dragged out");
}

TEST_F(Pictures, ChangedContentsShowWithoutAnotherClick) {
    QTest::mouseClick(&light, Qt::LeftButton);
    light.picture().fill(qRgb(10, 200, 30));
    light.pictureChanged();
    EXPECT_EQ(shown(light).pixel(100, 100), qRgb(10, 200, 30));
    QTest::mouseClick(&light, Qt::LeftButton);
    light.picture().fill(qRgb(200, 10, 30));
    light.pictureChanged();
    EXPECT_EQ(shown(light).pixel(100, 100), qRgb(200, 10, 30)); // the scaled copy is redone
}

} // namespace
