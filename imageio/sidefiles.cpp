/*
 * Builds side-file names by string work alone and unlinks stale ones.
 */
#include "imageio/sidefiles.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace raylight::imageio {

std::string worldFilePath(const std::string& png) {
    const std::size_t slash = png.rfind('/');
    const std::size_t dot = png.rfind('.');
    // A dot in a folder name does not count: "maps.v2/tile" gives "maps.v2/tile.pgw".
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? png.substr(0, dot) : png) + ".pgw";
}

std::string auxXmlPath(const std::string& png) {
    return png + ".aux.xml";
}

int removeStaleSideFile(const std::string& path) {
    struct stat entry {};
    // lstat judges a link itself, not its target.
    if (::lstat(path.c_str(), &entry) != 0 || !(S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode)))
        return 0;
    // An entry gone since the lstat counts as removed.
    return ::unlink(path.c_str()) != 0 && errno != ENOENT ? errno : 0;
}

} // namespace raylight::imageio
