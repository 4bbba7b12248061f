// The side files of a PNG picture that the plain PNG path meets: it never writes any, but finds
// the names and removes what an earlier run left. Without GDAL, so that the program that lights
// PNG maps into PNG pictures need not load it.
#include "cli/gis.h"

#include "imageio/atomicfile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace raylight::cli {
namespace {

// The names GIS programs look for: the PNG's name with .pgw for its extension, and PNG.aux.xml.
std::string worldFileOf(const std::string& png) {
    const std::size_t slash = png.rfind('/');
    const std::size_t dot = png.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? png.substr(0, dot) : png) + ".pgw";
}

std::string auxXmlOf(const std::string& png) {
    return png + ".aux.xml";
}

// A file or link of an earlier run; never a folder or anything else that is not ours to remove.
void removeStale(const std::string& path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0 || !(S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode)))
        return;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw std::runtime_error(path +
                                 ": cannot remove this stale side file: " + std::strerror(errno));
}

} // namespace

std::unique_ptr<PngGeoreference> noGeoreference(const std::string& png) {
    class Stale final : public PngGeoreference {
    public:
        explicit Stale(std::string png) : png_(std::move(png)) {}
        void commit() override {
            removeStale(worldFileOf(png_));
            removeStale(auxXmlOf(png_));
        }

    private:
        std::string png_;
    };
    return std::make_unique<Stale>(png);
}

void checkSideFiles(const std::string& png) {
    for (const std::string& side : {worldFileOf(png), auxXmlOf(png)})
        if (imageio::reachesAStandardStream(side))
            throw UsageError(
                "\"" + side +
                "\" is a file that a standard stream has open; refusing to replace it");
}

} // namespace raylight::cli
