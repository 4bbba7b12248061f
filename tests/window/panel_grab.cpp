// Started by the window's font tests, under a fontconfig set-up of their choosing: shows the
// window and writes what its panel shows to the PNG file named on the command line.
#include "window/mainform.h"

#include <QApplication>
#include <QImage>
#include <QLocale>
#include <QTest>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fputs("usage: window_panel_grab OUT.png\n", stderr);
        return 2;
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    raylight::TMainForm form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) {
        std::fputs("window_panel_grab: the window was never shown\n", stderr);
        return EXIT_FAILURE;
    }
    auto* panel = form.findChild<QWidget*>(QStringLiteral("pnlBottom"));
    if (panel == nullptr || !panel->grab().toImage().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "window_panel_grab: cannot write %s\n", argv[1]);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
