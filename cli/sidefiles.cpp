// The side files of a PNG picture that the plain PNG path meets: it never writes any, but finds
// the names and removes what an earlier run left. Without GDAL, so that the program that lights
// PNG maps into PNG pictures need not load it.
#include "cli/gis.h"

#include "imageio/atomicfile.h"
#include "imageio/sidefiles.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace raylight::cli {
namespace {

// A file or link of an earlier run; never a folder or anything else that is not ours to remove.
void removeStale(const std::string& path) {
    if (const int fault = imageio::removeStaleSideFile(path))
        throw std::runtime_error(path +
                                 ": cannot remove this stale side file: " + std::strerror(fault));
}

} // namespace

std::unique_ptr<PngGeoreference> noGeoreference(const std::string& png) {
    class Stale final : public PngGeoreference {
    public:
        explicit Stale(std::string png) : png_(std::move(png)) {}
        void commit() override {
            removeStale(imageio::worldFilePath(png_));
            removeStale(imageio::auxXmlPath(png_));
        }

    private:
        std::string png_;
    };
    return std::make_unique<Stale>(png);
}

void checkSideFiles(const std::string& png) {
    for (const std::string& side : {imageio::worldFilePath(png), imageio::auxXmlPath(png)})
        if (imageio::reachesAStandardStream(side))
            throw UsageError(
                "\"" + side +
                "\" is a file that a standard stream has open; refusing to replace it");
}

} // namespace raylight::cli
