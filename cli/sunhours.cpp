/*
 * Turns a held height map and a list of sun positions into lit minutes per cell. The map must be
 * filled before sunshineMinutes() starts, because its jobs read it from several threads without a
 * lock. Each position is one pool job with its own light stream and row buffers; what the jobs
 * share for writing is the totals, guarded by one mutex per stripe of rows.
 */
#include "cli/sunhours.h"

#include "parallel/waitall.h"

#include "lighting/azimuth_metric.h"
#include "parallel/workerpool.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>

namespace raylight::cli {
namespace {

// Rows whose totals share one lock: streams in different stripes add at the same time.
constexpr int stripeRows = 16;

// Widened before the product: 50000 * 50000 cells would overflow a 32-bit int.
std::size_t cellsOf(int width, int rows) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(rows);
}

} // namespace

HeldHeights::HeldHeights(int width, int height)
    : width_(width), height_(height), narrow_(cellsOf(width, height)) {}

// Takes whole rows only. Once one value has forced the switch to double, later calls skip the
// float test and the map stays wide.
void HeldHeights::putRows(int first, std::span<const double> rows) {
    const std::size_t start = cellsOf(width_, first);
    if (rows.size() % static_cast<std::size_t>(width_) != 0 ||
        start + rows.size() > cellsOf(width_, height_))
        throw std::invalid_argument("rows outside the held map");
    if (narrow()) {
        // 0.5 survives the trip through float, 0.1 does not. NaN is exempt because it never equals
        // itself and would otherwise count as inexact.
        const auto inexact = std::find_if(rows.begin(), rows.end(), [](double h) {
            return !std::isnan(h) && static_cast<double>(static_cast<float>(h)) != h;
        });
        if (inexact == rows.end()) {
            std::transform(rows.begin(), rows.end(), narrow_.begin() + std::ptrdiff_t(start),
                           [](double h) { return static_cast<float>(h); });
            return;
        }
        // A value that float would round: the whole map goes to double, the rows so far
        // converted back exactly.
        wide_.assign(narrow_.begin(), narrow_.end());
        narrow_ = {};
    }
    std::copy(rows.begin(), rows.end(), wide_.begin() + std::ptrdiff_t(start));
}

// Does not check y or the size of `out`: y must lie in the map and `out` must hold a full row.
void HeldHeights::row(int y, std::span<double> out) const {
    const std::size_t start = cellsOf(width_, y);
    const auto w = static_cast<std::size_t>(width_);
    if (narrow())
        std::copy_n(narrow_.begin() + std::ptrdiff_t(start), w, out.begin());
    else
        std::copy_n(wide_.begin() + std::ptrdiff_t(start), w, out.begin());
}

double sunAltitudeForModel(double altitude) {
    return std::min(altitude, MetricAltitudeMax);
}

std::vector<std::uint16_t> sunshineMinutes(const HeldHeights& map, const MetricParams& params,
                                           std::span<const sun::DayPosition> positions,
                                           parallel::WorkerPool& pool) {
    const int width = map.width();
    const int height = map.height();
    std::vector<std::uint16_t> minutes(cellsOf(width, height));
    // Rounded up, so that a last partial stripe has its mutex too: 40 rows give 55 / 16 = 3, and
    // row 39 uses stripe 2.
    std::vector<std::mutex> stripes(
        static_cast<std::size_t>((height + stripeRows - 1) / stripeRows));
    const auto w = static_cast<std::size_t>(width);
    const auto lightPosition = [&](const sun::DayPosition& position) {
        MetricParams lit = params;
        lit.altitude = sunAltitudeForModel(position.position.altitude);
        const MetricAzimuthPlan plan(lit, AzimuthLines::fromDegrees(position.position.azimuth));
        // Rounded, not cut: a product just below a whole minute would otherwise lose that minute.
        const auto weight = static_cast<std::uint16_t>(std::lround(position.hours * 60));
        MetricAzimuthStream stream(plan, width, height);
        std::vector<double> row(w);
        std::vector<std::uint8_t> litCells(w);
        // The stream decides which row comes next; a negative number ends it.
        for (int y = stream.nextRow(); y >= 0; y = stream.nextRow()) {
            map.row(y, row);
            stream.lightRow(row, {{}, {}, litCells});
            std::uint16_t* total = minutes.data() + cellsOf(width, y);
            // Taken only after the row is lit, so that jobs wait for each other's additions and
            // not for the lighting.
            const std::lock_guard lock(stripes[static_cast<std::size_t>(y / stripeRows)]);
            for (std::size_t x = 0; x < w; ++x)
                total[x] = static_cast<std::uint16_t>(total[x] + (litCells[x] ? weight : 0));
        }
    };
    std::vector<std::future<void>> done;
    done.reserve(positions.size());
    for (const sun::DayPosition& position : positions)
        done.push_back(pool.submit([&lightPosition, &position] { lightPosition(position); }));
    // The jobs refer to the totals, the mutexes and the lambda on this stack, so they must end
    // before the return.
    parallel::waitAll(done);
    return minutes;
}

} // namespace raylight::cli
