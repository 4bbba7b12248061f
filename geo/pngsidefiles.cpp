/*
 * Builds the texts of a PNG's world file and aux.xml from a map's geotransform and reference
 * system, and stages each in a ReplacementFile of its own. The constructor fills only the
 * optionals the reference has data for, and an empty one later tells commit() to remove that side
 * file of an earlier run.
 */
#include "geo/pngsidefiles.h"

#include "geo/gdalsession.h"
#include "geo/geoerror.h"
#include "imageio/sidefiles.h"

#include <cpl_minixml.h>
#include <ogr_spatialref.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

namespace raylight::geo {
namespace {

// The shortest text that reads back as exactly `value`.
std::string exactNumber(double value) {
    std::array<char, 32> text{};
    // The longest such text, as for -2.2250738585072014e-308, takes 24 characters, so the buffer
    // always suffices and the error code needs no check.
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    return std::string(text.data(), end);
}

// A file or link of an earlier run; never a folder or anything else that is not ours to remove.
void removeStale(const std::string& path) {
    if (const int fault = imageio::removeStaleSideFile(path))
        throw geoError(path,
                       std::string("cannot remove this stale side file: ") + std::strerror(fault));
}

struct XmlTreeDeleter {
    void operator()(CPLXMLNode* node) const { CPLDestroyXMLNode(node); }
};

} // namespace

std::string worldFileText(const GeoTransform& t) {
    const double centreX = t[0] + 0.5 * t[1] + 0.5 * t[2];
    const double centreY = t[3] + 0.5 * t[4] + 0.5 * t[5];
    std::string text;
    for (const double value : {t[1], t[4], t[2], t[5], centreX, centreY})
        text += exactNumber(value) + "\n";
    return text;
}

std::string auxXmlText(const std::string& png, const std::string& wkt) {
    GdalErrors errors;
    OGRSpatialReference system;
    if (system.importFromWkt(wkt.c_str()) != OGRERR_NONE)
        throw geoError(png, errors.fault("the map's reference system cannot be read"));
    // GDAL's rasters give x (easting, longitude) first, whatever order the system's axes have.
    system.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    // Axis numbers count from 1: a system with latitude first gives "2,1", one with easting first
    // "1,2".
    std::string mapping;
    for (const int axis : system.GetDataAxisToSRSAxisMapping()) {
        if (!mapping.empty())
            mapping += ',';
        mapping += std::to_string(axis);
    }

    const std::unique_ptr<CPLXMLNode, XmlTreeDeleter> root(
        CPLCreateXMLNode(nullptr, CXT_Element, "PAMDataset"));
    CPLXMLNode* srs = CPLCreateXMLElementAndValue(root.get(), "SRS", wkt.c_str());
    CPLAddXMLAttributeAndValue(srs, "dataAxisToSRSAxisMapping", mapping.c_str());
    char* text = CPLSerializeXMLTree(root.get());
    std::string xml = text ? text : "";
    CPLFree(text);
    return xml;
}

PngSideFiles::PngSideFiles(const std::string& png, const GeoReference& reference) : png_(png) {
    if (reference.transform) {
        world_.emplace(worldFilePath(png));
        world_->write(worldFileText(*reference.transform));
    }
    if (!reference.wkt.empty()) {
        // Built before aux_ opens its temporary, so an unreadable WKT throws with only world_ to
        // undo, which its destructor does.
        const std::string xml = auxXmlText(png, reference.wkt);
        aux_.emplace(auxXmlPath(png));
        aux_->write(xml);
    }
}

std::vector<std::string> PngSideFiles::targets() const {
    std::vector<std::string> names;
    for (const auto* file : {&world_, &aux_})
        if (*file)
            names.push_back((*file)->target());
    return names;
}

void PngSideFiles::commit() {
    // An empty temporary path marks a file already committed, which a repeated call skips.
    for (auto* file : {&world_, &aux_})
        if (*file && !(*file)->temporaryPath().empty())
            (*file)->commit();
    // Removal comes last: if a commit above throws, the stale files are still there.
    if (!world_)
        removeStale(worldFilePath(png_));
    if (!aux_)
        removeStale(auxXmlPath(png_));
}

} // namespace raylight::geo
