// The engine for Python as the module _raylight: grey maps of 8 and 16 bits and heights in
// metres, lit whole or in column chunks with the carry handed from chunk to chunk. The package
// raylight gives the keywords their meaning and hands over arrays whose rows are packed.

#include "lighting/azimuth.h"
#include "lighting/azimuth_metric.h"
#include "lighting/columns.h"
#include "lighting/metric.h"
#include "lighting/metric_float.h"
#include "lighting/plan.h"
#include "lighting/rgb.h"
#include "parallel/waitall.h"
#include "parallel/workerpool.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace py = pybind11;

namespace raylight::python {
namespace {

enum class Product { Light, Hits, Lit };

Product productNamed(const std::string& name) {
    if (name == "light")
        return Product::Light;
    if (name == "hits")
        return Product::Hits;
    if (name == "lit")
        return Product::Lit;
    throw py::value_error("the product must be \"light\", \"hits\" or \"lit\" (got \"" + name +
                          "\")");
}

// Arrays rebuilt from received bytes may start anywhere; the engine reads whole words.
template <typename T> void requireAligned(const py::array_t<T>& array) {
    if (reinterpret_cast<std::uintptr_t>(array.data()) % alignof(T) != 0)
        throw py::value_error("the carry must start at an aligned address");
}

// A 2-D array of T with packed rows, read without the GIL once made.
template <typename T> class Rows {
public:
    explicit Rows(const py::array& array) {
        if (array.ndim() != 2)
            throw py::value_error("the heights must be a 2-D array");
        if (!py::isinstance<py::array_t<T>>(array))
            throw py::type_error("the heights have another type than the one the plan takes");
        height_ = static_cast<int>(array.shape(0));
        width_ = static_cast<int>(array.shape(1));
        if (array.shape(0) != height_ || array.shape(1) != width_)
            throw py::value_error("the heights have more than 2^31 rows or columns");
        if (height_ == 0 || width_ == 0)
            throw py::value_error("the heights are empty");
        // The stride along a dimension of one is never used, and NumPy leaves it as it was.
        const auto size = static_cast<py::ssize_t>(sizeof(T));
        const py::ssize_t stride = height_ > 1 ? array.strides(0) : width_ * size;
        if ((width_ > 1 && array.strides(1) != size) || stride < width_ * size ||
            stride % size != 0)
            throw py::value_error("the heights' rows must be packed");
        if (reinterpret_cast<std::uintptr_t>(array.data()) % alignof(T) != 0)
            throw py::value_error("the heights must start at an aligned address");
        data_ = static_cast<const T*>(array.data());
        stride_ = stride / size;
    }

    int width() const { return width_; }
    int height() const { return height_; }
    std::span<const T> row(int y) const {
        return {data_ + y * stride_, static_cast<std::size_t>(width_)};
    }
    std::span<const std::uint8_t> bytes(int y) const {
        return {reinterpret_cast<const std::uint8_t*>(data_ + y * stride_), width_ * sizeof(T)};
    }
    // The bytes from the first row's start to the last row's end.
    std::span<const std::uint8_t> extent() const {
        const auto* first = reinterpret_cast<const std::uint8_t*>(data_);
        return {first,
                static_cast<std::size_t>(bytes(height_ - 1).data() - first) + width_ * sizeof(T)};
    }
    py::ssize_t strideBytes() const { return stride_ * static_cast<py::ssize_t>(sizeof(T)); }

private:
    const T* data_ = nullptr;
    py::ssize_t stride_ = 0; // in elements
    int width_ = 0;
    int height_ = 0;
};

// Light pictures from this size on are written around the cache.
constexpr std::size_t StreamingBytes = std::size_t{32} << 20;
// Output a thread takes at a time: large enough that handing out blocks costs nothing, small
// enough that the threads end together.
constexpr std::size_t BlockBytes = std::size_t{1} << 20;

// Rows per block for rows of `rowBytes` output, an even number so that the kernels that light
// two rows at once keep their pairs.
int blockRowsFor(std::size_t rowBytes, int height) {
    const auto rows = static_cast<int>(std::clamp<std::size_t>(BlockBytes / rowBytes, 2, 1 << 20));
    return std::min(rows - rows % 2, height);
}

// Threads kept from call to call, so that no call waits for threads to start. A process made
// by fork has none of its parent's threads: forget() leaves them unjoined there.
class Threads {
public:
    explicit Threads(int count) {
        if (count < 2)
            throw py::value_error("a pool of threads has at least 2");
        pool_ = std::make_unique<parallel::WorkerPool>(count);
    }

    int size() const { return pool_ ? pool_->size() : 0; }
    parallel::WorkerPool& pool() const {
        if (!pool_)
            throw py::value_error("these threads belong to the process this one was forked from");
        return *pool_;
    }
    // Joining threads that this process does not have would never return.
    void forget() { static_cast<void>(pool_.release()); }

private:
    std::unique_ptr<parallel::WorkerPool> pool_;
};

// The map's rows in blocks, handed in turn to the threads (none: the calling thread alone);
// start() runs once in each and gives what lights a block: (first row, rows). The first error
// stops the others and is raised once all have stopped.
template <typename Start>
void inBlocks(int height, int blockRows, const Threads* threads, Start start) {
    const int blocks = (height + blockRows - 1) / blockRows;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const auto run = [&] {
        auto lightBlock = start();
        for (int b = next++; b < blocks && !failed; b = next++) {
            try {
                lightBlock(b * blockRows, std::min(blockRows, height - b * blockRows));
            } catch (...) {
                failed = true;
                throw;
            }
        }
    };
    if (threads == nullptr || blocks == 1)
        return run();
    parallel::WorkerPool& pool = threads->pool();
    std::vector<std::future<void>> done;
    for (int t = 0; t < std::min(pool.size(), blocks); ++t)
        done.push_back(pool.submit(run));
    parallel::waitAll(done);
}

// The array one product fills, made with the GIL, written row by row without it. The light
// comes from the engine's B, G, R, A words as R, G, B and, with four channels, A.
class OutputRows {
public:
    // A fresh array, or `given` (out=) when it is not None, written in place; the heights at
    // `read` must not share its bytes, which the engine would overwrite before reading them.
    OutputRows(Product product, int channels, int height, int width, const py::object& given,
               std::span<const std::uint8_t> read)
        : product_(product), channels_(channels), width_(width),
          // A picture beyond the last-level cache would only push the engine's rows out of it.
          pixels_(channels == 4 ? 4 : 3,
                  product == Product::Light &&
                      static_cast<std::size_t>(height) * width * channels >= StreamingBytes) {
        const auto h = static_cast<py::ssize_t>(height);
        const auto w = static_cast<py::ssize_t>(width);
        if (product == Product::Light && channels != 3 && channels != 4)
            throw py::value_error("a light picture has 3 or 4 channels");
        const std::vector<py::ssize_t> shape = product == Product::Light
                                                   ? std::vector<py::ssize_t>{h, w, channels}
                                                   : std::vector<py::ssize_t>{h, w};
        if (product == Product::Light)
            words_.resize(static_cast<std::size_t>(width));
        if (given.is_none())
            array_ = product == Product::Hits ? py::array(py::array_t<std::int32_t>(shape))
                                              : py::array(py::array_t<std::uint8_t>(shape));
        else
            array_ = checkedOut(given, product, shape, read);
        data_ = static_cast<std::uint8_t*>(array_.mutable_data());
    }

    // Where the engine writes row y.
    MetricRowOutputs row(int y) { return row(y, words_); }
    // The same with the light's words in `words`, so that threads can write rows at once.
    MetricRowOutputs row(int y, std::span<std::uint32_t> words) const {
        const auto n = static_cast<std::size_t>(width_);
        switch (product_) {
        case Product::Light:
            return {words, {}, {}};
        case Product::Hits:
            return {{}, {reinterpret_cast<std::int32_t*>(data_) + y * n, n}, {}};
        case Product::Lit:
            return {{}, {}, {data_ + y * n, n}};
        }
        return {};
    }

    // Row y once the engine has written it.
    void finish(int y) {
        if (product_ == Product::Light)
            finishLight(y, words_);
    }
    // Once the rows are written, in each thread that wrote some.
    void done() const { pixels_.finish(); }

    // Row y of the light from its B, G, R, A words.
    void finishLight(int y, std::span<std::uint32_t> words) const {
        pixels_.write(words, width_, 0, pixelRow(y));
    }

    // The light's row y and the bytes from row to row.
    std::uint8_t* pixelRow(int y) const { return data_ + y * stride(); }
    std::ptrdiff_t stride() const { return static_cast<std::ptrdiff_t>(width_) * channels_; }
    const PixelRows& pixels() const { return pixels_; }

    std::int32_t* hits() const { return reinterpret_cast<std::int32_t*>(data_); }
    std::uint8_t* bytes() const { return data_; }
    py::array array() const { return array_; }

private:
    static py::array checkedOut(const py::object& given, Product product,
                                const std::vector<py::ssize_t>& shape,
                                std::span<const std::uint8_t> read) {
        const bool hits = product == Product::Hits;
        const char* const type = hits ? "int32" : "uint8";
        if (hits ? !py::isinstance<py::array_t<std::int32_t>>(given)
                 : !py::isinstance<py::array_t<std::uint8_t>>(given))
            throw py::type_error(std::string("out must be a NumPy array of ") + type + " (got " +
                                 py::str(py::type::handle_of(given)).cast<std::string>() +
                                 (py::isinstance<py::array>(given)
                                      ? " of " + py::str(given.attr("dtype")).cast<std::string>()
                                      : std::string()) +
                                 ")");
        auto out = py::reinterpret_borrow<py::array>(given);
        const std::vector<py::ssize_t> got(out.shape(), out.shape() + out.ndim());
        if (got != shape)
            throw py::value_error("out must have the shape " + shapeText(shape) + " (got " +
                                  shapeText(got) + ")");
        if (!(out.flags() & py::array::c_style) ||
            reinterpret_cast<std::uintptr_t>(out.data()) % out.itemsize() != 0)
            throw py::value_error("out must be C-contiguous and aligned");
        if (!out.writeable())
            throw py::value_error("out is read-only");
        const auto* first = static_cast<const std::uint8_t*>(out.data());
        const auto* end = first + out.nbytes();
        if (first < read.data() + read.size() && read.data() < end)
            throw py::value_error("out shares memory with the heights");
        return out;
    }

    static std::string shapeText(const std::vector<py::ssize_t>& shape) {
        std::string text = "(";
        for (std::size_t i = 0; i < shape.size(); ++i)
            text += (i ? ", " : "") + std::to_string(shape[i]);
        return text + ")";
    }

    Product product_;
    int channels_;
    int width_;
    py::array array_;
    std::uint8_t* data_ = nullptr;
    std::vector<std::uint32_t> words_; // one light row
    PixelRows pixels_;
};

// Today's model: grey levels of 8 or 16 bits, the options as the window and raylight-render
// take them. Column chunks are lit from the west only: other azimuths light whole maps.
class Grey {
public:
    Grey(std::int32_t ombre, double angle, double rayHmax, double hmax, int bitsPerSample,
         double azimuth)
        : params_{ombre, nearestFloat(angle), nearestFloat(rayHmax), nearestFloat(hmax)},
          plan_(params_, bitsPerSample, AzimuthLines::fromDegrees(azimuth)),
          pixels_(params_, bitsPerSample), columns_(params_, bitsPerSample),
          fromWest_(plan_.lines().units() == 270 * AzimuthUnitsPerDegree) {}

    std::int32_t rays() const { return columns_.rays(); }

    py::tuple shadow() const {
        const Bgra s = derive(params_).ShadowColor;
        return py::make_tuple(s.r, s.g, s.b, s.a);
    }

    // A whole map through the plan's fastest kernel, as raylight-render lights it; from the
    // west in blocks of rows on `threads` (None: the calling thread alone).
    py::array whole(const py::array& heights, const std::string& productName, int channels,
                    const py::object& out, const Threads* threads) const {
        const Product product = productNamed(productName);
        return columns_.bitsPerSample() == 8
                   ? wholeOf(Rows<std::uint8_t>(heights), product, channels, out, threads)
                   : wholeOf(Rows<std::uint16_t>(heights), product, channels, out, threads);
    }

    // Columns [x0, x0 + width) of the map's rows, going on from each row's reach; returns the
    // product and the reach after them.
    py::tuple columns(const py::array& heights, std::int64_t x0,
                      const std::optional<py::array_t<std::int32_t>>& reach,
                      const std::string& productName, int channels) const {
        return columns_.bitsPerSample() == 8 ? columnsOf(Rows<std::uint8_t>(heights), x0, reach,
                                                         productNamed(productName), channels)
                                             : columnsOf(Rows<std::uint16_t>(heights), x0, reach,
                                                         productNamed(productName), channels);
    }

private:
    template <typename T> static HeightMapView view(const Rows<T>& rows, int y, int count) {
        return {rows.bytes(y).data(),
                rows.width(),
                count,
                rows.strideBytes(),
                static_cast<int>(sizeof(T)),
                static_cast<int>(8 * sizeof(T))};
    }

    template <typename T>
    py::array wholeOf(const Rows<T>& rows, Product product, int channels, const py::object& given,
                      const Threads* threads) const {
        OutputRows out(product, channels, rows.height(), rows.width(), given, rows.extent());
        {
            py::gil_scoped_release unlocked;
            if (fromWest_)
                byRows(rows, product, out, threads);
            else
                acrossRows(rows, product, out);
        }
        return out.array();
    }

    // From the west every row is lit alone: blocks of rows on many threads, the light written
    // straight as pixels.
    template <typename T>
    void byRows(const Rows<T>& rows, Product product, const OutputRows& out,
                const Threads* threads) const {
        const int width = rows.width();
        const auto cells = static_cast<std::size_t>(width);
        const std::size_t cellBytes = product == Product::Light ? out.pixels().channels() : 4;
        const int blockRows = blockRowsFor(cellBytes * cells, rows.height());
        if (product == Product::Light) {
            inBlocks(rows.height(), blockRows, threads, [&] {
                return [&, scratch = std::vector<std::uint32_t>(PixelPlan::scratchWords(width))](
                           int y0, int count) mutable {
                    pixels_.light(view(rows, y0, count), out.pixelRow(y0), out.stride(),
                                  out.pixels(), scratch);
                    out.done();
                };
            });
            return;
        }
        const bool lit = product == Product::Lit;
        inBlocks(rows.height(), blockRows, threads, [&] {
            return [&, hits = std::vector<std::int32_t>(lit ? cells * blockRows : 0)](
                       int y0, int count) mutable {
                const std::size_t first = cells * y0;
                const std::span<std::int32_t> to =
                    lit ? std::span(hits) : std::span(out.hits() + first, cells * count);
                plan_.countHits(view(rows, y0, count), width, count, to);
                if (lit)
                    std::transform(to.begin(), to.begin() + cells * count, out.bytes() + first,
                                   [](std::int32_t n) { return n > 0; });
            };
        });
    }

    // Lines that cross the rows need the whole map at once.
    template <typename T>
    void acrossRows(const Rows<T>& rows, Product product, const OutputRows& out) const {
        const auto width = static_cast<std::size_t>(rows.width());
        const auto all = view(rows, 0, rows.height());
        if (product == Product::Hits) {
            plan_.countHits(all, rows.width(), rows.height(), {out.hits(), width * rows.height()});
            return;
        }
        if (product == Product::Lit) {
            std::vector<std::int32_t> hits(width * rows.height());
            plan_.countHits(all, rows.width(), rows.height(), hits);
            std::transform(hits.begin(), hits.end(), out.bytes(),
                           [](std::int32_t n) { return n > 0; });
            return;
        }
        std::vector<std::uint32_t> light(width * rows.height());
        plan_.light(all, {reinterpret_cast<std::uint8_t*>(light.data()), rows.width(),
                          rows.height(), static_cast<std::ptrdiff_t>(4 * width)});
        for (int y = 0; y < rows.height(); ++y)
            out.finishLight(y, std::span(light).subspan(width * y, width));
        out.done();
    }

    template <typename T>
    py::tuple columnsOf(const Rows<T>& rows, std::int64_t x0,
                        const std::optional<py::array_t<std::int32_t>>& reachIn, Product product,
                        int channels) const {
        if (!fromWest_)
            throw py::value_error("column chunks are lit from the west (azimuth 270) only");
        std::vector<std::int32_t> reach(static_cast<std::size_t>(rows.height()), 0);
        if (reachIn) {
            if (reachIn->ndim() != 1 || reachIn->shape(0) != rows.height())
                throw py::value_error("the carry must hold one reach per row");
            requireAligned(*reachIn);
            for (int y = 0; y < rows.height(); ++y)
                reach[y] = reachIn->at(y);
        }
        OutputRows out(product, channels, rows.height(), rows.width(), py::none(), {});
        py::array_t<std::int32_t> reachOut(rows.height());
        std::int32_t* const next = reachOut.mutable_data();
        {
            py::gil_scoped_release unlocked;
            for (int y = 0; y < rows.height(); ++y) {
                next[y] = columns_.lightColumns(rows.bytes(y), x0, reach[y], out.row(y));
                out.finish(y);
            }
            out.done();
        }
        return py::make_tuple(out.array(), reachOut);
    }

    LightingParams params_;
    AzimuthPlan plan_;
    PixelPlan pixels_; // from the west
    ColumnPlan columns_;
    bool fromWest_;
};

// Row y's heights asked of memory while the engine lights the row before, so that the row's
// first loads need not wait for them.
template <typename T> void fetchAhead(const Rows<T>& rows, int y) {
    if (y >= rows.height())
        return;
    const std::span<const std::uint8_t> next = rows.bytes(y);
    for (std::size_t at = 0; at < next.size(); at += 64)
        __builtin_prefetch(next.data() + at);
}

// Columns of a row of metres, float rows lit as they are, without a copy as doubles.
template <typename T>
RowCarry lightMetres(const MetricPlan& plan, std::span<const T> heights, const RowCarry& carry,
                     const MetricRowOutputs& out) {
    if constexpr (std::is_same_v<T, float>)
        return lightFloatColumns(plan, heights, carry, out);
    else
        return plan.lightColumns(heights, carry, out);
}

// A row of heights as doubles, for the lines that cross the rows: float rows widened, double
// rows as they are.
template <typename T> class WidenedRows {
public:
    explicit WidenedRows(const Rows<T>& rows)
        : rows_(rows), widened_(std::is_same_v<T, double> ? 0 : rows.width()) {}

    std::span<const double> row(int y) {
        fetchAhead(rows_, y + 1);
        if constexpr (std::is_same_v<T, double>) {
            return rows_.row(y);
        } else {
            std::copy(rows_.row(y).begin(), rows_.row(y).end(), widened_.begin());
            return widened_;
        }
    }

private:
    const Rows<T>& rows_;
    std::vector<double> widened_;
};

// The lowest valid height of the map, NaN when there is none: blocks of rows on `threads`, as
// the lighting takes them.
template <typename T> double lowestOf(const Rows<T>& rows, const Threads* threads) {
    const int blockRows =
        blockRowsFor(sizeof(T) * static_cast<std::size_t>(rows.width()), rows.height());
    const int blocks = (rows.height() + blockRows - 1) / blockRows;
    std::vector<double> lows(static_cast<std::size_t>(blocks),
                             std::numeric_limits<double>::quiet_NaN());
    {
        py::gil_scoped_release unlocked;
        inBlocks(rows.height(), blockRows, threads, [&] {
            return [&](int y0, int count) {
                double low = std::numeric_limits<double>::quiet_NaN();
                for (int y = y0; y < y0 + count; ++y)
                    low = std::fmin(low, lowestHeight(rows.row(y))); // fmin skips NaN
                lows[static_cast<std::size_t>(y0 / blockRows)] = low;
            };
        });
    }
    return std::accumulate(lows.begin(), lows.end(), std::numeric_limits<double>::quiet_NaN(),
                           [](double a, double b) { return std::fmin(a, b); });
}

double lowest(const py::array& heights, const Threads* threads) {
    if (py::isinstance<py::array_t<double>>(heights))
        return lowestOf(Rows<double>(heights), threads);
    return lowestOf(Rows<float>(heights), threads);
}

// Heights in metres, NaN for NoData, lit whole from any azimuth or, from the west, in column
// chunks. The carry of a row is its RowCarry as three integers: started, reach and columns.
class Metres {
public:
    Metres(double cellSize, double altitude, double zFactor, double base,
           std::optional<double> rayHmax, std::int32_t ombre, double azimuth)
        : plan_(MetricParams{cellSize, altitude, zFactor, base, rayHmax, ombre}),
          azimuth_(MetricParams{cellSize, altitude, zFactor, base, rayHmax, ombre},
                   AzimuthLines::fromDegrees(azimuth)),
          fromWest_(azimuth_.lines().units() == 270 * AzimuthUnitsPerDegree) {}

    // A whole map, its rows taken in the order the light crosses them; from the west in blocks
    // of rows on `threads` (None: the calling thread alone).
    py::array whole(const py::array& heights, const std::string& productName, int channels,
                    const py::object& out, const Threads* threads) const {
        const Product product = productNamed(productName);
        if (py::isinstance<py::array_t<double>>(heights))
            return wholeOf(Rows<double>(heights), product, channels, out, threads);
        return wholeOf(Rows<float>(heights), product, channels, out, threads);
    }

    py::tuple columns(const py::array& heights,
                      const std::optional<py::array_t<std::int64_t>>& carry,
                      const std::string& productName, int channels) const {
        const Product product = productNamed(productName);
        if (py::isinstance<py::array_t<double>>(heights))
            return columnsOf(Rows<double>(heights), carry, product, channels);
        return columnsOf(Rows<float>(heights), carry, product, channels);
    }

private:
    template <typename T>
    py::array wholeOf(const Rows<T>& rows, Product product, int channels, const py::object& given,
                      const Threads* threads) const {
        OutputRows out(product, channels, rows.height(), rows.width(), given, rows.extent());
        {
            py::gil_scoped_release unlocked;
            if (fromWest_)
                byRows(rows, product, out, threads);
            else
                acrossRows(rows, out);
        }
        return out.array();
    }

    // From the west every row is lit alone: blocks of rows on many threads.
    template <typename T>
    void byRows(const Rows<T>& rows, Product product, const OutputRows& out,
                const Threads* threads) const {
        const auto cells = static_cast<std::size_t>(rows.width());
        const std::size_t cellBytes = product == Product::Light ? out.pixels().channels() : 4;
        const int blockRows = blockRowsFor(cellBytes * cells, rows.height());
        inBlocks(rows.height(), blockRows, threads, [&] {
            return [&, words = std::vector<std::uint32_t>(product == Product::Light ? cells : 0)](
                       int y0, int count) mutable {
                for (int y = y0; y < y0 + count; ++y) {
                    fetchAhead(rows, y + 1);
                    lightMetres(plan_, rows.row(y), RowCarry{}, out.row(y, words));
                    if (product == Product::Light)
                        out.finishLight(y, words);
                }
                out.done();
            };
        });
    }

    template <typename T> void acrossRows(const Rows<T>& rows, OutputRows& out) const {
        WidenedRows<T> heights(rows);
        MetricAzimuthStream stream(azimuth_, rows.width(), rows.height());
        for (int y = stream.nextRow(); y >= 0; y = stream.nextRow()) {
            stream.lightRow(heights.row(y), out.row(y));
            out.finish(y);
        }
        out.done();
    }

    template <typename T>
    py::tuple columnsOf(const Rows<T>& rows,
                        const std::optional<py::array_t<std::int64_t>>& carryIn, Product product,
                        int channels) const {
        if (!fromWest_)
            throw py::value_error("column chunks are lit from the west (azimuth 270) only");
        const auto height = static_cast<std::size_t>(rows.height());
        std::vector<RowCarry> carries(height);
        if (carryIn) {
            if (carryIn->ndim() != 2 || carryIn->shape(0) != rows.height() ||
                carryIn->shape(1) != 3)
                throw py::value_error("the carry must hold started, reach and columns per row");
            requireAligned(*carryIn);
            for (std::size_t y = 0; y < height; ++y)
                carries[y] = {carryIn->at(y, 0) != 0, carryIn->at(y, 1), carryIn->at(y, 2)};
        }
        OutputRows out(product, channels, rows.height(), rows.width(), py::none(), {});
        py::array_t<std::int64_t> carryOut({static_cast<py::ssize_t>(height), py::ssize_t{3}});
        std::int64_t* const next = carryOut.mutable_data();
        {
            py::gil_scoped_release unlocked;
            for (int y = 0; y < rows.height(); ++y) {
                fetchAhead(rows, y + 1);
                const RowCarry after = lightMetres(plan_, rows.row(y), carries[y], out.row(y));
                out.finish(y);
                next[3 * y] = after.started;
                next[3 * y + 1] = after.reach;
                next[3 * y + 2] = after.columns;
            }
            out.done();
        }
        return py::make_tuple(out.array(), carryOut);
    }

    MetricPlan plan_;
    MetricAzimuthPlan azimuth_;
    bool fromWest_;
};

} // namespace
} // namespace raylight::python

PYBIND11_MODULE(_raylight, m) {
    using namespace raylight::python;
    m.doc() = "raylight's lighting engine; use the raylight package";
    m.def("available_cpus", &raylight::parallel::availableCpus);
    m.def("lowest", &lowest, py::arg("heights"), py::arg("threads").none(true));
    py::class_<Threads>(m, "Threads")
        .def(py::init<int>(), py::arg("count"))
        .def_property_readonly("size", &Threads::size)
        .def("forget", &Threads::forget);
    py::register_exception<raylight::LightingError>(m, "LightingError", PyExc_ValueError);
    py::class_<Grey>(m, "Grey")
        .def(py::init<std::int32_t, double, double, double, int, double>(), py::arg("ombre"),
             py::arg("angle"), py::arg("ray_hmax"), py::arg("hmax"), py::arg("bits"),
             py::arg("azimuth"))
        .def_property_readonly("rays", &Grey::rays)
        .def_property_readonly("shadow", &Grey::shadow)
        .def("whole", &Grey::whole, py::arg("heights"), py::arg("product"), py::arg("channels"),
             py::arg("out"), py::arg("threads").none(true))
        .def("columns", &Grey::columns, py::arg("heights"), py::arg("x0"), py::arg("reach"),
             py::arg("product"), py::arg("channels"));
    py::class_<Metres>(m, "Metres")
        .def(
            py::init<double, double, double, double, std::optional<double>, std::int32_t, double>(),
            py::arg("cell_size"), py::arg("altitude"), py::arg("z_factor"), py::arg("base"),
            py::arg("ray_hmax"), py::arg("ombre"), py::arg("azimuth"))
        .def("whole", &Metres::whole, py::arg("heights"), py::arg("product"), py::arg("channels"),
             py::arg("out"), py::arg("threads").none(true))
        .def("columns", &Metres::columns, py::arg("heights"), py::arg("carry"), py::arg("product"),
             py::arg("channels"));
}
