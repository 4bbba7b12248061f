"""raylight.light, hits and lit on NumPy arrays: the command line's pictures, the metres model
against a ray-by-ray loop, the arrays taken, the errors and the GIL."""

import concurrent.futures
import math
import os
import select
import signal
import threading
import time
import unittest
import warnings

import numpy as np

import raylight
import support

GREY_OPTIONS = [
    {},
    {"ombre": 0, "angle": 1, "ray_hmax": 10, "hmax": 255},
    {"ombre": 255, "angle": 89, "ray_hmax": 10000, "hmax": 1},
    {"ombre": 31, "angle": 27.5, "ray_hmax": 123.4, "hmax": 17.25},
]


def stats_of(hits):
    """raylight-render's --stats histogram lines for these hit counts."""
    counts = np.bincount(hits.ravel())
    return [f"hits {n}: {count}" for n, count in enumerate(counts)]


class AgainstTheCommandLine(unittest.TestCase):
    def check(self, samples, options):
        picture, stats = support.render(samples, options, stats=True)
        light = raylight.light(samples, **options)
        self.assertEqual(light.dtype, np.uint8)
        np.testing.assert_array_equal(light, picture, err_msg=str(options))
        hits = raylight.hits(samples, **options)
        self.assertEqual(hits.dtype, np.int32)
        self.assertEqual(stats_of(hits), stats.splitlines()[:-1], options)
        np.testing.assert_array_equal(raylight.lit(samples, **options), hits > 0)

    def test_grey_maps_give_the_picture_and_the_hits_of_the_command_line(self):
        maps = {
            "8 bits": support.hills(37, 301, seed=1),
            "16 bits": support.hills(29, 257, seed=2, top=65535, dtype=np.uint16),
            "one pixel": np.full((1, 1), 200, np.uint8),
            "one row": support.hills(1, 150, seed=3),
            "one column": support.hills(40, 1, seed=4, top=65535, dtype=np.uint16),
        }
        for name, samples in maps.items():
            for options in GREY_OPTIONS:
                with self.subTest(map=name, options=options):
                    self.check(samples, options)

    def test_the_programs_own_map(self):
        path = os.path.join(os.environ["RAYLIGHT_SOURCE_DIR"], "resources", "heightmap.png")
        samples = support.read_png(path)
        for options in GREY_OPTIONS[::3]:
            with self.subTest(options=options):
                self.check(samples, options)


def quarters_map(k, cell, altitude, z_factor, base, offset=0.0):
    """Heights base + (k + offset) / 4 of a descent (cell * tan(altitude)) before the z-factor,
    so that the literal loop can count in quarters. In float64 whole quarters are resolved
    exactly; an offset of half a quarter keeps float32's rounding away from whole descents."""
    descent = cell * math.tan(math.radians(altitude))
    return base + (k + offset) * (descent / 4) / z_factor


def literal_hits(k, rays=None):
    """Ray after ray: ray j enters a row at its first valid column j descents (4 j quarters)
    above the base and falls one descent per column; it lights the first valid cell it meets.
    k holds each cell's quarters above the base, NaN for NoData."""
    hits = np.zeros(k.shape, np.int32)
    for y, row in enumerate(k):
        valid = np.flatnonzero(~np.isnan(row))
        if valid.size == 0:
            continue
        j = 0
        while rays is None or j < rays:
            struck = [x for x in valid if row[x] >= 4 * (j - (x - valid[0]))]
            if not struck:
                break  # this ray and every higher one pass over the row
            hits[y, struck[0]] += 1
            j += 1
    return hits


def colours(hits, ombre, valid):
    """The light of each cell: the shadow plus LightInc per hit, saturating; NoData black."""
    shadow = np.array([ombre, ombre - ombre // 4, ombre - ombre // 2, 255])
    increment = np.array([0x6F, 0x4F, 0x1F, 0xFF])
    rgba = np.minimum(255, shadow + increment * hits[..., None].astype(np.int64))
    return np.where(valid[..., None], rgba, 0).astype(np.uint8)


class MetresAgainstALiteralLoop(unittest.TestCase):
    def test_hits_and_light_follow_ray_after_ray(self):
        rng = np.random.default_rng(5)
        k = rng.integers(0, 90, size=(12, 70)).astype(np.float64)
        k[:, 30:36] += 200  # a ridge that shades the columns behind it
        k[rng.random(k.shape) < 0.15] = np.nan
        k[3, :10] = np.nan  # rays enter at the first valid cell
        k[7, :] = np.nan
        k[0, 0] = 0  # the lowest valid height is the base
        cases = [
            # cell, altitude, z-factor, ray_hmax (pixel heights), dtype
            (30.0, 30.0, 1.0, None, np.float64),
            (0.5, 10.0, 2.0, None, np.float32),
            (2.0, 30.0, 0.5, 7.0, np.float64),  # 7 / tan 30 = 12.1: 13 rays
            (1.0, 60.0, 1.0, 40.0, np.float32),  # 23.1: 24 rays
        ]
        for cell, altitude, z, ray_hmax, dtype in cases:
            base = 1234.5
            heights = quarters_map(k, cell, altitude, z, base, offset=0.5).astype(dtype)
            options = dict(cell_size=cell, altitude=altitude, z_factor=z, ray_hmax=ray_hmax,
                           base=base)
            rays = None if ray_hmax is None else math.ceil(ray_hmax / math.tan(math.radians(altitude)))
            with self.subTest(options=options, dtype=dtype):
                expected = literal_hits(k, rays)
                np.testing.assert_array_equal(raylight.hits(heights, **options), expected)
                np.testing.assert_array_equal(raylight.lit(heights, **options), expected > 0)
                light = raylight.light(heights, ombre=60, alpha=True, **options)
                np.testing.assert_array_equal(light, colours(expected, 60, ~np.isnan(k)))
                np.testing.assert_array_equal(raylight.light(heights, ombre=60, **options),
                                              light[..., :3])

    def test_a_base_below_the_map_and_the_angle_as_altitude(self):
        k = np.array([[0, 8, 3, 1, 20, 2, 0, 0, 0, 5]], np.float64)
        heights = quarters_map(k, 10.0, 45.0, 1.0, 100.0)
        descent = 10.0 * math.tan(math.radians(45.0))
        # Three descents lower: every cell stands 12 quarters higher above the rays' start.
        below = raylight.hits(heights, cell_size=10.0, angle=45.0, base=100.0 - 3 * descent)
        np.testing.assert_array_equal(below, literal_hits(k + 12))
        np.testing.assert_array_equal(raylight.hits(heights, cell_size=10.0, angle=45.0),
                                      raylight.hits(heights, cell_size=10.0, altitude=45.0))

    def test_light_from_the_east_the_north_and_the_south(self):
        rng = np.random.default_rng(15)
        k = rng.integers(0, 60, size=(9, 14)).astype(np.float64)
        k[:, 5] += 90
        k[rng.random(k.shape) < 0.1] = np.nan
        k[0, 0] = 0  # the base
        heights = quarters_map(k, 5.0, 35.0, 1.0, 80.0, offset=0.5)
        expected = {
            90: literal_hits(k[:, ::-1])[:, ::-1],
            0: literal_hits(k.T).T,
            180: literal_hits(k[::-1].T).T[::-1],
        }
        for azimuth, hits in expected.items():
            with self.subTest(azimuth=azimuth):
                np.testing.assert_array_equal(
                    raylight.hits(heights, cell_size=5.0, altitude=35.0, azimuth=azimuth), hits)

    def test_a_map_of_nodata_alone_lights_nothing(self):
        heights = np.full((3, 4), np.nan, np.float32)
        self.assertFalse(raylight.hits(heights, cell_size=1).any())
        self.assertFalse(raylight.light(heights, cell_size=1, alpha=True).any())


def metres_maps():
    """Float32 heights in metres: NaN patches, rows that start or are wholly NoData, heights
    below zero, and one map without NoData (an RGB picture)."""
    rng = np.random.default_rng(11)
    alps = support.hills(40, 230, seed=12, top=65535, dtype=np.uint16) / 20.0 + 612.37
    alps[rng.random(alps.shape) < 0.05] = np.nan
    alps[6, :40] = np.nan
    alps[9, :] = np.nan
    coast = support.hills(25, 160, seed=13, top=4000, dtype=np.uint16) / 100.0 - 7.5
    coast[:, 70:74] = np.nan
    return {
        "alps, 25 m": (alps.astype(np.float32), 25.0),
        "coast, 2 m": (coast.astype(np.float32), 2.0),
        "plain, 0.5 m": (support.hills(30, 90, seed=14, top=900).astype(np.float32) / 7, 0.5),
        "steep, 1 m": ((support.hills(50, 400, seed=3, top=65535, dtype=np.uint16) / 13.0)
                       .astype(np.float32), 1.0),
        "a wall, 1 m": (np.array([[0.0, 50000.0]], np.float32), 1.0),
    }


METRES_OPTIONS = [
    {},
    {"angle": 27.3},
    {"altitude": 12.5, "z_factor": 2.5},
    {"angle": 60.1, "ray_hmax": 123.4, "ombre": 40},
    {"altitude": 5.3, "z_factor": 0.3048, "ray_hmax": 10.7},
    # The command line holds the angle and ray_hmax as floats: these doubles are a ray apart
    # from their floats on the steep map and the wall.
    {"angle": 40.043},
    {"altitude": 45.0, "ray_hmax": 9080.0001},
]


class MetresAgainstTheCommandLine(unittest.TestCase):
    """raylight-render lights the same heights from a georeferenced Float32 GeoTIFF."""

    def test_light_hits_and_lit_are_the_command_lines(self):
        for name, (heights, cell) in metres_maps().items():
            nodata = bool(np.isnan(heights).any())
            for options in METRES_OPTIONS:
                with self.subTest(map=name, options=options):
                    picture, valid = support.render_metres(heights, cell, options, "light")
                    np.testing.assert_array_equal(valid, ~np.isnan(heights))
                    light = raylight.light(heights, cell_size=cell, alpha=nodata, **options)
                    np.testing.assert_array_equal(light, picture)
                    counts, _ = support.render_metres(heights, cell, options, "hits")
                    hits = raylight.hits(heights, cell_size=cell, **options)
                    np.testing.assert_array_equal(hits, np.where(valid, counts, 0))
                    self.assertTrue(hits.any())
                    lit, _ = support.render_metres(heights, cell, options, "lit")
                    np.testing.assert_array_equal(raylight.lit(heights, cell_size=cell, **options),
                                                  lit)


# Light along an axis: the map turned so that the light comes from the west, and the product
# turned back.
AXIS_TURNS = {
    90: (lambda m: m[:, ::-1], lambda p: p[:, ::-1]),
    0: (lambda m: m.T, lambda p: p.swapaxes(0, 1)),
    180: (lambda m: m[::-1].T, lambda p: p.swapaxes(0, 1)[::-1]),
}


def metres_with_holes(height, width, seed):
    """Float32 heights in metres with NaN cells and a row that starts with NoData."""
    heights = support.hills(height, width, seed=seed, top=3000, dtype=np.uint16) / 7.0 + 180.25
    heights[np.random.default_rng(seed).random(heights.shape) < 0.07] = np.nan
    heights[3, :9] = np.nan
    return heights.astype(np.float32)


class FromAnyAzimuth(unittest.TestCase):
    def setUp(self):
        self.maps = {
            "8 bits": (support.hills(37, 53, seed=1), {}),
            "16 bits": (support.hills(29, 41, seed=2, top=65535, dtype=np.uint16),
                        {"angle": 30, "ray_hmax": 2000}),
            "metres": (metres_with_holes(31, 44, seed=3), {"cell_size": 2.0, "altitude": 20.0}),
            "metres with a ceiling": (metres_with_holes(26, 35, seed=4),
                                      {"cell_size": 0.5, "angle": 60, "ray_hmax": 25.0}),
        }

    def test_light_along_an_axis_is_the_west_light_of_the_map_turned(self):
        for name, (samples, options) in self.maps.items():
            for azimuth, (turn, back) in AXIS_TURNS.items():
                for product in (raylight.light, raylight.hits, raylight.lit):
                    with self.subTest(map=name, azimuth=azimuth, product=product.__name__):
                        np.testing.assert_array_equal(
                            product(samples, azimuth=azimuth, **options),
                            back(product(np.ascontiguousarray(turn(samples)), **options)))

    def test_mirrored_azimuths_light_the_mirrored_map(self):
        """West and east, north and south swapped: the lines of light are mirrored exactly."""
        mirrors = {
            "east-west": (lambda m: m[:, ::-1], lambda a: (360 - a) % 360),
            "north-south": (lambda m: m[::-1], lambda a: (180 - a) % 360),
        }
        for name, (samples, options) in self.maps.items():
            for azimuth in (300.0, 17.3, 45.0, 135.0, 222.5, 359.9):
                for mirror, (flip, mirrored) in mirrors.items():
                    with self.subTest(map=name, azimuth=azimuth, mirror=mirror):
                        np.testing.assert_array_equal(
                            raylight.hits(samples, azimuth=mirrored(azimuth), **options),
                            flip(raylight.hits(np.ascontiguousarray(flip(samples)),
                                               azimuth=azimuth, **options)))

    def test_azimuths_a_turn_apart_and_any_layout_are_the_same(self):
        samples, options = self.maps["16 bits"]
        expected = raylight.light(samples, azimuth=33.3, **options)
        for azimuth in (33.3 + 360, 33.3 - 720):
            np.testing.assert_array_equal(raylight.light(samples, azimuth=azimuth, **options),
                                          expected)
        np.testing.assert_array_equal(
            raylight.light(np.asfortranarray(samples), azimuth=33.3, **options), expected)
        self.assertFalse(np.array_equal(raylight.light(samples, **options), expected))

    def test_a_pillars_shadow_falls_away_from_the_light(self):
        """A pillar on a plain: the cells it shades lie behind it, along the azimuth, as far as
        its height over the tangent of the light's elevation."""
        size, centre, pillar, cell = 41, 20, 24.0, 2.0
        heights = np.zeros((size, size), np.float32)
        heights[centre, centre] = pillar
        reach = pillar / math.tan(math.radians(30.0)) / cell  # in cells
        y, x = np.mgrid[0:size, 0:size]
        for azimuth in (30.0, 135.0, 200.0, 290.0):
            with self.subTest(azimuth=azimuth):
                lit = raylight.lit(heights, cell_size=cell, altitude=30.0, azimuth=azimuth)
                shaded = (lit == 0) & (heights == 0)
                # Away from the light: east is +x, north is -y.
                away = (-math.sin(math.radians(azimuth)), math.cos(math.radians(azimuth)))
                dx, dy = x[shaded] - centre, y[shaded] - centre
                along = dx * away[0] + dy * away[1]
                across = np.abs(dx * away[1] - dy * away[0])
                # A line of cells covers its length times the larger of |cos| and |sin|.
                self.assertGreaterEqual(shaded.sum(), reach * max(map(abs, away)) - 2)
                self.assertTrue((along > 0).all())
                self.assertLessEqual(along.max(), reach + 1.5)
                self.assertGreaterEqual(along.max(), reach - 1.5)
                self.assertTrue((across < 1.5).all())

    def test_dask_lights_a_map_of_one_chunk_from_any_azimuth(self):
        import dask.array as da

        import raylight.dask

        for name in ("16 bits", "metres"):
            samples, options = self.maps[name]
            with self.subTest(map=name):
                np.testing.assert_array_equal(
                    raylight.dask.light(da.from_array(samples, chunks=-1), azimuth=123.4,
                                        **options).compute(scheduler="sync"),
                    raylight.light(samples, azimuth=123.4, **options))

    def test_metres_from_the_command_lines_azimuth(self):
        """raylight-render reads the same heights from a Float32 GeoTIFF, with --azimuth."""
        for name in ("metres", "metres with a ceiling"):
            heights, options = self.maps[name]
            cell = options["cell_size"]
            given = {k: v for k, v in options.items() if k != "cell_size"}
            for azimuth in (300, 17.3, 135, 222.5, 90):
                with self.subTest(map=name, azimuth=azimuth):
                    counts, valid = support.render_metres(
                        heights, cell, {**given, "azimuth": azimuth}, "hits")
                    np.testing.assert_array_equal(
                        raylight.hits(heights, azimuth=azimuth, **options),
                        np.where(valid, counts, 0))
                    picture, _ = support.render_metres(heights, cell,
                                                       {**given, "azimuth": azimuth}, "light")
                    np.testing.assert_array_equal(
                        raylight.light(heights, azimuth=azimuth, alpha=True, **options), picture)

    def test_the_command_lines_azimuth(self):
        for name, (samples, options) in list(self.maps.items())[:2]:
            for azimuth in (90, 0, 180, 300, 17.3, 135, 222.5):
                with self.subTest(map=name, azimuth=azimuth):
                    picture, _ = support.render(samples, {**options, "azimuth": azimuth})
                    np.testing.assert_array_equal(
                        raylight.light(samples, azimuth=azimuth, **options), picture)


def at_odd_address(heights):
    """A copy one byte past an aligned start, as arrays rebuilt from received bytes can be."""
    raw = np.zeros(heights.nbytes + 1, np.uint8)
    moved = raw[1:].view(heights.dtype).reshape(heights.shape)
    moved[...] = heights
    assert not moved.flags.aligned
    return moved


class ArraysTaken(unittest.TestCase):
    def test_any_layout_gives_the_packed_arrays_result(self):
        grey = support.hills(40, 90, seed=6, top=65535, dtype=np.uint16)
        metres = support.hills(40, 90, seed=7, top=3000, dtype=np.uint16).astype(np.float64)
        metres[5, 5:9] = np.nan
        layouts = {
            "rows and columns skipped": lambda a: a[::2, ::3],
            "reversed columns": lambda a: a[:, ::-1],
            "column-major": np.asfortranarray,
            "transposed": lambda a: a.T,
            "other byte order": lambda a: a.astype(a.dtype.newbyteorder("S")),
            "one row repeated": lambda a: np.broadcast_to(a[0], a.shape),
            "at an odd address": at_odd_address,
            # Strides along a dimension of one, which NumPy keeps from the array before.
            "a row turned into a column": lambda a: a[:1].T,
            "a column turned into a row": lambda a: a[:, 3:4].T,
        }
        for name, layout in layouts.items():
            for heights, options in ((grey, {}), (metres, {"cell_size": 25.0})):
                with self.subTest(layout=name, dtype=heights.dtype):
                    arranged = layout(heights)
                    packed = np.array(arranged, dtype=arranged.dtype.newbyteorder("="), order="C")
                    for product in (raylight.light, raylight.hits):
                        np.testing.assert_array_equal(product(arranged, **options),
                                                      product(packed, **options))

    def test_float_widths_and_masks(self):
        heights = support.hills(20, 50, seed=8, top=2000, dtype=np.uint16).astype(np.float16)
        mask = np.zeros(heights.shape, bool)
        mask[4:6, 10:20] = True
        expected_nodata = heights.astype(np.float64)
        expected_nodata[mask] = np.nan
        same = {
            "float16 as float64": (heights, heights.astype(np.float64)),
            "float32 as float64": (heights.astype(np.float32), heights.astype(np.float64)),
            "masked cells as NaN": (np.ma.masked_array(heights.astype(np.float32), mask),
                                    expected_nodata),
        }
        for name, (given, expected) in same.items():
            with self.subTest(name):
                np.testing.assert_array_equal(raylight.hits(given, cell_size=3.0),
                                              raylight.hits(expected, cell_size=3.0))

    def test_lists_and_scalars_of_numpy(self):
        rows = [[0, 10, 200], [5, 5, 5]]
        np.testing.assert_array_equal(raylight.hits(np.array(rows, np.uint8), ombre=np.int64(3)),
                                      raylight.hits(np.array(rows, np.uint8), ombre=3))


class Float32Heights(unittest.TestCase):
    """Float32 rows are lit as they are, without a copy as doubles, and the lowest height is
    found by the engine: the bytes of the same map as float64, whatever its layout."""

    def setUp(self):
        # 5003 columns: many groups of four and an uneven tail; NoData in runs and alone.
        rng = np.random.default_rng(41)
        heights = (support.hills(37, 5003, seed=42, top=3000, dtype=np.uint16) * 0.37 +
                   rng.random((37, 5003)) - 80).astype(np.float32)
        heights[rng.random(heights.shape) < 0.03] = np.nan
        heights[4, :700] = np.nan
        heights[9] = np.nan
        self.heights = heights

    def test_float32_gives_the_bytes_of_float64(self):
        layouts = {
            "packed": lambda a: a,
            "rows and columns skipped": lambda a: a[::2, ::3],
            "reversed columns": lambda a: a[:, ::-1],
            "transposed": lambda a: a.T,
            "other byte order": lambda a: a.astype(a.dtype.newbyteorder("S")),
            "at an odd address": at_odd_address,
        }
        options = [{"cell_size": 30.0, "altitude": 25.0},
                   {"cell_size": 2.0, "angle": 80.0, "ray_hmax": 300.0, "z_factor": 1.5}]
        for name, layout in layouts.items():
            arranged = layout(self.heights)
            wide = np.array(arranged, dtype=np.float64)
            for opts in options:
                for product in (raylight.light, raylight.hits, raylight.lit):
                    for threads in (1, 3):
                        with self.subTest(layout=name, options=opts, product=product.__name__,
                                          threads=threads):
                            np.testing.assert_array_equal(
                                product(arranged, **opts, threads=threads),
                                product(wide, **opts, threads=1))

    def test_the_lowest_height_is_numpys_nanmin(self):
        inf = np.float32(np.inf)
        maps = {
            "hills with NoData": self.heights,
            "lowest in the last cell": np.where(np.arange(5003) == 5002, -900, self.heights),
            "NoData alone": np.full((3, 40), np.nan),
            "infinite heights alone": np.array([[np.nan, inf], [inf, np.nan]]),
            "minus infinity": np.array([[1.0, -inf, 2.0]]),
            "one cell": np.array([[12.5]]),
        }
        for name, heights in maps.items():
            for dtype in (np.float32, np.float64):
                packed = np.ascontiguousarray(heights, dtype=dtype)
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", RuntimeWarning)
                    expected = float(np.nanmin(packed))
                for threads in (1, 4, None):
                    with self.subTest(map=name, dtype=dtype, threads=threads):
                        got = raylight._options.lowest(packed, threads)
                        if math.isnan(expected):
                            self.assertTrue(math.isnan(got))
                        else:
                            self.assertEqual(got, expected)

    def test_the_base_found_is_the_one_given(self):
        base = float(np.nanmin(self.heights))
        for threads in (1, 4):
            with self.subTest(threads=threads):
                np.testing.assert_array_equal(
                    raylight.hits(self.heights, cell_size=30.0, threads=threads),
                    raylight.hits(self.heights, cell_size=30.0, base=base, threads=threads))
        with self.assertRaisesRegex(ValueError, "base height must be a finite number"):
            raylight.light(np.array([[1.0, -np.inf]], np.float32), cell_size=1.0)


class IntoAGivenArray(unittest.TestCase):
    """out= as NumPy's functions take it: the product written in place and returned."""

    def setUp(self):
        grey = support.hills(33, 47, seed=21, top=65535, dtype=np.uint16)
        self.maps = {
            "16 bits from the west": (grey, {}),
            "16 bits from 123.4": (grey, {"azimuth": 123.4}),
            "metres from the west": (metres_with_holes(33, 47, seed=22), {"cell_size": 3.0}),
            "metres from 301": (metres_with_holes(33, 47, seed=23),
                                {"cell_size": 3.0, "azimuth": 301.0}),
        }

    def test_every_product_is_written_in_place_over_what_was_there(self):
        products = [
            ("light", raylight.light, {}, (3,), np.uint8),
            ("light with alpha", raylight.light, {"alpha": True}, (4,), np.uint8),
            ("hits", raylight.hits, {}, (), np.int32),
            ("lit", raylight.lit, {}, (), np.uint8),
        ]
        for name, (heights, options) in self.maps.items():
            for product, call, extra, channels, dtype in products:
                with self.subTest(map=name, product=product):
                    expected = call(heights, **options, **extra)
                    out = np.full(heights.shape + channels, 77, dtype)
                    self.assertIs(call(heights, **options, **extra, out=out), out)
                    np.testing.assert_array_equal(out, expected)

    def test_one_array_serves_map_after_map(self):
        out = np.empty((33, 47, 3), np.uint8)
        for name, (heights, options) in self.maps.items():
            with self.subTest(map=name):
                raylight.light(heights, **options, out=out)
                np.testing.assert_array_equal(out, raylight.light(heights, **options))

    def test_pictures_larger_than_the_cache_are_the_rows_lit_apart(self):
        """From 32 MiB on the picture is written around the cache, from each row's first
        16-byte boundary on: rows lit from the west alone, in strips, give the same bytes."""
        heights = np.tile(support.hills(40, 331, seed=24), (30, 29))[:, :9331]  # 1200 rows
        self.assertGreaterEqual(heights.size * 3, 32 << 20)
        unaligned = np.zeros(heights.size * 4 + 1, np.uint8)
        for alpha, channels in ((False, 3), (True, 4)):
            strips = np.concatenate([raylight.light(heights[y:y + 300], alpha=alpha)
                                     for y in range(0, 1200, 300)])
            into = unaligned[1:1 + heights.size * channels].reshape(heights.shape + (channels,))
            for name, out in (("fresh", None), ("at an odd address", into)):
                with self.subTest(alpha=alpha, out=name):
                    np.testing.assert_array_equal(
                        raylight.light(heights, alpha=alpha, out=out), strips)

    def test_arrays_that_do_not_fit_are_refused_and_left_as_they_were(self):
        heights = np.zeros((4, 5), np.float32)
        shared = np.zeros((4, 5), np.int32)
        cases = [
            ("light", np.zeros((4, 5, 3), np.int32), TypeError, "array of uint8 (got"),
            ("hits", np.zeros((4, 5), np.uint32), TypeError, "array of int32"),
            ("lit", [[0] * 5] * 4, TypeError, "out must be a NumPy array of uint8 (got"),
            ("light", np.zeros((5, 4, 3), np.uint8), ValueError, "shape (4, 5, 3) (got (5, 4, 3))"),
            ("light", np.zeros((4, 5, 4), np.uint8), ValueError, "shape (4, 5, 3)"),
            ("hits", np.zeros((4, 5, 1), np.int32), ValueError, "shape (4, 5) (got (4, 5, 1))"),
            ("hits", np.zeros((5, 4), np.int32).T, ValueError, "C-contiguous"),
            ("lit", np.zeros((4, 10), np.uint8)[:, ::2], ValueError, "C-contiguous"),
            ("hits", at_odd_address(np.zeros((4, 5), np.int32)), ValueError, "aligned"),
            ("lit", np.broadcast_to(np.zeros(5, np.uint8), (4, 5)), ValueError, "C-contiguous"),
        ]
        readonly = np.zeros((4, 5), np.uint8)
        readonly.flags.writeable = False
        cases.append(("lit", readonly, ValueError, "read-only"))
        for product, out, error, message in cases:
            for options in ({"cell_size": 1.0}, {"cell_size": 1.0, "azimuth": 33.0}):
                with self.subTest(product=product, out=out, options=options):
                    before = np.array(out, copy=True)
                    with self.assertRaises(error) as caught:
                        getattr(raylight, product)(heights, **options, out=out)
                    self.assertIn(message, str(caught.exception))
                    np.testing.assert_array_equal(out, before)
        with self.assertRaises(ValueError) as caught:
            raylight.hits(shared.view(np.float32), cell_size=1.0, out=shared)
        self.assertIn("shares memory with the heights", str(caught.exception))


class Errors(unittest.TestCase):
    def test_bad_arrays_and_options_are_refused_with_a_clear_message(self):
        grey = np.zeros((4, 5), np.uint8)
        metres = np.zeros((4, 5), np.float32)
        infinite = metres.copy()
        infinite[2, 3] = np.inf
        cases = [
            (np.zeros((2, 3, 4), np.uint8), {}, ValueError, "2-D array (got 3 dimensions)"),
            (np.zeros(7, np.uint16), {}, ValueError, "2-D array (got 1 dimensions)"),
            (np.zeros((0, 5), np.uint8), {}, ValueError, "empty (0 x 5)"),
            (np.zeros((4, 5), np.int16), {}, TypeError, "type int16 cannot be lit"),
            (np.zeros((4, 5), bool), {}, TypeError, "type bool"),
            (np.zeros((4, 5), np.complex64), {}, TypeError, "complex64"),
            (np.zeros((4, 5), np.longdouble), {"cell_size": 1}, TypeError, "float128"),
            (np.ma.masked_array(grey, grey == 0), {}, TypeError, "NoData"),
            (metres, {}, TypeError, "need cell_size="),
            (grey, {"cell_size": 1}, TypeError, "cell_size apply to float heights"),
            (grey, {"altitude": 30, "base": 0}, TypeError, "altitude, base apply"),
            (metres, {"cell_size": 1, "hmax": 40}, TypeError, "hmax is the height of grey"),
            (metres, {"cell_size": 1, "angle": 40, "altitude": 50}, TypeError, "not both"),
            (grey, {"azimuth": float("nan")}, ValueError, "azimuth must be a finite number"),
            (grey, {"azimuth": "west"}, TypeError, "azimuth must be a number"),
            (grey, {"ombre": 256}, ValueError, "Ombre must be between 0 and 255 (got 256)"),
            (grey, {"ombre": 1.5}, TypeError, "ombre must be a whole number"),
            (grey, {"angle": 0}, ValueError, "RayAngle must be between 1 and 89"),
            (grey, {"angle": "45"}, TypeError, "angle must be a number"),
            (grey, {"hmax": float("nan")}, ValueError, "Hmax must be between"),
            (grey, {"ray_hmax": 5}, ValueError, "RayHmax must be between 10 and 10000"),
            (metres, {"cell_size": -1}, ValueError, "cell size must be a positive number"),
            (metres, {"cell_size": 1, "altitude": 90}, ValueError, "altitude must be above 0"),
            (metres, {"cell_size": 1, "z_factor": 0}, ValueError, "z-factor"),
            (metres, {"cell_size": 1, "ray_hmax": 0}, ValueError, "ceiling"),
            (infinite, {"cell_size": 1}, ValueError, "the height inf is too far"),
        ]
        for heights, options, error, message in cases:
            for product in (raylight.light, raylight.hits, raylight.lit):
                with self.subTest(product=product.__name__, options=options, dtype=heights.dtype):
                    with self.assertRaises(error) as caught:
                        product(heights, **options)
                    self.assertIn(message, str(caught.exception))

    def test_engine_errors_are_value_errors(self):
        self.assertTrue(issubclass(raylight.LightingError, ValueError))
        with self.assertRaises(raylight.LightingError):
            raylight.hits(np.zeros((2, 2), np.uint8), hmax=0)


class OnManyThreads(unittest.TestCase):
    """Light from the west is lit in blocks of rows of about 1 MiB of output, taken by the
    threads in turn: any count gives the bytes of one thread, with blocks of uneven size, more
    threads than blocks and pictures written around the cache."""

    def test_every_thread_count_gives_the_bytes_of_one(self):
        # 9001 columns make blocks of a few dozen rows, and 101 rows an uneven last one.
        grey = support.hills(101, 9001, seed=31)
        maps = {
            "8 bits": (grey, {}),
            "8 bits, rays across the rows": (grey, {"angle": 80, "ray_hmax": 10000}),
            "16 bits": (grey.astype(np.uint16) * 257 + 3, {"angle": 70, "ray_hmax": 1000}),
            "metres": (metres_with_holes(101, 9001, seed=32), {"cell_size": 30.0}),
            "one row": (grey[:1], {}),
            "three rows": (grey[:3], {}),
        }
        products = [("light", raylight.light, {}), ("light with alpha", raylight.light,
                    {"alpha": True}), ("hits", raylight.hits, {}), ("lit", raylight.lit, {})]
        for name, (heights, options) in maps.items():
            for product, call, extra in products:
                one = call(heights, **options, **extra, threads=1)
                for threads in (2, 3, 8, None):
                    with self.subTest(map=name, product=product, threads=threads):
                        np.testing.assert_array_equal(
                            call(heights, **options, **extra, threads=threads), one)
                        out = np.full_like(one, 77)
                        call(heights, **options, **extra, threads=threads, out=out)
                        np.testing.assert_array_equal(out, one)

    def test_pictures_written_around_the_cache(self):
        heights = np.tile(support.hills(40, 331, seed=33), (30, 29))[:, :9331]
        self.assertGreaterEqual(heights.size * 3, 32 << 20)
        one = raylight.light(heights, angle=75, ray_hmax=3000, threads=1)
        np.testing.assert_array_equal(raylight.light(heights, angle=75, ray_hmax=3000, threads=5),
                                      one)

    def test_a_forked_process_lights_on_threads_of_its_own(self):
        """The threads are kept from call to call; a child made by fork has none of them."""
        heights = support.hills(101, 9001, seed=34)
        one = raylight.light(heights, threads=1)
        np.testing.assert_array_equal(raylight.light(heights, threads=3), one)
        reader, writer = os.pipe()
        child = os.fork()
        if child == 0:
            same = np.array_equal(raylight.light(heights, threads=3), one)
            os.write(writer, b"1" if same else b"0")
            os._exit(0)
        os.close(writer)
        # Threads that the child does not have would leave it waiting for ever.
        answered, _, _ = select.select([reader], [], [], 60)
        if not answered:
            os.kill(child, signal.SIGKILL)
        _, status = os.waitpid(child, 0)
        self.assertTrue(answered, "the forked child did not finish lighting")
        self.assertEqual(os.read(reader, 1), b"1")
        os.close(reader)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)

    def test_thread_counts_that_mean_nothing_are_refused(self):
        heights = np.zeros((3, 4), np.uint8)
        for threads, error in ((0, ValueError), (-2, ValueError), (1.5, TypeError),
                               (True, TypeError), ("4", TypeError)):
            for call in (raylight.light, raylight.hits, raylight.lit):
                with self.subTest(threads=threads, call=call.__name__):
                    with self.assertRaisesRegex(error, "threads"):
                        call(heights, threads=threads)


class WithoutTheGil(unittest.TestCase):
    def test_python_runs_while_the_engine_lights(self):
        """While one thread is inside the engine, another runs Python code: with the GIL held
        it could not run at all in the middle of the call."""
        # One thread each, so that the calls last long enough whatever the processors: spread
        # over all of them the grey call took under the 0.02 s this test needs.
        hills = support.hills(600, 400, seed=9, top=65535, dtype=np.uint16)
        grey = np.tile(hills, (14, 14))
        metres = np.tile(hills, (10, 10)).astype(np.float32)
        calls = {
            "grey light": lambda: raylight.light(grey, angle=89, ray_hmax=10000, hmax=1, threads=1),
            "metres hits": lambda: raylight.hits(metres, cell_size=1.0, altitude=5.0, threads=1),
        }
        for name, call in calls.items():
            with self.subTest(name):
                span = {}

                def worker():
                    span["start"] = time.perf_counter()
                    call()
                    span["end"] = time.perf_counter()

                thread = threading.Thread(target=worker)
                ticks = []
                thread.start()
                while thread.is_alive():
                    ticks.append(time.perf_counter())
                thread.join()
                start, end = span["start"], span["end"]
                middle = (start + (end - start) / 4, end - (end - start) / 4)
                inside = [t for t in ticks if middle[0] <= t <= middle[1]]
                self.assertGreater(end - start, 0.02, "the call is too short to tell")
                self.assertTrue(inside, f"no Python ran during the {end - start:.3f} s call")

    def test_threads_sharing_a_plan_get_each_its_own_map(self):
        maps = [support.hills(300, 400, seed=s, top=65535, dtype=np.uint16) for s in range(8)]
        alone = [raylight.light(m, angle=60) for m in maps]
        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            together = list(pool.map(lambda m: raylight.light(m, angle=60), maps * 3))
        for i, result in enumerate(together):
            np.testing.assert_array_equal(result, alone[i % len(maps)])


if __name__ == "__main__":
    unittest.main()
