"""raylight for xarray DataArrays of two dimensions, rows then columns.

The product keeps the map's coordinates (rioxarray's spatial_ref among them), its attributes
but those that describe the height values, and the grid mapping of its encoding, so that it
lies where the map lies. The azimuth is taken on the ground, x growing to the east and y to the
north: light from the west enters at the column of the smallest x, whichever way the columns
run, and light from the north at the row of the largest y. For heights in metres the cell size
is read from the coordinate along the light, |x[1] - x[0]| (|y[1] - y[0]| for light from the
north or the south; from any other azimuth |x[1] - x[0]|, the cells taken as square), unless
cell_size= is given. A DataArray backed by Dask is lit with
raylight.dask and stays lazy.
"""

import dask.array as da
import numpy as np
import xarray as xr

import raylight
import raylight.dask
from raylight import _options

__all__ = ["light", "hits", "lit"]

# Attributes that describe the heights' values, which would be false for the product.
VALUE_ATTRS = ("_FillValue", "missing_value", "nodata", "scale_factor", "add_offset", "units",
               "valid_min", "valid_max", "valid_range")


def _geographic(data):
    """Whether the map's reference system is in degrees, as far as it can be told."""
    try:
        crs = data.rio.crs  # only with rioxarray
        if crs is not None:
            return bool(crs.is_geographic)
    except AttributeError:
        pass
    wkt = ""
    if "spatial_ref" in data.coords:
        attrs = data.coords["spatial_ref"].attrs
        wkt = str(attrs.get("crs_wkt", attrs.get("spatial_ref", "")))
    return wkt.lstrip().upper().startswith(("GEOGCS", "GEOGCRS", "GEODCRS"))


def _step(data, dim):
    """The coordinate's step from its first value to its second; None without two numbers."""
    if dim not in data.coords or data.sizes[dim] < 2:
        return None
    coordinate = data.coords[dim].values
    if not np.issubdtype(coordinate.dtype, np.number):
        return None
    return float(coordinate[1]) - float(coordinate[0])


def _cell_size(data, dim):
    step = _step(data, dim)
    if step is None:
        raise ValueError(f"the cell size cannot be read without a coordinate {dim!r} of two "
                         "numbers or more: give cell_size=")
    if _geographic(data):
        raise ValueError("the map's coordinates are in degrees: give cell_size= in the heights' "
                         "unit (metres)")
    if not abs(step) > 0:
        raise ValueError(f"the coordinate {dim!r} does not give a cell size (got {abs(step)})")
    return abs(step)


def _array_azimuth(data, azimuth):
    """The azimuth on the array's rows and columns of an azimuth on the ground, where x grows
    to the east and y to the north: columns that run west and rows that run north mirror it."""
    azimuth = _options.azimuth_of(azimuth)
    x_step, y_step = _step(data, data.dims[1]), _step(data, data.dims[0])
    if x_step is not None and x_step < 0:
        azimuth = (360.0 - azimuth) % 360.0
    if y_step is not None and y_step > 0:
        azimuth = (180.0 - azimuth) % 360.0
    return azimuth


def _product(product, data, options, alpha=False):
    if not isinstance(data, xr.DataArray):
        raise TypeError(f"raylight.xarray takes a DataArray, not {type(data).__name__}")
    if data.ndim != 2:
        raise ValueError(f"the map must have two dimensions, rows and columns (got {data.dims})")
    options["azimuth"] = _array_azimuth(data, options["azimuth"])
    if options["cell_size"] is None and np.dtype(data.dtype).kind == "f":
        # The cells' size along the light: the rows' spacing when it runs along the columns.
        along_columns = _options.direction_of(options["azimuth"]) in ("north", "south")
        options["cell_size"] = _cell_size(data, data.dims[0 if along_columns else 1])
    extra = {"alpha": alpha} if product == "light" else {}
    if isinstance(data.data, da.Array):
        values = getattr(raylight.dask, product)(data.data, **options, **extra)
    else:
        values = getattr(raylight, product)(data.values, **options, **extra)
    dims = data.dims
    coords = dict(data.coords)
    if product == "light":
        dims = dims + ("band",)
        coords["band"] = ["r", "g", "b", "a"][:values.shape[2]]
    result = xr.DataArray(values, dims=dims, coords=coords, name=product,
                          attrs={k: v for k, v in data.attrs.items() if k not in VALUE_ATTRS})
    if "grid_mapping" in data.encoding:
        result.encoding["grid_mapping"] = data.encoding["grid_mapping"]
    return result


def light(data, *, ombre=127, angle=None, ray_hmax=None, hmax=None, azimuth=270.0,
          cell_size=None, altitude=None, base=None, z_factor=None, alpha=False):
    """raylight.light of a DataArray: dimensions (rows, columns, band), bands r, g, b (and a)."""
    options = dict(ombre=ombre, angle=angle, ray_hmax=ray_hmax, hmax=hmax, azimuth=azimuth,
                   cell_size=cell_size, altitude=altitude, base=base, z_factor=z_factor)
    return _product("light", data, options, alpha)


def hits(data, *, ombre=127, angle=None, ray_hmax=None, hmax=None, azimuth=270.0,
         cell_size=None, altitude=None, base=None, z_factor=None):
    """raylight.hits of a DataArray."""
    options = dict(ombre=ombre, angle=angle, ray_hmax=ray_hmax, hmax=hmax, azimuth=azimuth,
                   cell_size=cell_size, altitude=altitude, base=base, z_factor=z_factor)
    return _product("hits", data, options)


def lit(data, *, ombre=127, angle=None, ray_hmax=None, hmax=None, azimuth=270.0,
        cell_size=None, altitude=None, base=None, z_factor=None):
    """raylight.lit of a DataArray."""
    options = dict(ombre=ombre, angle=angle, ray_hmax=ray_hmax, hmax=hmax, azimuth=azimuth,
                   cell_size=cell_size, altitude=altitude, base=base, z_factor=z_factor)
    return _product("lit", data, options)
