"""The Pillow plugin, registered by `import calsg4`: PIL.Image.open() opens
CALS type 1, tiled CALS type 2 and tiled G4 files as mode "1" images, upright,
with info["dpi"] (and info["fields"], the document fields); im.save() writes a
mode "1" image as format "CALS" (.cal, .cals), "CALS-TILED" or "G4-TILED"
(.g4). save() takes dpi= and fields= (a calsg4.DocumentFields)."""

import os

import numpy as np
from PIL import Image, ImageFile

import calsg4

# The first bytes of the three kinds: the binary header's tag (80 00 00 00,
# or 01 00 00 00), the ODA descriptors of a file without a text header
# (0xA0), or a text header whose first record starts with a CALS keyword.
# calsg4.info() decides; this only keeps Pillow from handing calsg4 every
# file it does not know.
_DELIMITERS = b" ,:;\t\n"
_KEYWORDS = {
    b"srcdocid", b"dstdocid", b"txtfilid", b"figid", b"srcgph", b"doccls", b"rtype",
    b"rorient", b"rpelcnt", b"rdensty", b"notes", b"rdensity", b"dtype", b"srcgrph",
    b"specversion", b"moduleid", b"txtdocid", b"didid", b"dstdocis", b"txtfileid", b"scrgph",
}


def _accept(prefix):
    if prefix[:1] == b"\xa0" or prefix[:4] in (b"\x80\0\0\0", b"\x01\0\0\0"):
        return True
    text = prefix.lstrip(_DELIMITERS)
    end = min((i for i in (text.find(bytes([d])) for d in _DELIMITERS) if i >= 0),
              default=-1)
    if end < 0:  # the keyword may go on past the prefix
        return bool(text) and any(k.startswith(text) for k in _KEYWORDS)
    return text[:end] in _KEYWORDS


_FORMAT_OF_KIND = {"cals": "CALS", "cals-tiled": "CALS-TILED", "g4-tiled": "G4-TILED"}


class CalsImageFile(ImageFile.ImageFile):
    format = "CALS"
    format_description = "CALS raster or tiled Group 4 (calsg4)"

    def _open(self):
        # A file Pillow opened by name is read by name (the header only, for
        # now); any other file object is read whole.
        if isinstance(self.filename, str) and self.filename and os.path.isfile(self.filename):
            source = self.filename
        else:
            self.fp.seek(0)
            source = self.fp.read()
        try:
            found = calsg4.info(source)
        except calsg4.DataError as e:
            raise SyntaxError(str(e)) from None
        if found.kind not in _FORMAT_OF_KIND:
            raise SyntaxError("not a CALS or tiled G4 file")
        width, height = found.width, found.height
        dpi = found.dpi
        if found.perspective >= 5:  # the stored rows run up or down the page
            width, height = height, width
            dpi = dpi[::-1]
        self.format = _FORMAT_OF_KIND[found.kind]
        self.mode = "1"
        self._size = (width, height)
        self.info["dpi"] = dpi
        self.info["fields"] = found.fields
        self.tile = [("calsg4", (0, 0, width, height), 0, (source,))]


class _Decoder(ImageFile.PyDecoder):
    _pulls_fd = True

    def decode(self, buffer):
        source = self.args[0]
        image = calsg4.read(source, upright=True)
        if (image.width, image.height) != (self.state.xsize, self.state.ysize):
            raise OSError(f"the image is {image.width} x {image.height}, "
                          f"not {self.state.xsize} x {self.state.ysize} as its header said")
        # Pillow's "1;I": packed rows, 1 black, MSB first, no padding.
        self.set_as_raw(np.ascontiguousarray(image.packed), "1;I")
        return -1, 0


def _saver(kind):
    def save(im, fp, filename):
        if im.mode != "1":
            raise OSError(f"cannot write mode {im.mode} as {_FORMAT_OF_KIND[kind]} "
                          "(convert it to mode \"1\" first)")
        width, height = im.size
        rows = np.frombuffer(im.tobytes("raw", "1;I"), np.uint8).reshape(height, -1)
        dpi = im.encoderinfo.get("dpi", im.info.get("dpi"))
        fields = im.encoderinfo.get("fields")
        image = calsg4.Image.from_packed(rows, width, dpi=dpi, fields=fields)
        fp.write(calsg4.write(None, image, kind=kind))
    return save


Image.register_decoder("calsg4", _Decoder)
Image.register_open("CALS", CalsImageFile, _accept)  # all three kinds
for _kind, _format in _FORMAT_OF_KIND.items():
    Image.register_save(_format, _saver(_kind))
Image.register_extensions("CALS", [".cal", ".cals"])
Image.register_extension("G4-TILED", ".g4")
