/*
 * Forwards each step to an imageio::AtomicFile and rethrows its ImageError as a GeoError on one
 * line; other exceptions pass unchanged.
 */
#include "geo/replacementfile.h"

#include "geo/geoerror.h"
#include "imageio/imageerror.h"

#include <cstdint>
#include <span>

namespace raylight::geo {
namespace {

// AtomicFile's messages already name the file and the cause.
template <typename Step> decltype(auto) asGeoError(Step&& step) {
    try {
        return step();
    } catch (const imageio::ImageError& e) {
        throw GeoError(oneLine(e.what()));
    }
}

imageio::AtomicFile openReplacement(const std::string& target) {
    return asGeoError([&] { return imageio::AtomicFile(target); });
}

} // namespace

// file_ opens from target_, so target_ must stay declared first in the class.
ReplacementFile::ReplacementFile(std::string target)
    : target_(std::move(target)), file_(openReplacement(target_)) {}

void ReplacementFile::write(std::string_view content) {
    asGeoError([&] {
        file_.write(
            std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    });
}

const std::string& ReplacementFile::handOver() {
    // The explicit return type matters: without it the lambda would return a copy, and the caller
    // would get a dangling reference.
    return asGeoError([&]() -> const std::string& { return file_.handOver(); });
}

void ReplacementFile::commit() {
    asGeoError([&] { file_.commit(); });
}

} // namespace raylight::geo
