"""calsg4.batch.convert on local threads and on a small Dask cluster of
worker processes: good files converted, bad ones reported, none raised."""

import os
import shutil

import pytest

import calsg4
from calsg4 import batch


@pytest.fixture()
def inputs(written, tmp_path):
    """Good files of each kind, a broken one, a missing one and a name clash
    (two inputs with the same base name), with what each should give."""
    folder = tmp_path / "in"
    (folder / "other").mkdir(parents=True)
    good = [shutil.copy(written[n], folder / f"{n}{written[n].suffix}")
            for n in ("cals", "g4-tiled", "turned")]
    broken = folder / "broken.cal"
    broken.write_bytes(written["cals"].read_bytes()[:3000])
    clash = shutil.copy(written["cals"], folder / "other" / "cals.cal")
    paths = [*good, broken, folder / "missing.cal", clash]
    expected = [True, True, True, False, False, False]
    return paths, expected


def check(results, paths, expected, out, kind):
    assert [r[0] for r in results] == [str(p) for p in paths]
    assert [r[1] for r in results] == expected
    for path, ok, message in results:
        if ok:
            assert message.startswith(str(out)) and calsg4.info(message).kind == kind
            assert calsg4.read(message).same_pixels(calsg4.read(path))
        else:
            assert message.startswith(path + ":")
    assert "truncated" in results[3][2]
    assert "No such file" in results[4][2]
    assert "already the output of" in results[5][2]


def test_local_threads(inputs, tmp_path, capsys):
    paths, expected = inputs
    out = tmp_path / "out"
    out.mkdir()
    results = batch.convert(paths, out, to="tiff", jobs=4, progress=True)
    check(results, paths, expected, out, "tiff")
    assert "6 of 6 files done, 3 failed" in capsys.readouterr().err


def test_refusals_that_stop_the_whole_batch(inputs, tmp_path):
    paths, _ = inputs
    with pytest.raises(calsg4.DataError):
        batch.convert(paths, tmp_path, to="jpeg")
    with pytest.raises(calsg4.FileError):
        batch.convert(paths, tmp_path / "nowhere", to="tiff")


def test_dask_cluster_of_worker_processes(inputs, tmp_path):
    # CI installs Dask (scripts/setup.sh): there a missing one fails the test.
    if os.environ.get("CI") == "true":
        import distributed
    else:
        distributed = pytest.importorskip("distributed")
    paths, expected = inputs
    out = tmp_path / "out"
    out.mkdir()
    # Two worker processes on the loopback interface; every wait is bounded.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None,
                                  worker_dashboard_address=None, timeout=60) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        results = batch.convert(paths, out, to="g4-tiled", client=client, progress=False)
        ran_on = client.run(lambda: __import__("os").getpid())
    assert len(ran_on) == 2
    check(results, paths, expected, out, "g4-tiled")
