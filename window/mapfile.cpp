#include "window/mapfile.h"

#include "common/oneline.h"
#include "imageio/pngbytes.h"
#include "imageio/readerror.h"
#include "window/lightraster.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <new>

namespace raylight {
namespace {

// A file that cannot be read is left to the PNG reader, whose message says why.
bool startsAsPngOrUnreadable(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return true;
    std::array<char, imageio::pngSignature.size()> start{};
    file.read(start.data(), start.size());
    return file.gcount() == std::streamsize(start.size()) &&
           std::equal(start.begin(), start.end(), imageio::pngSignature.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

} // namespace

WindowMap readWindowMap(const std::string& path) {
    if (!startsAsPngOrUnreadable(path))
        return readGisMap(path);
    try {
        return WindowMap(readHeightMapPicture(path));
    } catch (const imageio::ImageError& error) {
        throw MapReadError(error.what()); // it names the file
    } catch (const std::bad_alloc&) {
        throw MapReadError(oneLine(path) + ": the map does not fit in memory");
    }
}

} // namespace raylight
