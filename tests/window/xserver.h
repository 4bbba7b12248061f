#pragma once

// The X server's own pointer and its view of the windows, through xdotool.
#include <QPoint>
#include <QWidget>

#include <ostream>
#include <string>
#include <vector>

// Failures show places as x,y.
inline void PrintTo(const QPoint& point, std::ostream* out) {
    *out << point.x() << ',' << point.y();
}

// Runs xdotool with these arguments and returns what it printed; a failure fails the test.
std::string xdotool(const std::vector<std::string>& arguments);

// Where the X server has the window's top-left corner, in screen pixels.
QPoint screenPlace(const QWidget& window);
