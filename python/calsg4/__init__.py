"""Read, write and look at bitonal CALS and tiled Group 4 images, and PBM,
PNG and TIFF, from Python.

    >>> import calsg4
    >>> drawing = calsg4.read("drawing.cal")          # upright, as it lies on the page
    >>> pixels = drawing.to_numpy()                    # H x W bool, black True
    >>> calsg4.write("drawing.g4", drawing)            # the kind from the extension
    >>> thumb = drawing.preview(width=400)             # H x W uint8 grey, 0 black
    >>> drawing.fields.srcdocid                        # the header's document fields
    >>> sheets = calsg4.read_pages("set.tif")          # every page of a multi-page TIFF

A source is a path (str or os.PathLike), bytes or any buffer holding a whole
file, or a binary file object (read from its position to its end). A
destination is a path, a binary file object, a bytearray (its contents are
replaced) or None (write() returns the file's bytes).

Every failure is a calsg4.Error with .code (an ErrorCode), .message (what is
wrong, as the calsg4 program says it) and .file. It is also a FileError (an
OSError: the file cannot be opened, read or written, or the filter library
cannot be loaded) or a DataError (a ValueError: the data is not an image
calsg4 reads, is damaged, too large, or the request does not fit it).

Importing calsg4 registers its Pillow plugin when Pillow is installed:
PIL.Image.open() then opens the CALS and tiled G4 kinds, and im.save() writes
them (formats "CALS", "CALS-TILED", "G4-TILED").
"""

import enum
import os
import warnings

import numpy as np

from . import _calsg4

__all__ = [
    "DataError", "DocumentFields", "Error", "ErrorCode", "FileError", "Image", "ImageWarning",
    "Info", "info", "info_pages", "kinds", "read", "read_pages", "write", "write_grey_png", "write_pages",
]

__version__ = _calsg4.__version__

DocumentFields = _calsg4.DocumentFields
Info = _calsg4.Info
DEFAULT_MAX_PIXELS = _calsg4.DEFAULT_MAX_PIXELS
DEFAULT_DPI = _calsg4.DEFAULT_DPI


class ErrorCode(enum.IntEnum):
    """What went wrong, in kinds a caller can act on."""
    IO = 1           # a file could not be opened, read, written or replaced
    FORMAT = 2       # not an image calsg4 reads, or a damaged one
    TOO_LARGE = 3    # over a size limit (pixels, bytes)
    ARGUMENT = 4     # a request that cannot be met: an option, kind or image that does not fit
    UNSUPPORTED = 5  # a valid file using something calsg4 does not handle
    FILTER = 6       # the filter library cannot be found or loaded


class Error(Exception):
    """A calsg4 failure: .code, .message, .file (None when there is none) and
    .result_code (the filter's or codec's code, 0 when there is none).
    str() is "FILE: MESSAGE", as the calsg4 program prints it."""

    def __init__(self, code, message, file=None, result_code=0):
        self.code = ErrorCode(code)
        self.message = message
        self.file = file
        self.result_code = result_code
        super().__init__(f"{file}: {message}" if file else message)

    def __reduce__(self):
        return (type(self), (int(self.code), self.message, self.file, self.result_code))

    def __str__(self):
        return f"{self.file}: {self.message}" if self.file else self.message


class FileError(Error, OSError):
    """A file that cannot be opened, read, written or replaced, or a filter
    library that cannot be loaded (codes IO and FILTER)."""


class DataError(Error, ValueError):
    """Data calsg4 does not read or that is damaged, over a size limit, or a
    request that does not fit (codes FORMAT, TOO_LARGE, ARGUMENT,
    UNSUPPORTED)."""


class ImageWarning(UserWarning):
    """Something a file or a conversion could not keep (e.g. a resolution a
    kind cannot hold), or a file read by a lenient rule."""


def _error(code, message, file=None, result_code=0):
    cls = FileError if code in (ErrorCode.IO, ErrorCode.FILTER) else DataError
    return cls(code, message, file, result_code)


def _call(name, function, *args):
    """Calls the module, turning its errors into the package's and its
    warnings into ImageWarning; returns the call's result."""
    try:
        result, said = function(*args)
    except _calsg4.LibraryError as e:
        code, message, result_code = e.args
        raise _error(code, message, name, result_code) from None
    for w in said:
        warnings.warn(f"{name}: {w}" if name else w, ImageWarning, stacklevel=3)
    return result


def kinds():
    """The kinds calsg4 writes, by name: "cals", "cals-tiled", "g4-tiled", ..."""
    return list(_calsg4.kind_names())


def _is_path(obj):
    return isinstance(obj, (str, os.PathLike))


def _path_bytes(obj):
    """The path as the file system spells it; a NUL byte would cut it short."""
    path = os.fsencode(os.fspath(obj))
    if b"\0" in path:
        raise _error(ErrorCode.ARGUMENT, "the name holds a NUL byte", os.fsdecode(path))
    return path


def _source(src):
    """(path bytes or None, buffer or None, name for messages)."""
    if _is_path(src):
        path = _path_bytes(src)
        return path, None, os.fsdecode(path)
    if hasattr(src, "read"):
        data = src.read()
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError("a file object to read from must be opened in binary mode")
        name = getattr(src, "name", None)
        return None, data, name if isinstance(name, str) else "(file)"
    try:
        memoryview(src)
    except TypeError:
        raise TypeError("a source is a path, bytes or a buffer, or a binary file object; "
                        f"not {type(src).__name__}") from None
    return None, src, "(memory)"


def _limits(max_pixels, threshold, page):
    return (DEFAULT_MAX_PIXELS if max_pixels is None else max_pixels,
            -1 if threshold is None else threshold,
            0 if page is None else page)


def info(src, *, max_pixels=None, threshold=None, page=None):
    """What SRC holds: an Info with kind, format_id, format_name, width,
    height, dpi (x, y), perspective, image_size, pages and fields, as stored
    (a perspective other than 1 says how the stored rows lie on the page)."""
    path, data, name = _source(src)
    return _call(name, _calsg4.info, path, data, *_limits(max_pixels, threshold, page), False)


def read(src, upright=True, *, max_pixels=None, threshold=None, page=None):
    """The image SRC holds, turned upright (perspective 1) unless upright is
    False. threshold (0..255) reads grey or colour PNG, darker than it
    black; page picks a page of a multi-page file, from 1."""
    path, data, name = _source(src)
    image = _call(name, _calsg4.read, path, data, *_limits(max_pixels, threshold, page), upright)
    return Image._wrap(image)


def info_pages(src, *, max_pixels=None, threshold=None):
    """An Info for every page of SRC, in order (one for the kinds that hold
    one image)."""
    path, data, name = _source(src)
    max_pixels, threshold, _ = _limits(max_pixels, threshold, None)
    return _call(name, _calsg4.info_pages, path, data, max_pixels, threshold, 0, False)


def read_pages(src, upright=True, *, max_pixels=None, threshold=None):
    """Every page of SRC as an Image, in order; max_pixels bounds the pages
    together."""
    path, data, name = _source(src)
    max_pixels, threshold, _ = _limits(max_pixels, threshold, None)
    pages = _call(name, _calsg4.read_pages, path, data, max_pixels, threshold, 0, upright)
    return [Image._wrap(p) for p in pages]


def _dpi_pair(dpi):
    if dpi is None:
        return None
    if isinstance(dpi, (tuple, list)):
        x, y = dpi
        return int(round(x)), int(round(y))
    return int(round(dpi)), int(round(dpi))


def write(dst, image, kind=None, dpi=None, perspective=None, *, fields=None,
          keep_orientation=False, max_pixels=None):
    """Writes IMAGE (an Image, or a 2-D array whose non-zero entries are black)
    to DST in KIND ("cals", "cals-tiled", "g4-tiled", "pbm", "png", "tiff"; by
    default from the name's extension). dpi (a number or (x, y)), perspective
    (how the image's rows lie on the page, 1..8) and fields (DocumentFields)
    replace the image's own. A file is replaced only once it is whole.
    Returns the file's bytes when DST is None."""
    if not isinstance(image, Image):
        image = Image.from_numpy(image)
    return _write(dst, image._im, kind, dpi, perspective, fields, keep_orientation, max_pixels)


def write_pages(dst, images, kind=None, dpi=None, perspective=None, *, fields=None,
                keep_orientation=False, max_pixels=None):
    """Writes IMAGES (Images or 2-D arrays) as the pages of one file, each
    with its own resolution, perspective and fields unless dpi, perspective
    or fields are given for all: TIFF only, or any kind for exactly one
    image. Otherwise as write()."""
    pages = [(i if isinstance(i, Image) else Image.from_numpy(i))._im for i in images]
    return _write(dst, pages, kind, dpi, perspective, fields, keep_orientation, max_pixels)


def _write(dst, pages, kind, dpi, perspective, fields, keep_orientation, max_pixels):
    max_pixels = DEFAULT_MAX_PIXELS if max_pixels is None else max_pixels
    if kind is None and not _is_path(dst):  # a file object's name may tell
        name = getattr(dst, "name", None)
        kind = _calsg4.kind_from_extension(name) if isinstance(name, str) else None
    return _deliver(dst, lambda path: (_calsg4.write, pages, path, kind, _dpi_pair(dpi),
                                       perspective, fields, keep_orientation, max_pixels))


def _deliver(dst, call):
    """Runs the module's writer that call(path or None) names, on a path, or
    on bytes handed to a file object or bytearray, or returned for None."""
    if _is_path(dst):
        path = _path_bytes(dst)
        _call(os.fsdecode(path), *call(path))
        return None
    if dst is not None and not isinstance(dst, bytearray) and not hasattr(dst, "write"):
        raise TypeError("a destination is a path, a binary file object, a bytearray or None; "
                        f"not {type(dst).__name__}")
    name = getattr(dst, "name", None)
    data = _call(name if isinstance(name, str) else "(memory)", *call(None))
    if dst is None:
        return data
    if isinstance(dst, bytearray):
        dst[:] = data
    else:
        dst.write(data)
    return None


def write_grey_png(dst, grey, dpi=None):
    """Writes GREY (a 2-D uint8 array, 0 black, e.g. from Image.preview()) to
    DST as an 8-bit grey PNG, with dpi in its pHYs chunk when given. DST as
    for write(); returns the bytes when DST is None."""
    return _deliver(dst, lambda path: (_calsg4.write_grey_png, grey, path,
                                       0 if dpi is None else int(round(dpi))))


class Image:
    """A bitonal image: width x height pixels, 1 bit each (black 1), with its
    resolution, perspective (1..8: how its rows lie on the page) and document
    fields. .packed is the rows of bits (MSB the leftmost pixel) as a
    (height, (width + 7) // 8) uint8 array over the image's own memory."""

    __slots__ = ("_im",)

    def __init__(self, *args, **kwargs):
        raise TypeError("make an Image with calsg4.read() or Image.from_numpy()")

    @classmethod
    def _wrap(cls, im):
        self = object.__new__(cls)
        self._im = im
        return self

    @classmethod
    def from_numpy(cls, array, dpi=None, perspective=1, fields=None, *,
                   max_pixels=None):
        """An image of a 2-D array, non-zero (or True) entries black."""
        a = np.asarray(array)
        if a.ndim != 2:
            raise _error(ErrorCode.ARGUMENT, f"an image array must be 2-D, not {a.ndim}-D")
        if a.dtype != np.bool_:
            a = a != 0
        return cls.from_packed(np.packbits(a, axis=1), a.shape[1], dpi, perspective, fields,
                               max_pixels=max_pixels)

    @classmethod
    def from_packed(cls, packed, width, dpi=None, perspective=1, fields=None, *,
                    max_pixels=None):
        """An image of rows of packed bits (a 2-D uint8 array, each row at
        least (width + 7) // 8 bytes, 1 black, MSB the leftmost pixel)."""
        max_pixels = DEFAULT_MAX_PIXELS if max_pixels is None else max_pixels
        try:
            im = _calsg4.Image.from_packed(packed, width, max_pixels)
        except _calsg4.LibraryError as e:
            raise _error(*e.args[:2], None, e.args[2]) from None
        dpi = _dpi_pair(dpi)
        if dpi is not None:
            im.dpi = dpi
        im.perspective = perspective
        if fields is not None:
            im.fields = fields
        return cls._wrap(im)

    width = property(lambda self: self._im.width)
    height = property(lambda self: self._im.height)
    stride = property(lambda self: self._im.stride, doc="bytes from one row to the next")
    packed = property(lambda self: self._im.packed)

    @property
    def size(self):
        """(width, height), as Pillow gives it."""
        return self._im.width, self._im.height

    @property
    def dpi(self):
        """(x, y) dots per inch; 0 when unknown."""
        return self._im.dpi

    @dpi.setter
    def dpi(self, value):
        self._im.dpi = _dpi_pair(value)

    @property
    def perspective(self):
        return self._im.perspective

    @perspective.setter
    def perspective(self, value):
        self._im.perspective = value

    @property
    def fields(self):
        """The document fields (DocumentFields); changing them changes the
        image's."""
        return self._im.fields

    @fields.setter
    def fields(self, value):
        self._im.fields = value

    def to_numpy(self):
        """A height x width bool array, black True (a copy)."""
        return self._im.to_numpy()

    def __array__(self, dtype=None):
        a = self.to_numpy()
        return a if dtype is None else a.astype(dtype)

    def preview(self, width=None, height=None, scale=None, upright=True):
        """The image scaled to grey: a uint8 array, 0 black to 255 white, each
        pixel the share of white in the part of the image it covers. Give
        width or height (the other keeps the proportions), both, or scale;
        with none, it fits in 1024 x 1024 (never enlarged). Drawn as the page
        lies (perspective 1) unless upright is False, without turning the
        image itself."""
        w, h = self._im.page_size if upright else (self._im.width, self._im.height)
        if scale is not None:
            if width is not None or height is not None:
                raise _error(ErrorCode.ARGUMENT, "give scale or a size, not both")
            out = (round(w * scale), round(h * scale))
        elif width is not None and height is not None:
            out = (width, height)
        elif width is not None:
            out = (width, round(h * width / w))
        elif height is not None:
            out = (round(w * height / h), height)
        else:
            s = min(1.0, 1024 / max(w, h))
            out = (round(w * s), round(h * s))
        if scale is not None or width is None or height is None:
            out = (max(1, out[0]), max(1, out[1]))
        try:
            return self._im.render_grey(0, 0, w, h, int(out[0]), int(out[1]), upright)
        except _calsg4.LibraryError as e:
            raise _error(*e.args[:2], None, e.args[2]) from None

    def __reduce__(self):  # for pickle, multiprocessing and Dask
        return (_restore, (np.ascontiguousarray(self.packed), self.width, self.dpi,
                           self.perspective, self.fields))

    def same_pixels(self, other):
        """True when both hold the same pixels (row padding aside)."""
        return self._im.same_pixels(other._im)

    def __repr__(self):
        return (f"<calsg4.Image {self.width}x{self.height} dpi={self.dpi} "
                f"perspective={self.perspective}>")


def _restore(packed, width, dpi, perspective, fields):
    image = Image.from_packed(packed, width, perspective=perspective, fields=fields)
    image._im.dpi = dpi  # as it was, 0 for unknown included
    return image


from . import batch  # noqa: E402  (calsg4.batch.convert)

try:
    import PIL.Image  # noqa: E402,F401
except ImportError:  # no Pillow, no plugin
    pass
else:
    from . import _pillow  # noqa: E402,F401  (registers the plugin)
