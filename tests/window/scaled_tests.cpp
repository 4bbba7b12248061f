// The window at 144 pixels per inch: run with QT_SCALE_FACTOR=1.5.
#include "tests/support/windowtest.h"

#include "window/picturebox.h"
#include "xserver.h"

namespace {

using raylight::PictureBox;

// Qt reads the scale factor when the application starts, so it must be set beforehand; under
// another one SetUp skips each test, since these device pixel counts would not hold.
class Scaled : public WindowTest {
protected:
    void SetUp() override {
        if (form->devicePixelRatio() != 1.5)
            GTEST_SKIP() << "needs QT_SCALE_FACTOR=1.5";
    }
};

TEST_F(Scaled, WindowIsNineHundredBySixHundredDevicePixels) {
    EXPECT_EQ(form->grab().size(), QSize(900, 600));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    // The place stays in screen pixels, exactly, though 250 is no whole number of logical pixels.
    EXPECT_EQ(screenPlace(*form), QPoint(315, 250));
    // Logical sizes times 1.5: 294 gives 441, and 592 by 94 gives 888 by 141.
    EXPECT_EQ(shown(get("ImgMap")).size(), QSize(441, 441));
    EXPECT_EQ(shown(get("pnlBottom")).size(), QSize(888, 141));
    EXPECT_EQ(get("pnlBottom").mapTo(form.get(), QPoint(0, 0)) * 1.5, QPoint(6, 453));
}

TEST_F(Scaled, PicturesKeepTheirPixelsAndShowOnePerDevicePixelAtFullSize) {
    auto& map = get<PictureBox>("ImgMap");
    EXPECT_EQ(map.picture().size(), QSize(513, 513));
    EXPECT_EQ(get<PictureBox>("ImgLight").picture().size(), QSize(513, 513));

    QTest::mouseClick(&map, Qt::LeftButton);
    const QImage seen = shown(map);
    ASSERT_EQ(seen.size(), QSize(441, 441));
    int off = 0;
    // Only the picture's top left 441 by 441 pixels fit in the control, so the loop runs over what
    // is seen, not over the whole 513 by 513.
    for (int y = 0; y < seen.height(); ++y)
        for (int x = 0; x < seen.width(); ++x)
            off += seen.pixel(x, y) != map.picture().pixel(x, y);
    EXPECT_EQ(off, 0);
}

} // namespace
