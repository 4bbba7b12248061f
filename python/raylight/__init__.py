"""raylight's lighting engine for NumPy arrays.

Parallel rays enter every row of a height map at its first column and light the first ground
they meet; ground behind higher ground keeps the shadow colour. light() gives the picture as
raylight-render writes it, hits() the rays that strike each cell, lit() where any does.

Grey maps (uint8, uint16) take the options of raylight-render: ombre, angle (degrees from the
vertical), ray_hmax and hmax in pixel heights. Float maps are heights in metres with NaN for
NoData: cell_size= is a cell's width, altitude= the light's elevation (90 - angle), z_factor=
multiplies the heights, base= is where the rays start (the lowest valid height by default), and
without ray_hmax= the rays fill the whole height range. From an azimuth off the rows and the
columns, cell_size= is still a cell's width along the rows: the cells are taken as square.

Like NumPy's functions, each takes out=: a C-contiguous array of the product's shape and type
that is written in place and returned, so that maps lit one after another reuse one array.

Light from the west lights its rows in blocks on threads= threads: by default one per CPU this
process may run on, as raylight-render does; threads=1 keeps to the calling thread. Every count
gives the same bytes. Light from any other azimuth is lit on one thread.

raylight.dask lights Dask arrays chunk by chunk, raylight.xarray DataArrays with their
coordinates. The engine runs without the GIL, so threads light maps in parallel.
"""

from . import _options
from ._raylight import LightingError

__all__ = ["light", "hits", "lit", "LightingError"]


def _compute(product, heights, options, alpha=False, out=None, threads=None):
    _options.threads_of(threads)  # refused before the map is read
    heights = _options.packed(heights)
    recipe = _options.recipe_for(heights.dtype, options,
                                 lambda: _options.lowest(heights, threads))
    return _options.whole(recipe, heights, product, alpha, out, threads)


def light(heights, *, ombre=127, angle=None, ray_hmax=None, hmax=None, azimuth=270.0,
          cell_size=None, altitude=None, base=None, z_factor=None, alpha=False, out=None,
          threads=None):
    """The light picture, (H, W, 3) uint8 RGB, or (H, W, 4) RGBA with alpha=True.

    Byte for byte what raylight-render writes for a grey map and the same options. NoData
    cells are black, with alpha 0.
    """
    options = dict(ombre=ombre, angle=angle, ray_hmax=ray_hmax, hmax=hmax, azimuth=azimuth,
                   cell_size=cell_size, altitude=altitude, base=base, z_factor=z_factor)
    return _compute("light", heights, options, alpha, out, threads)


def hits(heights, *, ombre=127, angle=None, ray_hmax=None, hmax=None, azimuth=270.0,
         cell_size=None, altitude=None, base=None, z_factor=None, out=None, threads=None):
    """The rays that strike each cell, (H, W) int32; 0 for NoData."""
    options = dict(ombre=ombre, angle=angle, ray_hmax=ray_hmax, hmax=hmax, azimuth=azimuth,
                   cell_size=cell_size, altitude=altitude, base=base, z_factor=z_factor)
    return _compute("hits", heights, options, out=out, threads=threads)


def lit(heights, *, ombre=127, angle=None, ray_hmax=None, hmax=None, azimuth=270.0,
        cell_size=None, altitude=None, base=None, z_factor=None, out=None, threads=None):
    """1 where a ray strikes, 0 in shadow and for NoData, (H, W) uint8."""
    options = dict(ombre=ombre, angle=angle, ray_hmax=ray_hmax, hmax=hmax, azimuth=azimuth,
                   cell_size=cell_size, altitude=altitude, base=base, z_factor=z_factor)
    return _compute("lit", heights, options, out=out, threads=threads)
