"""raylight for Dask arrays: any chunking in, the same chunks out, exactly as one call lights.

A row needs one small carry to go on from any column: the reach for grey maps, (started, reach,
columns) for heights in metres. Each chunk is lit by one task that takes the carry of the chunk
to its left and hands its own to the right, so the carries run along the rows as a scan while
the row strips run side by side; no chunk is ever merged with another. The longest chain of
tasks is one row of chunks. Chunks of grey maps that lie beyond the last column any ray reaches
are made without reading the map.

Light from the east, the north or the south runs along the rows or the columns too: each chunk
is mirrored or turned so that it comes from the west, and the carries run the other way or down
the columns. From any other azimuth a line of light crosses rows and columns alike and no carry
of one row or column can go on with it: such maps must be a single chunk.

For heights in metres without base=, the map's lowest valid height is computed first (a pass
over the map with Dask), since the rays start there.
"""

import operator

import dask.array as da
import numpy as np
from dask.base import tokenize
from dask.highlevelgraph import HighLevelGraph

from . import _options

__all__ = ["light", "hits", "lit"]


def _chunk(recipe, direction, product, channels, heights, x0, carry):
    """One chunk lit from the carry of the chunk before it along the light; returns (product,
    carry). The chunk is turned so that the light comes from the west, and turned back."""
    engine = _options.plan(recipe)
    heights = _options.packed(_options.orient(heights, direction))
    if recipe[0] == "grey":
        lit, after = engine.columns(heights, x0, _options.carry(carry, np.int32), product, channels)
    else:
        lit, after = engine.columns(heights, _options.carry(carry, np.int64), product, channels)
    return _options.restore(lit, direction), after


def _whole(recipe, product, channels, heights):
    """A chunk that holds whole lines of the light: whole rows from the west or the east, whole
    columns from the north or the south, the whole map from any other azimuth."""
    # Dask's own threads and workers light the chunks side by side.
    return _options.whole(recipe, _options.packed(heights), product, channels == 4, threads=1)


def _shadow(recipe, product, channels, rows, columns):
    """A chunk beyond the last ray: shadow, no hits."""
    if product == "light":
        colour = _options.plan(recipe).shadow[:channels]
        return np.full((rows, columns, channels), colour, dtype=np.uint8)
    return np.zeros((rows, columns), dtype=np.int32 if product == "hits" else np.uint8)


def _lit_array(product, darray, options, alpha=False):
    if not isinstance(darray, da.Array):
        raise TypeError(f"raylight.dask takes a Dask array, not {type(darray).__name__}")
    _options.check_shape(darray.shape)
    if any(np.isnan(size) for sizes in darray.chunks for size in sizes):
        raise ValueError("the chunk sizes must be known (call compute_chunk_sizes() first)")

    recipe = _options.recipe_for(darray.dtype, options, lambda: _options.nanmin(darray))
    direction = _options.direction_of(recipe[-1])
    if direction is None and darray.numblocks != (1, 1):
        raise NotImplementedError(
            f"from azimuth {recipe[-1]:g} the light's lines cross both the rows and the columns, "
            "so the map must be one chunk; any chunking is lit exactly from 270, 90, 0 and 180 "
            "(or compute the array and light it with raylight.light)"
        )
    channels = _options.channels(alpha)
    token = tokenize(darray, product, channels, recipe)
    name = f"raylight-{product}-{token}"
    step = f"raylight-{product}-step-{token}"
    carry = f"raylight-{product}-carry-{token}"
    west = _options.from_west(recipe)
    last_ray = _options.plan(west).rays if recipe[0] == "grey" else None
    suffix = (0,) if product == "light" else ()

    # The chunks along the light: the column chunks for light along the rows, else the row
    # chunks; from the east and the south the light meets the last chunk first.
    row_chunks, column_chunks = darray.chunks
    along_rows = direction in ("west", "east")
    along = column_chunks if along_rows else row_chunks
    starts = np.cumsum((0,) + along[:-1]).tolist()
    backwards = direction in ("east", "south")
    total = sum(along)
    graph = {}
    for i, rows in enumerate(row_chunks):
        for j, columns in enumerate(column_chunks):
            out = (name, i, j) + suffix
            k = j if along_rows else i
            if len(along) == 1 or direction is None:
                graph[out] = (_whole, recipe, product, channels, (darray.name, i, j))
                continue
            x0 = total - starts[k] - along[k] if backwards else starts[k]
            if last_ray is not None and x0 >= last_ray:
                graph[out] = (_shadow, recipe, product, channels, rows, columns)
                continue
            before = k + 1 if backwards else k - 1
            left = None
            if 0 <= before < len(along):
                left = (carry, i, before) if along_rows else (carry, before, j)
            graph[(step, i, j)] = (_chunk, west, direction, product, channels,
                                   (darray.name, i, j), x0, left)
            graph[out] = (operator.getitem, (step, i, j), 0)
            graph[(carry, i, j)] = (operator.getitem, (step, i, j), 1)

    layers = HighLevelGraph.from_collections(name, graph, dependencies=[darray])
    if product == "light":
        return da.Array(layers, name, darray.chunks + ((channels,),), dtype=np.uint8)
    return da.Array(layers, name, darray.chunks, dtype=np.int32 if product == "hits" else np.uint8)


def light(darray, *, ombre=127, angle=None, ray_hmax=None, hmax=None, azimuth=270.0,
          cell_size=None, altitude=None, base=None, z_factor=None, alpha=False):
    """raylight.light of a Dask array: (H, W, 3) uint8, or (H, W, 4) with alpha=True."""
    options = dict(ombre=ombre, angle=angle, ray_hmax=ray_hmax, hmax=hmax, azimuth=azimuth,
                   cell_size=cell_size, altitude=altitude, base=base, z_factor=z_factor)
    return _lit_array("light", darray, options, alpha)


def hits(darray, *, ombre=127, angle=None, ray_hmax=None, hmax=None, azimuth=270.0,
         cell_size=None, altitude=None, base=None, z_factor=None):
    """raylight.hits of a Dask array: (H, W) int32."""
    options = dict(ombre=ombre, angle=angle, ray_hmax=ray_hmax, hmax=hmax, azimuth=azimuth,
                   cell_size=cell_size, altitude=altitude, base=base, z_factor=z_factor)
    return _lit_array("hits", darray, options)


def lit(darray, *, ombre=127, angle=None, ray_hmax=None, hmax=None, azimuth=270.0,
        cell_size=None, altitude=None, base=None, z_factor=None):
    """raylight.lit of a Dask array: (H, W) uint8."""
    options = dict(ombre=ombre, angle=angle, ray_hmax=ray_hmax, hmax=hmax, azimuth=azimuth,
                   cell_size=cell_size, altitude=altitude, base=base, z_factor=z_factor)
    return _lit_array("lit", darray, options)
