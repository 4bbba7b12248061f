/*
 * Picks grey levels or metres by tests whose order matters: a known cell size wins unless Hmax is
 * given, then the band's type decides, and Hmax with any other type is refused.
 */
#include "geo/heightmodel.h"

#include "geo/geoerror.h"

#include <cmath>

namespace raylight::geo {

ModelChoice chooseHeightModel(const std::string& path, const MapInfo& info, bool hmaxGiven,
                              std::optional<double> scale) {
    const bool grey8 = info.dataType == "Byte";
    const bool grey16 = info.dataType == "UInt16";
    // A UInt16 map with a cell size is thus Metres, but Grey16 once Hmax is given.
    if (info.cellSize && !hmaxGiven)
        return {HeightModel::Metres, std::abs(info.cellSize->x)};
    if (grey8)
        return {HeightModel::Grey8};
    if (grey16)
        return {HeightModel::Grey16};
    if (hmaxGiven)
        throw geoError(path, "--hmax applies to Byte and UInt16 bands only, not to " +
                                 info.dataType + " heights, which are lit in their own unit");
    return {HeightModel::Metres, scale.value_or(1.0)};
}

} // namespace raylight::geo
