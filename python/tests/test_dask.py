"""raylight.dask: any chunking lights exactly as one call on the whole array."""

import unittest

import dask
import dask.array as da
import numpy as np
from dask.core import get_dependencies

import raylight
import raylight.dask
import support

PRODUCTS = ("light", "hits", "lit")


def maps():
    grey8 = support.hills(23, 160, seed=1)
    grey16 = support.hills(23, 160, seed=2, top=65535, dtype=np.uint16)
    metres = support.hills(23, 160, seed=3, top=900, dtype=np.uint16).astype(np.float32) + 250
    rng = np.random.default_rng(4)
    metres[rng.random(metres.shape) < 0.1] = np.nan
    metres[4, :70] = np.nan  # a row whose rays enter in a later chunk
    metres[9, :] = np.nan
    metres[:, 100] += 400  # a ridge, and chunks whose lowest height is not the map's
    return {
        "8 bits, rays used up at column 10": (grey8, {"ray_hmax": 10}),
        "8 bits, many rays": (grey8, {"angle": 89, "ray_hmax": 10000, "hmax": 1}),
        "16 bits": (grey16, {"angle": 30, "ray_hmax": 2000}),
        "metres": (metres, {"cell_size": 2.0, "altitude": 12.0}),
        "metres with a ceiling": (metres, {"cell_size": 2.0, "altitude": 40.0, "ray_hmax": 30}),
    }


CHUNKINGS = {
    "one chunk": ((23,), (160,)),
    "row strips": ((5, 5, 5, 1, 7), (160,)),
    "uneven, rows and columns of one": ((7, 1, 15), (1, 3, 50, 1, 9, 96)),
    "columns of one": ((23,), (1,) * 160),
    "cells of one": ((1,) * 23, (1,) * 10 + (150,)),
}


class AnyChunking(unittest.TestCase):
    def test_every_chunking_equals_the_whole_array(self):
        for name, (heights, options) in maps().items():
            for chunking, chunks in CHUNKINGS.items():
                darray = da.from_array(heights, chunks=chunks)
                for product in PRODUCTS:
                    with self.subTest(map=name, chunks=chunking, product=product):
                        result = getattr(raylight.dask, product)(darray, **options)
                        expected = getattr(raylight, product)(heights, **options)
                        extra = ((3,),) if product == "light" else ()
                        self.assertEqual(result.chunks, darray.chunks + extra)
                        self.assertEqual(result.dtype, expected.dtype)
                        np.testing.assert_array_equal(result.compute(scheduler="sync"), expected)

    def test_light_from_the_east_the_north_and_the_south_with_any_chunking(self):
        """The carries run right to left, down or up the columns."""
        chosen = ("8 bits, rays used up at column 10", "16 bits", "metres with a ceiling")
        chunkings = ("uneven, rows and columns of one", "cells of one", "row strips")
        for name in chosen:
            heights, options = maps()[name]
            for chunking in chunkings:
                darray = da.from_array(heights, chunks=CHUNKINGS[chunking])
                for azimuth in (90, 0, 180):
                    for product in PRODUCTS:
                        with self.subTest(map=name, chunks=chunking, azimuth=azimuth,
                                          product=product):
                            result = getattr(raylight.dask, product)(darray, azimuth=azimuth,
                                                                     **options)
                            np.testing.assert_array_equal(
                                result.compute(scheduler="sync"),
                                getattr(raylight, product)(heights, azimuth=azimuth, **options))

    def test_other_azimuths_take_a_map_of_one_chunk(self):
        heights, options = maps()["16 bits"]
        whole = da.from_array(heights, chunks=-1)
        np.testing.assert_array_equal(
            raylight.dask.light(whole, azimuth=123.4, **options).compute(),
            raylight.light(heights, azimuth=123.4, **options))
        for chunks in (((23,), (80, 80)), ((11, 12), (160,))):
            with self.subTest(chunks=chunks):
                with self.assertRaises(NotImplementedError) as caught:
                    raylight.dask.light(da.from_array(heights, chunks=chunks), azimuth=123.4)
                self.assertIn("any chunking is lit exactly from 270, 90, 0 and 180",
                              str(caught.exception))

    def test_alpha_and_a_given_base(self):
        heights, options = maps()["metres"]
        darray = da.from_array(heights, chunks=(6, 35))
        for given in ({"alpha": True}, {"base": 0.0}, {"base": 0.0, "alpha": True}):
            with self.subTest(given):
                np.testing.assert_array_equal(
                    raylight.dask.light(darray, **options, **given).compute(),
                    raylight.light(heights, **options, **given))

    def test_each_task_reads_one_chunk_of_the_map(self):
        """The carries run from chunk to chunk: no task gathers chunks into whole rows."""
        heights, options = maps()["metres"]
        darray = da.from_array(heights, chunks=(6, 35))
        result = raylight.dask.hits(darray, **options)
        graph = dict(result.__dask_graph__())
        inputs = set(dict(darray.__dask_graph__()))
        for key, task in graph.items():
            if key not in inputs:
                read = get_dependencies(graph, key) & inputs
                self.assertLessEqual(len(read), 1, key)


def _refuse(beyond):
    """A chunk function that fails for the chunks whose columns [start, end) are `beyond`."""
    def block(x, block_info=None):
        start, end = block_info[None]["array-location"][1]
        if beyond(start, end):
            raise AssertionError(f"the chunk of columns {start} to {end} was read")
        return x

    return block


class BeyondTheLastRay(unittest.TestCase):
    def test_chunks_past_the_last_ray_are_made_without_the_map(self):
        heights, options = maps()["8 bits, rays used up at column 10"]
        self.assertEqual(raylight._options.plan(("grey", 8, 127, 45.0, 10.0, 40.0, 270.0)).rays,
                         10)
        # From the east the last ray stops 10 columns from the right edge.
        cases = {
            270: (((10, 13), (4, 6, 3, 60, 87)), lambda start, end: start >= 10),
            90: (((10, 13), (87, 60, 3, 6, 4)), lambda start, end: end <= 150),
        }
        for azimuth, (chunks, beyond) in cases.items():
            source = da.from_array(heights, chunks=chunks)
            guarded = source.map_blocks(_refuse(beyond), dtype=heights.dtype)
            for product in PRODUCTS:
                with self.subTest(product=product, azimuth=azimuth):
                    result = getattr(raylight.dask, product)(guarded, azimuth=azimuth, **options)
                    expected = getattr(raylight, product)(heights, azimuth=azimuth, **options)
                    np.testing.assert_array_equal(result.compute(scheduler="sync"), expected)
            with self.assertRaises(AssertionError):
                raylight.dask.hits(guarded, azimuth=azimuth, ray_hmax=20).compute(scheduler="sync")


class Refused(unittest.TestCase):
    def test_bad_input_is_refused_before_anything_runs(self):
        heights = support.hills(8, 9, seed=5)
        unknown = da.from_array(heights, chunks=4)
        unknown = unknown[unknown[:, 0] >= 0]  # rows known only once computed
        cases = [
            (heights, {}, TypeError, "takes a Dask array, not ndarray"),
            (unknown, {}, ValueError, "chunk sizes must be known"),
            (da.zeros((3, 4, 5), dtype=np.uint8), {}, ValueError, "2-D array"),
            (da.zeros((4, 5), dtype=np.int32), {}, TypeError, "int32 cannot be lit"),
            (da.zeros((4, 5), dtype=np.float32), {}, TypeError, "cell_size"),
            (da.from_array(heights), {"angle": 95}, ValueError, "RayAngle"),
        ]
        for darray, options, error, message in cases:
            with self.subTest(message):
                with self.assertRaises(error) as caught:
                    raylight.dask.lit(darray, **options)
                self.assertIn(message, str(caught.exception))

    def test_an_infinite_height_fails_the_computation(self):
        heights = np.ones((4, 6), np.float64)
        heights[2, 4] = np.inf
        result = raylight.dask.hits(da.from_array(heights, chunks=2), cell_size=1, base=0)
        with self.assertRaises(ValueError):
            result.compute(scheduler="sync")


if __name__ == "__main__":
    dask.config.set(scheduler="threads")
    unittest.main()
