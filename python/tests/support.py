"""What the Python tests share: PNG maps written and pictures read back, raylight-render run on
them, and terrain fixtures."""

import os
import struct
import subprocess
import tempfile
import zlib

import numpy as np

RENDER = os.environ.get("RAYLIGHT_RENDER", "raylight-render")


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def write_grey_png(path, samples):
    """A greyscale PNG of 8 or 16 bits per sample, rows unfiltered."""
    height, width = samples.shape
    depth = 8 * samples.dtype.itemsize
    big = samples.astype(samples.dtype.newbyteorder(">"))
    rows = b"".join(b"\0" + big[y].tobytes() for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, depth, 0, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) +
                _chunk(b"IDAT", zlib.compress(rows)) + _chunk(b"IEND", b""))


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def read_png(path):
    """The samples of a non-interlaced grey or RGB PNG of 8 or 16 bits: (H, W) or (H, W, 3)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat = 8, b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    assert colour in (0, 2) and depth in (8, 16) and interlace == 0, path
    channels = 3 if colour == 2 else 1
    pixel = channels * depth // 8
    stride = width * pixel
    raw = zlib.decompress(idat)
    out = bytearray(stride * height)
    previous = bytearray(stride)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - pixel] if i >= pixel else 0
            b = previous[i]
            c = previous[i - pixel] if i >= pixel else 0
            predictor = (0, a, b, (a + b) // 2, _paeth(a, b, c))[kind]
            row[i] = (row[i] + predictor) & 0xFF
        out[y * stride:(y + 1) * stride] = row
        previous = row
    samples = np.frombuffer(bytes(out), dtype=">u2" if depth == 16 else np.uint8)
    shape = (height, width, 3) if channels == 3 else (height, width)
    return samples.reshape(shape).astype(np.uint16 if depth == 16 else np.uint8)


def render(samples, options, stats=False):
    """raylight-render's picture of a map (and its --stats lines), through PNG files."""
    with tempfile.TemporaryDirectory() as folder:
        map_path = os.path.join(folder, "map.png")
        out_path = os.path.join(folder, "out.png")
        write_grey_png(map_path, samples)
        done = _run_render(options, ["--stats"] if stats else [], map_path, out_path)
        return read_png(out_path), done.stdout


def _run_render(options, flags, map_path, out_path):
    """raylight-render with options as --name=value, then flags, on map_path into out_path."""
    arguments = [f"--{name.replace('_', '-')}={value}" for name, value in options.items()]
    command = [RENDER, *arguments, *flags, map_path, out_path]
    return subprocess.run(command, capture_output=True, text=True, check=True, env=_environment())


def _environment():
    # A sanitizer runtime loaded into the interpreter is not for the program, which has its own.
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def hills(height, width, seed, top=255, dtype=np.uint8):
    """Smooth ridges with noise, from 0 to top: long slopes, shadows and lit faces."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    relief = 0.5 + 0.35 * np.sin(x * 0.13 + y * 0.05) * np.cos(y * 0.11 - x * 0.03)
    relief += rng.uniform(-0.15, 0.15, size=relief.shape)
    return np.clip(np.rint(relief * top), 0, top).astype(dtype)


def write_float_geotiff(path, heights, cell_size, nodata):
    """A Float32 GeoTIFF of projected heights whose cells are cell_size wide, NaN its NoData
    value when `nodata`."""
    from osgeo import gdal, osr

    height, width = heights.shape
    dataset = gdal.GetDriverByName("GTiff").Create(path, width, height, 1, gdal.GDT_Float32)
    dataset.SetGeoTransform((500000.0, cell_size, 0.0, 4600000.0, 0.0, -cell_size))
    reference = osr.SpatialReference()
    reference.ImportFromEPSG(32631)
    dataset.SetProjection(reference.ExportToWkt())
    band = dataset.GetRasterBand(1)
    if nodata:
        band.SetNoDataValue(float("nan"))
    band.WriteArray(heights.astype(np.float32))
    dataset.FlushCache()


def read_geotiff(path):
    """A GeoTIFF's bands as (H, W) for one band, (H, W, bands) for more, and its mask of valid
    cells (of the first band)."""
    from osgeo import gdal

    dataset = gdal.Open(path)
    bands = [dataset.GetRasterBand(b + 1) for b in range(dataset.RasterCount)]
    samples = np.stack([band.ReadAsArray() for band in bands], axis=-1)
    valid = bands[0].GetMaskBand().ReadAsArray() != 0
    return (samples[..., 0] if len(bands) == 1 else samples), valid


def render_metres(heights, cell_size, options, product="light"):
    """raylight-render's product of float heights in metres, through a georeferenced Float32
    GeoTIFF (with NaN as NoData when some cell is NaN) and a GeoTIFF out."""
    with tempfile.TemporaryDirectory() as folder:
        map_path = os.path.join(folder, "map.tif")
        out_path = os.path.join(folder, "out.tif")
        write_float_geotiff(map_path, heights, cell_size, np.isnan(heights).any())
        _run_render(options, [f"--product={product}"], map_path, out_path)
        return read_geotiff(out_path)
