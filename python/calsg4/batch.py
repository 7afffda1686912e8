"""Converting many files: on this machine's cores, or on a Dask cluster.

    >>> from calsg4 import batch
    >>> results = batch.convert(paths, "out", to="tiff")                # local cores
    >>> results = batch.convert(paths, "/shared/out", to="tiff", client=Client("tcp://sched:8786"))

One task per file. Each result is (path, ok, message): message is the file
written, or what went wrong; a bad file is reported, never raised, and the
rest go on. On a cluster the workers read and write the files themselves, so
the paths and out_dir must name the same shared storage on every machine.
"""

import concurrent.futures
import os
import sys

import calsg4


def output_name(path, kind):
    """The name PATH converts to: its base name with the kind's extension."""
    base = os.path.basename(os.fspath(path))
    stem, ext = os.path.splitext(base)
    return (stem if ext and stem else base) + calsg4._calsg4.kind_extension(kind)


def convert_one(path, out_path, to):
    """One conversion, as a worker runs it: (path, ok, message)."""
    try:
        calsg4.write(out_path, calsg4.read(path, upright=False), kind=to)
        return path, True, out_path
    except calsg4.Error as e:
        return path, False, str(e)
    except Exception as e:  # noqa: BLE001 - one bad file never stops a batch
        return path, False, f"{path}: {type(e).__name__}: {e}"


class _Progress:
    """"N of M files done" on one terminal line, redrawn as files finish."""

    def __init__(self, total, show):
        self.total, self.done, self.failed = total, 0, 0
        self.stream = sys.stderr
        self.show = show if show is not None else self.stream.isatty()

    def finished(self, ok):
        self.done += 1
        self.failed += 0 if ok else 1
        if self.show:
            failed = f", {self.failed} failed" if self.failed else ""
            self.stream.write(f"\r\033[K{self.done} of {self.total} files done{failed}")
            self.stream.flush()

    def end(self):
        if self.show and self.total:
            self.stream.write("\n")
            self.stream.flush()


def _plan(paths, out_dir, to):
    """(path, output) for each file; an output two inputs would share is
    refused for the later ones: (path, None, why)."""
    seen = {}
    plan = []
    for p in paths:
        p = os.path.abspath(os.fspath(p))
        out = os.path.join(out_dir, output_name(p, to))
        if out in seen:
            plan.append((p, None, f"{p}: its output {out} is already the output of {seen[out]}"))
        elif os.path.exists(out) and os.path.samefile(p, out):
            plan.append((p, None, f"{p}: its output {out} would replace the input itself"))
        else:
            seen[out] = p
            plan.append((p, out, None))
    return plan


def convert(paths, out_dir, to, client=None, *, jobs=None, progress=None):
    """Converts each of PATHS into OUT_DIR (an existing folder) as kind TO
    ("cals", "cals-tiled", "g4-tiled", "pbm", "png", "tiff", ...), each file
    named by its base name with the kind's extension. With a
    dask.distributed Client the files are converted by its workers, else by
    `jobs` threads here (default: every core). Returns [(path, ok, message)]
    in the order of PATHS, the paths made absolute. A progress line goes to
    stderr when it is a terminal (progress=True or False decides)."""
    if to not in calsg4.kinds():
        raise calsg4.DataError(calsg4.ErrorCode.ARGUMENT,
                               f"unknown kind \"{to}\"; one of: {', '.join(calsg4.kinds())}")
    out_dir = os.path.abspath(os.fspath(out_dir))
    if not os.path.isdir(out_dir):
        raise calsg4.FileError(calsg4.ErrorCode.IO, "not a folder", out_dir)
    plan = _plan(paths, out_dir, to)
    results = [None] * len(plan)
    bar = _Progress(len(plan), progress)
    work = []
    for i, (path, out, refusal) in enumerate(plan):
        if refusal is None:
            work.append(i)
        else:
            results[i] = (path, False, refusal)
            bar.finished(False)
    try:
        if client is not None:
            _on_cluster(client, to, plan, work, results, bar)
        else:
            _on_threads(jobs, to, plan, work, results, bar)
    finally:
        bar.end()
    return results


def _on_threads(jobs, to, plan, work, results, bar):
    # The library releases the interpreter lock while it decodes and encodes,
    # so threads keep the cores busy.
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs or os.cpu_count()) as pool:
        futures = {pool.submit(convert_one, plan[i][0], plan[i][1], to): i
                   for i in work}
        for f in concurrent.futures.as_completed(futures):
            results[futures[f]] = f.result()
            bar.finished(results[futures[f]][1])


def _on_cluster(client, to, plan, work, results, bar):
    from dask.distributed import as_completed

    futures = {}
    for i in work:
        path, out, _ = plan[i]
        # pure=False: a file converted again is work to do again.
        futures[client.submit(convert_one, path, out, to, pure=False)] = i
    for f in as_completed(list(futures)):
        i = futures[f]
        try:
            results[i] = f.result()
        except Exception as e:  # noqa: BLE001 - a lost worker fails its file only
            results[i] = (plan[i][0], False, f"{plan[i][0]}: {type(e).__name__}: {e}")
        bar.finished(results[i][1])
