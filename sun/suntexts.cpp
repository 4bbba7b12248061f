/*
 * Turns option texts into times, dates, zone offsets, angles and steps, throwing SunError when a
 * text is malformed or out of range. Dates, times and zones pass through a Scanner that eats the
 * text from the front; parseTime reads the date and clock fields with it, then gives what is left
 * to parseZone. Angles go through decimal() and then checkedPlace(), steps through
 * checkStepMinutes(). In each parser the whole text has to match, so trailing characters are
 * refused.
 */
#include "sun/suntexts.h"

#include "sun/sunday.h"
#include "sun/sunerror.h"
#include "sun/sunposition.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>

namespace raylight::sun {
namespace {

using namespace std::chrono;

constexpr std::string_view timeShape = "not a time such as 2026-06-21T10:00:00+02:00";
constexpr std::string_view dateShape = "not a date such as 2026-06-21";
constexpr std::string_view zoneShape = "not a zone such as Z, +02:00, +0200 or -03";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a text from left to right, one fixed-width field at a time.
class Scanner {
public:
    explicit Scanner(std::string_view text) : rest_(text) {}

    bool done() const { return rest_.empty(); }
    std::string_view rest() const { return rest_; }
    bool next(char c) const { return !rest_.empty() && rest_.front() == c; }

    // Consumes the character only on a match, so after a failed take the caller can try another
    // one at the same spot, as parseZone does with '+' and '-'.
    bool take(char c) {
        if (!next(c))
            return false;
        rest_.remove_prefix(1);
        return true;
    }

    // Exactly `count` decimal digits.
    std::optional<int> digits(std::size_t count) {
        // The size test comes first because begin() + count must not pass the end of the text. On
        // failure nothing is consumed.
        if (rest_.size() < count || !std::all_of(rest_.begin(), rest_.begin() + count, isDigit))
            return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i)
            value = value * 10 + (rest_[i] - '0');
        rest_.remove_prefix(count);
        return value;
    }

private:
    // A view, not a copy: the text given to the constructor must outlive the scanner.
    std::string_view rest_;
};

// Needs a value from 0 to 99: 7 gives "07", while 100 would give a first character that is no
// digit.
std::string twoDigits(int value) {
    return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

void checkField(std::string_view name, int value, int first, int last) {
    if (value < first || value > last)
        throw SunError(std::string(name) + " " + std::to_string(value) + " is not " +
                       std::to_string(first) + " to " + std::to_string(last));
}

// Leaves the scanner just behind the day, so parseTime can go on with 'T' and parseDate can insist
// on the end. `shape` is the message for a malformed date.
year_month_day readDate(Scanner& scanner, std::string_view shape) {
    const std::optional<int> y = scanner.digits(4);
    // Each step runs only if the one before succeeded, so a set `d` below implies that `y` and `m`
    // are set too.
    const bool firstDash = y && scanner.take('-');
    const std::optional<int> m = firstDash ? scanner.digits(2) : std::nullopt;
    const bool secondDash = m && scanner.take('-');
    const std::optional<int> d = secondDash ? scanner.digits(2) : std::nullopt;
    if (!d)
        throw SunError(std::string(shape));
    checkField("year", *y, firstYear, lastYear);
    checkField("month", *m, 1, 12);
    const year_month_day date{year{*y}, month{static_cast<unsigned>(*m)},
                              day{static_cast<unsigned>(*d)}};
    // With year and month already in range, only the day can be at fault: 2026-02-30 gives
    // "2026-02 has no day 30".
    if (!date.ok())
        throw SunError(std::to_string(*y) + "-" + twoDigits(*m) + " has no day " +
                       std::to_string(*d));
    return date;
}

std::string offsetText(minutes offset) {
    const int total = static_cast<int>(offset.count());
    // The sign is taken from the total, since the hours alone would lose it below one hour: -30
    // gives "-00:30".
    const int size = std::abs(total);
    return (total < 0 ? "-" : "+") + twoDigits(size / 60) + ":" + twoDigits(size % 60);
}

// Sign, digits with at most one full stop and at least one digit.
std::optional<double> decimal(std::string_view text) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    // std::from_chars takes no leading '+', so the sign is removed here and put back at the end.
    if (!digits.empty() && (digits.front() == '+' || negative))
        digits.remove_prefix(1);
    // Keeps out what std::from_chars would accept, such as "inf", "nan" or a second sign as in
    // "+-5".
    const bool shaped = digits.find_first_not_of("0123456789.") == std::string_view::npos &&
                        std::count(digits.begin(), digits.end(), '.') <= 1 &&
                        std::any_of(digits.begin(), digits.end(), isDigit);
    if (!shaped)
        return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                              std::chars_format::fixed);
    // Beyond a double's range: too large for any angle when a digit precedes the stop, else zero.
    if (error == std::errc::result_out_of_range)
        value = digits.substr(0, digits.find('.')).find_first_not_of('0') == std::string_view::npos
                    ? 0.0
                    : HUGE_VAL;
    else if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return negative ? -value : value;
}

double degrees(std::string_view text) {
    const std::optional<double> value = decimal(text);
    if (!value)
        throw SunError("not a number of degrees such as 45.5 or -3.25");
    return *value;
}

} // namespace

sys_seconds parseTime(std::string_view text) {
    Scanner scanner(text);
    const year_month_day date = readDate(scanner, timeShape);
    if (!scanner.take('T'))
        throw SunError(std::string(timeShape));
    const std::optional<int> h = scanner.digits(2);
    const std::optional<int> m = h && scanner.take(':') ? scanner.digits(2) : std::nullopt;
    if (!m)
        throw SunError(std::string(timeShape));
    std::optional<int> s = 0;
    // Without a colon the seconds stay 0; with one, two digits must follow.
    if (scanner.take(':') && !(s = scanner.digits(2)))
        throw SunError(std::string(timeShape));
    if (scanner.next('.') || scanner.next(','))
        throw SunError("fractions of a second are not taken: give whole seconds");
    if (scanner.done())
        throw SunError("no zone: end the time with Z or an offset such as +02:00");
    const minutes offset = parseZone(scanner.rest());
    // Checked after the zone, so a malformed text is reported as such before an hour such as 25
    // is.
    checkField("hour", *h, 0, 23);
    checkField("minute", *m, 0, 59);
    checkField("second", *s, 0, 59);
    // Local time minus offset is UTC, which may fall on another day: 2026-01-01T00:30+02:00
    // becomes 2025-12-31T22:30.
    return sys_days(date) + hours(*h) + minutes(*m) + seconds(*s) - offset;
}

year_month_day parseDate(std::string_view text) {
    Scanner scanner(text);
    const year_month_day date = readDate(scanner, dateShape);
    if (!scanner.done())
        throw SunError(std::string(dateShape));
    return date;
}

minutes parseZone(std::string_view text) {
    Scanner scanner(text);
    if (scanner.take('Z')) {
        if (!scanner.done())
            throw SunError(std::string(zoneShape));
        return minutes(0);
    }
    const bool east = scanner.take('+');
    if (!east && !scanner.take('-'))
        throw SunError(std::string(zoneShape));
    const std::optional<int> h = scanner.digits(2);
    std::optional<int> m = 0;
    if (h && !scanner.done()) {
        // The colon is optional, so the result is ignored; "+02:" still fails because two digits
        // must follow.
        scanner.take(':');
        m = scanner.digits(2);
    }
    if (!h || !m || !scanner.done())
        throw SunError(std::string(zoneShape));
    // Checked before the sum, or "+01:75" would pass as 02:15.
    checkField("zone minute", *m, 0, 59);
    // The sign covers hours and minutes together: "-03:30" is -210 minutes, not -150. Hours have
    // no check of their own; "+99" is caught by the range test below.
    const minutes offset = (east ? 1 : -1) * (hours(*h) + minutes(*m));
    if (offset < earliestOffset || offset > latestOffset)
        throw SunError("zone " + offsetText(offset) + " is not within " +
                       offsetText(earliestOffset) + " to " + offsetText(latestOffset));
    return offset;
}

// The ranges are those of a place, checked in one spot.
double parseLatitude(std::string_view text) {
    // The 0 is a valid longitude, so only the latitude can be refused.
    return checkedPlace(degrees(text), 0).latitude;
}

double parseLongitude(std::string_view text) {
    return checkedPlace(0, degrees(text)).longitude;
}

int parseStepMinutes(std::string_view text) {
    // The empty test must precede front(). One leading minus is let through so that "-5" is
    // reported as out of range rather than as no number; a lone "-" needs its own test because
    // all_of holds for no characters.
    if (text.empty() || !std::all_of(text.begin() + (text.front() == '-'), text.end(), isDigit) ||
        text == "-")
        throw SunError("not a whole number of minutes");
    // A value beyond long long leaves `value` at zero, out of range like any other.
    long long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    checkStepMinutes(value);
    // The narrowing relies on checkStepMinutes having thrown for anything outside the step's
    // range.
    return static_cast<int>(value);
}

} // namespace raylight::sun
