"""Benchmarks of the Python module (not tests): one worker against raylight-render's lighting
on the same array, on one thread and on all, and a 16384 x 16384 map in 2048 x 2048 chunks on
LocalClusters of 1, 2 and 4 workers.

Run through scripts/bench-python. Medians of repeated runs; the cluster's map is made on the
workers chunk by chunk, and only a checksum per chunk comes back, so that the client holds no
map and each worker only a few chunks.
"""

import argparse
import concurrent.futures
import math
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

import numpy as np

import raylight

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))
import support  # noqa: E402


def run_times(call, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return times


def median_time(call, repeats):
    return statistics.median(run_times(call, repeats))


def best_time(call, repeats):
    """The fastest of the runs, as the C++ benchmark reports it: other work only slows one."""
    return min(run_times(call, repeats))


def lighting_alone(lighting_bench, heights, options, folder, threads):
    """raylight-render's lighting of the same array on `threads` threads, from the C++
    benchmark, alone and with its blocks turned into the R, G, B rows the writer takes."""
    path = os.path.join(folder, "map.raw")
    if not os.path.exists(path):
        heights.tofile(path)
    kind = {"uint8": "u8", "uint16": "u16", "float32": "f32"}[heights.dtype.name]
    arguments = [f"--{k.replace('_', '-')}={v}" for k, v in options.items()]
    done = subprocess.run(
        [lighting_bench, f"--map={path}", f"--width={heights.shape[1]}",
         f"--height={heights.shape[0]}", f"--type={kind}", f"--threads={threads}", *arguments,
         "--benchmark_repetitions=5", "--benchmark_min_time=0.5"],
        check=True, capture_output=True, text=True)
    last = done.stdout.strip().splitlines()[-2:]
    return tuple(float(line.split()[-2]) / 1e3 for line in last)


def floors(size, repeats, thread_counts):
    """What writing the picture costs NumPy alone, its rows split among threads (NumPy lets go
    of the GIL while it fills and copies): a fresh array filled (its pages made on first
    touch) and one kept from call to call, filled and copied into."""
    shape = (size, size, 3)
    kept = np.empty(shape, np.uint8)
    kept.fill(1)
    source = np.full(shape, 3, np.uint8)
    for threads in thread_counts:
        bounds = np.linspace(0, size, threads + 1).astype(int)
        strips = [slice(bounds[i], bounds[i + 1]) for i in range(threads)]
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            def each(work):
                list(pool.map(work, strips))

            fresh = best_time(lambda: (lambda a: each(lambda s: a[s].fill(127)))(
                np.empty(shape, np.uint8)), repeats)
            fill = best_time(lambda: each(lambda s: kept[s].fill(127)), repeats)
            copy = best_time(lambda: each(lambda s: np.copyto(kept[s], source[s])), repeats)
        print(f"floors, {kept.nbytes / 1e6:.0f} MB on {threads} thread(s), load "
              f"{os.getloadavg()[0]:.0f}: a fresh array filled {fresh * 1e3:.1f} ms; a kept one "
              f"filled {fill * 1e3:.1f} ms, copied into {copy * 1e3:.1f} ms", flush=True)
    # Whether NumPy asks the kernel for huge pages for its large arrays, which the fresh
    # array's page faults depend on.
    print(f"NumPy's large arrays on huge pages: {np.core.multiarray._get_madvise_hugepage()}")


def one_worker(render, lighting_bench, size, repeats, thread_counts, rounds):
    """raylight.light from NumPy to NumPy, into a fresh array and with out=, against
    raylight-render's lighting on as many threads (the same plan called as the command line
    calls it), and against the whole process."""
    tile = support.hills(1024, 1024, seed=1)
    grey8 = np.tile(tile, (size // 1024 + 1, size // 1024 + 1))[:size, :size].copy()
    metres = grey8.astype(np.float32) * 3.7 + 120
    metres[::97, ::89] = np.nan
    maps = {"8 bits": grey8, "16 bits": grey8.astype(np.uint16) * 257, "Float32 metres": metres}
    # The start values, whose 100 rays are used up within the first columns, and rays that
    # cross every row (angle 80 and ray_hmax 100, 1000 and 10000); for metres, the rays fill the
    # whole height range.
    across = {f"angle 80, ray_hmax {h}": {"angle": 80, "ray_hmax": h} for h in (100, 1000, 10000)}
    settings = {
        "8 bits": {"defaults": {}, **across},
        "Float32 metres": {"30 m, altitude 25": {"cell_size": 30.0, "altitude": 25.0},
                           # The base known beforehand, as the command line's first pass finds it
                           # outside the lighting it times.
                           "30 m, altitude 25, base=": {"cell_size": 30.0, "altitude": 25.0,
                                                        "base": float(np.nanmin(metres))}},
    }
    settings["16 bits"] = settings["8 bits"]
    out = np.empty(grey8.shape + (3,), np.uint8)
    for name, heights in maps.items():
        with tempfile.TemporaryDirectory() as folder:
            for setting, options in settings[name].items():
                for threads in thread_counts:
                    # Rounds of both sides one after the other, the best of each kept: on a
                    # shared machine the load comes and goes.
                    fresh = kept = engine = rgb = math.inf
                    for _ in range(rounds):
                        fresh = min(fresh, best_time(
                            lambda: raylight.light(heights, **options, threads=threads), repeats))
                        # The same call into one array kept from call to call: no page faults.
                        kept = min(kept, best_time(
                            lambda: raylight.light(heights, **options, out=out, threads=threads),
                            repeats))
                        alone = lighting_alone(lighting_bench, heights, options, folder, threads)
                        engine, rgb = min(engine, alone[0]), min(rgb, alone[1])
                    line = (f"{name} {size} x {size}, {setting}, {threads} thread(s), load "
                            f"{os.getloadavg()[0]:.0f}: "
                            f"raylight-render's lighting {engine * 1e3:.1f} ms (with the RGB rows "
                            f"{rgb * 1e3:.1f} ms); raylight.light into a fresh array "
                            f"{fresh * 1e3:.1f} ms (ratio {fresh / engine:.2f}), with out= "
                            f"{kept * 1e3:.1f} ms (ratio {kept / engine:.2f})")
                    if heights.dtype != np.float32 and threads == 1:
                        path = os.path.join(folder, "map.png")
                        support.write_grey_png(path, heights)
                        arguments = [f"--{k.replace('_', '-')}={v}" for k, v in options.items()]
                        whole = median_time(lambda: subprocess.run(
                            [render, "--threads=1", "--fast", *arguments, path,
                             os.path.join(folder, "out.png")], check=True), repeats)
                        line += f"; the whole process with --fast {whole * 1e3:.0f} ms"
                    print(line, flush=True)


def terrain(block, seed=0, block_info=None):
    """A chunk of the cluster's map from its place alone: ridges in metres and NoData holes.
    The seed changes nothing but the graph's keys, so that no run reuses another's results."""
    (y0, y1), (x0, x1) = block_info[None]["array-location"]
    y = np.arange(y0, y1, dtype=np.float64)
    x = np.arange(x0, x1, dtype=np.float64)
    relief = np.add.outer(900 * np.sin(y * 0.0021) + 40 * np.sin(y * 0.09),
                          700 * np.cos(x * 0.0017) + 35 * np.cos(x * 0.07)) + 1500
    relief[np.add.outer(y.astype(np.int64) * 7919, x.astype(np.int64) * 104729) % 1009 == 0] = np.nan
    return relief.astype(np.float32)


def digest(block):
    return np.array([[[zlib.crc32(np.ascontiguousarray(block))]]], dtype=np.int64)


def reset_peak():
    """Linux starts the peak resident memory (VmHWM) again from the current one."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def peak_memory():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def cluster(size, chunk, workers_list, memory_limit, repeats):
    import dask.array as da
    from distributed import Client, LocalCluster

    import raylight.dask

    chunks = (chunk, chunk)
    blocks = size // chunk
    options = dict(cell_size=30.0, altitude=25.0, base=0.0)
    source = da.zeros((size, size), dtype=np.float32, chunks=chunks)
    by_block = ((1,) * blocks, (1,) * blocks, (1,))

    def graphs(seed):
        heights = source.map_blocks(terrain, seed=seed, dtype=np.float32)
        light = raylight.dask.light(heights, **options)
        # The map alone, made and summed without lighting: what the chunks cost before the engine.
        made = da.map_blocks(digest, heights[..., None], dtype=np.int64, chunks=by_block)
        return da.map_blocks(digest, light, dtype=np.int64, chunks=by_block), made

    # The chunks' checksums of whole row strips lit by raylight.light, in this process.
    start = time.perf_counter()
    reference = np.zeros((blocks, blocks, 1), np.int64)
    for i in range(blocks):
        strip = np.concatenate([terrain(None, block_info={None: {"array-location": [
            (i * chunk, (i + 1) * chunk), (j * chunk, (j + 1) * chunk)]}}) for j in range(blocks)],
            axis=1)
        picture = raylight.light(strip, **options)
        for j in range(blocks):
            reference[i, j, 0] = zlib.crc32(np.ascontiguousarray(
                picture[:, j * chunk:(j + 1) * chunk]))
    print(f"reference, whole row strips in this process: {time.perf_counter() - start:.1f} s")
    del strip, picture

    cells = size * size
    for workers in workers_list:
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          memory_limit=memory_limit, dashboard_address=None) as c, Client(c) as client:
            client.compute(graphs(-1)[0][:1, :1]).result()  # imports and plans everywhere
            times, making = [], []
            for run in range(repeats):
                sums, made = graphs(2 * run)
                client.run(reset_peak)
                start = time.perf_counter()
                result = client.compute(sums).result()
                times.append(time.perf_counter() - start)
                peaks = client.run(peak_memory)
                start = time.perf_counter()
                client.compute(graphs(2 * run + 1)[1]).result()
                making.append(time.perf_counter() - start)
            making = statistics.median(making)
            same = np.array_equal(result, reference)
            seconds = statistics.median(times)
            print(f"{workers} worker(s): {seconds:.2f} s, {cells / seconds / 1e6:.0f} Mcells/s, "
                  f"{seconds * workers / blocks ** 2 * 1e3:.0f} ms per chunk-worker, peak memory "
                  f"per worker {max(peaks.values()) / 2 ** 20:.0f} MiB, equal to the strips: {same}; "
                  f"making the map alone {making:.2f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--render", required=True, help="raylight-render of a Release build")
    parser.add_argument("--lighting-bench", required=True,
                        help="raylight_lighting_bench of the same build")
    parser.add_argument("--size", type=int, default=8193, help="one worker's map's side")
    parser.add_argument("--threads", type=int, nargs="+", default=[1, os.cpu_count()],
                        help="one worker's thread counts")
    parser.add_argument("--cluster-size", type=int, default=16384)
    parser.add_argument("--chunk", type=int, default=2048)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4])
    parser.add_argument("--memory-limit", default="768MiB",
                        help="per worker; the default is below the 1 GiB map")
    parser.add_argument("--repeats", type=int, default=3, help="the cluster's runs")
    parser.add_argument("--calls", type=int, default=9,
                        help="one worker's calls per round, and the floors' (the best is kept)")
    parser.add_argument("--rounds", type=int, default=2,
                        help="one worker's rounds of both sides, the best of each kept")
    parser.add_argument("--cluster-only", action="store_true")
    parser.add_argument("--one-worker-only", action="store_true")
    parser.add_argument("--floors-only", action="store_true")
    args = parser.parse_args()
    print(f"machine: {os.cpu_count()} CPUs")
    if not args.cluster_only:
        floors(args.size, args.calls, args.threads)
        if args.floors_only:
            return
        one_worker(args.render, args.lighting_bench, args.size, args.calls, args.threads,
                   args.rounds)
    if not args.one_worker_only:
        cluster(args.cluster_size, args.chunk, args.workers, args.memory_limit, args.repeats)


if __name__ == "__main__":
    main()
