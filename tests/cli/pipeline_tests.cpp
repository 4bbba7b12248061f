// The streaming pipeline on maps held in memory: blocks of every size, threads, 8 and 16 bits,
// against the literal loop; and failures in the middle of a stream.
#include "cli/pipeline.h"
#include "parallel/workerpool.h"
#include "tests/cli/maps.h"
#include "tests/oracle/literal_light.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace raylight::cli {
namespace {

using imageio::GreyImage;

MapShape shapeOf(const GreyImage& map) {
    return {map.width, map.height, map.bitsPerSample};
}

// Reads the map's rows in order and keeps the light rows written, checking their shape.
class MemoryStreams {
public:
    explicit MemoryStreams(const GreyImage& map) : map_(map) {}

    RowStreams streams() {
        return {[this](std::span<std::uint8_t> row) { readRow(row); },
                [this](const ConstLightRasterView& rows) { writeRows(rows); }};
    }
    int rowsRead() const { return rowsRead_; }
    // The most rows read and not yet written at any time: what the pipeline held.
    int mostRowsHeld() const { return mostRowsHeld_; }
    const std::vector<std::uint8_t>& light() const { return light_; }
    std::function<void(int)> beforeRead; // may throw, to break the stream
    std::function<void(int)> beforeWrite;

private:
    void readRow(std::span<std::uint8_t> row) {
        if (beforeRead)
            beforeRead(rowsRead_);
        const std::size_t bytes = shapeOf(map_).rowBytes();
        ASSERT_GE(row.size(), bytes);
        ASSERT_LT(rowsRead_, map_.height) << "read past the last row";
        std::memcpy(row.data(), map_.samples.data() + bytes * rowsRead_, bytes);
        ++rowsRead_;
        mostRowsHeld_ = std::max(mostRowsHeld_, rowsRead_ - rowsWritten());
    }
    void writeRows(const ConstLightRasterView& rows) {
        const int written = rowsWritten();
        if (beforeWrite)
            beforeWrite(written);
        ASSERT_EQ(rows.width, map_.width);
        ASSERT_GT(rows.height, 0);
        // A block is written only once all of its rows have been read.
        ASSERT_LE(written + rows.height, rowsRead_);
        for (int y = 0; y < rows.height; ++y) {
            const std::uint8_t* row = rows.data + y * rows.stride;
            light_.insert(light_.end(), row, row + 4 * rows.width);
        }
    }

    int rowsWritten() const { return static_cast<int>(light_.size() / (4 * map_.width)); }

    const GreyImage& map_;
    int rowsRead_ = 0;
    int mostRowsHeld_ = 0;
    std::vector<std::uint8_t> light_;
};

struct StreamCase {
    std::string name;
    MapShape shape;
    int rowsPerBlock; // 0: the pipeline's choice
    int threads;
    LightingParams params;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

class Streaming : public testing::TestWithParam<StreamCase> {};

TEST_P(Streaming, GivesTheLiteralLoopsPixelsAndCounts) {
    const StreamCase& c = GetParam();
    const GreyImage map =
        clitest::ridgedMap(c.shape.width, c.shape.height, c.shape.bitsPerSample, 11);
    const LightPipeline pipeline(c.shape, c.params, c.rowsPerBlock);
    parallel::WorkerPool pool(c.threads);
    MemoryStreams memory(map);
    const std::optional<HitStats> stats = pipeline.run(memory.streams(), pool, true);

    EXPECT_EQ(memory.rowsRead(), c.shape.height);
    // Two blocks a thread at the most, however tall the map: memory follows the width.
    EXPECT_LE(memory.mostRowsHeld(), 2 * c.threads * pipeline.rowsPerBlock());
    EXPECT_TRUE(memory.light() == clitest::literalLight(map, c.params));

    HitStats literal;
    literal.addRows(oracle::literalHits(map.view(), c.shape.width, c.shape.height, c.params),
                    c.shape.width);
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->pixelsPerHitCount, literal.pixelsPerHitCount);
    EXPECT_EQ(stats->rightmostLitColumn, literal.rightmostLitColumn);
}

const LightingParams defaults;
const LightingParams steep{40, 70.0f, 120.0f, 25.0f};

INSTANTIATE_TEST_SUITE_P(
    Cli, Streaming,
    testing::Values(
        // 23 rows in blocks of 4: the last block is short.
        StreamCase{"OddWidthShortLastBlock", {61, 23, 8}, 4, 3, steep},
        StreamCase{"OneThread", {61, 23, 8}, 4, 1, steep},
        StreamCase{"OneRowPerBlock", {33, 9, 8}, 1, 4, defaults},
        StreamCase{"OneRow", {97, 1, 8}, 0, 2, steep},
        StreamCase{"OneColumn", {1, 50, 8}, 7, 4, defaults},
        // More blocks than the pipeline keeps in flight, so that slots are reused.
        StreamCase{"ManyBlocks", {45, 200, 8}, 3, 2, steep},
        // The pipeline's own block size, which does not divide 400 rows.
        StreamCase{"ChosenBlocks", {700, 400, 8}, 0, 4, defaults},
        StreamCase{"SixteenBits", {45, 31, 16}, 5, 3, steep},
        StreamCase{"SixteenBitsOneThread", {45, 31, 16}, 5, 1, defaults}),
    [](const testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST(Streaming, ChoosesBlocksFromTheWidthAndNeverBeyondTheHeight) {
    EXPECT_EQ(LightPipeline({513, 513, 8}, defaults).rowsPerBlock(), 127);
    EXPECT_EQ(LightPipeline({513, 20, 8}, defaults).rowsPerBlock(), 20);
    // A row wider than a block's budget still makes a block of one row.
    EXPECT_EQ(LightPipeline({100000, 3, 16}, defaults).rowsPerBlock(), 1);
    EXPECT_EQ(LightPipeline({10, 10, 8}, defaults, 4).rowsPerBlock(), 4);
}

TEST(Streaming, RefusesWhatItCannotLight) {
    EXPECT_THROW(LightPipeline({0, 5, 8}, defaults), std::invalid_argument);
    EXPECT_THROW(LightPipeline({5, 0, 8}, defaults), std::invalid_argument);
    EXPECT_THROW(LightPipeline({5, 5, 4}, defaults), std::invalid_argument);
    EXPECT_THROW(LightPipeline({5, 5, 8}, LightingParams{127, 90.0f, 400.0f, 40.0f}),
                 LightingError);
    // Refused from the width alone; the widest one allowed allocates nothing yet.
    EXPECT_THROW(LightPipeline({LightPipeline::maxWidth + 1, 1, 16}, defaults), std::length_error);
    EXPECT_NO_THROW(LightPipeline({LightPipeline::maxWidth, 1, 16}, defaults));
}

struct BreakCase {
    std::string name;
    bool inReading; // else in writing
    int atRow;
    int threads;
};

void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << c.name;
}

class BrokenStream : public testing::TestWithParam<BreakCase> {};

// Blocks still being lit when the stream breaks must finish before their memory goes; the
// sanitizer build sees it if they do not.
TEST_P(BrokenStream, PassesTheErrorOnAndWritesNothingAfterIt) {
    const BreakCase& c = GetParam();
    const GreyImage map = clitest::ridgedMap(40, 60, 8, 5);
    const LightPipeline pipeline(shapeOf(map), steep, 3);
    parallel::WorkerPool pool(c.threads);
    MemoryStreams memory(map);
    const auto breakAt = [&c](int row) {
        if (row == c.atRow)
            throw std::runtime_error("broken at row " + std::to_string(row));
    };
    (c.inReading ? memory.beforeRead : memory.beforeWrite) = breakAt;
    try {
        pipeline.run(memory.streams(), pool, true);
        FAIL() << "the break went unnoticed";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "broken at row " + std::to_string(c.atRow));
    }
    EXPECT_LE(memory.light().size(), static_cast<std::size_t>(c.atRow) * 4 * map.width);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, BrokenStream,
    testing::Values(BreakCase{"FirstRead", true, 0, 4}, BreakCase{"ReadInsideABlock", true, 19, 4},
                    BreakCase{"ReadOnOneThread", true, 19, 1}, BreakCase{"FirstWrite", false, 0, 4},
                    BreakCase{"LaterWrite", false, 30, 3}),
    [](const testing::TestParamInfo<BreakCase>& info) { return info.param.name; });

} // namespace
} // namespace raylight::cli
