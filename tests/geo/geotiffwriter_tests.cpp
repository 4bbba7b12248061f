/*
 * Checks the GeoTIFF writer by feeding it synthetic rows in blocks, committing, and reading the
 * result back through GDAL. Rows builds one set of cells that serves all the products, feed hands
 * them to the write call that fits the layout's product, from the top or from the bottom, and band
 * reads a written band back as integers. A product may appear under its own name only at commit,
 * so the tests also list the folder during writing, after success and after each kind of failure.
 * The cases of a test share the fixture's folder and output path, so each has to leave the folder
 * as the next one expects it.
 */
#include "geo/geoerror.h"
#include "geo/geotiffwriter.h"
#include "tests/geo/gdalmaps.h"
#include "tests/support/files.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace raylight::geo {
namespace {

namespace fs = std::filesystem;
using raylight::test::folderEntries;

// One projected system in metres and one geographic system in degrees. Both are built at namespace
// scope, so wktOf runs before any test body and cannot count on set-up done in a test or fixture.
const GeoReference utm{test::utmTransform, test::wktOf("EPSG:32633")};
const GeoReference degrees{test::degreeTransform, test::wktOf("EPSG:4326")};

// Rows of a product as the caller hands them over: light pixels with an alpha the writer must
// not use, counts, lit cells, and which cells have a height.
struct Rows {
    int width;
    int height;
    // Four bytes a cell in the order blue, green, red, alpha, whereas the written bands are
    // expected as red, green, blue.
    std::vector<std::uint8_t> bgra;
    std::vector<std::uint32_t> hits;
    // Zero for an unlit cell, otherwise 1 to 7; the product must bring every non-zero value down
    // to 1.
    std::vector<std::uint8_t> lit;
    std::vector<float> hours;
    // One byte a cell, non-zero where the cell has a height. Bytes rather than bool, because a
    // span cannot view a std::vector<bool>.
    std::vector<std::uint8_t> valid;

    // Derives every array from the cell's coordinates, so that shifted, swapped or transposed
    // cells show up as wrong values on reading back. Counts are taken modulo maxHits and so stay
    // at maxHits - 1 or below; maxHits must not be 0.
    Rows(int w, int h, std::uint32_t maxHits) : width(w), height(h) {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The casts wrap at 256, so x = 299 gives a blue of 43. The alpha of 17 is neither
                // 0 nor 255, so it would be noticed if it reached the alpha band.
                bgra.insert(bgra.end(),
                            {std::uint8_t(x), std::uint8_t(y), std::uint8_t(x + y), 17});
                // Cell (10, 100) gives 310 + 97700 = 98010, which a maxHits of 65535 turns into
                // 32475.
                hits.push_back(std::uint32_t(x * 31 + y * 977) % maxHits);
                // Cell (1, 2) is unlit because 3 % 3 is 0; cell (8, 0) is lit with 8 % 7 + 1 = 2,
                // a value other than 1.
                lit.push_back((x + y) % 3 == 0 ? 0 : std::uint8_t(x % 7 + 1));
                hours.push_back(float(x * 7 + y) / 60.0f);
                // A cell lacks a height where x or y is a multiple of 5, which takes in all of row
                // 0 and column 0. Cell (3, 4) gives 12 % 5 = 2 and has one.
                valid.push_back((x * y) % 5 != 0);
            }
        }
    }
    // Index of the first cell of row y, widened before the multiplication so that the product is
    // not computed in int. An offset into bgra is four times this.
    std::size_t at(int y) const { return std::size_t(y) * width; }
};

class GeoTiffWriterTest : public testing::Test {
protected:
    raylight::test::TemporaryFolder folder{"raylight-geotiff"};
    // Built from the folder's path, so it must stay declared after `folder`: members are
    // initialised in the order of their declaration.
    std::string out = (folder.path() / "out.tif").string();

    // Feeds every row, `step` at a time from the top, or from the last block up, and commits.
    static void feed(GeoTiffWriter& writer, const ProductLayout& layout, const Rows& rows, int step,
                     bool upward = false) {
        // Rounded up so that a short last block counts: 270 rows at 100 a step make 3 blocks.
        const int blocks = (rows.height + step - 1) / step;
        for (int k = 0; k < blocks; ++k) {
            // Block boundaries are the same in both directions, so going up the short block comes
            // first: 270 rows at 100 a step start at 200, 100 and 0 with 70, 100 and 100 rows.
            const int first = (upward ? blocks - 1 - k : k) * step;
            const int count = std::min(step, rows.height - first);
            const std::size_t cells = std::size_t(count) * rows.width;
            // An empty span stands for no validity. A layout with NoData needs one entry for each
            // cell, or the writer refuses the rows.
            const auto valid = layout.noData ? std::span(rows.valid).subspan(rows.at(first), cells)
                                             : std::span<const std::uint8_t>();
            switch (layout.product) {
            case Product::Light:
                // The view counts in bytes, four a cell, without padding between rows: row 100 of
                // a product 300 cells wide starts at byte 120000.
                writer.writeLight(first,
                                  ConstLightRasterView(rows.bgra.data() + rows.at(first) * 4,
                                                       rows.width, count, rows.width * 4),
                                  valid);
                break;
            case Product::Hits16:
            // Both widths are handed the same 32-bit counts; the layout's product decides how wide
            // they are stored.
            case Product::Hits32:
                writer.writeHits(first, count, std::span(rows.hits).subspan(rows.at(first), cells),
                                 valid);
                break;
            case Product::Lit:
                writer.writeLit(first, count, std::span(rows.lit).subspan(rows.at(first), cells),
                                valid);
                break;
            case Product::Hours:
                writer.writeHours(first, count,
                                  std::span(rows.hours).subspan(rows.at(first), cells), valid);
                break;
            }
        }
        // Each row has been written exactly once by now, as commit requires; it throws if one is
        // missing.
        writer.commit();
    }

    // Reads a whole band, which GDAL converts to UInt32 whatever its own type, so that 8, 16 and
    // 32-bit bands compare alike. It does not suit the hours, whose fractions the conversion would
    // lose. A failed read is recorded but does not stop the test.
    static std::vector<std::uint32_t> band(GDALRasterBand& band) {
        std::vector<std::uint32_t> cells(std::size_t(band.GetXSize()) * band.GetYSize());
        EXPECT_EQ(band.RasterIO(GF_Read, 0, 0, band.GetXSize(), band.GetYSize(), cells.data(),
                                band.GetXSize(), band.GetYSize(), GDT_UInt32, 0, 0, nullptr),
                  CE_None);
        return cells;
    }
};

// Each product, with and without NoData, in both kinds of system, read back through GDAL.
TEST_F(GeoTiffWriterTest, EveryProductReadsBackWithItsCellsAndTheMapsGeoreference) {
    struct Case {
        const char* name;
        Product product;
        bool noData;
        GeoReference reference;
        int step; // rows per call
        bool upward = false;
    };
    // The steps mix whole tiles with counts such as 7, 13 and 100 that do not divide the 270 rows,
    // in both directions, so rows also arrive in pieces that do not match the file's tiles.
    const Case cases[] = {
        {"light", Product::Light, false, utm, GeoTiffWriter::tileSize},
        {"light with NoData", Product::Light, true, degrees, 7},
        {"hits16", Product::Hits16, false, degrees, GeoTiffWriter::tileSize},
        {"hits16 with NoData", Product::Hits16, true, utm, 100},
        {"hits16 from the bottom", Product::Hits16, false, utm, 100, true},
        {"hits32 with NoData", Product::Hits32, true, degrees, GeoTiffWriter::tileSize},
        {"lit", Product::Lit, false, utm, 13},
        {"lit with NoData from the bottom", Product::Lit, true, utm, 13, true},
        {"lit with NoData", Product::Lit, true, degrees, GeoTiffWriter::tileSize},
        {"no georeference", Product::Lit, false, {}, GeoTiffWriter::tileSize},
        {"hours", Product::Hours, false, utm, 50},
        {"hours with NoData", Product::Hours, true, degrees, GeoTiffWriter::tileSize},
        {"light from the bottom", Product::Light, true, degrees, GeoTiffWriter::tileSize, true},
    };
    const int width = 300; // beyond one tile across, and two rows of tiles, the last short
    const int height = 270;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hits32 needs counts that 16 bits cannot hold: the largest here is 299 * 31 + 269 * 977 =
        // 272082, which its modulus leaves alone. With 65535 the counts end at 65534, clear of the
        // value that marks NoData in UInt16.
        const std::uint32_t maxHits = c.product == Product::Hits32 ? 4000000000u : 65535u;
        const Rows rows(width, height, maxHits);
        const ProductLayout layout{width, height, c.product, c.noData, c.reference};
        {
            // The inner scope destroys the writer before the folder is listed and the file opened,
            // so nothing it still holds can affect either.
            GeoTiffWriter writer(out, layout);
            feed(writer, layout, rows, c.step, c.upward);
        }
        EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"out.tif"});

        // Owns the dataset. The band, the system and the metadata text used below belong to it and
        // must not outlive it.
        const test::Dataset back = test::openForTest(out);
        GDALRasterBand& first = *back->GetRasterBand(1);
        GeoTransform transform{};
        // GDAL returns an error for a file without a geotransform, so the result itself tells
        // whether one was stored.
        EXPECT_EQ(back->GetGeoTransform(transform.data()) == CE_None,
                  c.reference.transform.has_value());
        if (c.reference.transform) {
            EXPECT_EQ(transform, *c.reference.transform);
        }
        const OGRSpatialReference* system = back->GetSpatialRef();
        ASSERT_EQ(system != nullptr, !c.reference.wkt.empty());
        if (system) {
            // exportToWkt allocates the text, which the caller has to release with CPLFree.
            // sameSystem compares it, since one system can be worded in more than one way.
            char* wkt = nullptr;
            system->exportToWkt(&wkt);
            EXPECT_TRUE(test::sameSystem(wkt, c.reference.wkt));
            CPLFree(wkt);
        }
        EXPECT_STREQ(back->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
        int blockX = 0;
        int blockY = 0;
        first.GetBlockSize(&blockX, &blockY);
        EXPECT_EQ(blockX, GeoTiffWriter::tileSize);
        EXPECT_EQ(blockY, GeoTiffWriter::tileSize);

        if (c.product == Product::Light) {
            // NoData adds an alpha band; without it the file holds red, green and blue alone.
            ASSERT_EQ(back->GetRasterCount(), c.noData ? 4 : 3);
            const GDALColorInterp colours[] = {GCI_RedBand, GCI_GreenBand, GCI_BlueBand,
                                               GCI_AlphaBand};
            std::vector<std::vector<std::uint32_t>> bands;
            for (int b = 1; b <= back->GetRasterCount(); ++b) {
                EXPECT_EQ(back->GetRasterBand(b)->GetRasterDataType(), GDT_Byte);
                EXPECT_EQ(back->GetRasterBand(b)->GetColorInterpretation(), colours[b - 1]);
                bands.push_back(band(*back->GetRasterBand(b)));
            }
            for (std::size_t i = 0; i < rows.hits.size(); ++i) {
                // bands[0] is red, the third byte of a pixel, and bands[2] is blue, its first.
                ASSERT_EQ(bands[0][i], rows.bgra[4 * i + 2]) << i;
                ASSERT_EQ(bands[1][i], rows.bgra[4 * i + 1]) << i;
                ASSERT_EQ(bands[2][i], rows.bgra[4 * i]) << i;
                if (c.noData) {
                    ASSERT_EQ(bands[3][i], rows.valid[i] ? 255u : 0u) << i;
                }
            }
        } else if (c.product == Product::Lit) {
            ASSERT_EQ(back->GetRasterCount(), 1);
            EXPECT_EQ(first.GetRasterDataType(), GDT_Byte);
            // Both 0 and 1 mean something in this product, so missing heights are marked by a mask
            // for the whole dataset and not by a NoData value.
            EXPECT_EQ(first.GetMaskFlags(), c.noData ? GMF_PER_DATASET : GMF_ALL_VALID);
            const std::vector<std::uint32_t> cells = band(first);
            // GDAL supplies a mask band in either case; where all cells are valid it reads as 255
            // throughout, so the loop needs no separate branch.
            const std::vector<std::uint32_t> mask = band(*first.GetMaskBand());
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const bool has = !c.noData || rows.valid[i];
                // A cell without a height must hold 0 as well as be masked, even where the input
                // calls it lit.
                ASSERT_EQ(cells[i], has && rows.lit[i] ? 1u : 0u) << i;
                ASSERT_EQ(mask[i], has ? 255u : 0u) << i;
            }
        } else if (c.product == Product::Hours) {
            ASSERT_EQ(back->GetRasterCount(), 1);
            EXPECT_EQ(first.GetRasterDataType(), GDT_Float32);
            int hasNoData = 0;
            const double noData = first.GetNoDataValue(&hasNoData);
            EXPECT_EQ(hasNoData != 0, c.noData);
            if (c.noData) {
                // NaN compares unequal even to itself, so only isnan can test it, here and in the
                // cells below.
                EXPECT_TRUE(std::isnan(noData)) << noData;
            }
            std::vector<float> cells(rows.hours.size());
            ASSERT_EQ(first.RasterIO(GF_Read, 0, 0, width, height, cells.data(), width, height,
                                     GDT_Float32, 0, 0, nullptr),
                      CE_None);
            for (std::size_t i = 0; i < cells.size(); ++i) {
                if (c.noData && !rows.valid[i])
                    ASSERT_TRUE(std::isnan(cells[i])) << i;
                else
                    ASSERT_EQ(cells[i], rows.hours[i]) << i;
            }
        } else {
            const bool wide = c.product == Product::Hits32;
            EXPECT_EQ(first.GetRasterDataType(), wide ? GDT_UInt32 : GDT_UInt16);
            int hasNoData = 0;
            const double noData = first.GetNoDataValue(&hasNoData);
            EXPECT_EQ(hasNoData != 0, c.noData);
            if (c.noData) {
                // The largest value of the type marks NoData, which is why a count equal to it
                // cannot be stored beside it.
                EXPECT_EQ(noData, wide ? 4294967295.0 : 65535.0);
            }
            const std::vector<std::uint32_t> cells = band(first);
            // noData is converted only where the product has one; what GDAL returns otherwise
            // carries no meaning.
            for (std::size_t i = 0; i < cells.size(); ++i)
                ASSERT_EQ(cells[i],
                          !c.noData || rows.valid[i] ? rows.hits[i] : std::uint32_t(noData))
                    << i;
        }
        // Removed so that the next case cannot pass on this one's file. The dataset is still open
        // at this point, which POSIX systems allow.
        fs::remove(out);
    }
}

// Until commit the old bytes stay readable under the final name, while the new rows go to a second
// file in the same folder.
TEST_F(GeoTiffWriterTest, AnExistingFileIsReplacedOnlyAtCommit) {
    raylight::test::writeFile(out, raylight::test::Bytes{1, 2, 3});
    const ProductLayout layout{20, 10, Product::Lit, false, utm};
    const Rows rows(20, 10, 1);
    GeoTiffWriter writer(out, layout);
    writer.writeLit(0, 10, rows.lit);
    EXPECT_EQ(raylight::test::readFile(out), (raylight::test::Bytes{1, 2, 3}));
    EXPECT_EQ(folderEntries(folder.path()).size(), 2u); // and a temporary, for now
    writer.commit();
    EXPECT_EQ(folderEntries(folder.path()), std::vector<std::string>{"out.tif"});
    EXPECT_EQ(test::openForTest(out)->GetRasterXSize(), 20);
}

// Whatever goes wrong, the folder holds what it held before: the old file, and nothing new.
TEST_F(GeoTiffWriterTest, EveryFailureLeavesTheFolderAsItWas) {
    raylight::test::writeFile(out, raylight::test::Bytes{1, 2, 3});
    // A folder under the product's own name cannot be replaced by a file, however complete the
    // rows are.
    fs::create_directory(folder.path() / "taken.tif");
    const std::vector<std::string> before = folderEntries(folder.path());
    const Rows rows(20, 10, 70000);
    std::vector<std::uint32_t> tooMany(200, 7);
    tooMany[133] = 65535; // a UInt16 holds it, but it is the NoData value
    std::vector<std::uint32_t> beyond(200, 7);
    // One more than a UInt16 holds, and in the last cell, so that the check has to reach the end
    // of the rows.
    beyond[199] = 65536;

    struct Case {
        const char* name;
        std::string path;
        Product product;
        bool noData;
        std::function<void(GeoTiffWriter&)> use;
        // Null means that no error may come at all; any other text must occur in the message of a
        // GeoError.
        const char* fault; // empty: a caller's mistake, std::invalid_argument
    };
    // Makes a function that writes `count` rows of lit cells from row `first`. Both numbers are
    // captured by value because the function runs after this call has returned; `rows` is captured
    // by reference and outlives the cases.
    const auto lit = [&](int first, int count) {
        return [&rows, first, count](GeoTiffWriter& w) {
            w.writeLit(first, count, std::span(rows.lit).subspan(rows.at(first), 20 * count));
        };
    };
    const Case cases[] = {
        {"abandoned", out, Product::Lit, false, lit(0, 5), nullptr},
        {"committed early", out, Product::Lit, false,
         [&](GeoTiffWriter& w) {
             // Rows 0 to 4 of 10, so commit has to refuse.
             lit(0, 5)(w);
             w.commit();
         },
         ""},
        {"rows written twice", out, Product::Lit, false,
         [&](GeoTiffWriter& w) {
             // Rows 5 to 9 and then 3 to 6, so that rows 5 and 6 come a second time.
             lit(5, 5)(w);
             lit(3, 4)(w);
         },
         ""},
        {"a row left out", out, Product::Lit, false,
         [&](GeoTiffWriter& w) {
             // Rows 5 to 9 and 0 to 3 leave out row 4 alone, a gap in the middle that the first
             // and last rows do not betray.
             lit(5, 5)(w);
             lit(0, 4)(w);
             w.commit();
         },
         ""},
        {"too many rows", out, Product::Lit, false, lit(0, 11), ""},
        {"rows of another product", out, Product::Hits16, false, lit(0, 10), ""},
        {"no validity", out, Product::Lit, true, lit(0, 10), ""},
        {"count at NoData", out, Product::Hits16, true,
         [&](GeoTiffWriter& w) { w.writeHits(0, 10, tooMany, rows.valid); },
         "out.tif: a hit count of 65535 does not fit UInt16 beside its NoData value"},
        {"count beyond UInt16", out, Product::Hits16, false,
         [&](GeoTiffWriter& w) { w.writeHits(0, 10, beyond); },
         "out.tif: a hit count of 65536 does not fit UInt16"},
        {"a folder in the way", (folder.path() / "taken.tif").string(), Product::Lit, false,
         [&](GeoTiffWriter& w) {
             lit(0, 10)(w);
             w.commit();
         },
         "taken.tif\": Is a directory"},
        {"no such folder", (folder.path() / "none" / "out.tif").string(), Product::Lit, false,
         lit(0, 10), "none/out.tif\": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Constructed inside the try, so that a fault counts whether it comes here, in a write
            // or at commit. Unwinding destroys the writer before a handler runs, and so before the
            // folder is compared.
            GeoTiffWriter writer(c.path, ProductLayout{20, 10, c.product, c.noData, utm});
            c.use(writer);
            // Reached only when nothing was thrown. The abandoned case must get here: it writes 5
            // of 10 rows without a commit and leaves the clean-up to the destructor.
            EXPECT_EQ(c.fault, nullptr) << "no error";
        } catch (const GeoError& e) {
            ASSERT_NE(c.fault, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
        } catch (const std::invalid_argument& e) {
            ASSERT_NE(c.fault, nullptr) << e.what();
            EXPECT_STREQ(c.fault, "") << e.what();
        }
        EXPECT_EQ(folderEntries(folder.path()), before);
        EXPECT_EQ(raylight::test::readFile(out), (raylight::test::Bytes{1, 2, 3}));
    }
}

} // namespace
} // namespace raylight::geo
