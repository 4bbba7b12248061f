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

// The window as the program shows it, with the embedded map or with `map`.
inline std::unique_ptr<raylight::TMainForm> shownWindow(const QImage& map = QImage()) {
    auto form = map.isNull() ? std::make_unique<raylight::TMainForm>()
                             : std::make_unique<raylight::TMainForm>(map);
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

// Pixels whose red, green or blue differ; all of them when the sizes differ.
inline int pixelsOff(const QImage& seen, const QImage& expected) {
    if (seen.size() != expected.size())
        return expected.width() * expected.height();
    int off = 0;
    for (int y = 0; y < seen.height(); ++y)
        for (int x = 0; x < seen.width(); ++x)
            off += (seen.pixel(x, y) & 0xFFFFFF) != (expected.pixel(x, y) & 0xFFFFFF);
    return off;
}

class WindowTest : public testing::Test {
protected:
    // The window with the embedded map, or with `map`.
    explicit WindowTest(const QImage& map = QImage()) : form(shownWindow(map)) {}

    template <typename T = QWidget> T& get(const char* name) { return control<T>(*form, name); }

    std::unique_ptr<raylight::TMainForm> form;
};
