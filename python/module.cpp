// module.cpp - calsg4._calsg4, the compiled half of the calsg4 Python
// package: libcalsg4's info, read, write and scale-to-grey rendering, with
// the interpreter lock released while a file is decoded or encoded, and the
// image's rows as numpy arrays (a view, and unpacked to one bool a pixel).
// Sources, destinations, error classes and argument defaults are the
// package's Python code (python/calsg4/).
#include <pybind11/numpy.h>
#include <pybind11/operators.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calsg4/calsg4.hpp"

namespace py = pybind11;

namespace {

using calsg4::DocumentFields;
using calsg4::Image;
using calsg4::Info;

// A contiguous buffer of bytes held for the length of a call (the library
// reads it with the interpreter lock released, so it must not move).
class HeldBuffer {
  public:
    // PyBUF_SIMPLE asks for one contiguous run of bytes without shape or format. An object that
    // cannot give one leaves a Python error set, which is passed on as it stands; the destructor
    // does not run then, so nothing is released that was not acquired.
    explicit HeldBuffer(const py::object &object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
    }
    // Releasing a buffer needs the interpreter lock. In readingCall the SourceArgument is declared
    // outside the unlocked block, so the lock is held again by the time this runs.
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    // A copy would release the same Py_buffer a second time.
    HeldBuffer(const HeldBuffer &) = delete;
    HeldBuffer &operator=(const HeldBuffer &) = delete;
    // The span borrows the buffer and is valid only while this object lives.
    std::span<const uint8_t> bytes() const {
        return {static_cast<const uint8_t *>(view_.buf), static_cast<size_t>(view_.len)};
    }

  private:
    Py_buffer view_{};
};

// Warnings the library gives during a call, gathered while the lock is
// released and handed back with the result.
class Warnings {
  public:
    // The sink keeps a pointer to this object, so the object must outlive every copy of the sink,
    // including the one inside ReadOptions or WriteOptions.
    calsg4::WarningSink sink() {
        return [this](const std::string &w) {
            // The sink may run without the interpreter lock, so this mutex alone guards the list.
            std::lock_guard<std::mutex> lock(mutex_);
            list_.push_back(w);
        };
    }
    // Moves the list out, so call it once, after the library call has returned; a warning given
    // later would not reach Python.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(list_);
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> list_;
};

// The source a call names: a path (bytes, as the file system spells it) or
// a buffer.
struct SourceArgument {
    // The constructor sets exactly one of the two. HeldBuffer can be neither copied nor moved,
    // which is why it is built in place with emplace.
    std::optional<std::string> path;
    std::optional<HeldBuffer> data;

    // The path wins when both are given, and the data is then not looked at. When both are None,
    // None is asked for a buffer and Python's TypeError results. Both steps read Python objects,
    // so the interpreter lock must be held.
    SourceArgument(const py::object &pathArg, const py::object &dataArg) {
        if (!pathArg.is_none()) {
            path = pathArg.cast<std::string>();
        } else {
            data.emplace(dataArg);
        }
    }
    // The test is whether a path was set, not whether it has characters: an empty path is still a
    // path. A memory source is made from the held bytes, so this object must stay alive until the
    // reader is done.
    calsg4::Source source() const {
        return path ? calsg4::Source::path(*path) : calsg4::Source::memory(data->bytes());
    }
};

// The options returned carry a sink that points at `warnings` and must not outlive it.
calsg4::ReadOptions readOptions(uint64_t maxPixels, int threshold, int32_t page, bool upright,
                                Warnings &warnings) {
    calsg4::ReadOptions options;
    options.maxPixels = maxPixels;
    options.threshold = threshold;
    options.page = page;
    options.upright = upright;
    options.warn = warnings.sink();
    return options;
}

// Turns an unknown name into a kArgument error that lists the choices, so that callers can use the
// result without testing it.
calsg4::Kind kindArgument(const std::string &name) {
    std::optional<calsg4::Kind> kind = calsg4::kindFromName(name);
    if (!kind) {
        throw calsg4::Error(calsg4::ErrorCode::kArgument,
                            "unknown kind \"" + name + "\"; one of: " + calsg4::kindChoices());
    }
    return *kind;
}

py::tuple dpiOf(int32_t x, int32_t y) {
    return py::make_tuple(x, y);
}

// The bitmap's rows as a (height, bytes per row) array over the image's own
// storage; the array keeps the image alive.
py::array packedView(py::object self) {
    Image &image = self.cast<Image &>();
    // Rounds up to whole bytes: a width of 10 gives (10 + 7) / 8 = 2. Widening before the addition
    // keeps a width near the int32_t limit from overflowing.
    py::ssize_t rowBytes = (static_cast<py::ssize_t>(image.width) + 7) / 8;
    // The row step is the stride, which may be longer than rowBytes, so padding is stepped over
    // and not shown. Passing `self` as the base makes pybind11 use the memory in place instead of
    // copying it; writes through the array therefore change the image.
    return py::array(py::dtype::of<uint8_t>(), {static_cast<py::ssize_t>(image.height), rowBytes},
                     {static_cast<py::ssize_t>(image.stride), py::ssize_t{1}}, image.pixels.get(),
                     self);
}

// The pixels as a (height, width) bool array, black true: each byte of a row
// becomes eight, by table, rows shared among the library's pool threads.
py::array unpacked(const Image &image) {
    // Built at compile time: entry b holds eight bytes of 0 or 1, one for each bit of b. For b =
    // 0xA0 (10100000) the bytes in memory are 1, 0, 1, 0, 0, 0, 0, 0.
    static constexpr auto kSpread = [] {
        std::array<uint64_t, 256> t{};
        for (unsigned b = 0; b < 256; ++b) {
            for (unsigned bit = 0; bit < 8; ++bit) {
                // Pixel `bit` (MSB first) goes to byte `bit` in memory order.
                uint64_t one = (b >> (7 - bit)) & 1u;
                // The entry is later copied as raw memory, so the shift depends on the byte order.
                // Pixel 2 must land at offset 2: a shift of 16 on a little-endian machine, of 8 *
                // (7 - 2) = 40 on a big-endian one.
                t[b] |=
                    one << (std::endian::native == std::endian::little ? 8 * bit : 8 * (7 - bit));
            }
        }
        return t;
    }();
    // The array is allocated, and its data pointer taken, while the interpreter lock is still
    // held. The bytes are written as uint8_t below, and only 0 and 1 are stored, as a bool
    // requires.
    py::array_t<bool> out(
        {static_cast<py::ssize_t>(image.height), static_cast<py::ssize_t>(image.width)});
    auto *base = reinterpret_cast<uint8_t *>(out.mutable_data());
    const size_t width = static_cast<size_t>(image.width);
    const size_t rows = static_cast<size_t>(image.height);
    constexpr size_t kRowsPerTask = 64;
    // From here the tasks reach the array only through `base`: no Python object may be created or
    // have its reference count changed without the lock.
    py::gil_scoped_release unlocked;
    // Rounds up to whole tasks: 130 rows give (130 + 63) / 64 = 3 tasks, for rows 0-63, 64-127 and
    // 128-129; no rows give no task. Each task writes its own rows, so they need no lock among
    // themselves.
    calsg4::parallelFor((rows + kRowsPerTask - 1) / kRowsPerTask, 0, [&](size_t task) {
        size_t end = std::min(rows, (task + 1) * kRowsPerTask);
        for (size_t y = task * kRowsPerTask; y < end; ++y) {
            const uint8_t *in = image.row(static_cast<int32_t>(y));
            uint8_t *o = base + y * width;
            size_t whole = width / 8;
            // Whole input bytes go through the table. For a width of 10 this is one byte, filling
            // pixels 0 to 7.
            for (size_t i = 0; i < whole; ++i) {
                std::memcpy(o + 8 * i, &kSpread[in[i]], 8);
            }
            // The last width % 8 pixels are taken bit by bit, since an eight-byte copy would run
            // into the next row or, on the last one, past the array. With a width of 10, pixel 9
            // is bit 7 - 1 = 6 of in[1].
            for (size_t x = whole * 8; x < width; ++x) {
                o[x] = static_cast<uint8_t>((in[x >> 3] >> (7 - (x & 7))) & 1u);
            }
        }
    });
    return out;
}

// A white image of width x height with the rows of `packed` (one row of at
// least (width + 7) / 8 bytes per image row, 1 = black, MSB leftmost).
Image fromPacked(const py::array_t<uint8_t, py::array::c_style | py::array::forcecast> &packed,
                 int64_t width, uint64_t maxPixels) {
    // The argument type has already converted other element types to uint8_t and made the rows
    // contiguous, but any number of dimensions gets through. This must come before shape(1), which
    // a 1-D array does not have.
    if (packed.ndim() != 2) {
        throw calsg4::Error(calsg4::ErrorCode::kArgument, "packed rows must be a 2-D array");
    }
    int64_t height = packed.shape(0);
    int64_t have = packed.shape(1);
    // A row may be wider than needed: 10 pixels take 2 bytes, and further columns are ignored. The
    // height is not tested here; it goes to makeImage with the pixel limit.
    if (width < 1 || have < (width + 7) / 8) {
        throw calsg4::Error(calsg4::ErrorCode::kArgument, "packed rows of " + std::to_string(have) +
                                                              " bytes cannot hold " +
                                                              std::to_string(width) + " pixels");
    }
    Image image = calsg4::makeImage(width, height, maxPixels);
    size_t n = static_cast<size_t>((width + 7) / 8);
    // Copied row by row because the image's stride need not equal the width of the packed array.
    for (int32_t y = 0; y < image.height; ++y) {
        std::memcpy(image.row(y), packed.data(y, 0), n);
    }
    return image;
}

// The image as it is to be written: its storage borrowed (never released by
// the view), with the resolution, perspective and fields given in place of
// its own.
Image borrowedView(const Image &image, std::optional<std::pair<int32_t, int32_t>> dpi,
                   std::optional<int32_t> perspective,
                   const std::optional<DocumentFields> &fields) {
    // The view lets a write use other settings without changing the caller's Image or copying its
    // bitmap. It points into that image, which must stay alive, with its storage in place, until
    // the write has ended.
    Image view;
    view.width = image.width;
    view.height = image.height;
    view.stride = image.stride;
    // A given pair replaces both resolutions; without one, both are the image's own.
    view.xDpi = dpi ? dpi->first : image.xDpi;
    view.yDpi = dpi ? dpi->second : image.yDpi;
    view.perspective = perspective ? *perspective : image.perspective;
    // Given fields replace the whole set and are not merged: if only `notes` is filled in, the
    // image's own `figid` is not written either.
    view.fields = fields ? *fields : image.fields;
    view.pixels = calsg4::PixelStorage(image.pixels.get(), calsg4::PixelRelease{nullptr});
    return view;
}

std::string fieldsRepr(const DocumentFields &f) {
    std::string s = "DocumentFields(";
    bool first = true;
    // The names come from DocumentFields::keys itself, so the result of find is used without a
    // null test, unlike in fieldOrThrow, which takes names from Python.
    for (std::string_view key : DocumentFields::keys) {
        const std::string *value = f.find(key);
        // Only empty fields are left out; one that holds its default value is shown. Python's repr
        // does the quoting, so a lone figid of A gives DocumentFields(figid='A').
        if (!value->empty()) {
            s += (first ? "" : ", ") + std::string(key) + "=" +
                 py::repr(py::str(*value)).cast<std::string>();
            first = false;
        }
    }
    return s + ")";
}

// The one place where a field name from Python is checked; an unknown one becomes a KeyError. The
// pointer leads into `f`, so it can be read or assigned through, but only while `f` lives.
std::string *fieldOrThrow(DocumentFields &f, const std::string &key) {
    std::string *value = f.find(key);
    if (value == nullptr) {
        throw py::key_error(key);
    }
    return value;
}

// A call of one of the library's readers with the lock released: the
// source, the options, and the result with the warnings given meanwhile.
template <typename Result>
auto readingCall(Result (*function)(const calsg4::Source &, const calsg4::ReadOptions &)) {
    // The lambda keeps just the function pointer, and Result follows from its type, so one body
    // serves readers with different results. Result must be default-constructible, as it is
    // declared before the call fills it.
    return [function](const py::object &path, const py::object &data, uint64_t maxPixels,
                      int threshold, int32_t page, bool upright) {
        // Made before the lock is released, because it reads Python objects, and destroyed after
        // the lock is back, because a held buffer must be released under it.
        SourceArgument arg(path, data);
        Warnings warnings;
        Result result;
        {
            // The block ends before py::cast, which needs the lock. When the reader throws,
            // leaving the block takes the lock back before pybind11 translates the error, and the
            // warnings gathered so far are dropped.
            py::gil_scoped_release unlocked;
            result =
                function(arg.source(), readOptions(maxPixels, threshold, page, upright, warnings));
        }
        return py::make_tuple(py::cast(std::move(result)), warnings.take());
    };
}

// Runs `write` on a Destination with the lock released: the path, or, when
// the path is None, a byte vector handed back as bytes (None otherwise).
template <typename Write>
py::object writeTo(const py::object &path, Write write) {
    // Declared outside the unlocked block so that the bytes outlive the write and can be turned
    // into a Python object under the lock.
    std::vector<uint8_t> bytes;
    std::optional<std::string> target;
    if (!path.is_none()) {
        // The path is copied to a C++ string here, since the Python object may not be touched once
        // the lock is released.
        target = path.cast<std::string>();
    }
    {
        py::gil_scoped_release unlocked;
        // `write` runs without the lock, so it must use C++ data only; both callers copy or borrow
        // what they need from Python beforehand.
        write(target ? calsg4::Destination::path(*target) : calsg4::Destination::memory(bytes));
    }
    // Decided by the destination and not by the size of the vector, so a memory write that
    // produced nothing still gives a bytes object, an empty one. py::bytes copies the data.
    if (target) {
        return py::none();
    }
    return py::bytes(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

}  // namespace

PYBIND11_MODULE(_calsg4, m) {
    m.doc() = "libcalsg4 for Python (use the calsg4 package, not this module)";
    m.attr("__version__") = calsg4::version();
    m.attr("DEFAULT_MAX_PIXELS") = calsg4::kDefaultMaxPixels;
    m.attr("DEFAULT_DPI") = calsg4::kDefaultDpi;

    // Every calsg4::Error arrives as LibraryError(code, message, result_code);
    // the package turns it into its own error classes with the file's name.
    static py::exception<calsg4::Error> libraryError(m, "LibraryError", PyExc_Exception);
    // The translator captures nothing, and reaches the exception type because `libraryError` is
    // static. An exception of another type leaves the lambda again, and pybind11 offers it to the
    // next translator.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const calsg4::Error &e) {
            // Given a tuple as the value, Python uses its items as the constructor's arguments, so
            // they appear in Python as the three entries of `args`.
            py::tuple args = py::make_tuple(static_cast<int>(e.code()), e.what(), e.resultCode());
            PyErr_SetObject(libraryError.ptr(), args.ptr());
        }
    });

    m.def("kind_names", [] {
        std::vector<std::string> names;
        std::string all = calsg4::kindChoices();  // "cals, cals-tiled, ..."
        // Splits at ", ". For "cals, cals-tiled" the first separator is at 4, so the next name
        // starts at 6. An empty string gives an empty list.
        for (size_t at = 0; at < all.size();) {
            size_t comma = all.find(", ", at);
            // For the last name `comma` is npos; the count is then far too large, and substr stops
            // at the end of the string.
            names.push_back(all.substr(at, comma - at));
            at = comma == std::string::npos ? all.size() : comma + 2;
        }
        return names;
    });
    m.def("kind_from_extension", [](const std::string &path) -> std::optional<std::string> {
        // An extension that stands for no kind gives None and no error, unlike an unknown name in
        // kind_extension, which raises through kindArgument.
        std::optional<calsg4::Kind> k = calsg4::kindFromExtension(path);
        return k ? std::optional<std::string>(calsg4::kindName(*k)) : std::nullopt;
    });
    m.def("kind_extension",
          [](const std::string &name) { return calsg4::kindExtension(kindArgument(name)); });
    m.def("describe_perspective", &calsg4::describePerspective);

    py::class_<DocumentFields>(m, "DocumentFields",
                               "A document's fields, as a CALS header holds them; an empty field "
                               "is one the file does not give.")
        .def(py::init([](const py::kwargs &kwargs) {
            // Starts from a default object and changes only the fields named. An unknown keyword
            // raises KeyError through fieldOrThrow, not the TypeError usual for Python functions.
            DocumentFields f;
            for (auto item : kwargs) {
                *fieldOrThrow(f, item.first.cast<std::string>()) = item.second.cast<std::string>();
            }
            return f;
        }))
        .def_readwrite("srcdocid", &DocumentFields::srcdocid)
        .def_readwrite("dstdocid", &DocumentFields::dstdocid)
        .def_readwrite("txtfilid", &DocumentFields::txtfilid)
        .def_readwrite("figid", &DocumentFields::figid)
        .def_readwrite("srcgph", &DocumentFields::srcgph)
        .def_readwrite("doccls", &DocumentFields::doccls)
        .def_readwrite("notes", &DocumentFields::notes)
        .def_static("keys",
                    [] {
                        // The keys are string views; they are copied to strings so that the list
                        // handed to Python owns its text.
                        return std::vector<std::string>(DocumentFields::keys.begin(),
                                                        DocumentFields::keys.end());
                    })
        .def("__getitem__",
             [](DocumentFields &f, const std::string &key) { return *fieldOrThrow(f, key); })
        .def("__setitem__", [](DocumentFields &f, const std::string &key,
                               const std::string &value) { *fieldOrThrow(f, key) = value; })
        .def("given", &DocumentFields::given, py::arg("key"),
             "True when the field holds something other than nothing or its default")
        .def("none", &DocumentFields::none, "True when no field is given")
        .def(py::self == py::self)
        .def("__repr__", &fieldsRepr)
        .def(py::pickle(
            [](const DocumentFields &f) {
                // The state is a dict by field name, with empty fields included, so restoring does
                // not depend on the order of the fields.
                py::dict state;
                for (std::string_view key : DocumentFields::keys) {
                    state[py::str(std::string(key))] = *f.find(key);
                }
                return state;
            },
            [](const py::dict &state) {
                // A field missing from the state keeps its default; a name that is not a field
                // raises KeyError.
                DocumentFields f;
                for (auto item : state) {
                    *fieldOrThrow(f, item.first.cast<std::string>()) =
                        item.second.cast<std::string>();
                }
                return f;
            }));

    py::class_<Info>(m, "Info", "What a file holds, from its header where the kind allows.")
        .def_property_readonly("kind", [](const Info &i) { return calsg4::kindName(i.kind); })
        .def_readonly("format_id", &Info::formatId)
        .def_readonly("format_name", &Info::formatName)
        .def_readonly("width", &Info::width)
        .def_readonly("height", &Info::height)
        .def_property_readonly("dpi", [](const Info &i) { return dpiOf(i.xDpi, i.yDpi); })
        .def_readonly("perspective", &Info::perspective)
        .def_readonly("image_size", &Info::imageSize)
        .def_readonly("pages", &Info::pages)
        .def_readonly("fields", &Info::fields)
        .def("__repr__", [](const Info &i) {
            return "<calsg4.Info " + std::string(calsg4::kindName(i.kind)) + " " +
                   std::to_string(i.width) + "x" + std::to_string(i.height) + " perspective " +
                   std::to_string(i.perspective) + ">";
        });

    py::class_<Image>(m, "Image")
        .def_readonly("width", &Image::width)
        .def_readonly("height", &Image::height)
        .def_readonly("stride", &Image::stride)
        .def_property(
            "dpi", [](const Image &i) { return dpiOf(i.xDpi, i.yDpi); },
            [](Image &i, std::pair<int32_t, int32_t> dpi) {
                // The getter gives a new tuple each time, so one resolution cannot be changed in
                // place; assigning always sets both.
                i.xDpi = dpi.first;
                i.yDpi = dpi.second;
            })
        .def_readwrite("perspective", &Image::perspective)
        .def_readwrite("fields", &Image::fields)
        .def_property_readonly("packed", &packedView)
        .def("to_numpy", &unpacked)
        .def_static("from_packed", &fromPacked, py::arg("packed"), py::arg("width"),
                    py::arg("max_pixels") = calsg4::kDefaultMaxPixels)
        .def(
            "render_grey",
            [](const Image &image, int64_t x, int64_t y, int64_t w, int64_t h, int32_t outWidth,
               int32_t outHeight, bool upright) {
                // On the heap because the array returned uses its pixels in place and may live
                // long after this call.
                auto *grey = new calsg4::GreyImage;
                // The capsule takes ownership before rendering starts, so the image is freed even
                // when the renderer throws.
                py::capsule owner(grey,
                                  [](void *p) { delete static_cast<calsg4::GreyImage *>(p); });
                {
                    // The unlocked block ends before the array is made, and before the capsule can
                    // be destroyed; both need the interpreter lock.
                    py::gil_scoped_release unlocked;
                    *grey = upright ? calsg4::renderGreyUpright(image, {x, y, w, h}, outWidth,
                                                                outHeight)
                                    : calsg4::renderGrey(image, {x, y, w, h}, outWidth, outHeight);
                }
                // The sizes and the data pointer are read only now, after the assignment above has
                // filled the image. Rows follow each other without padding, so the row step is the
                // width. The capsule is the array's base: the pixels are deleted when the last
                // array using them goes.
                return py::array(
                    py::dtype::of<uint8_t>(),
                    {static_cast<py::ssize_t>(grey->height), static_cast<py::ssize_t>(grey->width)},
                    {static_cast<py::ssize_t>(grey->width), py::ssize_t{1}}, grey->pixels.data(),
                    owner);
            },
            py::arg("x"), py::arg("y"), py::arg("width"), py::arg("height"), py::arg("out_width"),
            py::arg("out_height"), py::arg("upright"))
        .def_property_readonly("page_size",
                               [](const Image &image) {
                                   calsg4::Region page = calsg4::pageRegion(image);
                                   return py::make_tuple(page.width, page.height);
                               })
        .def("same_pixels",
             [](const Image &a, const Image &b) { return calsg4::samePixels(a, b); });

    // (path, data, max_pixels, threshold, page, upright) -> (result, warnings)
    auto read = [&m](const char *name, auto function) {
        // None of the six arguments has a default, so the caller must give each of them, with None
        // for the path or data not used.
        m.def(name, readingCall(function), py::arg("path"), py::arg("data"), py::arg("max_pixels"),
              py::arg("threshold"), py::arg("page"), py::arg("upright"));
    };
    read("info", &calsg4::info);
    read("read", &calsg4::read);
    read("info_pages", &calsg4::infoPages);
    read("read_pages", &calsg4::readPages);

    // An 8-bit grey image (rows of width bytes, 0 black) as a PNG, to the
    // path or returned as bytes.
    m.def(
        "write_grey_png",
        [](const py::array_t<uint8_t, py::array::c_style | py::array::forcecast> &grey,
           const py::object &path, int32_t dpi) {
            // The number of dimensions is tested first, since shape(0) and shape(1) need two of
            // them. The upper limits keep the casts to int32_t below from cutting a size short.
            if (grey.ndim() != 2 || grey.shape(0) < 1 || grey.shape(1) < 1 ||
                grey.shape(0) > INT32_MAX || grey.shape(1) > INT32_MAX) {
                throw calsg4::Error(calsg4::ErrorCode::kArgument,
                                    "a grey image must be a 2-D array of at least 1 x 1");
            }
            calsg4::GreyImage image;
            image.width = static_cast<int32_t>(grey.shape(1));
            image.height = static_cast<int32_t>(grey.shape(0));
            // Copied into a C++ image so that the PNG can be written without the interpreter lock.
            // The copy is one run because the argument type makes the array contiguous.
            image.pixels.assign(grey.data(), grey.data() + grey.size());
            py::object out = writeTo(path, [&](const calsg4::Destination &destination) {
                calsg4::writeGreyPng(image, destination, dpi);
            });
            // The empty list stands for the warnings, so the result has the same shape as that of
            // `write`.
            return py::make_tuple(out, std::vector<std::string>());
        },
        py::arg("grey"), py::arg("path"), py::arg("dpi"));

    // Writes the pages (one Image, or a list of them) to the path, or returns
    // the file's bytes when the path is None.
    m.def(
        "write",
        [](const py::object &pages, const py::object &path, std::optional<std::string> kind,
           std::optional<std::pair<int32_t, int32_t>> dpi, std::optional<int32_t> perspective,
           std::optional<DocumentFields> fields, bool keepOrientation, uint64_t maxPixels) {
            // Declared before the options, whose sink points at it, and so destroyed after them.
            Warnings warnings;
            calsg4::WriteOptions options;
            // With kind None the options keep their own default for it.
            if (kind) {
                options.kind = kindArgument(*kind);
            }
            options.keepOrientation = keepOrientation;
            options.maxPixels = maxPixels;
            options.warn = warnings.sink();
            // Only a list means several pages: a tuple of images is taken for a single page and
            // fails in the cast below. A list of one image still goes to writePages.
            const bool several = py::isinstance<py::list>(pages);
            std::vector<Image> views;
            // A single image is wrapped so that one loop serves both cases. All views are made
            // here, under the lock, because the cast reads Python objects.
            for (py::handle page : several ? py::list(pages) : py::list(py::make_tuple(pages))) {
                views.push_back(borrowedView(page.cast<const Image &>(), dpi, perspective, fields));
            }
            py::object out = writeTo(path, [&](const calsg4::Destination &destination) {
                if (several) {
                    calsg4::writePages(destination, views, options);
                } else {
                    // `views` has exactly one element on this branch; an empty list of pages takes
                    // the other one.
                    calsg4::write(destination, views.front(), options);
                }
            });
            return py::make_tuple(out, warnings.take());
        },
        py::arg("pages"), py::arg("path"), py::arg("kind"), py::arg("dpi"), py::arg("perspective"),
        py::arg("fields"), py::arg("keep_orientation"), py::arg("max_pixels"));
}
