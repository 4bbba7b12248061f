#include "window/lightfilename.h"

#include <QLatin1Char>

#include <stdexcept>

namespace raylight {

QDateTime currentLocalTime() {
    return QDateTime::currentDateTime();
}

QString lightFileName(const QDateTime& when) {
    if (!when.isValid())
        throw std::invalid_argument("light file name: invalid date and time");
    const QDate date = when.date();
    const QTime time = when.time();
    // A five-digit or negative year would break the fixed width.
    if (date.year() < 1 || date.year() > 9999)
        throw std::invalid_argument("light file name: the year must have four digits");

    // QString::number never consults the locale, so the digits stay ASCII.
    const auto field = [](int value, int width) {
        return QString::number(value).rightJustified(width, QLatin1Char('0'));
    };
    return QStringLiteral("light-") + field(date.year(), 4) + QLatin1Char('-') +
           field(date.month(), 2) + QLatin1Char('-') + field(date.day(), 2) + QLatin1Char('-') +
           field(time.hour(), 2) + QLatin1Char('h') + field(time.minute(), 2) +
           QStringLiteral("mn") + field(time.second(), 2) + QStringLiteral(".png");
}

} // namespace raylight
