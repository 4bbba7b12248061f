"""The keywords that light, hits and lit share, checked once, and the engine's plan for them.

A plan is described by a small tuple (its recipe) so that a Dask graph can carry it to other
processes; each process builds the engine's plan from it once.
"""

import functools
import math
import numbers
import operator
import os
import warnings

import numpy as np

from . import _raylight

PRODUCTS = ("light", "hits", "lit")

# Today's grey-level model, as the window and raylight-render start.
GREY_ANGLE = 45.0
GREY_RAY_HMAX = 400.0
GREY_HMAX = 40.0
# Keywords that only the metres model takes.
METRES_ONLY = ("cell_size", "altitude", "base", "z_factor")
# Azimuths as the engine holds them: whole units of 2^-20 degree.
AZIMUTH_UNITS_PER_DEGREE = 1 << 20
# The light's direction for the azimuths whose lines are the rows or the columns.
AXIS_DIRECTIONS = {270: "west", 90: "east", 0: "north", 180: "south"}


def _number(name, value):
    if not isinstance(value, numbers.Real) or isinstance(value, (bool, np.bool_)):
        raise TypeError(f"{name} must be a number, not {value!r}")
    return float(value)


def _float(name, value):
    """A number as raylight-render holds it: the nearest float, ties to even."""
    with np.errstate(over="ignore"):
        return float(np.float32(_number(name, value)))


def azimuth_of(value):
    """The azimuth in degrees in [0, 360), rounded to the engine's unit as the engine rounds it."""
    azimuth = _number("azimuth", value)
    if not math.isfinite(azimuth):
        raise ValueError(f"the azimuth must be a finite number of degrees (got {azimuth})")
    units = round(math.fmod(azimuth, 360.0) * AZIMUTH_UNITS_PER_DEGREE)
    return (units % (360 * AZIMUTH_UNITS_PER_DEGREE)) / AZIMUTH_UNITS_PER_DEGREE


def direction_of(azimuth):
    """'west', 'east', 'north' or 'south' for light along the rows or the columns, else None."""
    return AXIS_DIRECTIONS.get(azimuth)


def _whole(name, value):
    try:
        return operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be a whole number, not {value!r}") from None


def model_of(dtype):
    """'grey8', 'grey16' or 'metres' for heights of this NumPy type; TypeError for another."""
    dtype = np.dtype(dtype)
    if dtype.kind == "u" and dtype.itemsize in (1, 2):
        return "grey8" if dtype.itemsize == 1 else "grey16"
    if dtype.kind == "f" and dtype.itemsize <= 8:
        return "metres"
    raise TypeError(
        f"heights of type {dtype} cannot be lit: give grey levels as uint8 or uint16, or heights "
        "in metres as float16, float32 or float64 with cell_size= (convert other types with "
        ".astype)"
    )


def check_shape(shape):
    if len(shape) != 2:
        raise ValueError(f"the heights must be a 2-D array (got {len(shape)} dimensions)")
    if shape[0] == 0 or shape[1] == 0:
        raise ValueError(f"the heights are empty ({shape[0]} x {shape[1]})")


def recipe_for(dtype, options, base_of):
    """The plan's recipe for heights of `dtype` and the caller's keywords.

    base_of() gives the lowest valid height of the whole map, asked for only when the metres
    model needs it and no base was given.
    """
    model = model_of(dtype)
    azimuth = azimuth_of(options["azimuth"])
    ombre = _whole("ombre", options["ombre"])
    given = {name for name, value in options.items() if value is not None}
    if model != "metres":
        extra = sorted(given.intersection(METRES_ONLY))
        if extra:
            raise TypeError(
                f"{', '.join(extra)} apply to float heights in metres, not to {np.dtype(dtype)} "
                "grey levels (convert with .astype(np.float32) to light them in metres)"
            )
        bits = 8 if model == "grey8" else 16
        angle = GREY_ANGLE if options["angle"] is None else _number("angle", options["angle"])
        ray_hmax = options["ray_hmax"]
        ray_hmax = GREY_RAY_HMAX if ray_hmax is None else _number("ray_hmax", ray_hmax)
        hmax = GREY_HMAX if options["hmax"] is None else _number("hmax", options["hmax"])
        return ("grey", bits, ombre, angle, ray_hmax, hmax, azimuth)

    if "hmax" in given:
        raise TypeError(
            "hmax is the height of grey level 255 and applies to uint8 and uint16 maps only; "
            "float heights are in metres (use z_factor= to scale them)"
        )
    if "cell_size" not in given:
        raise TypeError("float heights are in metres and need cell_size= (a cell's width)")
    if "angle" in given and "altitude" in given:
        raise TypeError("give angle= (from the vertical) or altitude= (above the horizon), not both")
    if "altitude" in given:
        altitude = _number("altitude", options["altitude"])
    else:
        # raylight-render holds an angle as a float, and so its altitude.
        angle = GREY_ANGLE if options["angle"] is None else _float("angle", options["angle"])
        altitude = 90.0 - angle
    ray_hmax = options["ray_hmax"]
    ray_hmax = None if ray_hmax is None else _float("ray_hmax", ray_hmax)
    z_factor = 1.0 if options["z_factor"] is None else _number("z_factor", options["z_factor"])
    cell_size = _number("cell_size", options["cell_size"])
    base = options["base"]
    if base is None:
        base = base_of()
        # A map of NoData alone lights nothing, whatever the base.
        base = 0.0 if math.isnan(base) else base
    else:
        base = _number("base", base)
    recipe = ("metres", cell_size, altitude, z_factor, base, ray_hmax, ombre, azimuth)
    plan(recipe)  # checks the values before anything is read or scheduled
    return recipe


def nanmin(values):
    """The lowest valid height, NaN when there is none: np.nanmin of an array, or of a Dask
    array computed. A chunk of NoData alone is no cause for a warning."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        lowest = np.nanmin(values)
        return float(lowest.compute() if hasattr(lowest, "compute") else lowest)


def lowest(heights, threads=None):
    """The lowest valid height of packed float heights, NaN when there is none, found by the
    engine on `threads` threads (None: one per CPU) in the lighting's blocks of rows."""
    return _raylight.lowest(heights, pool_for(threads_of(threads)))


@functools.lru_cache(maxsize=64)
def plan(recipe):
    """The engine's plan for a recipe, made once per process."""
    if recipe[0] == "grey":
        _, bits, ombre, angle, ray_hmax, hmax, azimuth = recipe
        return _raylight.Grey(ombre, angle, ray_hmax, hmax, bits, azimuth)
    _, cell_size, altitude, z_factor, base, ray_hmax, ombre, azimuth = recipe
    return _raylight.Metres(cell_size, altitude, z_factor, base, ray_hmax, ombre, azimuth)


def packed(heights):
    """The heights as the engine takes them: 2-D, native byte order, packed rows."""
    if np.ma.isMaskedArray(heights):
        if model_of(heights.dtype) != "metres":
            raise TypeError("masked cells are NoData, which only float heights in metres have")
        heights = np.ma.filled(heights.astype(np.float64), np.nan)
    heights = np.asarray(heights)
    check_shape(heights.shape)
    model = model_of(heights.dtype)
    if model == "metres" and heights.dtype.itemsize < 4:
        heights = heights.astype(np.float32)  # every float16 is a float32
    if not heights.dtype.isnative:
        heights = heights.astype(heights.dtype.newbyteorder("="))
    rows, columns = heights.shape
    size = heights.itemsize
    # The stride along a dimension of one means nothing; arrays made from received bytes may
    # also start at an odd address.
    across, down = heights.strides[1], heights.strides[0] if rows > 1 else columns * size
    if ((columns > 1 and across != size) or down < columns * size or down % size != 0 or
            not heights.flags.aligned):
        heights = np.array(heights, order="C")
    return heights


def carry(values, dtype):
    """A carry handed from the chunk to the left, as the engine takes it; None stays None."""
    return None if values is None else np.require(values, dtype, ["C", "A"])


def channels(alpha):
    return 4 if alpha else 3


def from_west(recipe):
    """The same plan with the light from the west, along the rows from their first column."""
    return recipe[:-1] + (270.0,)


def orient(heights, direction):
    """The heights turned or mirrored so that light from `direction` comes from the west."""
    return {"west": heights, "east": heights[:, ::-1], "north": heights.T,
            "south": heights[::-1].T}[direction]


def restore(product, direction):
    """A product of oriented heights (rows and columns first) back in the map's place."""
    if direction == "west":
        return product
    turned = {"east": product[:, ::-1], "north": product.swapaxes(0, 1),
              "south": product.swapaxes(0, 1)[::-1]}[direction]
    return np.ascontiguousarray(turned)


def threads_of(value):
    """The threads a call lights on: None for one per CPU this process may run on, as
    raylight-render takes them, else a whole number of at least 1."""
    if value is None:
        return _raylight.available_cpus()
    if isinstance(value, (bool, np.bool_)):
        raise TypeError(f"threads must be a whole number, not {value!r}")
    threads = _whole("threads", value)
    if threads < 1:
        raise ValueError(f"threads must be at least 1 (got {threads}); None takes one per CPU")
    return threads


# Threads kept from call to call by their count, so that a call does not wait for threads to
# start; a few counts at most. A process made by fork has none of them.
_pools = {}
_MOST_POOLS = 4


def _forget_pools():
    for pool in _pools.values():
        pool.forget()
    _pools.clear()


os.register_at_fork(after_in_child=_forget_pools)


def pool_for(threads):
    """The kept threads for a count, None for one: the calling thread alone."""
    if threads == 1:
        return None
    pool = _pools.pop(threads, None)
    if pool is None:
        pool = _raylight.Threads(threads)
        while len(_pools) >= _MOST_POOLS:
            _pools.pop(next(iter(_pools)))
    _pools[threads] = pool  # the last used last
    return pool


def whole(recipe, heights, product, alpha=False, out=None, threads=None):
    """A whole map, packed, through the plan, into a fresh array or into `out` in place, on
    `threads` threads (None: one per CPU)."""
    pool = pool_for(threads_of(threads))
    return plan(recipe).whole(heights, product, channels(alpha), out, pool)
