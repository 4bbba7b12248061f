#pragma once

#include <array>
#include <charconv>
#include <string>

namespace raylight {

// Shortest text that reads back as the same value, "nan" and "inf" included.
template <typename T> std::string numberText(T value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

} // namespace raylight
