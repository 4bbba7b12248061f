// The build without GDAL: PNG maps lit into PNG light pictures only.
#include "cli/gis.h"

#include <stdexcept>

namespace raylight::cli {

void renderAnyMap(const Options& options, Options::Format, bool, std::ostream&, int) {
    throw std::runtime_error(options.mapPath +
                             ": this raylight-render was built without GDAL; it lights PNG maps "
                             "into PNG light pictures only");
}

} // namespace raylight::cli
