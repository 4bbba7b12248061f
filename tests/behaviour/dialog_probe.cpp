// Started by the error dialog's click test: shows the error dialog as the program sets it up
// for a failed save and prints where its OK button's middle is, counted back from the dialog's
// bottom-right corner, in screen pixels: "RIGHT BOTTOM".
#include "apperror/application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMessageBox box;
    raylight::setUpErrorBox(
        box, QStringLiteral("raylight"),
        QStringLiteral("Unable to create file \"light-2020-02-01-09h05mn03.png\""));
    box.show();
    if (!QTest::qWaitForWindowExposed(&box)) {
        std::fputs("dialog_probe: the dialog was never shown\n", stderr);
        return EXIT_FAILURE;
    }
    const QAbstractButton* ok = box.button(QMessageBox::Ok);
    const QPoint middle = ok->mapTo(&box, ok->rect().center());
    const qreal scale = box.devicePixelRatioF();
    std::printf("%d %d\n", qRound((box.width() - middle.x()) * scale),
                qRound((box.height() - middle.y()) * scale));
    return EXIT_SUCCESS;
}
