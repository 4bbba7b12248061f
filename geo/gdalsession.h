#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace raylight::geo {

// While alive, GDAL's messages on this thread go here instead of to the standard error, and the
// last failure's text is kept for the exception that reports it. Scopes nest.
class GdalErrors {
public:
    GdalErrors();
    ~GdalErrors();
    GdalErrors(const GdalErrors&) = delete;
    GdalErrors& operator=(const GdalErrors&) = delete;

    bool failed() const { return failed_; }
    // GDAL's own text of the last failure, or `fallback` when GDAL gave none.
    std::string fault(std::string_view fallback) const;

private:
    friend struct GdalErrorSink;
    bool failed_ = false;
    std::string last_;
};

// Sets a GDAL option for this thread while alive, then restores what it was.
class ThreadConfig {
public:
    ThreadConfig(const char* key, const char* value);
    ~ThreadConfig();
    ThreadConfig(const ThreadConfig&) = delete;
    ThreadConfig& operator=(const ThreadConfig&) = delete;

private:
    std::string key_;
    std::optional<std::string> saved_;
};

// Registers GDAL's drivers once and bounds its block cache, which GDAL shares across the
// process. The map's tiles pass through it once each and the product's tiles wait in it until
// they are compressed: 8 MiB keeps a row of the product's tiles at 8193 wide (6.3 MiB), and an
// 8193 x 8193 map in and out, --stats included, inside 128 MiB.
void prepareGdal();
inline constexpr long long gdalBlockCacheBytes = 8LL << 20;

} // namespace raylight::geo
