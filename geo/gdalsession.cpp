/*
 * Manages the GDAL state that the geo code depends on: a handler pushed on the thread's stack
 * captures failures, options are swapped for a scope, and drivers and cache are set up on demand.
 * Both scopes undo their change in the destructor, so they must end on the thread that made them,
 * the latest first.
 */
#include "geo/gdalsession.h"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>

namespace raylight::geo {

struct GdalErrorSink {
    static void CPL_STDCALL record(CPLErr level, CPLErrorNum, const char* message) {
        // Warnings and debug notes are dropped: only a failure decides anything.
        if (level != CE_Failure && level != CE_Fatal)
            return;
        // The user data is the GdalErrors that pushed this handler, so with nested scopes the
        // innermost one records the failure.
        auto* errors = static_cast<GdalErrors*>(CPLGetErrorHandlerUserData());
        errors->failed_ = true;
        errors->last_ = message ? message : "";
    }
};

GdalErrors::GdalErrors() {
    CPLPushErrorHandlerEx(&GdalErrorSink::record, this);
    CPLErrorReset();
}

GdalErrors::~GdalErrors() {
    CPLPopErrorHandler();
}

std::string GdalErrors::fault(std::string_view fallback) const {
    return last_.empty() ? std::string(fallback) : last_;
}

ThreadConfig::ThreadConfig(const char* key, const char* value) : key_(key) {
    if (const char* old = CPLGetThreadLocalConfigOption(key, nullptr))
        saved_ = old;
    CPLSetThreadLocalConfigOption(key, value);
}

ThreadConfig::~ThreadConfig() {
    // A null value removes the thread's setting, so an option that was unset before is unset
    // again, not left empty.
    CPLSetThreadLocalConfigOption(key_.c_str(), saved_ ? saved_->c_str() : nullptr);
}

void prepareGdal() {
    if (GDALGetDriverCount() == 0)
        GDALAllRegister();
    if (GDALGetCacheMax64() != gdalBlockCacheBytes)
        GDALSetCacheMax64(gdalBlockCacheBytes);
}

} // namespace raylight::geo
