/*
 * Pins the name that lightFileName builds from a QDateTime, character by character: for a table of
 * dates, under changed default locales, and for dates it must refuse with an exception.
 */
#include "window/lightfilename.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <ostream>
#include <stdexcept>

namespace raylight {
namespace {

struct NameCase {
    QDateTime when;
    const char* name;

    // Prints the milliseconds too, since two cases differ only in them.
    friend void PrintTo(const NameCase& c, std::ostream* out) {
        *out << c.when.toString(Qt::ISODateWithMs).toStdString();
    }
};

class LightFileNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(LightFileNameTest, HasFixedFields) {
    const QString name = lightFileName(GetParam().when);
    EXPECT_EQ(name.toStdString(), GetParam().name);
    // 6 for "light-", 10 for the date, 1 hyphen, 9 for a time such as 09h05mn03 and 4 for ".png".
    EXPECT_EQ(name.size(), 30);
}

// Fields of one digit show the zero padding: 9:05:03 gives 09h05mn03, and year 987 gives 0987.
INSTANTIATE_TEST_SUITE_P(
    Dates, LightFileNameTest,
    testing::Values(
        NameCase{{QDate(2020, 2, 1), QTime(9, 5, 3)}, "light-2020-02-01-09h05mn03.png"},
        NameCase{{QDate(2019, 12, 31), QTime(23, 59, 59)}, "light-2019-12-31-23h59mn59.png"},
        NameCase{{QDate(2019, 5, 4), QTime(13, 7, 9)}, "light-2019-05-04-13h07mn09.png"},
        // Fractions of a second are dropped, never rounded up into the next second.
        NameCase{{QDate(2020, 2, 1), QTime(9, 5, 3, 999)}, "light-2020-02-01-09h05mn03.png"},
        NameCase{{QDate(2021, 1, 1), QTime(0, 0, 0)}, "light-2021-01-01-00h00mn00.png"},
        NameCase{{QDate(987, 6, 5), QTime(12, 0, 0)}, "light-0987-06-05-12h00mn00.png"}));

// Digits, separators and the 24-hour clock must not follow the user's settings.
TEST(LightFileName, IgnoresTheLocale) {
    // Copies the current default, so it must be taken before the loop replaces it.
    const QLocale previous;
    for (const QLocale& locale : {QLocale(QLocale::Arabic, QLocale::Egypt),
                                  QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::Hindi, QLocale::India)}) {
        QLocale::setDefault(locale);
        EXPECT_EQ(lightFileName({QDate(2019, 12, 31), QTime(23, 59, 59)}).toStdString(),
                  "light-2019-12-31-23h59mn59.png")
            << locale.name().toStdString();
    }
    // The default locale belongs to the whole process, so later tests would otherwise run under
    // the last one set.
    QLocale::setDefault(previous);
}

// Outside these the name would not have its fixed 30 characters.
TEST(LightFileName, RefusesWhatHasNoFourDigitYear) {
    // An invalid date has no year, 10000 needs five digits and -5 a sign.
    EXPECT_THROW(lightFileName(QDateTime()), std::invalid_argument);
    EXPECT_THROW(lightFileName({QDate(10000, 1, 1), QTime(0, 0)}), std::invalid_argument);
    EXPECT_THROW(lightFileName({QDate(-5, 1, 1), QTime(0, 0)}), std::invalid_argument);
}

} // namespace
} // namespace raylight
