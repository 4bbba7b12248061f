#pragma once

#include "geo/georeference.h"
#include "geo/replacementfile.h"
#include "imageio/sidefiles.h"

#include <optional>
#include <string>
#include <vector>

namespace raylight::geo {

// The files that put a PNG picture of a georeferenced map in place for GIS programs: a world
// file (the PNG's name with .pgw for its extension) when the map has a geotransform, and
// PNG.aux.xml holding the reference system when it has one. The constructor writes them as
// temporaries beside the PNG; commit() puts them in place, to be called with the PNG's own
// commit, and removes the side files of an earlier run that this reference does not give, which
// would place the new picture where the old map lay. Destroyed uncommitted, they leave the
// folder as it was. Faults are GeoError.
class PngSideFiles {
public:
    PngSideFiles(const std::string& png, const GeoReference& reference);

    // The files that commit() puts in place, in that order.
    std::vector<std::string> targets() const;
    void commit();

private:
    std::string png_;
    std::optional<ReplacementFile> world_;
    std::optional<ReplacementFile> aux_;
};

using imageio::auxXmlPath;
using imageio::worldFilePath;

// Six lines, A D B E C F: x = A col + B row + C and y = D col + E row + F for the centre of
// the cell (col, row), whereas the geotransform places the cell's corner.
std::string worldFileText(const GeoTransform& transform);

// GDAL's PAM form: <PAMDataset><SRS dataAxisToSRSAxisMapping="...">WKT</SRS></PAMDataset>.
// Throws GeoError naming `png` when the WKT cannot be read.
std::string auxXmlText(const std::string& png, const std::string& wkt);

} // namespace raylight::geo
