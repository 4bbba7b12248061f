/*
 * Lights a map's rows from any azimuth through one interface, for two models: grey samples and
 * heights in metres. greyLines() and metricLines() build a lighter around a plan, and its stream()
 * starts one pass. The caller asks nextRow() which row is due and hands that row to lightRow(),
 * which turns the doubles and the nullable pointers into what the lighting streams take. A grey
 * stream refers to its lighter's colour table, so the lighter must outlive it.
 */
#include "cli/linelighter.h"

#include "lighting/azimuth_metric.h"
#include "lighting/kernels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace raylight::cli {
namespace {

class GreyStream final : public LineStream {
public:
    GreyStream(const AzimuthPlan& plan,
               const std::array<std::uint32_t, kernels::saturatingHits + 1>& words, int width,
               int height)
        : stream_(plan, width, height), words_(words), width_(static_cast<std::size_t>(width)),
          bytes_(plan.bitsPerSample() / 8), samples_(width_ * static_cast<std::size_t>(bytes_)),
          hits_(width_) {}

    int nextRow() const override { return stream_.nextRow(); }

    void lightRow(const double* heights, const RowProducts& out) override {
        for (std::size_t x = 0; x < width_; ++x) {
            // The cast drops fractions, so 12.9 becomes 12. NaN has to be replaced first, because
            // converting it to an integer is undefined, as it is for a height whose whole part
            // does not fit in 16 bits.
            const auto value =
                static_cast<std::uint16_t>(std::isnan(heights[x]) ? 0.0 : heights[x]);
            if (bytes_ == 1)
                samples_[x] = static_cast<std::uint8_t>(value);
            else
                std::memcpy(samples_.data() + 2 * x, &value, 2);
        }
        // One pass per row: the light alone takes the kernels' words, anything more the counts.
        if (out.hits == nullptr && out.lit == nullptr) {
            if (out.light != nullptr)
                stream_.lightRow(samples_.data(), bytes_, out.light);
            return;
        }
        // The colours and the mask below are derived from the counts, so counts that the caller
        // does not want still need a place.
        std::int32_t* hits = out.hits != nullptr ? out.hits : hits_.data();
        stream_.countRow(samples_.data(), bytes_, hits);
        for (std::size_t x = 0; x < width_; ++x) {
            // Counts of saturatingHits and more share the table's last word; without the min()
            // they would index past its end.
            if (out.light != nullptr)
                out.light[x] =
                    words_[static_cast<std::size_t>(std::min(hits[x], kernels::saturatingHits))];
            if (out.lit != nullptr)
                out.lit[x] = hits[x] > 0 ? 1 : 0;
        }
    }

private:
    AzimuthStream stream_;
    const std::array<std::uint32_t, kernels::saturatingHits + 1>& words_;
    // Declared before the buffers together with bytes_, because members are initialised in the
    // order of declaration and both sizes go into samples_.
    std::size_t width_;
    int bytes_;
    std::vector<std::uint8_t> samples_;
    std::vector<std::int32_t> hits_;
};

class GreyLines final : public LineLighter {
public:
    GreyLines(const LightingParams& params, int bits, const AzimuthLines& lines)
        : plan_(params, bits, lines) {
        // Filled once here and only read afterwards, so streams running at the same time can share
        // it.
        for (int n = 0; n <= kernels::saturatingHits; ++n) {
            const Bgra colour = colorForHits(plan_.derived(), n);
            std::memcpy(&words_[static_cast<std::size_t>(n)], &colour, sizeof(std::uint32_t));
        }
    }
    RowOrder rowOrder() const override { return plan_.rowOrder(); }
    std::unique_ptr<LineStream> stream(int width, int height) const override {
        return std::make_unique<GreyStream>(plan_, words_, width, height);
    }

private:
    AzimuthPlan plan_;
    std::array<std::uint32_t, kernels::saturatingHits + 1> words_{};
};

class MetricStream final : public LineStream {
public:
    MetricStream(const MetricAzimuthPlan& plan, int width, int height)
        : stream_(plan, width, height), width_(static_cast<std::size_t>(width)) {}

    int nextRow() const override { return stream_.nextRow(); }

    void lightRow(const double* heights, const RowProducts& out) override {
        // A wanted product becomes a span of width_ entries; one that is not wanted keeps the
        // default of MetricRowOutputs.
        MetricRowOutputs row;
        if (out.light != nullptr)
            row.light = {out.light, width_};
        if (out.hits != nullptr)
            row.hits = {out.hits, width_};
        if (out.lit != nullptr)
            row.lit = {out.lit, width_};
        stream_.lightRow({heights, width_}, row);
    }

private:
    MetricAzimuthStream stream_;
    std::size_t width_;
};

class MetricLines final : public LineLighter {
public:
    MetricLines(const MetricParams& params, const AzimuthLines& lines) : plan_(params, lines) {}
    RowOrder rowOrder() const override { return plan_.rowOrder(); }
    std::unique_ptr<LineStream> stream(int width, int height) const override {
        return std::make_unique<MetricStream>(plan_, width, height);
    }

private:
    MetricAzimuthPlan plan_;
};

} // namespace

std::unique_ptr<LineLighter> metricLines(const MetricParams& params, const AzimuthLines& lines) {
    return std::make_unique<MetricLines>(params, lines);
}

std::unique_ptr<LineLighter> greyLines(const LightingParams& params, int bits,
                                       const AzimuthLines& lines) {
    return std::make_unique<GreyLines>(params, bits, lines);
}

} // namespace raylight::cli
