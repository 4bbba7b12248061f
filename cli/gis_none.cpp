// The build without GDAL: PNG maps lit into PNG light pictures only.
#include "cli/gis.h"

#include <stdexcept>

namespace raylight::cli {

void renderAnyMap(const Options& options, Options::Format, bool, std::ostream&, int) {
    throw std::runtime_error(options.mapPath +
                             ": this raylight-render was built without GDAL; it lights PNG maps "
                             "into PNG light pictures only");
}

std::unique_ptr<PngGeoreference> noGeoreference(const std::string&) {
    // Without GDAL no run writes side files, so there are none of ours to remove.
    class Nothing final : public PngGeoreference {
        void commit() override {}
    };
    return std::make_unique<Nothing>();
}

void checkSideFiles(const std::string&) {}

} // namespace raylight::cli
