/*
 * Sorts the words of a command line one call at a time. next() and value() advance the same
 * position, so an option's value must be taken before next() is called again.
 */
#include "common/arguments.h"

namespace raylight {

std::optional<ArgumentWalker::Argument> ArgumentWalker::next() {
    while (at_ < args_.size()) {
        const std::string_view arg = args_[at_++];
        if (optionsEnded_ || arg.size() < 2 || arg.front() != '-')
            return Argument{Kind::Operand, arg};
        if (arg == "--") {
            optionsEnded_ = true;
            continue;
        }
        if (arg == "--help")
            return Argument{Kind::Help, arg};
        if (arg == "--version")
            return Argument{Kind::Version, arg};
        return Argument{Kind::Option, arg};
    }
    return std::nullopt;
}

// A "--" taken here is a plain value and does not end the options.
std::optional<std::string_view> ArgumentWalker::value() {
    if (at_ == args_.size())
        return std::nullopt;
    return args_[at_++];
}

} // namespace raylight
