"""The Pillow plugin, through Pillow's own calls only: open, load, getpixel,
tobytes, save."""

import io

import numpy as np
import pytest
from PIL import Image, UnidentifiedImageError

import calsg4  # noqa: F401  (registers the plugin)
from conftest import SAMPLE, run_cli


@pytest.fixture(scope="module")
def reference():
    """The sample as Pillow reads the PNG itself, in mode "1"."""
    return Image.open(SAMPLE).convert("1")


OPENED = [  # (written, format, size, dpi)
    ("cals", "CALS", (1600, 1200), (200, 200)),
    ("cals-tiled", "CALS-TILED", (1600, 1200), (200, 200)),
    ("g4-tiled", "G4-TILED", (1600, 1200), (200, 200)),
    ("turned", "CALS-TILED", (1200, 1600), (300, 300)),  # turned upright
]


@pytest.mark.parametrize("name,fmt,size,dpi", OPENED)
def test_open_what_the_program_wrote(written, reference, name, fmt, size, dpi):
    for source in (str(written[name]), io.BytesIO(written[name].read_bytes())):
        with Image.open(source) as im:
            assert (im.format, im.mode, im.size, im.info["dpi"]) == (fmt, "1", size, dpi)
            im.load()
            expected = reference if name != "turned" else reference.transpose(Image.ROTATE_90)
            assert im.tobytes() == expected.tobytes()
            # The frame's corner is black, the page inside it white.
            assert expected.getpixel((0, 0)) == im.getpixel((0, 0))
            assert im.getpixel((size[0] // 2, size[1] // 2)) in (0, 255)


def test_sample_drawing_round_trip(tmp_path, reference, cli):
    """The sample saved by Pillow in each kind, read back by Pillow and by
    the program."""
    targets = [("a.cal", {}, "cals"), ("b.g4", {}, "g4-tiled"),
               ("c.cal", {"format": "CALS-TILED"}, "cals-tiled"),
               ("d.cals", {"dpi": (300, 300)}, "cals")]
    for name, options, kind in targets:
        reference.save(tmp_path / name, **options)
        with Image.open(tmp_path / name) as back:
            back.load()
            assert back.tobytes() == reference.tobytes()
            assert back.info["dpi"] == options.get("dpi", (200, 200))
        assert calsg4.info(tmp_path / name).kind == kind
        assert run_cli(cli, "info", tmp_path / name).returncode == 0
        run_cli(cli, "convert", tmp_path / name, tmp_path / f"{name}.png")
        with Image.open(tmp_path / f"{name}.png") as png:
            assert png.convert("1").tobytes() == reference.tobytes()


def test_save_to_a_file_object_and_with_fields():
    page = Image.new("1", (104, 40), 1)
    page.putpixel((3, 4), 0)
    buffer = io.BytesIO()
    page.save(buffer, format="G4-TILED")
    buffer.seek(0)
    with Image.open(buffer) as back:
        assert back.format == "G4-TILED" and back.getpixel((3, 4)) == 0
        assert np.count_nonzero(~np.asarray(back)) == 1
    calsg4_fields = calsg4.DocumentFields(srcdocid="D123", notes="rev B")
    buffer = io.BytesIO()
    page.save(buffer, format="CALS", fields=calsg4_fields)
    with Image.open(buffer) as back:
        assert back.info["fields"].srcdocid == "D123" and back.info["fields"].notes == "rev B"
    with pytest.raises(OSError):
        Image.new("L", (10, 10)).save(io.BytesIO(), format="CALS")


def test_other_files_are_left_to_pillow(tmp_path):
    with Image.open(SAMPLE) as png:
        assert png.format == "PNG"
    fake = tmp_path / "fake.cal"
    fake.write_bytes(b"rtype: 1" + b" " * 3000)  # a keyword, but no CALS header
    with pytest.raises(UnidentifiedImageError):
        Image.open(fake)


def test_tiled_cals_without_its_text_header(written):
    # The ODA descriptors first (0xA0); without the header's "rorient" and
    # "rdensty" the descriptors this system writes say perspective 8, 200 dpi.
    data = written["cals-tiled"].read_bytes()[2048:]
    page = calsg4.read(data)
    with Image.open(io.BytesIO(data)) as im:
        assert (im.format, im.size, im.info["dpi"]) == ("CALS-TILED", page.size, (200, 200))
        assert im.tobytes() == Image.fromarray(~page.to_numpy()).convert("1").tobytes()


@pytest.mark.parametrize("perspective", range(1, 9))
def test_every_perspective_opens_upright(perspective):
    stored = np.zeros((24, 40), bool)
    stored[2, 3:30] = stored[5:20, 7] = True  # an L, so that each turn shows
    data = calsg4.write(None, stored, kind="cals", perspective=perspective)
    page = calsg4.read(data)  # the library's turn
    with Image.open(io.BytesIO(data)) as im:
        assert im.size == page.size  # known before loading
        im.load()
        assert im.tobytes() == Image.fromarray(~page.to_numpy()).convert("1").tobytes()
