#include "cli/gis.h"

#include "cli/hitstats.h"
#include "cli/linelighter.h"
#include "cli/sunhours.h"
#include "common/numbertext.h"
#include "common/oneline.h"
#include "geo/centre.h"
#include "geo/geoerror.h"
#include "geo/geotiffwriter.h"
#include "geo/heightmodel.h"
#include "geo/heightreader.h"
#include "geo/pngsidefiles.h"
#include "imageio/imageerror.h"
#include "imageio/pngread.h"
#include "imageio/pngwrite.h"
#include "lighting/azimuth.h"
#include "lighting/azimuth_metric.h"
#include "lighting/metric.h"
#include "parallel/waitall.h"
#include "parallel/workerpool.h"
#include "sun/sunday.h"
#include "sun/sunerror.h"
#include "sun/sunposition.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <malloc.h>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace raylight::cli {
namespace {

using geo::HeightModel;
using Product = Options::Product;

// Where a map lies and what its cells may lack; a PNG map has neither.
struct MapFacts {
    int width = 0;
    int height = 0;
    bool mayLackHeights = false; // NoData value, NaN or a mask: the products mark such cells
    geo::GeoReference reference;
};

// Rows of heights, NaN where a cell has none.
class HeightSource {
public:
    virtual ~HeightSource() = default;
    virtual void readRows(int first, int count, std::span<double> heights) = 0;
    // As floats, where a float holds every height exactly: half the memory.
    virtual bool fitsFloat() const = 0;
    virtual void readRows(int first, int count, std::span<float> heights) = 0;
    // After the last row: damage that only the end of the file shows.
    virtual void finish() {}
    // Into a whole buffer, whose storage a source may exchange for rows it read ahead.
    virtual void readWhole(int first, int count, std::vector<double>& heights) {
        readRows(first, count, std::span(heights));
    }
    virtual void readWhole(int first, int count, std::vector<float>& heights) {
        readRows(first, count, std::span(heights));
    }
};

class PngSource final : public HeightSource {
public:
    explicit PngSource(imageio::GreyPngReader& reader) : reader_(reader), row_(reader.rowBytes()) {}

    void readRows(int, int count, std::span<double> heights) override { read(count, heights); }
    bool fitsFloat() const override { return true; } // 8 or 16 bits
    void readRows(int, int count, std::span<float> heights) override { read(count, heights); }
    void finish() override { reader_.finish(); }

private:
    template <typename Height> void read(int count, std::span<Height> heights) {
        const auto width = static_cast<std::size_t>(reader_.width());
        for (int r = 0; r < count; ++r) {
            reader_.readRow(row_);
            Height* out = heights.data() + static_cast<std::size_t>(r) * width;
            if (reader_.bitsPerSample() == 8) {
                std::copy_n(row_.begin(), width, out);
            } else {
                for (std::size_t x = 0; x < width; ++x) {
                    std::uint16_t word;
                    std::memcpy(&word, row_.data() + 2 * x, 2);
                    out[x] = word;
                }
            }
        }
    }

    imageio::GreyPngReader& reader_;
    std::vector<std::uint8_t> row_;
};

class GdalSource final : public HeightSource {
public:
    explicit GdalSource(geo::HeightReader& reader) : reader_(reader) {}
    void readRows(int first, int count, std::span<double> heights) override {
        reader_.readRows(first, count, heights);
    }
    bool fitsFloat() const override { return reader_.fitsFloat(); }
    void readRows(int first, int count, std::span<float> heights) override {
        reader_.readRows(first, count, heights);
    }
    void readWhole(int first, int count, std::vector<double>& heights) override {
        reader_.readRows(first, count, heights);
    }
    void readWhole(int first, int count, std::vector<float>& heights) override {
        reader_.readRows(first, count, heights);
    }

private:
    geo::HeightReader& reader_;
};

// One block of rows and what is made of it; only what the run needs is sized.
struct Block {
    int first = 0;
    int rows = 0;
    std::vector<double> heights;
    std::vector<float> floats;        // the heights instead, where floats hold them
    std::vector<std::uint32_t> light; // B G R A in memory order
    std::vector<std::int32_t> hits;
    std::vector<std::uint8_t> lit;
    std::vector<std::uint8_t> valid; // 1 where the cell has a height
};

struct Needs {
    bool light = false;
    bool hits = false;
    bool lit = false;
};

double heightAt(const Block& block, std::size_t i) {
    return block.floats.empty() ? block.heights[i] : block.floats[i];
}

// Cells [start, start + n) of a block's heights as doubles: its own, or widened into `scratch`.
std::span<const double> heightsOf(const Block& block, std::size_t start, std::size_t n,
                                  std::vector<double>& scratch) {
    if (block.floats.empty())
        return std::span<const double>(block.heights).subspan(start, n);
    const auto from = block.floats.begin() + static_cast<std::ptrdiff_t>(start);
    scratch.assign(from, from + static_cast<std::ptrdiff_t>(n));
    return scratch;
}

// Counts hits of whole rows into `stats`, NoData apart where the block marks it.
void addStats(HitStats& stats, const Block& block, std::size_t start,
              std::span<const std::int32_t> hits, int width) {
    if (block.valid.empty())
        stats.addRows(hits, width);
    else
        stats.addRows(hits, std::span(block.valid).subspan(start, hits.size()), width);
}

// Lights rows [from, to) of a block into the outputs that `needs` names, and counts their hits
// into `stats` if given: the block holds hit counts only when they are a product.
class Lighter {
public:
    virtual ~Lighter() = default;
    virtual void light(Block& block, int width, int from, int to, const Needs& needs,
                       HitStats* stats) const = 0;
    // No cell is hit by more rays than this.
    virtual std::int64_t hitsBound() const = 0;
    // The light of a cell that no ray hits.
    virtual std::uint32_t shadowWord() const = 0;
};

// Today's grey-level model, on Byte and UInt16 maps as on PNG ones. A NoData cell lies at the
// bottom (0), where it blocks only rays that would have hit the ground anyway.
class GreyLighter final : public Lighter {
public:
    GreyLighter(const LightingParams& params, int bits)
        : plan_(params, bits), bits_(bits), rays_(derive(params).raysPerRow()) {
        const Bgra shadow = derive(params).ShadowColor;
        std::memcpy(&shadow_, &shadow, sizeof shadow_);
    }

    void light(Block& block, int width, int from, int to, const Needs& needs,
               HitStats* stats) const override {
        const auto w = static_cast<std::size_t>(width);
        const std::size_t start = static_cast<std::size_t>(from) * w;
        const std::size_t cells = static_cast<std::size_t>(to - from) * w;
        const int bytes = bits_ / 8;
        std::vector<std::uint8_t> samples(cells * static_cast<std::size_t>(bytes));
        for (std::size_t i = 0; i < cells; ++i) {
            const double h = heightAt(block, start + i);
            const auto value = static_cast<std::uint16_t>(std::isnan(h) ? 0.0 : h);
            if (bytes == 1)
                samples[i] = static_cast<std::uint8_t>(value);
            else
                std::memcpy(samples.data() + 2 * i, &value, 2);
        }
        const HeightMapView map{
            samples.data(), width, to - from, static_cast<std::ptrdiff_t>(w) * bytes, bytes, bits_};
        if (needs.light)
            plan_.light(map, {reinterpret_cast<std::uint8_t*>(block.light.data() + start), width,
                              to - from, static_cast<std::ptrdiff_t>(w) * 4});
        if (needs.hits || needs.lit || stats != nullptr) {
            // The block holds hit counts only when they are wanted; the lit mask and the
            // statistics alone count into a buffer of its own.
            std::vector<std::int32_t> own(needs.hits ? 0 : cells);
            const std::span<std::int32_t> hits =
                needs.hits ? std::span(block.hits).subspan(start, cells) : std::span(own);
            plan_.countHits(map, width, to - from, hits);
            if (needs.lit)
                for (std::size_t i = 0; i < cells; ++i)
                    block.lit[start + i] = hits[i] > 0 ? 1 : 0;
            if (stats != nullptr)
                addStats(*stats, block, start, hits, width);
        }
    }
    std::int64_t hitsBound() const override { return rays_; }
    std::uint32_t shadowWord() const override { return shadow_; }

private:
    LightingPlan plan_;
    int bits_;
    std::int64_t rays_;
    std::uint32_t shadow_ = 0;
};

// Heights in their own unit with a cell size, NoData blocking nothing and lit by nothing.
class MetricLighter final : public Lighter {
public:
    MetricLighter(const MetricParams& params, std::optional<double> top)
        : plan_(params), bound_(boundFor(top)) {}

    void light(Block& block, int width, int from, int to, const Needs& needs,
               HitStats* stats) const override {
        const auto w = static_cast<std::size_t>(width);
        std::vector<double> wide;
        std::vector<std::int32_t> ownHits(!needs.hits && stats != nullptr ? w : 0);
        for (int r = from; r < to; ++r) {
            const std::size_t start = static_cast<std::size_t>(r) * w;
            MetricRowOutputs out;
            if (needs.light)
                out.light = std::span(block.light).subspan(start, w);
            out.hits = needs.hits ? std::span(block.hits).subspan(start, w) : std::span(ownHits);
            if (needs.lit)
                out.lit = std::span(block.lit).subspan(start, w);
            plan_.lightRow(heightsOf(block, start, w, wide), out);
            if (stats != nullptr)
                addStats(*stats, block, start, out.hits, width);
        }
    }
    std::int64_t hitsBound() const override { return bound_; }
    std::uint32_t shadowWord() const override { return plan_.colorWord(0); }

private:
    // A ray hits a cell only if it starts at or below the cell's height: the rays below the
    // highest cell, and one more for the rounding.
    std::int64_t boundFor(std::optional<double> top) const {
        std::int64_t bound = 1;
        if (top)
            bound = plan_.heightUnits(*top).value_or(0) / plan_.unitsPerDescent() + 2;
        if (const std::optional<std::int64_t> ceiling = plan_.ceilingUnits())
            bound = std::min(bound, *ceiling / plan_.unitsPerDescent() + 2);
        return bound;
    }

    MetricPlan plan_;
    std::int64_t bound_;
};

// Where the products go, block after block, then all at once.
class ProductSink {
public:
    virtual ~ProductSink() = default;
    virtual void write(Block& block) = 0;
    virtual void commit() = 0;
    // Whether blocks may come in any order, each once, instead of from the top.
    virtual bool takesAnyOrder() const { return false; }
};

ConstLightRasterView lightView(const Block& block, int width) {
    return {reinterpret_cast<const std::uint8_t*>(block.light.data()), width, block.rows,
            static_cast<std::ptrdiff_t>(width) * 4};
}

std::span<const std::uint8_t> validOf(const Block& block, bool mayLack, std::size_t cells) {
    return mayLack ? std::span<const std::uint8_t>(block.valid).first(cells)
                   : std::span<const std::uint8_t>();
}

class GeoTiffSink final : public ProductSink {
public:
    GeoTiffSink(const std::string& out, const MapFacts& map, Product product,
                std::int64_t hitsBound)
        : writer_(out, {map.width, map.height, productFor(product, hitsBound), map.mayLackHeights,
                        map.reference}),
          width_(map.width), mayLack_(map.mayLackHeights), product_(product) {}

    void write(Block& block) override {
        const std::size_t cells = static_cast<std::size_t>(block.rows) * std::size_t(width_);
        const auto valid = validOf(block, mayLack_, cells);
        switch (product_) {
        case Product::Light:
            writer_.writeLight(block.first, lightView(block, width_), valid);
            break;
        case Product::Hits:
            // Counts are never negative: the same bits read as unsigned.
            writer_.writeHits(block.first, block.rows,
                              {reinterpret_cast<const std::uint32_t*>(block.hits.data()), cells},
                              valid);
            break;
        case Product::Lit:
            writer_.writeLit(block.first, block.rows, std::span(block.lit).first(cells), valid);
            break;
        }
    }
    void commit() override { writer_.commit(); }
    bool takesAnyOrder() const override { return true; }

private:
    static geo::Product productFor(Product product, std::int64_t hitsBound) {
        switch (product) {
        case Product::Light:
            return geo::Product::Light;
        case Product::Lit:
            return geo::Product::Lit;
        case Product::Hits:
            break;
        }
        // Below the UInt16 NoData value, whatever the map: the smaller file.
        return hitsBound < std::numeric_limits<std::uint16_t>::max() ? geo::Product::Hits16
                                                                     : geo::Product::Hits32;
    }

    geo::GeoTiffWriter writer_;
    int width_;
    bool mayLack_;
    Product product_;
};

imageio::PngLayout pngLayout(Product product, bool mayLack) {
    switch (product) {
    case Product::Light:
        return {mayLack ? imageio::PngPixels::Rgba : imageio::PngPixels::Rgb, std::nullopt};
    case Product::Hits:
        // The largest count marks NoData, as in a GeoTIFF of hits.
        return {imageio::PngPixels::Grey16,
                mayLack ? std::optional<std::uint16_t>(std::numeric_limits<std::uint16_t>::max())
                        : std::nullopt};
    case Product::Lit:
        return {mayLack ? imageio::PngPixels::GreyAlpha8 : imageio::PngPixels::Grey8, std::nullopt};
    }
    return {};
}

class PngSink final : public ProductSink {
public:
    PngSink(const std::string& out, const MapFacts& map, Product product,
            const imageio::EncodeOptions& encode)
        : out_(out), width_(map.width), mayLack_(map.mayLackHeights), product_(product),
          side_(out, map.reference),
          writer_(out, map.width, map.height, encode, pngLayout(product, map.mayLackHeights)) {}

    void write(Block& block) override {
        const std::size_t cells = static_cast<std::size_t>(block.rows) * std::size_t(width_);
        switch (product_) {
        case Product::Light:
            if (mayLack_) {
                auto* bytes = reinterpret_cast<std::uint8_t*>(block.light.data());
                for (std::size_t i = 0; i < cells; ++i)
                    bytes[4 * i + 3] = block.valid[i] ? 255 : 0;
            }
            writer_.writeRows(lightView(block, width_));
            break;
        case Product::Hits:
            writeHits(block, cells);
            break;
        case Product::Lit:
            writeLit(block, cells);
            break;
        }
    }
    void commit() override {
        // Just before the picture: its fault would then leave the old picture with the new
        // place, but that fault (a rename in the same folder) is far rarer than the faults
        // that writing the side files may meet.
        side_.commit();
        writer_.commit();
    }

private:
    void writeHits(const Block& block, std::size_t cells) {
        const std::uint32_t limit = mayLack_ ? std::numeric_limits<std::uint16_t>::max() - 1u
                                             : std::numeric_limits<std::uint16_t>::max();
        words_.resize(cells);
        for (std::size_t i = 0; i < cells; ++i) {
            if (mayLack_ && !block.valid[i]) {
                words_[i] = std::numeric_limits<std::uint16_t>::max();
                continue;
            }
            const auto n = static_cast<std::uint32_t>(block.hits[i]);
            if (n > limit)
                throw imageio::ImageError("cannot write \"" + out_ + "\": a hit count of " +
                                          std::to_string(n) + " does not fit a 16-bit PNG" +
                                          (mayLack_ ? " beside its NoData value" : "") +
                                          "; write a GeoTIFF (.tif) instead");
            words_[i] = static_cast<std::uint16_t>(n);
        }
        writer_.writeSamples(std::span<const std::uint16_t>(words_));
    }
    void writeLit(const Block& block, std::size_t cells) {
        if (!mayLack_)
            return writer_.writeSamples(std::span(block.lit).first(cells));
        bytes_.resize(2 * cells);
        for (std::size_t i = 0; i < cells; ++i) {
            bytes_[2 * i] = block.valid[i] ? block.lit[i] : 0;
            bytes_[2 * i + 1] = block.valid[i] ? 255 : 0;
        }
        writer_.writeSamples(std::span<const std::uint8_t>(bytes_));
    }

    std::string out_;
    int width_;
    bool mayLack_;
    Product product_;
    geo::PngSideFiles side_;
    imageio::LightPngWriter writer_;
    std::vector<std::uint16_t> words_;
    std::vector<std::uint8_t> bytes_;
};

// A block of this many bytes of heights at most, and never more rows than a row of the
// GeoTIFF's tiles: an 8193-wide map reads and writes whole rows of tiles.
constexpr std::size_t blockHeightBytes = std::size_t{24} << 20;

int rowsPerBlockFor(int width, int height, int asked) {
    const std::size_t byBytes = blockHeightBytes / (sizeof(double) * std::size_t(width));
    const std::size_t rows =
        asked > 0 ? std::size_t(asked)
                  : std::clamp<std::size_t>(byBytes, 1, geo::GeoTiffWriter::tileSize);
    return static_cast<int>(std::min(rows, std::size_t(height)));
}

// The rows of a block lit in a few pieces on the pool; every piece finishes before a fault is
// passed on, so that none still writes into the block.
void lightBlock(const Lighter& lighter, Block& block, int width, const Needs& needs,
                parallel::WorkerPool& pool, std::optional<HitStats>& stats) {
    const int pieces = std::min(pool.size(), block.rows);
    std::vector<std::future<void>> done;
    done.reserve(static_cast<std::size_t>(pieces));
    // Counts are sums: each piece keeps its own, added up in any order.
    std::vector<HitStats> counted(stats ? static_cast<std::size_t>(pieces) : 0);
    for (int p = 0; p < pieces; ++p) {
        const int from = block.rows * p / pieces;
        const int to = block.rows * (p + 1) / pieces;
        HitStats* into = stats ? &counted[static_cast<std::size_t>(p)] : nullptr;
        done.push_back(pool.submit(
            [&, from, to, into] { lighter.light(block, width, from, to, needs, into); }));
    }
    parallel::waitAll(done);
    for (const HitStats& piece : counted)
        stats->add(piece);
}

// A block of `rows` rows sized for what the run needs.
Block blockFor(int rows, int width, const Needs& needs, bool mayLack) {
    const std::size_t cells = static_cast<std::size_t>(rows) * static_cast<std::size_t>(width);
    Block block;
    block.rows = rows;
    block.heights.resize(cells);
    block.light.resize(needs.light ? cells : 0);
    block.hits.resize(needs.hits ? cells : 0);
    block.lit.resize(needs.lit ? cells : 0);
    block.valid.resize(mayLack ? cells : 0);
    return block;
}

struct Run;
void lightAlongLines(Run& run, const Needs& needs, int blockRows, bool pngMap, ProductSink& sink,
                     std::optional<HitStats>& stats);

UsageError metresOnly(std::string_view option) {
    return UsageError(std::string(option) +
                      " applies to heights in metres (a map with a geotransform, or of a band "
                      "other than Byte and UInt16), not to grey levels");
}

struct Run {
    MapFacts map;
    std::unique_ptr<HeightSource> source;
    std::unique_ptr<Lighter> lighter;
    // From an azimuth other than 270; with neither, the sun is down and lights nothing.
    std::unique_ptr<LineLighter> lines;
    bool dark = false;
    std::optional<MetricParams> metres; // the model in metres, where the map has it
    std::optional<double> top;          // its highest height, where the map has one
    int greyBits = 0;
};

// Light from another azimuth, or a sun that is down, one row after another in the light's
// order. Light that travels up the map needs the rows bottom-up: a GDAL map is read from its
// last block, a PNG map (read only from the top) is held whole first. A GeoTIFF takes each
// block as soon as it is lit; a PNG, written from the top, waits for the top block with the
// products of all the blocks held.
void lightAlongLines(Run& run, const Needs& needs, int blockRows, bool pngMap, ProductSink& sink,
                     std::optional<HitStats>& stats) {
    const MapFacts& map = run.map;
    const auto width = static_cast<std::size_t>(map.width);
    const bool up = run.lines && run.lines->rowOrder() == RowOrder::BottomUp;
    const bool holdHeights = up && pngMap;
    const bool holdProducts = up && !sink.takesAnyOrder();
    const bool blockPerIndex = holdHeights || holdProducts;
    const std::unique_ptr<LineStream> stream =
        run.lines ? run.lines->stream(map.width, map.height) : nullptr;
    const int blocks = (map.height + blockRows - 1) / blockRows;
    const auto readBlock = [&](Block& block, int b) {
        block.first = b * blockRows;
        block.rows = std::min(blockRows, map.height - block.first);
        run.source->readRows(block.first, block.rows, block.heights);
        const std::size_t cells = width * static_cast<std::size_t>(block.rows);
        if (map.mayLackHeights)
            for (std::size_t i = 0; i < cells; ++i)
                block.valid[i] = std::isnan(block.heights[i]) ? 0 : 1;
    };
    const auto newBlock = [&] { return blockFor(blockRows, map.width, needs, map.mayLackHeights); };
    // One block per index while any is held; otherwise one block again and again.
    std::vector<Block> held(blockPerIndex ? static_cast<std::size_t>(blocks) : 1);
    if (!blockPerIndex)
        held[0] = newBlock();
    if (holdHeights)
        for (int b = 0; b < blocks; ++b) {
            held[static_cast<std::size_t>(b)] = newBlock();
            readBlock(held[static_cast<std::size_t>(b)], b);
        }
    const std::uint32_t shadow = run.lighter->shadowWord();
    for (int k = 0; k < blocks; ++k) {
        const int b = up ? blocks - 1 - k : k;
        Block& block = held[blockPerIndex ? static_cast<std::size_t>(b) : 0];
        if (blockPerIndex && !holdHeights) {
            // One buffer of heights goes from block to block: blocks of it freed and made
            // again between the held products would stay in the heap.
            std::vector<double> heights = std::move(block.heights);
            block = newBlock();
            if (!heights.empty())
                block.heights = std::move(heights);
        }
        if (!holdHeights)
            readBlock(block, b);
        for (int i = 0; i < block.rows; ++i) {
            const std::size_t at = static_cast<std::size_t>(up ? block.rows - 1 - i : i) * width;
            const RowProducts out{needs.light ? block.light.data() + at : nullptr,
                                  needs.hits ? block.hits.data() + at : nullptr,
                                  needs.lit ? block.lit.data() + at : nullptr};
            if (stream) {
                stream->lightRow(block.heights.data() + at, out);
                continue;
            }
            if (out.light != nullptr)
                std::fill_n(out.light, width, shadow);
            if (out.hits != nullptr)
                std::fill_n(out.hits, width, 0);
            if (out.lit != nullptr)
                std::fill_n(out.lit, width, 0);
        }
        if (stats) {
            const std::size_t cells = width * static_cast<std::size_t>(block.rows);
            const auto hits = std::span<const std::int32_t>(block.hits).first(cells);
            if (map.mayLackHeights)
                stats->addRows(hits, std::span<const std::uint8_t>(block.valid), map.width);
            else
                stats->addRows(hits, map.width);
        }
        if (!holdProducts) {
            sink.write(block);
            if (holdHeights)
                block = {}; // the PNG map's block, done with
        } else if (b > 0 && !holdHeights) {
            held[static_cast<std::size_t>(b - 1)].heights = std::move(block.heights);
        } else {
            block.heights = {}; // only the products wait for the blocks above
        }
    }
    if (holdProducts)
        for (Block& block : held)
            sink.write(block);
}

// After the last row: the map's own checks, the statistics, then OUT.
void finishRun(Run& run, const std::optional<sun::SunPosition>& sunNow,
               const std::optional<HitStats>& stats, std::ostream& statsOut, ProductSink& sink) {
    run.source->finish();
    if (stats) {
        if (sunNow)
            statsOut << "sun: " << sun::positionText(*sunNow) << '\n';
        printStats(statsOut, *stats);
        statsOut.flush();
        if (!statsOut)
            throw std::runtime_error("cannot write the statistics to standard output");
    }
    sink.commit();
}

// Where the sun is seen from: --lat and --lon, or the map's centre.
sun::Place sunPlace(const Options& options, const geo::HeightReader* reader) {
    if (options.latitude)
        return {*options.latitude, *options.longitude};
    const char* option = options.sunTime ? "--sun" : "--sun-hours";
    if (reader == nullptr)
        throw UsageError(std::string(option) + ": \"" + oneLine(options.mapPath) +
                         "\" has no reference system to place the sun; give --lat and --lon");
    try {
        const geo::LonLat centre = geo::centreLonLat(options.mapPath, reader->info());
        return sun::checkedPlace(centre.latitude, centre.longitude);
    } catch (const geo::GeoError& e) {
        throw UsageError(std::string(option) + ": " + e.what() + "; give --lat and --lon");
    } catch (const sun::SunError& e) {
        throw UsageError(std::string(option) + ": the map's centre is off the Earth (" + e.what() +
                         "); give --lat and --lon");
    }
}

// The sun at `time` sets the light's direction in `lit`; a sun that is down changes nothing, as
// it lights nothing. The grey model takes the ray angles of --angle, the model in metres
// altitudes up to MetricAltitudeMax: a sun outside them is refused, not moved.
sun::SunPosition sunFor(Options& lit, std::chrono::sys_seconds time, const sun::Place& place,
                        bool grey) {
    const sun::SunPosition position = sun::sunPosition(time, place);
    if (!position.isUp())
        return position;
    const double low = grey ? 90.0 - RayAngleRange.max : 0.0;
    const double high = grey ? 90.0 - RayAngleRange.min : MetricAltitudeMax;
    if (position.altitude < low || position.altitude > high)
        throw UsageError("--sun: the sun stands at " + sun::positionText(position) +
                         ", outside the altitudes " + numberText(low) + "-" + numberText(high) +
                         " that " + (grey ? "grey levels" : "heights in metres") + " are lit at");
    lit.azimuth = position.azimuth;
    lit.altitude = position.altitude;
    lit.params.RayAngle = nearestFloat(90.0 - position.altitude);
    return position;
}

// The hours of sunshine hold the map whole and find its lowest height on the way, so that it
// is read once: without `findRange` the base is left for the caller.
Run prepareGdal(const Options& options, geo::HeightReader& reader, bool findRange) {
    const geo::MapInfo& info = reader.info();
    geo::ModelChoice choice;
    try {
        choice = geo::chooseHeightModel(options.mapPath, info, options.hmaxGiven, options.scale);
    } catch (const geo::GeoError& e) {
        throw UsageError(e.what());
    }
    Run run;
    run.map = {info.width, info.height, info.noData.has_value() || info.hasMask, info.reference};
    run.source = std::make_unique<GdalSource>(reader);
    if (choice.model != HeightModel::Metres) {
        if (options.scale)
            throw metresOnly("--scale");
        if (options.zFactor)
            throw metresOnly("--z-factor");
        run.greyBits = choice.model == HeightModel::Grey8 ? 8 : 16;
        run.lighter = std::make_unique<GreyLighter>(options.params, run.greyBits);
        return run;
    }
    // The rays start at the lowest height, which a first pass finds.
    const std::optional<geo::HeightRange> range =
        findRange ? reader.range() : std::optional<geo::HeightRange>();
    MetricParams params;
    params.cellSize = choice.cellSize;
    params.altitude = options.altitude.value_or(altitudeFromRayAngle(options.params.RayAngle));
    params.zFactor = options.zFactor.value_or(1.0);
    params.base = range ? range->min : 0.0;
    if (options.rayHmaxGiven)
        params.rayHmax = options.params.RayHmax;
    params.Ombre = options.params.Ombre;
    run.metres = params;
    if (range)
        run.top = range->max;
    try {
        run.lighter = std::make_unique<MetricLighter>(
            params, range ? std::optional<double>(range->max) : std::nullopt);
    } catch (const LightingError& e) {
        throw geo::geoError(options.mapPath, e.what());
    }
    return run;
}

// GDAL's decoding and compressing threads and the pool's would each get a malloc arena of their
// own, each keeping the tiles it freed: 30 MiB at 8193 x 8193, a quarter of the memory allowed.
// One arena shares them; its lock costs nothing measurable at a few allocations per tile.
void limitMallocArenas() {
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
#endif
}

// The day of --sun-hours at `place`: its own zone, or the longitude's hour.
std::vector<sun::DayPosition> dayOf(const Options& options, const sun::Place& place) {
    const std::chrono::minutes offset =
        options.zone.value_or(std::chrono::minutes(60 * std::lround(place.longitude / 15)));
    return sun::sunDay(*options.sunDate, offset, place, options.stepMinutes.value_or(10));
}

// The map whole, read once in blocks, and its lowest height.
HeldHeights holdMap(Run& run, std::optional<double>& lowest) {
    const MapFacts& map = run.map;
    HeldHeights held(map.width, map.height);
    const int blockRows = rowsPerBlockFor(map.width, map.height, 0);
    std::vector<double> heights(static_cast<std::size_t>(map.width) *
                                static_cast<std::size_t>(blockRows));
    for (int first = 0; first < map.height; first += blockRows) {
        const int rows = std::min(blockRows, map.height - first);
        const auto block = std::span(heights).first(static_cast<std::size_t>(map.width) *
                                                    static_cast<std::size_t>(rows));
        run.source->readRows(first, rows, block);
        for (const double h : block)
            if (!std::isnan(h))
                lowest = std::min(lowest.value_or(h), h);
        held.putRows(first, block);
    }
    run.source->finish();
    return held;
}

// Writes the hours, block after block from the top: Float32 in a GeoTIFF, grey levels of
// round(hours / 24 * 255) in a PNG; a cell without a height is NoData in both.
void writeHours(const Options& options, Options::Format format, const MapFacts& map,
                const HeldHeights& held, std::span<const std::uint16_t> minutes, int threads) {
    const auto width = static_cast<std::size_t>(map.width);
    const int blockRows = geo::GeoTiffWriter::tileSize;
    std::vector<double> row(width);
    std::vector<std::uint8_t> valid;
    const auto validOfRows = [&](int first, int rows) {
        valid.assign(map.mayLackHeights ? width * static_cast<std::size_t>(rows) : 0, 1);
        if (!map.mayLackHeights)
            return;
        for (int r = 0; r < rows; ++r) {
            held.row(first + r, row);
            for (std::size_t x = 0; x < width; ++x)
                valid[static_cast<std::size_t>(r) * width + x] = std::isnan(row[x]) ? 0 : 1;
        }
    };
    if (format == Options::Format::GeoTiff) {
        geo::GeoTiffWriter writer(options.outPath, {map.width, map.height, geo::Product::Hours,
                                                    map.mayLackHeights, map.reference});
        std::vector<float> hours;
        for (int first = 0; first < map.height; first += blockRows) {
            const int rows = std::min(blockRows, map.height - first);
            const auto block = minutes.subspan(width * static_cast<std::size_t>(first),
                                               width * static_cast<std::size_t>(rows));
            hours.resize(block.size());
            std::transform(block.begin(), block.end(), hours.begin(),
                           [](std::uint16_t m) { return static_cast<float>(m / 60.0); });
            validOfRows(first, rows);
            writer.writeHours(first, rows, hours, valid);
        }
        return writer.commit();
    }
    geo::PngSideFiles side(options.outPath, map.reference);
    imageio::LightPngWriter writer(
        options.outPath, map.width, map.height, imageio::EncodeOptions{options.fast, threads},
        {map.mayLackHeights ? imageio::PngPixels::GreyAlpha8 : imageio::PngPixels::Grey8,
         std::nullopt});
    const std::size_t channels = map.mayLackHeights ? 2 : 1;
    std::vector<std::uint8_t> samples;
    for (int first = 0; first < map.height; first += blockRows) {
        const int rows = std::min(blockRows, map.height - first);
        const auto block = minutes.subspan(width * static_cast<std::size_t>(first),
                                           width * static_cast<std::size_t>(rows));
        validOfRows(first, rows);
        samples.resize(block.size() * channels);
        for (std::size_t i = 0; i < block.size(); ++i) {
            const bool has = !map.mayLackHeights || valid[i];
            samples[i * channels] =
                has ? static_cast<std::uint8_t>(std::lround(block[i] * 255.0 / 1440.0)) : 0;
            if (channels == 2)
                samples[i * channels + 1] = has ? 255 : 0;
        }
        writer.writeSamples(std::span<const std::uint8_t>(samples));
    }
    // As for the other products: the side files just before the picture.
    side.commit();
    writer.commit();
}

// releaseMap closes the map once it is held: its reader's buffers and handles would otherwise
// stay through the lighting and the writing, the day's largest moments.
void renderSunHours(const Options& options, Options::Format format, Run& run,
                    const sun::Place& place, const std::function<void()>& releaseMap) {
    const std::vector<sun::DayPosition> day = dayOf(options, place);
    std::optional<double> lowest;
    const HeldHeights held = holdMap(run, lowest);
    run.source.reset();
    releaseMap();
    MetricParams params = *run.metres;
    params.base = lowest.value_or(0.0);
    const int threads = threadCount(options);
    std::vector<std::uint16_t> minutes;
    try {
        const MetricPlan check(params); // the model's own faults before any stream starts
        parallel::WorkerPool pool(threads);
        minutes = sunshineMinutes(held, params, day, pool);
    } catch (const LightingError& e) {
        throw geo::geoError(options.mapPath, e.what());
    }
    writeHours(options, format, run.map, held, minutes, threads);
}

} // namespace

void renderAnyMap(const Options& options, Options::Format format, bool pngMap,
                  std::ostream& statsOut, int rowsPerBlock) {
    std::optional<imageio::GreyPngReader> png;
    std::optional<geo::HeightReader> gdal;
    limitMallocArenas();
    const int threads = threadCount(options);
    Run run;
    Options lit = options; // with the sun's direction, once the map has placed it
    std::optional<sun::SunPosition> sunNow;
    std::optional<sun::Place> place;
    if (pngMap) {
        png.emplace(options.mapPath);
        if (options.sunTime || options.sunDate)
            place = sunPlace(options, nullptr);
        if (options.band != 1)
            throw geo::geoError(options.mapPath, "the map has no band " +
                                                     std::to_string(options.band) + " (it has 1)");
        if (options.scale)
            throw metresOnly("--scale");
        if (options.zFactor)
            throw metresOnly("--z-factor");
        if (options.sunTime)
            sunNow = sunFor(lit, *options.sunTime, *place, true);
        run.map = {png->width(), png->height(), false, {}};
        run.source = std::make_unique<PngSource>(*png);
        run.greyBits = png->bitsPerSample();
        run.lighter = std::make_unique<GreyLighter>(lit.params, run.greyBits);
    } else {
        gdal.emplace(options.mapPath, geo::ReadOptions{options.band, options.scale, threads});
        if (options.sunTime || options.sunDate)
            place = sunPlace(options, &*gdal);
        if (options.sunTime) {
            const bool grey = geo::chooseHeightModel(options.mapPath, gdal->info(),
                                                     options.hmaxGiven, options.scale)
                                  .model != HeightModel::Metres;
            sunNow = sunFor(lit, *options.sunTime, *place, grey);
        }
        run = prepareGdal(lit, *gdal, !options.sunDate);
    }
    if (options.sunDate) {
        // Grey levels light a flat map only in part, whatever the sun: their hours would say
        // nothing of the ground.
        if (!run.metres)
            throw UsageError("--sun-hours needs heights in metres (a map with a geotransform, or "
                             "of a band other than Byte and UInt16); \"" +
                             oneLine(options.mapPath) + "\" holds grey levels");
        return renderSunHours(options, format, run, *place, [&png, &gdal] {
            png.reset();
            gdal.reset();
        });
    }
    run.dark = sunNow && !sunNow->isUp();
    const AzimuthLines lines = AzimuthLines::fromDegrees(lit.azimuth.value_or(DefaultAzimuth));
    std::int64_t hitsBound = run.dark ? 0 : run.lighter->hitsBound();
    if (!run.dark && lines.units() != AzimuthLines::fromDegrees(DefaultAzimuth).units()) {
        if (run.metres) {
            try {
                run.lines = metricLines(*run.metres, lines);
                hitsBound =
                    MetricLighter(paramsAlongLines(*run.metres, lines), run.top).hitsBound();
            } catch (const LightingError& e) {
                throw geo::geoError(options.mapPath, e.what());
            }
        } else {
            run.lines = greyLines(lit.params, run.greyBits, lines);
            hitsBound = derive(lit.params, lines.stepLength()).raysPerRow();
        }
    }
    const MapFacts& map = run.map;
    std::unique_ptr<ProductSink> sink;
    if (format == Options::Format::GeoTiff)
        sink = std::make_unique<GeoTiffSink>(options.outPath, map, options.product, hitsBound);
    else
        sink = std::make_unique<PngSink>(options.outPath, map, options.product,
                                         imageio::EncodeOptions{options.fast, threads});

    // Along lines the statistics count the block's hits; lit from the west, each piece counts
    // its own rows.
    const Needs needs{options.product == Product::Light,
                      options.product == Product::Hits || options.stats,
                      options.product == Product::Lit};
    const Needs products{needs.light, options.product == Product::Hits, needs.lit};
    const auto width = static_cast<std::size_t>(map.width);
    Block block;
    const int blockRows = rowsPerBlockFor(map.width, map.height, rowsPerBlock);
    const std::size_t cells = width * static_cast<std::size_t>(blockRows);
    std::optional<HitStats> stats;
    if (options.stats) {
        stats.emplace();
        // A GIS map's statistics say how many cells have no height, even when none lack one.
        if (!pngMap)
            stats->noDataCells = 0;
    }
    if (run.lines || run.dark) {
        try {
            lightAlongLines(run, needs, blockRows, pngMap, *sink, stats);
        } catch (const LightingError& e) {
            throw geo::geoError(options.mapPath, e.what());
        }
        return finishRun(run, sunNow, stats, statsOut, *sink);
    }
    const bool narrow = run.source->fitsFloat();
    if (narrow)
        block.floats.resize(cells);
    else
        block.heights.resize(cells);
    block.light.resize(products.light ? cells : 0);
    block.hits.resize(products.hits ? cells : 0);
    block.lit.resize(products.lit ? cells : 0);
    block.valid.resize(map.mayLackHeights ? cells : 0);
    parallel::WorkerPool pool(threads);
    for (int first = 0; first < map.height; first += blockRows) {
        block.first = first;
        block.rows = std::min(blockRows, map.height - first);
        const std::size_t blockCells = width * static_cast<std::size_t>(block.rows);
        if (narrow)
            run.source->readWhole(first, block.rows, block.floats);
        else
            run.source->readWhole(first, block.rows, block.heights);
        if (map.mayLackHeights)
            for (std::size_t i = 0; i < blockCells; ++i)
                block.valid[i] = std::isnan(heightAt(block, i)) ? 0 : 1;
        try {
            lightBlock(*run.lighter, block, map.width, products, pool, stats);
        } catch (const LightingError& e) {
            throw geo::geoError(options.mapPath, e.what());
        }
        sink->write(block);
    }
    finishRun(run, sunNow, stats, statsOut, *sink);
}

} // namespace raylight::cli
