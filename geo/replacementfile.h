#pragma once

#include "imageio/atomicfile.h"

#include <string>
#include <string_view>

namespace raylight::geo {

// A file that replaces `target` whole or not at all, by imageio's AtomicFile and so under its
// rules (links followed, standard streams and special files refused, short temporaries beside
// the file replaced, removed on a signal). Its faults come as GeoError with AtomicFile's text.
class ReplacementFile {
public:
    explicit ReplacementFile(std::string target);

    const std::string& target() const { return target_; }
    // Where the content is written until commit(); empty once committed.
    const std::string& temporaryPath() const { return file_.temporaryPath(); }

    // Appends `content` to the temporary.
    void write(std::string_view content);
    // The temporary's path for a writer that fills it by name (GDAL); write() is then refused.
    const std::string& handOver();
    // Flushes the temporary to disk and renames it over the target.
    void commit();

private:
    std::string target_;
    imageio::AtomicFile file_;
};

} // namespace raylight::geo
