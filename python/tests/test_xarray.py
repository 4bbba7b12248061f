"""raylight.xarray: the product lies where the map lies."""

import unittest

import dask.array as da
import numpy as np
import xarray as xr

import raylight
import raylight.xarray
import support

UTM = 'PROJCS["WGS 84 / UTM zone 31N",GEOGCS["WGS 84"],UNIT["metre",1]]'
DEGREES = 'GEOGCS["WGS 84",DATUM["WGS_1984"],UNIT["degree",0.0174532925199433]]'


def dem(values, wkt=UTM, step=30.0):
    rows, columns = values.shape
    data = xr.DataArray(
        values, dims=("y", "x"), name="elevation",
        coords={"y": 5_000_000 - step * np.arange(rows), "x": 400_000 + step * np.arange(columns),
                "spatial_ref": xr.DataArray(0, attrs={"crs_wkt": wkt})},
        attrs={"long_name": "terrain", "crs": "EPSG:32631", "_FillValue": -9999.0, "units": "m"})
    data.encoding["grid_mapping"] = "spatial_ref"
    return data


class Georeferenced(unittest.TestCase):
    def setUp(self):
        heights = support.hills(30, 50, seed=1, top=1500, dtype=np.uint16).astype(np.float32)
        heights[3, 7] = np.nan
        self.heights = heights

    def test_coordinates_reference_system_and_attributes_are_kept(self):
        data = dem(self.heights)
        for product in ("light", "hits", "lit"):
            with self.subTest(product):
                result = getattr(raylight.xarray, product)(data, altitude=20)
                expected = getattr(raylight, product)(self.heights, cell_size=30.0, altitude=20)
                np.testing.assert_array_equal(result.values, expected)
                self.assertEqual(result.dims[:2], ("y", "x"))
                for name in ("x", "y"):
                    np.testing.assert_array_equal(result[name], data[name])
                self.assertEqual(result.coords["spatial_ref"].attrs["crs_wkt"], UTM)
                self.assertEqual(result.attrs, {"long_name": "terrain", "crs": "EPSG:32631"})
                self.assertEqual(result.encoding["grid_mapping"], "spatial_ref")
        light = raylight.xarray.light(data, alpha=True)
        self.assertEqual(light.dims, ("y", "x", "band"))
        self.assertEqual(list(light["band"].values), ["r", "g", "b", "a"])

    def test_the_cell_size_comes_from_the_columns(self):
        # Cells of 12.5 along the rows, rows 40 apart: only the columns count.
        data = dem(self.heights, step=12.5).assign_coords(y=40.0 * np.arange(30))
        np.testing.assert_array_equal(raylight.xarray.hits(data).values,
                                      raylight.hits(self.heights, cell_size=12.5))
        np.testing.assert_array_equal(raylight.xarray.hits(data, cell_size=3.0).values,
                                      raylight.hits(self.heights, cell_size=3.0))

    def test_the_light_enters_where_it_comes_from_whichever_way_the_coordinates_run(self):
        """Columns that run east to west and rows that run south to north light the same
        ground as the map in its usual order."""
        reorders = {
            "x decreasing": lambda d: d.isel(x=slice(None, None, -1)),
            "y increasing": lambda d: d.isel(y=slice(None, None, -1)),
            "both": lambda d: d.isel(x=slice(None, None, -1), y=slice(None, None, -1)),
        }
        grey = support.hills(30, 50, seed=3)
        cases = [
            (dem(self.heights), (270, 90, 0, 180, 300, 135), {"altitude": 20}),
            (dem(self.heights).chunk({"y": 7, "x": 11}), (270, 0), {"altitude": 20}),
            (dem(grey), (270, 90, 300, 17.3, 135), {}),
        ]
        for data, azimuths, options in cases:
            for name, reorder in reorders.items():
                for azimuth in azimuths:
                    with self.subTest(reorder=name, azimuth=azimuth, dtype=data.dtype,
                                      dask=data.chunks is not None):
                        usual = raylight.xarray.light(data, azimuth=azimuth, **options)
                        other = raylight.xarray.light(reorder(data), azimuth=azimuth, **options)
                        xr.testing.assert_identical(reorder(usual), other)
                        # Light from the east lights the usual map differently.
                        self.assertFalse(usual.identical(raylight.xarray.light(
                            data, azimuth=(azimuth + 180) % 360, **options)))

    def test_light_along_the_columns_takes_the_rows_spacing(self):
        """Oblique light takes the columns' spacing, as raylight-render takes a cell's width."""
        data = dem(self.heights, step=12.5).assign_coords(y=5_000_000 - 40.0 * np.arange(30))
        for azimuth, cell in ((0, 40.0), (180, 40.0), (300, 12.5), (135, 12.5)):
            with self.subTest(azimuth=azimuth):
                np.testing.assert_array_equal(
                    raylight.xarray.hits(data, azimuth=azimuth).values,
                    raylight.hits(self.heights, cell_size=cell, azimuth=azimuth))

    def test_a_dask_backed_map_stays_lazy(self):
        data = dem(self.heights).chunk({"y": 7, "x": 11})
        result = raylight.xarray.light(data)
        self.assertIsInstance(result.data, da.Array)
        np.testing.assert_array_equal(result.values, raylight.light(self.heights, cell_size=30.0))

    def test_grey_maps_need_no_coordinates(self):
        grey = support.hills(10, 20, seed=2)
        result = raylight.xarray.hits(xr.DataArray(grey, dims=("row", "column")), hmax=60)
        np.testing.assert_array_equal(result.values, raylight.hits(grey, hmax=60))

    def test_what_cannot_be_lit(self):
        cases = [
            (self.heights, TypeError, "takes a DataArray"),
            (xr.DataArray(self.heights, dims=("y", "x")), ValueError, "coordinate 'x'"),
            (dem(self.heights, wkt=DEGREES), ValueError, "in degrees"),
            (dem(self.heights).expand_dims("time"), ValueError, "two dimensions"),
            (dem(self.heights).isel(x=slice(0, 1)), ValueError, "two numbers or more"),
        ]
        for data, error, message in cases:
            with self.subTest(message):
                with self.assertRaises(error) as caught:
                    raylight.xarray.hits(data)
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
