// raylight-render: computes a light picture from a height map without the window, for batch use.
#include "cli/options.h"
#include "cli/render.h"
#include "common/oneline.h"
#include "imageio/atomicfile.h"

#include <exception>
#include <fcntl.h>
#include <iostream>
#include <new>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::string_view programName = "raylight-render";
constexpr std::string_view version = RAYLIGHT_VERSION;

int fail(int status, std::string_view message) {
    std::cerr << programName << ": " << raylight::oneLine(message) << '\n';
    return status;
}

// A closed standard stream would let the next file opened take its number, and the statistics
// would land in that file. /dev/null opened read-only holds the number and fails every write.
void holdClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd)
        if (::fcntl(fd, F_GETFD) == -1) {
            const int held = ::open("/dev/null", O_RDONLY);
            if (held >= 0 && held != fd)
                ::close(held);
        }
}

} // namespace

int main(int argc, char* argv[]) {
    using raylight::cli::Options;
    holdClosedStandardStreams();
    // A signal that ends the run, a closed pipe on standard output included, first removes
    // OUT's temporary file.
    raylight::imageio::removeTemporariesWhenSignalled();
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
        break;
    case Options::Action::Version:
        std::cout << programName << ' ' << version << '\n';
        break;
    case Options::Action::Render:
        try {
            raylight::cli::render(options, std::cout);
        } catch (const raylight::cli::UsageError& e) {
            return fail(2, e.what());
        } catch (const std::bad_alloc&) {
            return fail(1, "not enough memory for the picture");
        } catch (const std::exception& e) {
            return fail(1, e.what());
        }
        break;
    }
    std::cout.flush();
    return std::cout ? 0 : fail(1, "cannot write to standard output");
}
