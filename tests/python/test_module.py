"""calsg4 from Python: info, read, write, sources and destinations, errors,
previews, and reading from a thread pool."""

import concurrent.futures
import io
import json
import os
import pickle
import time
import warnings

import numpy as np
import pytest
from PIL import Image as PILImage

import calsg4
from conftest import SAMPLE, run_cli


@pytest.fixture(scope="module")
def sample_pixels():
    """The sample's pixels as Pillow reads the PNG: black True."""
    return ~np.asarray(PILImage.open(SAMPLE).convert("1"))


KINDS = [  # (written, kind, format_id, stored size, dpi, perspective)
    ("cals", "cals", 50, (1600, 1200), (200, 200), 1),
    ("cals-tiled", "cals-tiled", 130, (1600, 1200), (200, 200), 1),
    ("g4-tiled", "g4-tiled", 129, (1600, 1200), (200, 200), 1),
    ("turned", "cals-tiled", 130, (1600, 1200), (300, 300), 8),
]


@pytest.mark.parametrize("name,kind,format_id,size,dpi,perspective", KINDS)
def test_info_and_read_every_kind(written, sample_pixels, name, kind, format_id, size, dpi,
                                  perspective):
    found = calsg4.info(written[name])
    assert (found.kind, found.format_id) == (kind, format_id)
    assert (found.width, found.height) == size
    assert (found.dpi, found.perspective, found.pages) == (dpi, perspective, 1)

    image = calsg4.read(written[name])
    assert image.perspective == 1
    pixels = image.to_numpy()
    assert pixels.dtype == np.bool_
    if perspective == 8:  # the sample's rows said to run up the page: turned upright
        np.testing.assert_array_equal(pixels, np.rot90(sample_pixels, 1))
        assert image.dpi == dpi
    else:
        np.testing.assert_array_equal(pixels, sample_pixels)


def test_stored_rows_without_upright(written, sample_pixels):
    stored = calsg4.read(written["turned"], upright=False)
    assert (stored.width, stored.height, stored.perspective) == (1600, 1200, 8)
    np.testing.assert_array_equal(stored.to_numpy(), sample_pixels)
    # Perspective 8: the first stored row is the page's left column, bottom to top.
    page = calsg4.read(written["turned"]).to_numpy()
    np.testing.assert_array_equal(page[::-1, 0], sample_pixels[0])


class _PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return os.fsencode(self.path)  # bytes, as a file system spells it


def test_every_source_gives_the_same_image(written):
    path = written["cals-tiled"]
    data = path.read_bytes()
    padded = io.BytesIO(b"xxxx" + data)
    padded.seek(4)  # a file object is read from its position
    with open(path, "rb") as opened:
        sources = [str(path), path, _PathLike(path), data,
                   bytearray(data), memoryview(data), np.frombuffer(data, np.uint8),
                   io.BytesIO(data), padded, opened]
        images = [calsg4.read(s) for s in sources]
    for image in images:
        assert image.same_pixels(images[0])
    with pytest.raises(TypeError):
        calsg4.read(12)


def test_packed_shares_the_image_memory(written):
    image = calsg4.read(written["cals"])
    packed = image.packed
    assert packed.dtype == np.uint8 and packed.shape == (1200, 200)
    assert packed.strides == (image.stride, 1)
    assert np.shares_memory(packed, image.packed)
    packed[0, 0] = 0xFF  # the first 8 pixels turn black in the image itself
    assert image.to_numpy()[0, :8].all()
    np.testing.assert_array_equal(np.unpackbits(packed, axis=1), image.to_numpy())
    del image  # the array keeps the image alive
    assert int(packed[0, 0]) == 0xFF and packed.sum() > 0


@pytest.mark.parametrize("kind", ["cals", "cals-tiled", "g4-tiled", "pbm", "png", "tiff"])
def test_write_destinations(tmp_path, sample_pixels, kind):
    image = calsg4.read(SAMPLE)
    ext = calsg4._calsg4.kind_extension(kind)
    by_name = None if calsg4._calsg4.kind_from_extension(ext) == kind else kind  # .cal: cals
    calsg4.write(tmp_path / f"a{ext}", image, kind=by_name)
    calsg4.write(str(tmp_path / "b.bin"), image, kind=kind)
    data = calsg4.write(None, image, kind=kind)
    into = bytearray(b"old contents")
    calsg4.write(into, image, kind=kind)
    buffer = io.BytesIO()
    calsg4.write(buffer, image, kind=kind)
    with open(tmp_path / f"c{ext}", "wb") as f:
        calsg4.write(f, image, kind=by_name)  # kind from the file object's name
    assert (tmp_path / f"a{ext}").read_bytes() == (tmp_path / "b.bin").read_bytes() == data
    assert bytes(into) == buffer.getvalue() == data == (tmp_path / f"c{ext}").read_bytes()
    assert calsg4.info(data).kind == kind
    np.testing.assert_array_equal(calsg4.read(data).to_numpy(), sample_pixels)


def test_write_an_array_with_resolution_and_perspective(tmp_path, cli):
    page = np.zeros((300, 200), np.uint8)
    page[10:20, 5:150] = 7  # non-zero is black
    out = tmp_path / "array.cal"
    calsg4.write(out, page, dpi=(300, 300), perspective=8)
    found = calsg4.info(out)
    assert (found.width, found.height, found.dpi, found.perspective) == (200, 300, (300, 300), 8)
    stored = calsg4.read(out, upright=False)
    np.testing.assert_array_equal(stored.to_numpy(), page != 0)
    assert "perspective:  8" in run_cli(cli, "info", out).stdout

    image = calsg4.Image.from_numpy(page != 0, dpi=150)
    assert (image.dpi, image.perspective) == ((150, 150), 1)
    image.dpi = 400
    calsg4.write(out, image, perspective=4)  # the argument wins over the image's own
    assert (calsg4.info(out).dpi, calsg4.info(out).perspective) == ((400, 400), 4)
    assert image.perspective == 1  # the image itself is left as it was


def test_warnings_become_image_warnings():
    odd = np.ones((16, 13), bool)  # the tiled G4 kind stores whole bytes per row
    with pytest.warns(calsg4.ImageWarning, match="(memory)"):
        data = calsg4.write(None, odd, kind="g4-tiled")
    assert calsg4.info(data).width == 16


def _truncated(path):
    data = path.read_bytes()
    return data[: len(data) // 2]


ERRORS = [  # (source, class, base, code, words of the message)
    (lambda w: b"not an image at all" * 20, calsg4.DataError, ValueError,
     calsg4.ErrorCode.FORMAT, "not a CALS or tiled G4 file"),
    (lambda w: w["cals"].parent / "missing.cal", calsg4.FileError, OSError,
     calsg4.ErrorCode.IO, "No such file"),
    (lambda w: _truncated(w["cals"]), calsg4.DataError, ValueError,
     calsg4.ErrorCode.FORMAT, "truncated"),
]


@pytest.mark.parametrize("source,cls,base,code,words", ERRORS)
def test_read_errors(written, source, cls, base, code, words):
    with pytest.raises(cls) as caught:
        calsg4.read(source(written))
    e = caught.value
    assert isinstance(e, calsg4.Error) and isinstance(e, base) and e.code == code
    assert words in e.message and str(e) == f"{e.file}: {e.message}"
    again = pickle.loads(pickle.dumps(e))  # as a worker would send it
    assert (type(again), again.code, str(again)) == (cls, code, str(e))


def test_errors_say_what_the_program_says(cli, written, tmp_path):
    bad = tmp_path / "cut.cal"
    bad.write_bytes(_truncated(written["cals"]))
    program = run_cli(cli, "convert", bad, tmp_path / "out.png", check=False)
    with pytest.raises(calsg4.Error) as caught:
        calsg4.read(bad)
    assert program.stderr.strip() == f"calsg4: {caught.value}"
    assert str(caught.value).startswith(str(bad))


def test_limits_and_arguments(written, tmp_path):
    with pytest.raises(calsg4.DataError) as caught:
        calsg4.read(written["cals"], max_pixels=1000)
    assert caught.value.code == calsg4.ErrorCode.TOO_LARGE
    image = calsg4.read(written["cals"])
    for call in (lambda: calsg4.write(tmp_path / "x.jpg", image),
                 lambda: calsg4.write(None, image),
                 lambda: calsg4.write(None, image, kind="gif"),
                 lambda: calsg4.write(None, image, perspective=9, kind="cals"),
                 lambda: calsg4.Image.from_numpy(np.zeros(5)),
                 lambda: image.preview(width=10, scale=0.5)):
        with pytest.raises(calsg4.DataError) as caught:
            call()
        assert caught.value.code == calsg4.ErrorCode.ARGUMENT
    # A NUL byte would cut the name short: "x.png" written as CALS, or read.
    for call in (lambda: calsg4.write(str(tmp_path / "x.png\0.cal"), image),
                 lambda: calsg4.read(str(written["cals"]) + "\0.png")):
        with pytest.raises(calsg4.DataError, match="NUL"):
            call()
    assert not (tmp_path / "x.png").exists()
    with pytest.raises(calsg4.FileError) as caught:
        calsg4.write(tmp_path / "no" / "such" / "folder.cal", image)
    assert caught.value.code == calsg4.ErrorCode.IO


def test_preview_sizes_and_grey_levels():
    page = np.zeros((400, 800), bool)
    page[:, :400] = True  # left half black
    page[0::2, 400:600] = True  # every other row: half black
    image = calsg4.Image.from_numpy(page)
    sizes = [({}, (400, 800)), ({"width": 100}, (50, 100)), ({"height": 100}, (100, 200)),
             ({"width": 30, "height": 70}, (70, 30)), ({"scale": 0.25}, (100, 200)),
             ({"scale": 2}, (800, 1600))]
    for args, shape in sizes:
        grey = image.preview(**args)
        assert grey.dtype == np.uint8 and grey.shape == shape, args
    grey = image.preview(scale=0.25)
    assert (grey[:, :100] == 0).all() and (grey[:, 150:] == 255).all()
    assert (abs(grey[:, 100:150].astype(int) - 128) <= 1).all()
    big = calsg4.Image.from_numpy(np.zeros((3000, 2000), bool))
    assert big.preview().shape == (1024, 683)


def test_document_fields_object():
    fields = calsg4.DocumentFields(srcdocid="D123", notes="rev B")
    assert fields["srcdocid"] == "D123" and fields.notes == "rev B"
    fields["doccls"] = "SECRET"
    assert fields.given("doccls") and not fields.given("figid") and not fields.none()
    assert calsg4.DocumentFields().none()
    assert "srcdocid" in calsg4.DocumentFields.keys()
    with pytest.raises(KeyError):
        fields["colour"]
    image = calsg4.Image.from_numpy(np.zeros((8, 8), bool), fields=fields)
    assert image.fields == fields
    image.fields.figid = "F9"  # the image's own fields
    assert image.fields.figid == "F9" and fields.figid == ""


def test_images_and_fields_pickle(written):
    image = calsg4.read(written["turned"], upright=False)
    image.fields = calsg4.DocumentFields(srcdocid="D1", notes="n")
    back = pickle.loads(pickle.dumps(image))  # as a Dask task would return it
    assert back.same_pixels(image) and back.fields == image.fields
    assert (back.size, back.dpi, back.perspective) == (image.size, (300, 300), 8)


def test_thread_pool_reads(written, record_property, capsys):
    """Reading from threads gives the same images; the speed-up over one
    thread is printed as a figure (the library releases the interpreter
    lock while it decodes), not asserted."""
    image = calsg4.Image.from_numpy(np.tile(calsg4.read(SAMPLE).to_numpy(), (3, 3)))
    data = calsg4.write(None, image, kind="cals")  # 4800 x 3600, one Group 4 stream
    count = 48
    expected = calsg4.read(data)

    def read_all(threads):
        start = time.perf_counter()
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            images = list(pool.map(calsg4.read, [data] * count))
        elapsed = time.perf_counter() - start
        assert all(i.same_pixels(expected) for i in images)
        return elapsed

    threads = min(8, os.cpu_count() or 1)
    one, many = read_all(1), read_all(threads)
    record_property("thread_pool_speedup", one / many)
    with capsys.disabled():
        print(f"\nthread pool: {count} reads of 4800 x 3600 CALS, 1 thread {one:.3f} s, "
              f"{threads} threads {many:.3f} s: {one / many:.1f} x")


def test_version_is_the_library_version(cli):
    assert calsg4.__version__ == run_cli(cli, "--version").stdout.split()[-1]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert calsg4.kinds()[:3] == ["cals", "cals-tiled", "g4-tiled"]


@pytest.mark.parametrize("kind", ["cals", "cals-tiled", "tiff"])
def test_fields_reach_the_file(tmp_path, cli, kind):
    fields = calsg4.DocumentFields(srcdocid="D123", figid="FIG 7", notes="rev B")
    out = tmp_path / f"fields{calsg4._calsg4.kind_extension(kind)}"
    calsg4.write(out, np.eye(64, dtype=bool), kind=kind, fields=fields)
    found = calsg4.info(out).fields
    assert (found.srcdocid, found.figid, found.notes) == ("D123", "FIG 7", "rev B")
    assert not found.given("doccls")
    said = json.loads(run_cli(cli, "info", "--json", out).stdout)["fields"]
    assert {k: said[k] for k in ("srcdocid", "figid", "notes")} == {
        "srcdocid": "D123", "figid": "FIG 7", "notes": "rev B"}
    # Read, the fields go with the image to the next file.
    image = calsg4.read(out)
    assert image.fields.srcdocid == "D123"
    assert calsg4.info(calsg4.write(None, image, kind="cals")).fields.notes == "rev B"


def test_pages_of_a_tiff(tmp_path, cli, written):
    first = calsg4.read(written["cals"])
    second = calsg4.Image.from_numpy(np.ones((40, 80), bool), dpi=300, perspective=8,
                                     fields=calsg4.DocumentFields(srcdocid="P2"))
    out = tmp_path / "set.tif"
    calsg4.write_pages(out, [first, second])
    assert calsg4.info(out).pages == 2
    infos = calsg4.info_pages(out)
    assert [(i.width, i.height, i.dpi, i.perspective) for i in infos] == [
        (1600, 1200, (200, 200), 1), (80, 40, (300, 300), 8)]
    assert infos[1].fields.srcdocid == "P2"
    assert len(run_cli(cli, "info", "--json", out).stdout.splitlines()) == 2
    pages = calsg4.read_pages(out, upright=False)
    assert pages[0].same_pixels(first) and pages[1].same_pixels(second)
    assert calsg4.read(out, page=2).size == (40, 80)  # upright
    with pytest.raises(calsg4.DataError, match="2 pages"):
        calsg4.read(out)  # which page?
    with pytest.raises(calsg4.DataError) as caught:
        calsg4.write_pages(tmp_path / "set.cal", [first, second])
    assert caught.value.code == calsg4.ErrorCode.ARGUMENT


@pytest.mark.parametrize("width", [1, 7, 8, 13, 64, 1001])
def test_numpy_round_trip_at_any_width(width):
    pixels = np.random.default_rng(width).random((70, width)) < 0.3
    image = calsg4.Image.from_numpy(pixels)
    assert image.stride % 4 == 0 and image.packed.shape == (70, (width + 7) // 8)
    np.testing.assert_array_equal(image.to_numpy(), pixels)
    np.testing.assert_array_equal(np.asarray(image), pixels)
    np.testing.assert_array_equal(np.unpackbits(image.packed, axis=1, count=width), pixels)


def test_previews_are_drawn_as_the_page_lies(written):
    stored = calsg4.read(written["turned"], upright=False)  # perspective 8, 1600 x 1200 stored
    page = calsg4.read(written["turned"])  # turned upright: 1200 x 1600
    assert stored.size == (1600, 1200) and page.size == (1200, 1600)
    turned, upright = stored.preview(scale=0.25), page.preview(scale=0.25)
    assert turned.shape == upright.shape == (400, 300)
    assert np.abs(turned.astype(int) - upright).max() <= 1
    assert stored.preview(scale=0.25, upright=False).shape == (300, 400)
    assert stored.perspective == 8  # the image itself is not turned


def test_grey_png(tmp_path):
    grey = calsg4.read(SAMPLE).preview(width=400)
    calsg4.write_grey_png(tmp_path / "thumb.png", grey, dpi=50)
    buffer = io.BytesIO()
    calsg4.write_grey_png(buffer, grey)
    assert calsg4.write_grey_png(None, grey) == buffer.getvalue()
    with PILImage.open(tmp_path / "thumb.png") as png:
        assert (png.mode, png.size) == ("L", (400, 300))
        assert round(png.info["dpi"][0]) == 50
        np.testing.assert_array_equal(np.asarray(png), grey)
    with pytest.raises(calsg4.DataError):
        calsg4.write_grey_png(None, np.zeros((0, 5), np.uint8))
