#pragma once

#include <string>

namespace raylight::imageio {

// The files GIS programs look for beside a PNG picture: the world file (the PNG's name with .pgw
// for its extension) and PNG.aux.xml. Both the GDAL layer, which writes them, and the plain PNG
// path, which only removes those an earlier run left, name them here.
std::string worldFilePath(const std::string& png);
std::string auxXmlPath(const std::string& png);

// Removes a file or link that an earlier run left at `path`; never a folder or anything else that
// is not ours to remove. Returns 0, or the errno of a removal that failed.
int removeStaleSideFile(const std::string& path);

} // namespace raylight::imageio
