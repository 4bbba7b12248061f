// raylight-render: computes a light picture from a height map without the window, for batch use.
#include "cli/options.h"
#include "cli/render.h"

#include <exception>
#include <iostream>
#include <new>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view programName = "raylight-render";
constexpr std::string_view version = RAYLIGHT_VERSION;

int fail(int status, std::string_view message) {
    std::cerr << programName << ": " << message << '\n';
    return status;
}

} // namespace

int main(int argc, char* argv[]) {
    using raylight::cli::Options;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    Options options;
    try {
        options = raylight::cli::parseCommandLine(args);
    } catch (const raylight::cli::UsageError& e) {
        return fail(2, e.what());
    }
    switch (options.action) {
    case Options::Action::Help:
        std::cout << raylight::cli::usageText();
        return 0;
    case Options::Action::Version:
        std::cout << programName << ' ' << version << '\n';
        return 0;
    case Options::Action::Render:
        break;
    }
    try {
        raylight::cli::render(options, std::cout);
    } catch (const std::bad_alloc&) {
        return fail(1, "not enough memory for the picture");
    } catch (const std::exception& e) {
        return fail(1, e.what());
    }
    std::cout.flush();
    return std::cout ? 0 : fail(1, "cannot write the statistics to standard output");
}
