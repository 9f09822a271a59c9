"""edgeview.dask's benchmarks, printed as Markdown tables (run by scripts/bench-python.sh).

1. One chunk's work: the task edgeview.dask runs for a chunk (the step on the chunk with its
   halo, the chunk's extremes) against one edgeview.laplacian_step call on the same block,
   in process, one thread.
2. edgeview.dask.laplacian_step on a SIDE^2 picture (default 32768^2) in CHUNK^2 chunks (4096^2
   and 8192^2) held
   by 1, 2 and 4 local worker processes of one thread each, the whole step persisted (kept on
   the workers), against one in-process call on as many threads; the cost per chunk (wall
   time times workers over chunks), what of it the step task ran on its worker and how long
   its worker fetched the halo strips (the task stream), beside the cost per chunk of an
   identity map_overlap with the same halo (Dask's own share).
"""

import argparse
import re
import time

import numpy as np

import edgeview as ev


def best_s(call, rounds=3):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times)


def one_chunk(chunk):
    import edgeview.dask as evd

    ev.set_thread_count(1)
    block = np.random.default_rng(2).integers(0, 256, (chunk + 4, chunk + 4), dtype=np.uint8)
    trims = ((2, 2), (2, 2))
    call = best_s(lambda: ev.laplacian_step(block), 9)
    task = best_s(lambda: evd._laplacian_chunk(block, trims, 1), 9)
    call = min(call, best_s(lambda: ev.laplacian_step(block), 9))
    print("| block | one call | the chunk's task | task / call |")
    print("|---|---:|---:|---:|")
    print(f"| {chunk + 4}² | {call * 1e3:.1f} ms | {task * 1e3:.1f} ms | {task / call:.2f} |")
    ev.set_thread_count(0)


def in_process(side, thread_counts):
    """Seconds for one laplacian_step call on a random side^2 picture, by thread count."""
    gray = np.random.default_rng(1).integers(0, 256, (side, side), dtype=np.uint8)
    whole = {}
    for n in thread_counts:
        ev.set_thread_count(n)
        whole[n] = best_s(lambda: ev.laplacian_step(gray), 2)
    ev.set_thread_count(0)
    return whole


def scaling(side, chunk, worker_counts):
    import dask
    import dask.array as da
    import distributed

    import edgeview.dask as evd

    whole = in_process(side, worker_counts)
    chunks = (side // chunk) ** 2
    print(f"| workers | Dask, {side}² in {chunk}² chunks, persisted | in-process call, same threads "
          f"| Dask / in-process | per chunk | step task run | halo fetch | identity map_overlap per chunk |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|")
    for n in worker_counts:
        with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0",
                                      memory_limit=0, silence_logs=40) as cluster, \
                distributed.Client(cluster) as client:
            client.run(ev.set_thread_count, 1)
            # Made on the workers: shipping a gigabyte through the scheduler is no one's way.
            x = da.random.RandomState(1).randint(0, 256, (side, side), chunks=chunk,
                                                 dtype=np.uint8).persist()
            distributed.wait(x)

            runs = iter(range(100))

            # Every run its own graph (the three modes cost the same), so that none finds the
            # keys of the one before still held.
            def step():
                kept = dask.persist(*evd.laplacian_step(x, mode=1 + next(runs) % 3))
                distributed.wait(kept)
                int(kept[4].compute()), int(kept[5].compute())
                del kept

            def identity():
                kept = da.map_overlap(lambda b: b, x, depth=2, boundary="none", trim=True,
                                      dtype=np.uint8, name=f"identity-{next(runs)}").persist()
                distributed.wait(kept)
                del kept

            step()  # the workers import edgeview and warm up
            t = best_s(step, 3)
            i = best_s(identity, 3)
            # Where a chunk's time goes: the step task's run on its worker and the time its
            # worker spent fetching its halo strips, from the scheduler's task stream.
            with distributed.get_task_stream(client) as stream:
                step()
            run = fetch = 0.0
            for task in stream.data:
                if re.match(r"\W*edgeview-laplacian_step-[0-9a-f]{32}", str(task["key"])):
                    for part in task["startstops"]:
                        spent = part["stop"] - part["start"]
                        run += spent if part["action"] == "compute" else 0
                        fetch += spent if part["action"] == "transfer" else 0
            print(f"| {n} | {t:.2f} s | {whole[n]:.2f} s | {t / whole[n]:.2f}× | {t * n / chunks * 1e3:.0f} ms "
                  f"| {run / chunks * 1e3:.1f} ms | {fetch / chunks * 1e3:.1f} ms | {i * n / chunks * 1e3:.0f} ms |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--side", type=int, default=32768)
    parser.add_argument("--chunks", default="4096,8192", help="chunk sides, one table each")
    parser.add_argument("--workers", default="1,2,4")
    args = parser.parse_args()
    print(f"edgeview {ev.__version__}, {ev.targets().active}\n")
    chunks = [int(c) for c in args.chunks.split(",")]
    one_chunk(chunks[0])
    for chunk in chunks:
        print()
        scaling(args.side, chunk, [int(n) for n in args.workers.split(",")])


if __name__ == "__main__":
    main()
