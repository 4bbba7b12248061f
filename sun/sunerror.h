#pragma once

#include <stdexcept>

namespace raylight::sun {

// A time, a date, a zone, a place or a step that cannot be used; the message is one line that
// says what is wrong with the value, for the caller to put after the option and its text.
class SunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace raylight::sun
