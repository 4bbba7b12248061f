#include "cli/render.h"

#include "cli/gis.h"
#include "cli/hitstats.h"
#include "cli/pipeline.h"
#include "imageio/atomicfile.h"
#include "imageio/pngbytes.h"
#include "imageio/pngread.h"
#include "imageio/pngwrite.h"
#include "lighting/azimuth.h"
#include "parallel/threadpriority.h"
#include "parallel/workerpool.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <sys/stat.h>

namespace raylight::cli {
namespace {

// Whether both paths exist and lead to one file: symlinks are followed, hard links share the
// inode. Replacing OUT would then take the map away.
bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Measured on 4097 x 4097 maps: the vector kernels light an 8-bit row in less time than the
// reader takes to decode it, so handing such blocks to other threads only adds cache traffic
// (about 8 % slower). 16-bit rows and hit counting cost more, and there the pool saves about a
// fifth of the run.
int lightingThreads(const MapShape& shape, const Options& options, int threads) {
    return shape.bitsPerSample == 8 && !options.stats ? 1 : threads;
}

LightPipeline pipelineFor(const std::string& mapPath, const MapShape& shape,
                          const LightingParams& params, int rowsPerBlock) {
    try {
        return LightPipeline(shape, params, rowsPerBlock);
    } catch (const std::length_error& e) {
        throw std::length_error(mapPath + ": " + e.what());
    }
}

// The map's first row, read before anything sized by the header's width is made: a header that
// claims a huge width without the data to fill it then fails at the cost of the data present.
class FirstRowAhead {
public:
    explicit FirstRowAhead(imageio::GreyPngReader& reader)
        : reader_(reader), row_(std::make_unique_for_overwrite<std::uint8_t[]>(reader.rowBytes())) {
        reader_.readRow({row_.get(), reader_.rowBytes()});
    }

    void readRow(std::span<std::uint8_t> out) {
        if (!row_)
            return reader_.readRow(out);
        std::copy_n(row_.get(), reader_.rowBytes(), out.begin());
        row_.reset();
    }

private:
    imageio::GreyPngReader& reader_;
    std::unique_ptr<std::uint8_t[]> row_; // until the pipeline takes it
};

// A map is a PNG by its first bytes, whatever its name. One that cannot be read goes to our
// reader too, whose message says why.
bool startsAsPng(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return true;
    std::array<char, 8> head{};
    file.read(head.data(), head.size());
    return file.gcount() == static_cast<std::streamsize>(head.size()) &&
           std::equal(head.begin(), head.end(), imageio::pngSignature.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

void renderPngLight(const Options& options, std::ostream& statsOut, int rowsPerBlock);

} // namespace

void render(const Options& options, std::ostream& statsOut, int rowsPerBlock) {
    if (sameFile(options.mapPath, options.outPath))
        throw UsageError("\"" + options.outPath + "\" is the same file as the height map \"" +
                         options.mapPath + "\"; refusing to overwrite the map");
    // Replacing what a standard stream has open would lose what was written there before and
    // send what follows to a deleted file.
    if (imageio::reachesAStandardStream(options.outPath))
        throw UsageError("\"" + options.outPath +
                         "\" is a file that a standard stream has open; refusing to replace it");
    const Options::Format format = outputFormat(options.outPath);
    if (format == Options::Format::Png)
        checkSideFiles(options.outPath);
    const bool pngMap = startsAsPng(options.mapPath);
    // Today's path, and today's results, for what it has always done.
    if (pngMap && format == Options::Format::Png && options.product == Options::Product::Light &&
        options.band == 1 && !options.scale && !options.zFactor &&
        options.azimuth.value_or(DefaultAzimuth) == DefaultAzimuth && !options.sunTime &&
        !options.sunDate)
        return renderPngLight(options, statsOut, rowsPerBlock);
    renderAnyMap(options, format, pngMap, statsOut, rowsPerBlock);
}

namespace {

void renderPngLight(const Options& options, std::ostream& statsOut, int rowsPerBlock) {
    const std::unique_ptr<PngGeoreference> noPlace = noGeoreference(options.outPath);
    // This thread hands the reader's rows on to lighting and the writer: the last link of the
    // reader's chain. The writer's and the lighting threads started below inherit the short
    // slices, so every thread of the run has them; that is the form measured.
    parallel::askForShortSlices();
    imageio::GreyPngReader reader(options.mapPath, {threadCount(options)});
    const MapShape shape{reader.width(), reader.height(), reader.bitsPerSample()};
    const LightPipeline pipeline =
        pipelineFor(options.mapPath, shape, options.params, rowsPerBlock);
    FirstRowAhead rows(reader);
    const int threads = threadCount(options);
    imageio::LightPngWriter writer(options.outPath, shape.width, shape.height,
                                   {options.fast, threads});
    parallel::WorkerPool pool(lightingThreads(shape, options, threads));
    const RowStreams streams{
        [&rows](std::span<std::uint8_t> row) { rows.readRow(row); },
        [&writer](const ConstLightRasterView& rows) { writer.writeRows(rows); }};
    const std::optional<HitStats> stats = pipeline.run(streams, pool, options.stats);
    // Damage after the last row (checksums, trailing data) must fail the run before OUT exists.
    reader.finish();
    if (stats) {
        printStats(statsOut, *stats);
        statsOut.flush();
        if (!statsOut)
            throw std::runtime_error("cannot write the statistics to standard output");
    }
    noPlace->commit();
    writer.commit();
}

} // namespace

} // namespace raylight::cli
