#pragma once

#include "apperror/application.h"

#include <QMessageBox>

#include <utility>

namespace raylight::test {

// The application object that main() made.
Application& app();

// The prompt outside the error dialog's own tests: an error that escapes a handler there is a
// failure, not a dialog that nobody answers.
QMessageBox::StandardButton failOnErrorDialog(QMessageBox& box);

// Answers the error dialog with `prompt` for its lifetime.
class ScopedErrorPrompt {
public:
    explicit ScopedErrorPrompt(Application::ErrorPrompt prompt) {
        app().setErrorPrompt(std::move(prompt));
    }
    ~ScopedErrorPrompt() { app().setErrorPrompt(failOnErrorDialog); }
    ScopedErrorPrompt(const ScopedErrorPrompt&) = delete;
    ScopedErrorPrompt& operator=(const ScopedErrorPrompt&) = delete;
};

} // namespace raylight::test
