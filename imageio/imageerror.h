#pragma once

#include <stdexcept>

namespace raylight::imageio {

// A picture file that cannot be read or written; the message says which and why.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace raylight::imageio
