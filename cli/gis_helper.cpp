// raylight-render as installed: GDAL and the libraries it loads take longer to link at start-up
// than a 4097 x 4097 PNG map takes to light, so this program leaves them out. A map or a picture
// that needs them goes to raylight-render-gis, the same program linked with GDAL, which is
// started in this one's place with the same command line and redoes every check.
#include "cli/gis.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace raylight::cli {
namespace {

// Beside this program, as the build tree and the installed tree both lay it out.
std::string helperPath() {
    std::string self(PATH_MAX, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= self.size())
        throw std::runtime_error(std::string("cannot find this program's own file: ") +
                                 std::strerror(n < 0 ? errno : ENAMETOOLONG));
    self.resize(static_cast<std::size_t>(n));
    return self.substr(0, self.rfind('/') + 1) + RAYLIGHT_GIS_HELPER;
}

// The command line exactly as this process was given it.
std::vector<std::string> ownArguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(file), {}};
    std::vector<std::string> args;
    for (std::size_t at = 0; at < all.size();) {
        const std::size_t end = all.find('\0', at);
        args.push_back(all.substr(at, end - at));
        at = end == std::string::npos ? all.size() : end + 1;
    }
    if (args.empty())
        throw std::runtime_error("cannot read this program's own command line");
    return args;
}

} // namespace

void renderAnyMap(const Options& options, Options::Format, bool, std::ostream& statsOut, int) {
    const std::string helper = helperPath();
    std::vector<std::string> args = ownArguments();
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    statsOut.flush();
    ::execv(helper.c_str(), argv.data());
    throw std::runtime_error(options.mapPath + ": cannot start " + helper +
                             ", which reads and writes maps through GDAL: " + std::strerror(errno));
}

} // namespace raylight::cli
