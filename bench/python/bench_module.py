"""The Python module's benchmarks, printed as Markdown tables (run by scripts/bench-python.sh).

1. Per call, one thread: the smoothing and the Laplacian step at 64^2, 512^2 and 4096^2 from
   Python against the same C++ calls (the program named by --cpp-calls, run first), with fresh
   results and with out= (the step writing again into an earlier step's arrays).
2. The two steps against cv2, scipy.ndimage and skimage.filters on the same arrays, one
   thread, each doing the whole step its own strongest way.
3. Dask: bench/python/bench_dask.py.
"""

import argparse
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
    for side in (64, 512, 4096):
        gray = gray_picture(side)
        out = np.empty_like(gray)
        smoothing = best_ns(lambda: ev.convolve_separable(gray, k, k))
        into = best_ns(lambda: ev.convolve_separable(gray, k, k, out=out))
        c = cpp[side, "smoothing"]
        print(f"| {side}² | smoothing | {c / 1e3:.2f} µs | {smoothing / 1e3:.2f} µs | {into / 1e3:.2f} µs | {(into - c) / 1e3:+.2f} µs |")
        step = best_ns(lambda: ev.laplacian_step(gray))
        earlier = ev.laplacian_step(gray)
        again = best_ns(lambda: ev.laplacian_step(gray, out=earlier))
        c = cpp[side, "laplacian_step"]
        print(f"| {side}² | Laplacian step | {c / 1e3:.2f} µs | {step / 1e3:.2f} µs | {again / 1e3:.2f} µs "
              f"| {(again - c) / 1e3:+.2f} µs ({again / c:.2f}×) |")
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

    lap16 = lap.astype(np.float32)

    def cv2_step(gray):
        # All in cv2, the same bytes as edgeview's: the smoothing's sums (multiples of 1/16, exact
        # in float32) rounded half up (cv2 rounds half to even; 1/32 more breaks the ties up and
        # moves no other value), the Laplacian of the smoothed bytes in int16 (|v| <= 8 * 255),
        # the views saturating, the extremes from minMaxLoc (both starting at 0).
        sums = cv2.sepFilter2D(gray, cv2.CV_32F, k, k, borderType=cv2.BORDER_CONSTANT)
        smoothed = cv2.convertScaleAbs(sums, alpha=1, beta=1 / 32)
        laplacian = cv2.filter2D(smoothed, cv2.CV_16S, lap16, borderType=cv2.BORDER_CONSTANT)
        view = cv2.add(laplacian, 127, dtype=cv2.CV_8U)
        magnitude = cv2.convertScaleAbs(laplacian)
        low, high, _, _ = cv2.minMaxLoc(laplacian)
        return smoothed, laplacian, view, magnitude, min(low, 0), max(high, 0)

    check = gray_picture(256, seed=5)
    mine, theirs = ev.laplacian_step(check), cv2_step(check)
    for a, b in zip(mine[:4], theirs[:4]):
        assert np.array_equal(a, b), "cv2's step differs from edgeview's"

    print("| size | library | smoothing | Laplacian step |")
    print("|---|---|---:|---:|")
    for side in (512, 4096):
        gray = gray_picture(side)
        rounds = 0.05 if side > 1000 else 0.1
        cases = {
            "edgeview": (lambda: ev.convolve_separable(gray, k, k), lambda: ev.laplacian_step(gray)),
            "cv2": (lambda: cv2.convertScaleAbs(cv2.sepFilter2D(gray, cv2.CV_32F, k, k,
                                                                borderType=cv2.BORDER_CONSTANT),
                                                alpha=1, beta=1 / 32),
                    lambda: cv2_step(gray)),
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cpp-calls", help="the edgeview_bench_calls program")
    args = parser.parse_args()
    if not args.cpp_calls:
        parser.error("--cpp-calls names the edgeview_bench_calls program")
    print(f"edgeview {ev.__version__}, {ev.targets().active}\n")
    per_call(args.cpp_calls)
    print()
    peers()


if __name__ == "__main__":
    main()
