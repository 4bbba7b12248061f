// The window as it opens: where every control sits, its texts and hints, the tab order, the
// start picture and the play button's picture.
#include "tests/support/windowtest.h"

#include "imageio/png.h"
#include "window/picturebox.h"

#include <QCheckBox>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QToolTip>

#include <vector>

namespace {

using raylight::PictureBox;

TEST_F(WindowTest, EveryControlSitsWhereTheFormPutsIt) {
    struct Row {
        const char* name;
        const char* parent;
        QRect geometry;
    };
    // Each geometry is relative to the control's parent: btnRun at (520, 12) in the panel, itself
    // at (4, 302), sits at (524, 314) in the window.
    const Row rows[] = {
        {"ImgMap", "MainForm", {4, 4, 294, 294}},
        {"ImgLight", "MainForm", {302, 4, 294, 294}},
        {"pnlBottom", "MainForm", {4, 302, 592, 94}},
        {"lblRayHmax", "pnlBottom", {8, 44, 98, 30}},
        {"lblHmax", "pnlBottom", {269, 44, 98, 30}},
        {"lblRayAngle", "pnlBottom", {269, 8, 90, 30}},
        {"lblOmbre", "pnlBottom", {8, 8, 92, 15}},
        {"SpinOmbre", "pnlBottom", {116, 8, 100, 23}},
        {"spinRayAngle", "pnlBottom", {377, 8, 100, 23}},
        {"spinHmax", "pnlBottom", {377, 44, 100, 23}},
        {"spinRayHmax", "pnlBottom", {116, 44, 100, 23}},
        {"btnRun", "pnlBottom", {520, 12, 56, 56}},
        {"bvlVertRight", "pnlBottom", {492, 8, 6, 86}},
        {"chkAuto", "pnlBottom", {502, 72, 90, 19}},
        {"Bar", "pnlBottom", {8, 80, 468, 8}},
    };
    for (const Row& row : rows) {
        const QWidget& widget = get(row.name);
        EXPECT_EQ(widget.geometry(), row.geometry) << row.name;
        EXPECT_EQ(widget.parentWidget()->objectName(), row.parent) << row.name;
        EXPECT_TRUE(widget.isVisible()) << row.name;
    }
}

TEST_F(WindowTest, CaptionsFitTheRoomTheyWereGiven) {
    // The layout was drawn for a narrow font; a wider one cuts the captions or runs them
    // under the spin boxes.
    for (const char* name : {"lblOmbre", "lblRayAngle", "lblRayHmax", "lblHmax", "chkAuto"}) {
        const QWidget& widget = get(name);
        // The hint is the room the text needs in the font really used, the width what the layout
        // grants: lblOmbre may need at most 92 by 15.
        EXPECT_LE(widget.sizeHint().width(), widget.width()) << name;
        EXPECT_LE(widget.sizeHint().height(), widget.height()) << name;
    }
}

TEST_F(WindowTest, WindowHasItsPlaceCaptionAndFixedSize) {
    EXPECT_EQ(form->objectName(), "MainForm");
    EXPECT_EQ(form->windowTitle(), "MainForm");
    EXPECT_EQ(form->pos(), QPoint(315, 250));
    EXPECT_EQ(form->size(), QSize(600, 400));
    EXPECT_EQ(form->minimumSize(), QSize(600, 400));
    EXPECT_EQ(form->maximumSize(), QSize(600, 400));
    // With equal minimum and maximum sizes Qt clamps the request for 800 by 500 back to 600 by
    // 400.
    form->resize(800, 500);
    EXPECT_EQ(form->size(), QSize(600, 400));
}

TEST_F(WindowTest, TextsAndHintsAreTheFrenchOnes) {
    struct Row {
        const char* name;
        QString text;
        QString hint;
    };
    const std::vector<Row> rows = {
        {"lblOmbre", "Valeur de l'ombre", ""},
        {"lblRayAngle", "Angle des rayons\nen degrés", ""},
        {"lblRayHmax", "Hauteur maximale\ndes rayons", ""},
        {"lblHmax", "Hauteur maximale\ndu relief", ""},
        {"chkAuto", "Automatique", "actualisation\nautomatique\n(sans sauvegarde)"},
        {"btnRun", "", "Calculer un\nnouvel éclairage"},
    };
    for (const Row& row : rows) {
        const QWidget& widget = get(row.name);
        // Read as a property because labels and buttons each have a text() of their own but share
        // no base class that declares it.
        EXPECT_EQ(widget.property("text").toString(), row.text) << row.name;
        EXPECT_EQ(widget.toolTip(), row.hint) << row.name;
    }
}

// Hovering asks the control under the mouse, then its parents, for a hint.
QString hintShownFor(QWidget& widget) {
    // The tool tip is one label shared by the whole application and may linger after hideText, so
    // wait for it to go; otherwise the previous control's hint would be read as this one's.
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }))
        return "(an earlier hint stayed)";
    const QPoint centre = widget.rect().center();
    // Sends the event that a resting mouse causes, without the hover delay. A widget with no hint
    // ignores it and QApplication hands it to the parent, so a hint set on the panel would show
    // for the controls on it too.
    QHelpEvent hover(QEvent::ToolTip, centre, widget.mapToGlobal(centre));
    QApplication::sendEvent(&widget, &hover);
    // No hint comes back as a null string, which Qt compares equal to the "" expected by the
    // caller.
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

TEST_F(WindowTest, OnlyTheButtonAndTheCheckBoxShowHints) {
    EXPECT_EQ(hintShownFor(get("btnRun")), "Calculer un\nnouvel éclairage");
    EXPECT_EQ(hintShownFor(get("chkAuto")), "actualisation\nautomatique\n(sans sauvegarde)");
    for (const char* name : {"ImgMap", "ImgLight", "pnlBottom", "lblOmbre", "SpinOmbre",
                             "spinRayAngle", "spinHmax", "spinRayHmax", "bvlVertRight", "Bar"})
        EXPECT_EQ(hintShownFor(get(name)), "") << name;
}

TEST_F(WindowTest, TabGoesDownToTheReliefHeightBeforeTheRayHeight) {
    get("SpinOmbre").setFocus(Qt::TabFocusReason);
    std::vector<QString> visited;
    // Five presses visit four more controls and come back to the first, which proves the ring
    // closed. One more stop, such as btnRun, would push SpinOmbre out of the last place.
    for (int i = 0; i < 5; ++i) {
        QTest::keyClick(form->focusWidget(), Qt::Key_Tab);
        visited.push_back(form->focusWidget()->objectName());
    }
    const std::vector<QString> expected = {"spinRayAngle", "spinHmax", "spinRayHmax", "chkAuto",
                                           "SpinOmbre"};
    EXPECT_EQ(visited, expected);
}

TEST_F(WindowTest, ControlsStartAsTheFormSetsThem) {
    EXPECT_TRUE(get<QCheckBox>("chkAuto").isChecked());
    const auto& bar = get<QProgressBar>("Bar");
    EXPECT_EQ(bar.minimum(), 0);
    EXPECT_EQ(bar.maximum(), 100);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_FALSE(bar.isTextVisible());
    const auto& timer = control<QTimer>(*form, "Timer1");
    EXPECT_TRUE(timer.isActive());
    EXPECT_FALSE(timer.isSingleShot());
    EXPECT_EQ(timer.interval(), 1000);
    EXPECT_TRUE(get<PictureBox>("ImgMap").stretch());
    EXPECT_TRUE(get<PictureBox>("ImgLight").stretch());
}

TEST_F(WindowTest, MapHoldsTheEmbeddedHeightsAsStored) {
    QFile file(":/heightmap.png");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray png = file.readAll();
    const auto stored = raylight::imageio::decodeGreyPng(
        {reinterpret_cast<const std::uint8_t*>(png.constData()), std::size_t(png.size())}, "map");

    const QImage& map = get<PictureBox>("ImgMap").picture();
    // The comparison below reads one byte per pixel and a whole row at a time, so a wrong format
    // or size has to end the test here.
    ASSERT_EQ(map.format(), QImage::Format_Grayscale8);
    ASSERT_EQ(map.size(), QSize(stored.width, stored.height));
    for (int y = 0; y < map.height(); ++y) {
        // Compared row by row because QImage normally pads its rows to four bytes while the
        // samples are packed: with a width of 513, row 2 starts at sample 1026 but at byte 1032 of
        // the image.
        const uchar* row = map.constScanLine(y);
        ASSERT_TRUE(std::equal(row, row + map.width(), stored.samples.begin() + y * stored.width))
            << "row " << y;
    }
}

TEST_F(WindowTest, LightPictureStartsAsOpaqueGreyOfTheShadowValue) {
    const QImage& light = get<PictureBox>("ImgLight").picture();
    EXPECT_EQ(light.size(), get<PictureBox>("ImgMap").picture().size());
    ASSERT_TRUE(light.format() == QImage::Format_RGB32 || light.format() == QImage::Format_ARGB32);
    int wrong = 0;
    for (int y = 0; y < light.height(); ++y) {
        // Both accepted formats take four bytes per pixel, blue first on a little-endian machine,
        // so one loop serves either. The grey 127 is the start value of SpinOmbre.
        const uchar* bgra = light.constScanLine(y);
        for (int x = 0; x < light.width() * 4; x += 4)
            wrong +=
                !(bgra[x] == 127 && bgra[x + 1] == 127 && bgra[x + 2] == 127 && bgra[x + 3] == 255);
    }
    EXPECT_EQ(wrong, 0);
    // Right bytes in the picture do not prove that they are painted, so two opposite corners of
    // the control are looked at as well.
    const QImage seen = shown(get("ImgLight"));
    EXPECT_EQ(seen.pixel(0, 0), qRgb(127, 127, 127));
    EXPECT_EQ(seen.pixel(seen.width() - 1, seen.height() - 1), qRgb(127, 127, 127));
}

TEST_F(WindowTest, PlayButtonShowsItsPictureWithoutTheBackground) {
    QImage glyph(":/play.bmp");
    ASSERT_EQ(glyph.format(), QImage::Format_Indexed8);
    // The background is known by its palette index, not its colour, because another entry may hold
    // much the same white and still belong to the picture.
    const int background = glyph.pixelIndex(0, glyph.height() - 1);

    const QWidget& button = get("btnRun");
    // Grabbed from the window instead of the button alone, so that what lies behind the button is
    // painted too.
    const QImage seen = form->grab(QRect(button.mapTo(form.get(), QPoint(0, 0)), button.size()))
                            .toImage()
                            .convertToFormat(QImage::Format_RGB32);
    const QRgb panel = seen.pixel(1, 1); // a flat button shows the panel behind it
    // On a white panel a background painted by mistake could not be told from one left out, and
    // the test would prove nothing.
    ASSERT_NE(panel, qRgb(255, 255, 255));
    // Counts the picture's pixels that are not seen at this offset. The alpha is forced to 255
    // because that is what pixel() returns for an RGB32 image.
    auto mismatches = [&](QPoint offset) {
        int count = 0;
        for (int y = 0; y < glyph.height(); ++y)
            for (int x = 0; x < glyph.width(); ++x) {
                const QRgb expected =
                    glyph.pixelIndex(x, y) == background ? panel : glyph.pixel(x, y) | 0xFF000000;
                count += seen.pixel(offset + QPoint(x, y)) != expected;
            }
        return count;
    };
    // Centred: the picture lands within a pixel of the middle.
    const QPoint middle((button.width() - glyph.width()) / 2,
                        (button.height() - glyph.height()) / 2);
    // The divisions round down where a style may round up, so the nine offsets around the middle
    // are tried and the one with the fewest mismatches is kept. Only a perfect match passes.
    QPoint best = middle;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (mismatches(middle + QPoint(dx, dy)) < mismatches(best))
                best = middle + QPoint(dx, dy);
    EXPECT_EQ(mismatches(best), 0) << "picture at " << best.x() << "," << best.y();

    // So the white corners show the panel, and the grey shadow under the disc (other
    // palette entries, near-white rim included) shows as it is.
    for (QPoint corner : {QPoint(0, 0), QPoint(glyph.width() - 1, 0), QPoint(0, glyph.height() - 1),
                          QPoint(glyph.width() - 1, glyph.height() - 1)})
        EXPECT_EQ(glyph.pixel(corner), qRgb(255, 255, 255));
    int shadow = 0;
    for (int y = glyph.height() * 3 / 4; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x) {
            const QColor color = glyph.pixel(x, y);
            // Saturation runs from 0 for pure grey to 255, so below 24 is nearly grey. The white
            // background is just as unsaturated and has to be left out by its index.
            shadow += glyph.pixelIndex(x, y) != background && color.saturation() < 24;
        }
    EXPECT_GT(shadow, 20) << "grey pixels in the picture's bottom quarter";
}

} // namespace
