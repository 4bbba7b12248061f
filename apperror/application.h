#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <functional>

namespace raylight {

// The error dialog's text: the message with a closing full stop, an empty line, then what
// OK and Abort do.
QString errorDialogText(const QString& message);

// The program file's name without its extension, the error dialog's title.
QString programTitle(const QString& programFilePath);

// Makes `box` the error dialog: error icon, title, plain text, OK (the default, and what
// Escape means) and Abort.
void setUpErrorBox(QMessageBox& box, const QString& title, const QString& message);

// Makes `box` the error box of a start that failed, where there is no window to go back to:
// error icon, title, the message with a closing full stop as plain text, and OK alone.
void setUpStartErrorBox(QMessageBox& box, const QString& title, const QString& message);

// Catches whatever escapes an event handler, or reaches it as a HandlerErrorEvent, and shows
// the error dialog once that event has been handled to its end, from the event loop. OK goes on
// with the next event; Abort ends the process at once with exit code 0.
class Application : public QApplication {
public:
    // Shows the dialog and returns the chosen button; tests answer it themselves.
    using ErrorPrompt = std::function<QMessageBox::StandardButton(QMessageBox&)>;

    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    void setErrorPrompt(ErrorPrompt prompt);

    // The prompt unless another is set: runs the box modally.
    static QMessageBox::StandardButton askModally(QMessageBox& box);

private:
    void reportLater(const QString& message);
    void reportError(const QString& message);

    ErrorPrompt prompt_ = askModally;
};

} // namespace raylight
