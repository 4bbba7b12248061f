#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

namespace raylight {

// Source of the local date and time; tests swap it to fix the time.
using LocalClock = std::function<QDateTime()>;

// The system's local date and time.
QDateTime currentLocalTime();

// "light-yyyy-mm-dd-hhHnnmnss.png" from the date and time as given, always 30 characters:
// 24-hour clock, leading zeros, fractions of a second dropped, no locale involved.
// Raises std::invalid_argument for an invalid date-time or a year outside 1-9999.
QString lightFileName(const QDateTime& when);

} // namespace raylight
