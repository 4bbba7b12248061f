/*
 * Checks the height reader against maps written with GDAL: cells, NoData, range, cell size and the
 * text of each fault. A test fills a MapRecipe, often alters chosen cells, writes the file and
 * compares what HeightReader returns with an expected map in which NaN stands for a missing
 * height. readAll is the common path; it reads the map a given number of rows at a time, and once
 * more as floats where the band allows it. Two tests open the same file with one and with four
 * decoding threads and require the same results from both.
 */
#include "geo/geoerror.h"
#include "geo/heightreader.h"
#include "tests/geo/gdalmaps.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace raylight::geo {
namespace {

using test::Layout;
using test::MapRecipe;
// Marks a missing height in the expected maps. Stored in a file it is a fault, unless NoData or a
// mask covers the cell.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// NaN == NaN for the comparison of whole maps.
void expectSameHeights(const std::vector<double>& actual, const std::vector<double>& expected) {
    // A failed ASSERT leaves only this function, and the calling test goes on; here it keeps the
    // loop from running past the shorter map.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (std::isnan(expected[i]))
            EXPECT_TRUE(std::isnan(actual[i])) << "cell " << i << " is " << actual[i];
        else
            EXPECT_EQ(actual[i], expected[i]) << "cell " << i;
    }
}

// Gives each test a temporary folder of its own for its maps. The reading helpers are static and
// take the reader, so that one test can run them over several readers and with several step sizes.
class HeightReaderTest : public testing::Test {
protected:
    raylight::test::TemporaryFolder folder{"raylight-geo"};
    std::string file(const std::string& name) const { return (folder.path() / name).string(); }

    // Every row of the map, read `rows` at a time.
    template <typename Height = double>
    static std::vector<Height> readAllAs(HeightReader& reader, int rows) {
        const MapInfo& info = reader.info();
        std::vector<Height> all(std::size_t(info.width) * info.height);
        for (int first = 0; first < info.height; first += rows) {
            // The last read is cut to the rows that are left: 41 rows at 5 a read end with row 40
            // alone.
            const int count = std::min(rows, info.height - first);
            // The span runs on to the end of the map and so is longer than needed; the rows asked
            // for go to its front.
            reader.readRows(first, count, std::span(all).subspan(std::size_t(first) * info.width));
        }
        return all;
    }
    // The same; where floats hold the band, read as floats too, which must give the same cells.
    static std::vector<double> readAll(HeightReader& reader, int rows) {
        // Doubles come first because they suit every band type tested here, while a float read of
        // a band that floats cannot hold throws.
        std::vector<double> all = readAllAs(reader, rows);
        // This second pass uses the same reader, so it also covers a return to row 0 and a change
        // of the element type.
        if (reader.fitsFloat()) {
            const std::vector<float> floats = readAllAs<float>(reader, rows);
            expectSameHeights(std::vector<double>(floats.begin(), floats.end()), all);
        }
        return all;
    }
};

TEST_F(HeightReaderTest, EveryTypeSystemAndLayoutReadsBackItsHeightsAndGeoreference) {
    struct Case {
        GDALDataType type;
        const char* system;
        GeoTransform transform;
        Layout layout;
    };
    // Six of the twelve combinations, chosen so that each type meets both systems and both
    // layouts.
    const Case cases[] = {
        {GDT_Int16, "EPSG:32633", test::utmTransform, Layout::Tiled},
        {GDT_UInt16, "EPSG:32633", test::utmTransform, Layout::Striped},
        {GDT_Float32, "EPSG:32633", test::utmTransform, Layout::Striped},
        {GDT_Int16, "EPSG:4326", test::degreeTransform, Layout::Striped},
        {GDT_UInt16, "EPSG:4326", test::degreeTransform, Layout::Tiled},
        {GDT_Float32, "EPSG:4326", test::degreeTransform, Layout::Tiled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(GDALGetDataTypeName(c.type)) + " in " + c.system);
        MapRecipe recipe =
            MapRecipe().typed(c.type).placed(c.system, c.transform).laidOut(c.layout);
        // Values that only the band's own type holds: negative, beyond 32767, fractional.
        recipe.heights = test::heightsOf(recipe);
        // Cell 5 of row 0. An unsigned type would lose -1234, 65000 is beyond Int16, and 0.125 is
        // a power of two that a float holds exactly.
        recipe.heights[5] = c.type == GDT_Int16 ? -1234 : c.type == GDT_UInt16 ? 65000 : 0.125;
        const std::string path = file("map.tif");
        test::writeGeoTiff(path, recipe);

        HeightReader reader(path);
        const MapInfo& info = reader.info();
        EXPECT_EQ(info.width, recipe.width);
        EXPECT_EQ(info.height, recipe.height);
        EXPECT_EQ(info.dataType, GDALGetDataTypeName(c.type));
        EXPECT_FALSE(info.noData);
        EXPECT_FALSE(info.hasMask);
        EXPECT_EQ(info.reference.transform, c.transform);
        EXPECT_TRUE(test::sameSystem(info.reference.wkt, test::wktOf(c.system)));
        EXPECT_EQ(info.geographic, std::string(c.system) == "EPSG:4326");
        ASSERT_TRUE(info.cellSize);
        // The reader takes its block height from the file: 16 rows for the recipe's tiles, 3 for
        // its strips.
        EXPECT_EQ(reader.blockRows(), c.layout == Layout::Tiled ? 16 : 3);
        // Reads that match the blocks and reads that cut across them give the same rows.
        expectSameHeights(readAll(reader, reader.blockRows()), recipe.heights);
        // Rows 15 to 19, for example, cross the edge between the first two rows of tiles, and rows
        // 0 to 4 the one between the first two strips.
        expectSameHeights(readAll(reader, 5), recipe.heights);
    }
}

TEST_F(HeightReaderTest, NoDataByValueByNaNAndByMaskReadsAsNaNAndStaysOutOfTheRange) {
    struct Case {
        const char* name;
        GDALDataType type;
        std::optional<double> noData;
        double hole; // the value stored where the map has no height
        bool masked; // the hole is marked by a mask band instead
    };
    const Case cases[] = {
        {"Int16 -32768", GDT_Int16, -32768, -32768, false},
        {"UInt16 0", GDT_UInt16, 0, 0, false},
        {"Float32 -9999", GDT_Float32, -9999, -9999, false},
        {"Float32 NaN", GDT_Float32, nan, nan, false},
        // A NoData text that a float holds only approximately, as many tools write it.
        {"Float32 -3.4e38", GDT_Float32, -3.4e38, -3.4e38, false},
        {"Float32 infinity", GDT_Float32, -INFINITY, -INFINITY, false},
        {"Int16 mask", GDT_Int16, std::nullopt, 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapRecipe recipe =
            MapRecipe().sized(20, 18).typed(c.type).placed("EPSG:32633", test::utmTransform);
        recipe.noData = c.noData;
        recipe.heights = test::heightsOf(recipe);
        // Copied before the holes are stored, since the reader must return NaN for them and not
        // the value in the file.
        std::vector<double> expected = recipe.heights;
        // A hole at the first and last cells and one that holds the largest value.
        const std::size_t holes[] = {0, 7 * 20 + 11, recipe.heights.size() - 1};
        // A known maximum at column 10 of row 7, index 150, right beside the hole at index 151:
        // the range has to skip the one and still find the other.
        recipe.heights[7 * 20 + 10] = 1000;
        expected[7 * 20 + 10] = 1000;
        // This case states no NoData value, so the mask alone tells the holes, with 0 there and
        // 255 elsewhere. Their stored 5000 would become the maximum if the mask were ignored.
        if (c.masked)
            recipe.mask.assign(recipe.heights.size(), 255);
        for (const std::size_t i : holes) {
            recipe.heights[i] = c.hole;
            expected[i] = nan;
            if (c.masked)
                recipe.mask[i] = 0;
        }
        // Every case writes over the same file. The reader of the case before has been destroyed
        // by then, as it lives for one pass of the loop.
        test::writeGeoTiff(file("holes.tif"), recipe);

        HeightReader reader(file("holes.tif"));
        EXPECT_EQ(reader.info().hasMask, c.masked);
        ASSERT_EQ(reader.info().noData.has_value(), c.noData.has_value());
        expectSameHeights(readAll(reader, 4), expected);
        const std::optional<HeightRange> range = reader.range();
        ASSERT_TRUE(range);
        // A hole that was counted would show here: the 0 of the UInt16 case and the negative
        // markers all lie below 3.
        EXPECT_EQ(range->min, 3);
        EXPECT_EQ(range->max, 1000);
    }
}

// Tiles decoded side by side must give the cells and extremes that one thread gives: NoData and
// the extremes sit on the edges of the 16-cell blocks, where a piece of work ends.
TEST_F(HeightReaderTest, ManyDecodingThreadsReadTheSameCellsAndRangeAsOne) {
    struct Case {
        const char* name;
        GDALDataType type;
        Layout layout;
        bool masked;
    };
    const Case cases[] = {
        {"Float32 tiled", GDT_Float32, Layout::Tiled, false},
        {"Int16 tiled, masked", GDT_Int16, Layout::Tiled, true},
        {"Float64 striped", GDT_Float64, Layout::Striped, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 70 x 53 cells make 5 x 4 tiles of 16, the last column 6 cells wide and the last row 5
        // cells high. In strips of 3 rows the last one has 2.
        MapRecipe recipe = MapRecipe().sized(70, 53).typed(c.type).laidOut(c.layout).placed(
            "EPSG:32633", test::utmTransform);
        if (!c.masked)
            recipe.noData = -9999;
        recipe.heights = test::heightsOf(recipe);
        std::vector<double> expected = recipe.heights;
        if (c.masked)
            recipe.mask.assign(recipe.heights.size(), 255);
        const auto at = [&](int x, int y) { return std::size_t(y) * 70 + std::size_t(x); };
        // Holes along both sides of a block edge, in the partial last block and at the corners.
        for (const std::size_t i : {at(15, 3), at(16, 3), at(47, 15), at(47, 16), at(0, 0),
                                    at(69, 52), at(64, 48), at(69, 0)}) {
            // A masked hole holds an ordinary 7, so that nothing but the mask tells it from a
            // height.
            recipe.heights[i] = c.masked ? 7 : -9999;
            expected[i] = nan;
            if (c.masked)
                recipe.mask[i] = 0;
        }
        // The extremes beside holes, one in the last partial block.
        recipe.heights[at(16, 16)] = expected[at(16, 16)] = -120;
        // Cell (68, 52) lies in the corner tile, which covers columns 64 to 69 and rows 48 to 52,
        // just left of the hole at (69, 52).
        recipe.heights[at(68, 52)] = expected[at(68, 52)] = 9000;
        test::writeGeoTiff(file("edges.tif"), recipe);

        // The options are the band, the scale and the number of decoding threads. Two readers on
        // one file differ here in the threads alone.
        HeightReader one(file("edges.tif"), ReadOptions{1, std::nullopt, 1});
        HeightReader many(file("edges.tif"), ReadOptions{1, std::nullopt, 4});
        ASSERT_EQ(many.blockRows(), one.blockRows());
        expectSameHeights(readAll(one, one.blockRows()), expected);
        expectSameHeights(readAll(many, many.blockRows()), expected);
        // Rows that straddle blocks as well.
        expectSameHeights(readAll(many, 5), expected);
        const std::optional<HeightRange> oneRange = one.range();
        const std::optional<HeightRange> manyRange = many.range();
        ASSERT_TRUE(oneRange && manyRange);
        // The extremes lie in different blocks, rows 16 and 52 being apart in tiles as in strips,
        // so a range taken from a single block would miss one of them.
        EXPECT_EQ(manyRange->min, -120);
        EXPECT_EQ(manyRange->max, 9000);
        EXPECT_EQ(oneRange->min, manyRange->min);
        EXPECT_EQ(oneRange->max, manyRange->max);
    }
}

// The message of the first fault that reading `reader` from the top, `rows` at a time, meets,
// and the first row of the read that met it; a read of the rows before must not fail.
struct FirstFault {
    std::string message;
    // Stays -1, with an empty message, when the whole map reads without a fault.
    int first = -1;
};
FirstFault readUntilFault(HeightReader& reader, int rows) {
    const MapInfo& info = reader.info();
    // One buffer serves all the reads and its cells are not compared. Floats are enough, as the
    // maps read here are Float32.
    std::vector<float> heights(std::size_t(info.width) * std::size_t(rows));
    for (int first = 0; first < info.height; first += rows) {
        try {
            reader.readRows(first, std::min(rows, info.height - first), std::span(heights));
        } catch (const GeoError& e) {
            return {e.what(), first};
        }
    }
    return {};
}
// The message of the fault that a range pass over the whole map meets, or an empty text if it
// meets none.
std::string rangeFault(HeightReader& reader) {
    try {
        reader.range();
    } catch (const GeoError& e) {
        return e.what();
    }
    return "";
}

// Blocks read on several threads report the fault that one thread reports, in the same words,
// when the rows that hold it are read and not before: the first in the order of the rows, in
// a partial last block, beside a block's edge, wherever the threads meet it first.
TEST_F(HeightReaderTest, ManyThreadsReportTheFaultThatOneThreadReports) {
    const auto at = [](int x, int y) { return std::size_t(y) * 70 + std::size_t(x); };
    struct Case {
        const char* name;
        Layout layout;
        // Cell index and the value stored there. Some cases have two, to settle which one is
        // reported.
        std::vector<std::pair<std::size_t, double>> faults;
        const char* fault;
    };
    // The expected fault is the one in the lowest row, not the first listed: row 20 wins over row
    // 50. In the case of two tiles both lie in the block row of rows 32 to 47, and row 33 in the
    // right-hand tile comes before row 35 in the left-hand one. Row 38 closes the strip of rows 36
    // to 38.
    const Case cases[] = {
        {"NaN in the last cell",
         Layout::Tiled,
         {{at(69, 52), nan}},
         "row 52 has a height that is not a number and not NoData (column 69)"},
        {"infinity beside a block edge",
         Layout::Tiled,
         {{at(16, 31), -INFINITY}},
         "row 31 has a height that is infinite and not NoData (column 16)"},
        {"a later block's fault found first",
         Layout::Tiled,
         {{at(2, 50), nan}, {at(60, 20), nan}},
         "row 20 has a height that is not a number and not NoData (column 60)"},
        {"two tiles of one block row",
         Layout::Tiled,
         {{at(3, 35), nan}, {at(40, 33), INFINITY}},
         "row 33 has a height that is infinite and not NoData (column 40)"},
        {"a strip's last row",
         Layout::Striped,
         {{at(0, 38), nan}, {at(69, 52), nan}},
         "row 38 has a height that is not a number and not NoData (column 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapRecipe recipe = MapRecipe().sized(70, 53).laidOut(c.layout).withNoData(-9999).placed(
            "EPSG:32633", test::utmTransform);
        recipe.heights = test::heightsOf(recipe);
        // NoData around the faults: only what is not NoData is one.
        for (const std::size_t i : {at(0, 0), at(15, 31), at(69, 51), at(39, 33)})
            recipe.heights[i] = -9999;
        for (const auto& [cell, value] : c.faults)
            recipe.heights[cell] = value;
        test::writeGeoTiff(file("faults.tif"), recipe);

        HeightReader one(file("faults.tif"), ReadOptions{1, std::nullopt, 1});
        HeightReader many(file("faults.tif"), ReadOptions{1, std::nullopt, 4});
        const std::string expected = file("faults.tif") + ": " + c.fault;
        // The range pass comes first, on the readers used again below, so a fault met here must
        // not change what the later reads report.
        EXPECT_EQ(rangeFault(one), expected);
        EXPECT_EQ(rangeFault(many), expected);
        // Reads of whole blocks, then reads that cut across them. For a fault in row 20 of the
        // tiled map, the read that fails starts at row 16 in the first case and at row 14 with 7
        // rows a read.
        for (const int rows : {one.blockRows(), 7}) {
            SCOPED_TRACE(std::to_string(rows) + " rows a read");
            const FirstFault oneRead = readUntilFault(one, rows);
            const FirstFault manyRead = readUntilFault(many, rows);
            EXPECT_EQ(oneRead.message, expected);
            EXPECT_EQ(manyRead.message, expected);
            // Equal starts show that decoding ahead does not bring a fault forward to a read whose
            // rows do not hold it.
            EXPECT_EQ(manyRead.first, oneRead.first);
        }
    }

    SCOPED_TRACE("a damaged tile");
    {
        test::writeGeoTiff(file("whole.tif"), MapRecipe().sized(200, 200));
        const raylight::test::Bytes whole = raylight::test::readFile(file("whole.tif"));
        // With the last third gone the file still opens and its first rows can be read, so the
        // damage is met partway down the map.
        raylight::test::writeFile(file("damaged.tif"),
                                  std::span(whole).first(whole.size() * 2 / 3));
    }
    HeightReader one(file("damaged.tif"), ReadOptions{1, std::nullopt, 1});
    HeightReader many(file("damaged.tif"), ReadOptions{1, std::nullopt, 4});
    const std::string damage = rangeFault(one);
    // The wording is left open; there must be a message, and four threads must give the same one
    // as a single thread.
    EXPECT_NE(damage, "");
    EXPECT_EQ(rangeFault(many), damage);
    const FirstFault oneRead = readUntilFault(one, one.blockRows());
    const FirstFault manyRead = readUntilFault(many, many.blockRows());
    // Above 0, the first block still read well; it also rules out the -1 that stands for no fault.
    EXPECT_GT(oneRead.first, 0);
    EXPECT_EQ(manyRead.first, oneRead.first);
    EXPECT_EQ(manyRead.message, oneRead.message);
}

// Rows read ahead serve only the read they were read for: reads that jump, change their size,
// their type or their buffer, and a range pass between them, all get the map's cells.
TEST_F(HeightReaderTest, ReadsInAnyOrderSizeAndTypeGetTheMapsCells) {
    MapRecipe recipe =
        MapRecipe().sized(70, 53).withNoData(-9999).placed("EPSG:32633", test::utmTransform);
    recipe.heights = test::heightsOf(recipe);
    std::vector<double> expected = recipe.heights;
    // The first cell, column 16 of row 17, which is inside the second tile across and down, and
    // the last cell.
    for (const std::size_t i : {std::size_t(0), std::size_t(17 * 70 + 16), expected.size() - 1}) {
        recipe.heights[i] = -9999;
        expected[i] = nan;
    }
    test::writeGeoTiff(file("map.tif"), recipe);
    HeightReader reader(file("map.tif"), ReadOptions{1, std::nullopt, 4});
    // Floats and Doubles read into a span of just the rows asked for. The Whole kinds pass a
    // vector of 16 rows, more than a short read fills.
    enum class Into { Floats, Doubles, WholeFloats, WholeDoubles };
    struct Read {
        int first;
        int count;
        Into into;
        bool range = false; // a range pass first
    };
    // Whole buffers of 16 rows, whose storage the reader may exchange for the rows read ahead.
    std::vector<float> wholeFloats(16 * 70);
    std::vector<double> wholeDoubles(16 * 70);
    // Runs of reads that go on where the last one ended are broken by a jump, another count,
    // another type or a range pass. Rows 37 to 41, for example, follow on from rows 32 to 36 but
    // are wanted as doubles, so rows read ahead as floats would not serve.
    const Read reads[] = {{0, 16, Into::Floats},        {16, 16, Into::Floats},
                          {32, 5, Into::Floats},        {37, 5, Into::Doubles},
                          {42, 11, Into::Doubles},      {0, 53, Into::Doubles},
                          {10, 3, Into::Floats},        {13, 3, Into::Floats, true},
                          {16, 16, Into::Floats},       {32, 21, Into::Floats},
                          {5, 1, Into::Doubles},        {0, 16, Into::WholeFloats},
                          {16, 16, Into::WholeFloats},  {32, 16, Into::WholeFloats},
                          {48, 5, Into::WholeFloats},   {0, 16, Into::WholeDoubles},
                          {16, 16, Into::WholeDoubles}, {32, 16, Into::Floats},
                          {48, 5, Into::WholeDoubles},  {0, 16, Into::WholeFloats},
                          {16, 16, Into::WholeDoubles}, {32, 16, Into::WholeFloats, true},
                          {40, 3, Into::Floats},        {43, 3, Into::Floats},
                          {46, 3, Into::WholeFloats}};
    for (const Read& r : reads) {
        SCOPED_TRACE("rows " + std::to_string(r.first) + " +" + std::to_string(r.count) +
                     " into buffer kind " + std::to_string(int(r.into)));
        if (r.range) {
            const std::optional<HeightRange> range = reader.range();
            ASSERT_TRUE(range);
            // The holes hold -9999, so a minimum of 3 shows that they were left out.
            EXPECT_EQ(range->min, 3);
        }
        const std::size_t cells = std::size_t(r.count) * 70;
        const auto from = expected.begin() + std::ptrdiff_t(r.first) * 70;
        // All four kinds of read end up here for the comparison; widening a float to a double does
        // not change its value.
        std::vector<double> got(cells);
        std::vector<float> floats(cells);
        switch (r.into) {
        case Into::Floats:
            reader.readRows(r.first, r.count, std::span(floats));
            got.assign(floats.begin(), floats.end());
            break;
        case Into::Doubles:
            reader.readRows(r.first, r.count, std::span(got));
            break;
        case Into::WholeFloats:
            // The vector itself is passed and not a span over it, so its storage may be exchanged.
            // It must come back with its full 16 rows, even after a read of 5.
            reader.readRows(r.first, r.count, wholeFloats);
            ASSERT_EQ(wholeFloats.size(), 16u * 70);
            // A short read fills only the front: 5 rows are 350 of the 1120 cells, and the rest is
            // not compared.
            got.assign(wholeFloats.begin(), wholeFloats.begin() + std::ptrdiff_t(cells));
            break;
        case Into::WholeDoubles:
            reader.readRows(r.first, r.count, wholeDoubles);
            ASSERT_EQ(wholeDoubles.size(), 16u * 70);
            got.assign(wholeDoubles.begin(), wholeDoubles.begin() + std::ptrdiff_t(cells));
            break;
        }
        expectSameHeights(got, std::vector<double>(from, from + std::ptrdiff_t(cells)));
    }
}

// A hand-written VRT states its NoData as a decimal that its Float32 cells hold only roughly.
TEST_F(HeightReaderTest, AFloatNoDataMatchesCellsAsTheBandsTypeHoldsIt) {
    MapRecipe recipe = MapRecipe().sized(3, 2);
    // As a Float32, 0.1 is about 0.1000000015, which differs from the double 0.1 read from the
    // VRT's text. Compared as doubles, the two cells would pass for heights.
    recipe.heights = {1.5, 0.1, 2.25, 0.1, 3.5, 4.75};
    test::writeGeoTiff(file("source.tif"), recipe);
    // The stream is a temporary, so the file is closed and complete when the statement ends,
    // before the reader opens it.
    std::ofstream(file("map.vrt")) << R"(<VRTDataset rasterXSize="3" rasterYSize="2">
  <VRTRasterBand dataType="Float32" band="1">
    <NoDataValue>0.1</NoDataValue>
    <SimpleSource><SourceFilename relativeToVRT="1">source.tif</SourceFilename>
      <SourceBand>1</SourceBand></SimpleSource>
  </VRTRasterBand>
</VRTDataset>)";
    HeightReader reader(file("map.vrt"));
    ASSERT_EQ(reader.info().dataType, "Float32");
    // The NoData value is reported as the file states it, not rounded to the band's type.
    ASSERT_EQ(reader.info().noData, 0.1);
    expectSameHeights(readAll(reader, 2), {1.5, nan, 2.25, nan, 3.5, 4.75});
}

// Floats hold the heights of some types only; the others, read as doubles, keep what a float
// would round away.
TEST_F(HeightReaderTest, OnlyTheTypesThatFloatsHoldReadAsFloats) {
    struct Case {
        GDALDataType type;
        bool fits;
        double odd; // a value of the type, beyond a float's 24 bits where the type has more
    };
    // 16777217 is 2^24 + 1, the first whole number that a float cannot hold; it would become
    // 16777216, and 4294967295 would become 4294967296. The -0.1f is a float from the start, so
    // nothing is lost, unlike the Float64 0.1.
    const Case cases[] = {
        {GDT_Byte, true, 255},      {GDT_Int16, true, -32768},    {GDT_UInt16, true, 65535},
        {GDT_Float32, true, -0.1f}, {GDT_Int32, false, 16777217}, {GDT_UInt32, false, 4294967295.0},
        {GDT_Float64, false, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(GDALGetDataTypeName(c.type));
        MapRecipe recipe = MapRecipe().sized(5, 4).typed(c.type);
        recipe.heights = test::heightsOf(recipe);
        recipe.heights[6] = c.odd;
        test::writeGeoTiff(file("typed.tif"), recipe);
        HeightReader reader(file("typed.tif"));
        EXPECT_EQ(reader.fitsFloat(), c.fits);
        expectSameHeights(readAll(reader, 3), recipe.heights);
        const std::optional<HeightRange> range = reader.range();
        ASSERT_TRUE(range);
        // No cell is NoData here, so the extremes of the recipe's heights are those of the map,
        // the odd value included.
        const auto [low, high] = std::minmax_element(recipe.heights.begin(), recipe.heights.end());
        EXPECT_EQ(range->min, *low);
        EXPECT_EQ(range->max, *high);
        std::vector<float> floats(20);
        // Such a band is refused and not rounded. The caller should have asked fitsFloat first,
        // hence a std::logic_error and not the GeoError of a bad map.
        if (!c.fits) {
            EXPECT_THROW(reader.readRows(0, 4, std::span(floats)), std::logic_error);
        }
    }
}

// Every cell holds the NoData value 7, so the range must be empty instead of giving extremes of no
// cells at all.
TEST_F(HeightReaderTest, AMapWithoutAnyHeightHasNoRange) {
    MapRecipe recipe = MapRecipe().sized(4, 3).typed(GDT_Int16).withNoData(7);
    recipe.heights.assign(12, 7);
    test::writeGeoTiff(file("empty.tif"), recipe);
    HeightReader reader(file("empty.tif"));
    EXPECT_FALSE(reader.range());
}

TEST_F(HeightReaderTest, AVrtAnAsciiGridAndAPlainTiffReadLikeTheirSource) {
    // Int16 keeps the heights whole, so the decimal text of the ASCII grid can give them back
    // exactly.
    const MapRecipe recipe = MapRecipe().typed(GDT_Int16).placed("EPSG:32633", test::utmTransform);
    test::writeGeoTiff(file("source.tif"), recipe);
    // The VRT only describes source.tif, which therefore has to exist first and stay in place
    // while the VRT is read.
    test::writeVrt(file("map.vrt"), file("source.tif"));
    test::writeAsciiGrid(file("map.asc"), recipe);
    // A TIFF without a geotransform or a system: no cell size, heights as they are.
    test::writeGeoTiff(file("plain.tif"), MapRecipe().typed(GDT_Int16));

    HeightReader vrt(file("map.vrt"));
    EXPECT_EQ(vrt.info().reference.transform, test::utmTransform);
    EXPECT_TRUE(test::sameSystem(vrt.info().reference.wkt, test::wktOf("EPSG:32633")));
    expectSameHeights(readAll(vrt, vrt.blockRows()), test::heightsOf(recipe));

    HeightReader grid(file("map.asc"));
    EXPECT_EQ(grid.info().reference.transform, test::utmTransform);
    expectSameHeights(readAll(grid, grid.blockRows()), test::heightsOf(recipe));

    HeightReader plain(file("plain.tif"));
    EXPECT_FALSE(plain.info().reference.transform);
    EXPECT_TRUE(plain.info().reference.wkt.empty());
    // With neither a geotransform nor a scale there is nothing to measure a cell by, so the size
    // stays empty instead of being given a default.
    EXPECT_FALSE(plain.info().cellSize);
    expectSameHeights(readAll(plain, 7), test::heightsOf(recipe));
}

TEST_F(HeightReaderTest, TheCellSizeFollowsTheSystemsUnitsAndTheScaleOverridesIt) {
    struct Case {
        const char* name;
        std::string system;
        GeoTransform transform;
        std::optional<double> scale;
        CellSize expected;
    };
    // A 3-4-5 rotation: columns and rows both step 5 units.
    const GeoTransform rotated{500000, 3, -4, 5000000, 4, 3};
    // 10 US survey feet, 1200/3937 m each (NAD83 / New York Long Island).
    const double surveyFoot = 1200.0 / 3937.0;
    // A size is the length of one step in map units, times the metres in a unit or times the scale
    // if one is given. The rotated column step (3, 4) has the length sqrt(9 + 16) = 5, a scale of
    // 0.5 turns 30 into 15, and 111120 turns 0.002 degrees into 222.24.
    const Case cases[] = {
        {"UTM", "EPSG:32633", test::utmTransform, std::nullopt, {30, 30}},
        {"rotated UTM", "EPSG:32633", rotated, std::nullopt, {5, 5}},
        {"feet",
         "EPSG:2263",
         {1000000, 10, 0, 200000, 0, -10},
         std::nullopt,
         {10 * surveyFoot, 10 * surveyFoot}},
        {"no system", "", {0, 2, 0, 0, 0, -3}, std::nullopt, {2, 3}},
        // gdaldem's figure for degrees and metres.
        {"scaled degrees", "EPSG:4326", {14, 0.001, 0, 46, 0, -0.002}, 111120, {111.12, 222.24}},
        {"scaled UTM", "EPSG:32633", test::utmTransform, 0.5, {15, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeGeoTiff(file("map.tif"), MapRecipe().sized(8, 6).placed(c.system, c.transform));
        const HeightReader reader(file("map.tif"), ReadOptions{1, c.scale});
        ASSERT_TRUE(reader.info().cellSize);
        // A tolerance relative to the size, one part in 10^9, as the unit factors are applied in
        // floating point.
        EXPECT_NEAR(reader.info().cellSize->x, c.expected.x, 1e-9 * c.expected.x);
        EXPECT_NEAR(reader.info().cellSize->y, c.expected.y, 1e-9 * c.expected.y);
    }
    // The last case's map is still in place and readable, so only the options can be at fault: a
    // scale of 0 or NaN, or a negative number of threads.
    EXPECT_THROW(HeightReader(file("map.tif"), ReadOptions{1, 0.0}), std::invalid_argument);
    EXPECT_THROW(HeightReader(file("map.tif"), ReadOptions{1, nan}), std::invalid_argument);
    EXPECT_THROW(HeightReader(file("map.tif"), ReadOptions{1, std::nullopt, -1}),
                 std::invalid_argument);
}

TEST_F(HeightReaderTest, AGeographicMapMeasuresItsCellsAtItsCentreLatitude) {
    // 1/1200 degree cells; the map spans 2 degrees of latitude above and below `centre`.
    for (const double centre : {0.0, 45.0, -60.0}) {
        SCOPED_TRACE(centre);
        const double step = 1.0 / 1200;
        // The 4800 rows of 1/1200 degree span 4 degrees, so a top edge at centre + 2 puts the
        // middle of the map at `centre`.
        const GeoTransform t{14, step, 0, centre + 2, 0, -step};
        test::writeGeoTiff(file("map.tif"),
                           MapRecipe().sized(30, 4800).typed(GDT_Int16).placed("EPSG:4326", t));
        const HeightReader reader(file("map.tif"));
        // Takes the radians in one unit of the geotransform and the latitude in degrees. The
        // expected size comes from this function, so the test settles which latitude the reader
        // uses and not whether the formula is right.
        const CellSize expected = geographicCellSize(t, M_PI / 180, centre);
        ASSERT_TRUE(reader.info().cellSize);
        EXPECT_DOUBLE_EQ(reader.info().cellSize->x, expected.x);
        EXPECT_DOUBLE_EQ(reader.info().cellSize->y, expected.y);
    }
}

// What the user reads for each fault: "FILE: fault" on one line, and the folder untouched.
TEST_F(HeightReaderTest, EveryFaultIsOneLineNamingTheFileAndTouchesNothing) {
    const std::string damaged = file("damaged.tif");
    {
        test::writeGeoTiff(file("whole.tif"), MapRecipe().sized(200, 200).laidOut(Layout::Striped));
        const raylight::test::Bytes whole = raylight::test::readFile(file("whole.tif"));
        // Half of the strips' file is kept, so a pass over the whole map runs into missing data.
        raylight::test::writeFile(damaged, std::span(whole).first(whole.size() / 2));
        std::filesystem::remove(file("whole.tif"));
    }
    MapRecipe nanSpec = MapRecipe().sized(9, 8);
    nanSpec.heights = test::heightsOf(nanSpec);
    // Column 4 of row 6, index 58 in a map 9 cells wide. The recipe states no NoData, so the NaN
    // is a fault.
    nanSpec.heights[6 * 9 + 4] = nan;
    test::writeGeoTiff(file("nan.tif"), nanSpec);
    MapRecipe infSpec = nanSpec;
    // Stating a NoData value does not excuse other odd cells: an infinity that is not that value
    // is still a fault.
    infSpec.noData = -9999;
    infSpec.heights[6 * 9 + 4] = INFINITY;
    test::writeGeoTiff(file("inf.tif"), infSpec);
    test::writeGeoTiff(file("complex.tif"), MapRecipe().sized(4, 4).typed(GDT_CInt16));
    std::ofstream(file("notes.txt")) << "not a raster\n";
    // A file name that would split the message if printed as it is.
    const std::string split = file("two\nlines.tif");
    test::writeGeoTiff(split, MapRecipe().sized(4, 4));
    // Latitudes start at 120 and fall by 1 a row, so the centre of the 4 rows lies at 120 - 2 =
    // 118, the figure in the message.
    test::writeGeoTiff(file("beyond.tif"),
                       MapRecipe().sized(4, 4).placed("EPSG:4326", {0, 1, 0, 120, 0, -1}));
    // Only a VRT stores a geotransform whose columns do not move.
    test::writeGeoTiff(file("flat.tif"),
                       MapRecipe().sized(4, 4).placed("EPSG:32633", test::utmTransform));
    // The column step (0, 0) has no length and the row step (0, -30) has 30, which gives the 0 x
    // 30 of the message.
    test::writeVrt(file("flat.vrt"), file("flat.tif"), GeoTransform{500000, 0, 0, 5000000, 0, -30});

    struct Case {
        std::string path;
        int band;
        const char* fault; // part of the message after "FILE: "
    };
    const Case cases[] = {
        {file("missing.tif"), 1, "No such file or directory"},
        {file("notes.txt"), 1, "not recognized"},
        {damaged, 1, "failed"},
        {file("nan.tif"), 2, "the map has no band 2 (it has 1)"},
        {file("nan.tif"), 0, "the map has no band 0 (it has 1)"},
        {file("nan.tif"), 1, "row 6 has a height that is not a number and not NoData (column 4)"},
        {file("inf.tif"), 1, "row 6 has a height that is infinite and not NoData (column 4)"},
        {file("complex.tif"), 1, "band 1 holds CInt16 values, not heights"},
        {split, 2, "the map has no band 2"},
        {file("beyond.tif"), 1, "the map's centre lies at latitude 118, beyond the poles"},
        {file("flat.vrt"), 1, "the map's cells have no size (0 x 30)"},
    };
    // Listed once all the inputs are written, so that a later difference can only come from the
    // reading, such as a side file left next to a map.
    const std::vector<std::string> before = raylight::test::folderEntries(folder.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            // A fault may show on opening or only when range goes through the cells, so both stand
            // inside the try.
            HeightReader reader(c.path, ReadOptions{c.band, std::nullopt});
            reader.range();
            ADD_FAILURE() << "no error";
        } catch (const GeoError& e) {
            const std::string message = e.what();
            // The path appears in the message in its one-line form, which matters for the file
            // name that holds a line break.
            const std::string prefix = oneLine(c.path) + ": ";
            EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
            // The search starts behind the prefix, since a word in the path itself could otherwise
            // match.
            EXPECT_NE(message.find(c.fault, prefix.size()), std::string::npos) << message;
            EXPECT_GT(message.size(), prefix.size()) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
    EXPECT_EQ(raylight::test::folderEntries(folder.path()), before);
}

} // namespace
} // namespace raylight::geo
