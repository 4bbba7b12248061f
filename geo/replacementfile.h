#pragma once

#include <string>
#include <string_view>

namespace raylight::geo {

// A file that replaces `target` whole or not at all: it is made at a fresh temporary path
// beside the target, `.raylight-XXXXXXXX.tmp` (short, whatever the target's name), and renamed
// over it at commit(). Destroyed uncommitted, the temporary is removed. This is the one place
// where geo/ puts files in place, so that it can follow the shared atomic-file rules later.
// Errors are GeoError naming the target.
class ReplacementFile {
public:
    explicit ReplacementFile(std::string target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    const std::string& target() const { return target_; }
    // Where the content is written until commit(); empty once committed.
    const std::string& temporaryPath() const { return temporary_; }

    // Makes the temporary hold exactly `content`.
    void write(std::string_view content);
    // Flushes the temporary to disk and renames it over the target.
    void commit();

private:
    std::string target_;
    std::string temporary_;
};

} // namespace raylight::geo
