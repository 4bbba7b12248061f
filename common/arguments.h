#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace raylight {

// Walks a command line in order, the way both programs read theirs: the first "--" ends the
// options and is dropped; before it, "--help" and "--version" are requests and any other word
// of two characters or more that starts with '-' is an option; everything else, "-" included,
// is an operand.
class ArgumentWalker {
public:
    enum class Kind { Operand, Option, Help, Version };
    struct Argument {
        Kind kind;
        std::string_view text;
    };

    explicit ArgumentWalker(std::span<const std::string_view> args) : args_(args) {}

    // The next argument, or nullopt after the last.
    std::optional<Argument> next();
    // The next argument as it stands, whatever it looks like, for an option's value; nullopt
    // after the last.
    std::optional<std::string_view> value();

private:
    std::span<const std::string_view> args_;
    std::size_t at_ = 0;
    bool optionsEnded_ = false;
};

} // namespace raylight
