#include "apperror/application.h"

#include "apperror/handlererror.h"

#include <QFileInfo>

#include <cstdlib>
#include <exception>
#include <utility>

namespace raylight {
namespace {

QString withFullStop(const QString& message) {
    return message.endsWith(QLatin1Char('.')) ? message : message + QLatin1Char('.');
}

// What both error boxes share; `buttons` holds OK.
void setUpBox(QMessageBox& box, const QString& title, const QString& text,
              QMessageBox::StandardButtons buttons) {
    box.setIcon(QMessageBox::Critical);
    box.setWindowTitle(title);
    // A message may hold '<' or '&'; it is never markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setStandardButtons(buttons);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
}

} // namespace

QString errorDialogText(const QString& message) {
    return withFullStop(message) +
           QStringLiteral("\n\nPress OK to ignore and risk data corruption.\n"
                          "Press Abort to kill the program.");
}

QString programTitle(const QString& programFilePath) {
    return QFileInfo(programFilePath).completeBaseName();
}

void setUpErrorBox(QMessageBox& box, const QString& title, const QString& message) {
    setUpBox(box, title, errorDialogText(message), QMessageBox::Ok | QMessageBox::Abort);
}

void setUpStartErrorBox(QMessageBox& box, const QString& title, const QString& message) {
    setUpBox(box, title, withFullStop(message), QMessageBox::Ok);
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        if (event->type() == HandlerErrorEvent::eventType())
            std::rethrow_exception(static_cast<HandlerErrorEvent*>(event)->error());
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        reportLater(QString::fromUtf8(error.what()));
    } catch (...) {
        reportLater(QStringLiteral("Unknown error"));
    }
    // The failed handler's work is lost; the event counts as handled.
    return true;
}

void Application::setErrorPrompt(ErrorPrompt prompt) {
    prompt_ = std::move(prompt);
}

QMessageBox::StandardButton Application::askModally(QMessageBox& box) {
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

void Application::reportLater(const QString& message) {
    // Shown from inside the failed event, such as a button's release, the dialog would take its
    // clicks while that event is half delivered, and the first click after OK could be lost.
    QMetaObject::invokeMethod(
        this, [this, message] { reportError(message); }, Qt::QueuedConnection);
}

void Application::reportError(const QString& message) {
    QMessageBox box;
    setUpErrorBox(box, programTitle(applicationFilePath()), message);
    // Abort means now: no destructors or exit handlers that could fail and ask again.
    if (prompt_(box) == QMessageBox::Abort)
        std::_Exit(0);
}

} // namespace raylight
