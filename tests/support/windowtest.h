#pragma once

#include "window/mainform.h"

#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

// Failures show texts as texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// The window as the program shows it.
inline std::unique_ptr<raylight::TMainForm> shownWindow() {
    auto form = std::make_unique<raylight::TMainForm>();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        throw std::runtime_error("the window was never shown");
    return form;
}

template <typename T = QWidget> T& control(const QWidget& form, const char* name) {
    T* found = form.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        throw std::logic_error(std::string("the window has no control ") + name);
    return *found;
}

// What the control shows, in device pixels.
inline QImage shown(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

class WindowTest : public testing::Test {
protected:
    template <typename T = QWidget> T& get(const char* name) { return control<T>(*form, name); }

    std::unique_ptr<raylight::TMainForm> form = shownWindow();
};
