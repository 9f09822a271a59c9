"""The Python module's benchmarks, printed as Markdown tables (run by scripts/bench-python.sh).

1. Per call, one thread: the smoothing and the Laplacian step at 64^2 and 512^2 from Python
   against the same C++ calls (the program named by --cpp-calls, run first).
2. The two steps against cv2, scipy.ndimage and skimage.filters on the same arrays, one thread.
3. edgeview.dask.laplacian_step on a 16384^2 picture on 1 .. all local worker processes
   against one in-process call on all threads.
"""

import argparse
import os
import subprocess
import time

import numpy as np

import edgeview as ev


def best_ns(call, min_time=0.1, batches=5):
    """The best of a few batches, in nanoseconds per call."""
    best = float("inf")
    for _ in range(batches):
        calls, start = 0, time.perf_counter()
        while True:
            for _ in range(8):
                call()
            calls += 8
            elapsed = time.perf_counter() - start
            if elapsed >= min_time:
                break
        best = min(best, elapsed / calls * 1e9)
    return best


def gray_picture(side, seed=0):
    return np.random.default_rng(seed).integers(0, 256, (side, side), dtype=np.uint8)


def per_call(cpp_calls):
    cpp = {}
    for line in subprocess.run([cpp_calls], capture_output=True, text=True, check=True).stdout.split("\n"):
        if line:
            side, step, ns = line.split()
            cpp[int(side), step] = float(ns)
    ev.set_thread_count(1)
    k = ev.SMOOTHING_KERNEL
    print("| size | step | C++ call | Python call | Python, out= | Python cost |")
    print("|---|---|---:|---:|---:|---:|")
    for side in (64, 512):
        gray = gray_picture(side)
        out = np.empty_like(gray)
        smoothing = best_ns(lambda: ev.convolve_separable(gray, k, k))
        into = best_ns(lambda: ev.convolve_separable(gray, k, k, out=out))
        c = cpp[side, "smoothing"]
        print(f"| {side}² | smoothing | {c / 1e3:.2f} µs | {smoothing / 1e3:.2f} µs | {into / 1e3:.2f} µs | {(into - c) / 1e3:+.2f} µs |")
        step = best_ns(lambda: ev.laplacian_step(gray))
        c = cpp[side, "laplacian_step"]
        print(f"| {side}² | Laplacian step | {c / 1e3:.2f} µs | {step / 1e3:.2f} µs | — | {(step - c) / 1e3:+.2f} µs |")
    ev.set_thread_count(0)


def peers():
    import cv2
    from scipy import ndimage
    import skimage.filters

    cv2.setNumThreads(1)
    ev.set_thread_count(1)
    k = ev.SMOOTHING_KERNEL
    lap = ev.LAPLACIAN_KERNELS[1]

    def views(laplacian):
        return np.clip(laplacian + 127, 0, 255).astype(np.uint8), np.minimum(np.abs(laplacian), 255).astype(np.uint8)

    print("| size | library | smoothing | Laplacian step |")
    print("|---|---|---:|---:|")
    for side in (512, 4096):
        gray = gray_picture(side)
        rounds = 0.05 if side > 1000 else 0.1
        cases = {
            "edgeview": (lambda: ev.convolve_separable(gray, k, k), lambda: ev.laplacian_step(gray)),
            "cv2": (lambda: cv2.sepFilter2D(gray, -1, k, k, borderType=cv2.BORDER_CONSTANT),
                    lambda: views(cv2.filter2D(cv2.sepFilter2D(gray, -1, k, k, borderType=cv2.BORDER_CONSTANT)
                                               .astype(np.float32), -1, lap, borderType=cv2.BORDER_CONSTANT)
                                  .astype(np.int32))),
            "scipy.ndimage": (lambda: ndimage.convolve1d(ndimage.convolve1d(gray, k, axis=1, mode="constant"),
                                                         k, axis=0, mode="constant"),
                              lambda: views(ndimage.convolve(
                                  ndimage.convolve1d(ndimage.convolve1d(gray, k, axis=1, mode="constant"),
                                                     k, axis=0, mode="constant").astype(np.int32),
                                  lap.astype(np.int32), mode="constant"))),
            "skimage.filters": (lambda: skimage.filters.gaussian(gray, sigma=0.6, truncate=1.7, mode="constant"),
                                lambda: views(np.rint(skimage.filters.laplace(
                                    skimage.filters.gaussian(gray, sigma=0.6, truncate=1.7, mode="constant")
                                    * 255, ksize=3)).astype(np.int32))),
        }
        for name, (smooth, step) in cases.items():
            s = best_ns(smooth, rounds, 3)
            t = best_ns(step, rounds, 3)
            print(f"| {side}² | {name} | {s / 1e6:.3f} ms | {t / 1e6:.3f} ms |")
    ev.set_thread_count(0)


def dask_scaling(side=16384, chunk=2048):
    import dask
    import dask.array as da
    import distributed

    import edgeview.dask as evd

    gray = gray_picture(side, seed=1)
    ev.set_thread_count(0)
    times = []
    for _ in range(3):
        start = time.perf_counter()
        ev.laplacian_step(gray)
        times.append(time.perf_counter() - start)
    whole = min(times)
    threads = os.cpu_count()
    print(f"| workers | Dask, 16384² in {chunk}² chunks | speed-up over 1 worker | in-process call ({threads} threads) |")
    print("|---:|---:|---:|---:|")
    counts = sorted({n for n in (1, 2, 4, 8, len(os.sched_getaffinity(0))) if n <= len(os.sched_getaffinity(0))})
    first = None
    for n in counts:
        with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                                      silence_logs=40) as cluster, \
                distributed.Client(cluster) as client:
            client.run(ev.set_thread_count, 1)
            x = da.random.RandomState(1).randint(0, 256, (side, side), chunks=chunk, dtype=np.uint8).persist()
            distributed.wait(x)
            times = []
            for _ in range(2):
                start = time.perf_counter()
                step = evd.laplacian_step(x)
                dask.compute(step.minimum, step.maximum, step.view.sum())
                times.append(time.perf_counter() - start)
            t = min(times)
            first = first or t
            print(f"| {n} | {t:.2f} s | {first / t:.1f}× | {whole:.2f} s |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cpp-calls", help="the edgeview_bench_calls program")
    parser.add_argument("--skip-dask", action="store_true", help="leave out the Dask table")
    parser.add_argument("--dask-only", action="store_true", help="only the Dask table")
    args = parser.parse_args()
    if not args.dask_only:
        if not args.cpp_calls:
            parser.error("--cpp-calls names the edgeview_bench_calls program")
        print(f"edgeview {ev.__version__}, {ev.targets().active}\n")
        per_call(args.cpp_calls)
        print()
        peers()
    if not args.skip_dask:
        print()
        dask_scaling()


if __name__ == "__main__":
    main()
