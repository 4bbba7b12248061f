// Started by the error dialog's tests: a handler fails, the real dialog shows and this
// program clicks Abort on it. Prints what each dialog showed; anything after the click
// that still runs prints too.
#include "apperror/application.h"

#include <QAbstractButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

void say(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    // Abort ends the process without flushing.
    std::fflush(stdout);
}

// Its destructor runs only if main() is left the ordinary way.
struct LeftMain {
    ~LeftMain() { say(QStringLiteral("main returned\n")); }
};

} // namespace

int main(int argc, char** argv) {
    std::atexit([] { say(QStringLiteral("exit handlers ran\n")); });
    const LeftMain leftMain;
    raylight::Application app(argc, argv);

    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        say(QStringLiteral("dialog\n") + box->windowTitle() + QLatin1Char('\n') + box->text() +
            QLatin1Char('\n'));
        QTest::mouseClick(box->button(QMessageBox::Abort), Qt::LeftButton);
        // Reached only if the click did not end the program; the next failure would ask again.
        QTimer::singleShot(0, [] { throw std::runtime_error("Second failure"); });
    });
    clicker.start(10);
    QTimer::singleShot(0, [] { throw std::runtime_error("Disk on fire"); });
    QTimer::singleShot(10000, &app, [] {
        say(QStringLiteral("still running\n"));
        QCoreApplication::exit(3);
    });
    return app.exec();
}
