/*
 * Implements the four stand-alone image functions and the codec helpers the pipeline's outputs
 * share with them. Each entry point first converts its Python arguments into C++ values while
 * holding the interpreter lock, copying any image array or encoded buffer into memory it owns. It
 * then releases the lock with GilRelease while reading, decoding, encoding or writing, and turns
 * results or errors into Python objects only after the lock is back. Decoded samples reach NumPy
 * without a copy: they move into a heap Samples held by a capsule, and that capsule becomes the
 * array's base object.
 */
#include "image_functions.hpp"

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "atomic_write.hpp"
#include "source_read.hpp"

namespace osterbrook {

namespace io = augment::io;

namespace {

// ---------------------------------------------------------------------------
// Argument conversion. A TypeError raised while converting a named argument
// is re-raised as "argument 'NAME': MESSAGE"; other conversion errors
// (OverflowError, UnicodeError) pass through unchanged.

void prefix_type_error(const char* name) {
    // Only TypeErrors get the prefix; any other pending error, or none, is left exactly as it is.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalizing turns a lazily stored error value into an exception instance, so that str() of
    // it yields the message the user would see.
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject* text = value != nullptr ? PyObject_Str(value) : nullptr;
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    // If the message cannot be turned into text, the original error is already released and only
    // the error from PyObject_Str remains set.
    if (text == nullptr) return;
    // %U inserts the message object itself, so a message such as "'float' object cannot be
    // interpreted as an integer" becomes "argument 'seed': 'float' object cannot be interpreted as
    // an integer".
    PyErr_Format(PyExc_TypeError, "argument '%s': %U", name, text);
    Py_DECREF(text);
}

// Falls back to "object" when the type's __name__ is missing, is not a str, or cannot be encoded.
std::string type_name(PyObject* object) {
    std::string name = "object";
    PyObject* text = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__");
    if (text != nullptr) {
        PyObject* utf8 = PyUnicode_Check(text) ? PyUnicode_AsUTF8String(text) : nullptr;
        if (utf8 != nullptr) {
            name = PyBytes_AsString(utf8);
            Py_DECREF(utf8);
        }
        Py_DECREF(text);
    }
    // Clears any error raised while looking up the name, so building an error message never leaves
    // a different exception pending.
    PyErr_Clear();
    return name;
}

// The type-conversion error: "'TYPE' object cannot be converted to 'TARGET'".
void conversion_error(PyObject* object, const char* target) {
    const std::string message = "'" + type_name(object) + "' object cannot be converted to '" + target + "'";
    PyErr_SetString(PyExc_TypeError, message.c_str());
}

// Only an exact str or a str subclass is accepted; bytes and other objects get the "cannot be
// converted to 'PyString'" TypeError with the argument name in front.
bool string_argument(PyObject* object, const char* name, std::string& out) {
    if (!PyUnicode_Check(object)) {
        conversion_error(object, "PyString");
        prefix_type_error(name);
        return false;
    }
    PyObject* utf8 = PyUnicode_AsUTF8String(object);
    // Encoding fails for strings holding lone surrogates, leaving that UnicodeError set without a
    // prefix.
    if (utf8 == nullptr) return false;
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(utf8, &data, &size) < 0) {
        Py_DECREF(utf8);
        return false;
    }
    out.assign(data, static_cast<std::size_t>(size));
    Py_DECREF(utf8);
    return true;
}

// PyNumber_Index accepts int and any object with __index__, and rejects float with a TypeError,
// which gets the argument name prefixed.
bool u64_argument(PyObject* object, const char* name, std::uint64_t& out) {
    PyObject* index = PyNumber_Index(object);
    if (index == nullptr) {
        prefix_type_error(name);
        return false;
    }
    // A negative value or one above 2**64 - 1 raises OverflowError here, and that error passes
    // through unprefixed.
    const unsigned long long value = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    // All ones is also a valid result, so the error indicator, not the value, tells whether the
    // conversion failed.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = value;
    return true;
}

// None → nothing; otherwise an integer in 0 … 255.
bool optional_u8_argument(PyObject* object, const char* name, std::optional<std::uint8_t>& out) {
    // A null object means the argument was not passed at all, which is treated the same as None.
    if (object == nullptr || object == Py_None) return true;
    PyObject* index = PyNumber_Index(object);
    if (index == nullptr) {
        prefix_type_error(name);
        return false;
    }
    // Values outside the long long range fail here with OverflowError; those inside it but outside
    // 0 … 255, such as 256 or -1, get the same OverflowError from the check below.
    const long long value = PyLong_AsLongLong(index);
    Py_DECREF(index);
    if (value == -1 && PyErr_Occurred()) return false;
    if (value < 0 || value > 255) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = static_cast<std::uint8_t>(value);
    return true;
}

// A str or path-like object, as the file-system bytes of the path.
bool path_argument(PyObject* object, const char* name, std::string& out) {
    PyObject* bytes = nullptr;
    // PyUnicode_FSConverter returns 0 on failure and otherwise hands back a new bytes object; a
    // str path is encoded with the file-system encoding and bytes are taken as given.
    if (PyUnicode_FSConverter(object, &bytes) == 0) {
        prefix_type_error(name);
        return false;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    const bool ok = PyBytes_AsStringAndSize(bytes, &data, &size) == 0;
    if (ok) out.assign(data, static_cast<std::size_t>(size));
    Py_DECREF(bytes);
    return ok;
}

// Raises `type` with a message that may hold path bytes that are not UTF-8.
void raise_text(PyObject* type, const std::string& message) {
    // The "replace" handler turns undecodable path bytes into U+FFFD, so a non-UTF-8 path never
    // stops the error from being raised; only a failed allocation leaves that error set instead.
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text == nullptr) return;
    PyErr_SetObject(type, text);
    Py_DECREF(text);
}

// With size 1001 and limit 1000 this gives "encoded image has 1001 bytes, exceeding the configured
// limit of 1000".
std::string encoded_size_message(std::uint64_t size, std::uint64_t limit) {
    return "encoded image has " + std::to_string(size) + " bytes, exceeding the configured limit of " +
           std::to_string(limit);
}

// Releases the interpreter lock for the lifetime of a scope and takes it back on exit, also during
// exception unwinding; code inside such a scope must not touch any Python object.
class GilRelease {
public:
    GilRelease() : state_(PyEval_SaveThread()) {}
    ~GilRelease() { PyEval_RestoreThread(state_); }
    GilRelease(const GilRelease&) = delete;
    GilRelease& operator=(const GilRelease&) = delete;

private:
    PyThreadState* state_;
};

// ---------------------------------------------------------------------------
// Arrays in and out.

struct OwnedImage {
    // Index 0 of the variant holds 8-bit samples and index 1 16-bit samples, in row-major HWC
    // order.
    io::Samples samples;
    std::size_t height = 0;
    std::size_t width = 0;
    io::PixelLayout layout = io::PixelLayout::Gray;

    // The returned view borrows `samples`, so this OwnedImage must stay alive and unchanged for as
    // long as the view is used.
    io::ImageView view() const {
        io::ImageView v;
        v.height = height;
        v.width = width;
        v.layout = layout;
        if (samples.index() == 0) {
            v.samples = std::span<const std::uint8_t>(std::get<0>(samples));
        } else {
            v.samples = std::span<const std::uint16_t>(std::get<1>(samples));
        }
        return v;
    }
};

// Maps an array shape to height, width and layout: (480, 640) is Gray, (480, 640, 1) is also Gray,
// and (480, 640, 3) is Rgb with height 480 and width 640.
bool image_shape(int ndim, const npy_intp* dims, OwnedImage& image) {
    // Any zero dimension, including a zero channel count in a three-dimensional shape, fails here
    // or in the switch, so an empty image never reaches the codec.
    if ((ndim == 2 || ndim == 3) && dims[0] > 0 && dims[1] > 0) {
        image.height = static_cast<std::size_t>(dims[0]);
        image.width = static_cast<std::size_t>(dims[1]);
        if (ndim == 2) {
            image.layout = io::PixelLayout::Gray;
            return true;
        }
        switch (dims[2]) {
            case 1: image.layout = io::PixelLayout::Gray; return true;
            case 2: image.layout = io::PixelLayout::GrayAlpha; return true;
            case 3: image.layout = io::PixelLayout::Rgb; return true;
            case 4: image.layout = io::PixelLayout::Rgba; return true;
            default:
                PyErr_SetString(PyExc_ValueError, "image must have between one and four channels");
                return false;
        }
    }
    PyErr_SetString(PyExc_ValueError, "image must have HW or HWC shape with positive dimensions");
    return false;
}

// PyArray_EquivTypes also compares byte order, so a byte-swapped uint16 array does not count as
// uint16.
bool dtype_matches(PyArray_Descr* descr, int type_num) {
    PyArray_Descr* wanted = PyArray_DescrFromType(type_num);
    if (wanted == nullptr) return false;
    const bool same = PyArray_EquivTypes(descr, wanted) != 0;
    Py_DECREF(wanted);
    return same;
}

// Copies a uint8 or native-order uint16 C-contiguous array of shape HW or HWC.
bool owned_image(PyObject* object, OwnedImage& image) {
    // Objects that are not NumPy arrays, such as lists, get the same dtype message as arrays of an
    // unsupported dtype.
    if (!PyArray_Check(object)) {
        PyErr_SetString(PyExc_ValueError, "image dtype must be uint8 or uint16");
        return false;
    }
    auto* array = reinterpret_cast<PyArrayObject*>(object);
    PyArray_Descr* descr = PyArray_DESCR(array);
    bool wide = false;
    if (dtype_matches(descr, NPY_UINT8)) {
        wide = false;
    } else if (dtype_matches(descr, NPY_UINT16)) {
        wide = true;
    } else {
        PyErr_SetString(PyExc_ValueError, "image dtype must be uint8 or uint16");
        return false;
    }
    // The checks run in the order dtype, shape, contiguity, which fixes which error a caller sees
    // when more than one applies.
    if (!image_shape(PyArray_NDIM(array), PyArray_DIMS(array), image)) return false;
    if (!PyArray_IS_C_CONTIGUOUS(array)) {
        PyErr_SetString(PyExc_ValueError, "image must be C-contiguous");
        return false;
    }
    // The sample count is the product of the dimensions, e.g. 480 × 640 × 3 = 921600 for an RGB
    // image.
    const std::size_t count = static_cast<std::size_t>(PyArray_SIZE(array));
    // Because the samples are copied here, the later encode, which runs without the interpreter
    // lock, reads only memory this object owns.
    try {
        if (wide) {
            const auto* data = static_cast<const std::uint16_t*>(PyArray_DATA(array));
            image.samples = io::U16Samples(data, data + count);
        } else {
            const auto* data = static_cast<const std::uint8_t*>(PyArray_DATA(array));
            image.samples = io::U8Samples(data, data + count);
        }
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

// The same name has to be given when the capsule is created and when its pointer is read back;
// otherwise PyCapsule_GetPointer returns null.
constexpr const char* kBufferCapsule = "osterbrook.decoded_samples";

// Destructor of the capsule that backs a decoded array: it frees the heap Samples once NumPy
// releases the array's base.
void release_samples(PyObject* capsule) {
    delete static_cast<io::Samples*>(PyCapsule_GetPointer(capsule, kBufferCapsule));
}

// Copies `bytes`, `bytearray` or an exact `memoryview`, checking the length
// against the limit before copying.
bool encoded_snapshot(PyObject* data, std::optional<std::uint64_t> limit, std::vector<std::uint8_t>& out) {
    // Converts a failed allocation into a Python MemoryError instead of letting a C++ exception
    // escape into the interpreter.
    auto copy = [&out](const char* source, std::size_t size) {
        try {
            out.assign(source, source + size);
            return true;
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            return false;
        }
    };
    auto within_limit = [&limit](std::uint64_t size) {
        // The limit is inclusive: a size equal to the limit is accepted.
        if (limit && size > *limit) {
            raise_text(PyExc_ValueError, encoded_size_message(size, *limit));
            return false;
        }
        return true;
    };
    if (PyBytes_Check(data)) {
        char* source = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(data, &source, &size) < 0) return false;
        // The short-circuit keeps an over-limit buffer from ever being copied.
        return within_limit(static_cast<std::uint64_t>(size)) && copy(source, static_cast<std::size_t>(size));
    }
    if (PyByteArray_Check(data)) {
        const Py_ssize_t size = PyByteArray_Size(data);
        if (!within_limit(static_cast<std::uint64_t>(size))) return false;
        return copy(PyByteArray_AsString(data), static_cast<std::size_t>(size));
    }
    // Only the exact memoryview type is accepted; other buffer-protocol objects fall through to
    // the TypeError at the end.
    if (Py_TYPE(data) == &PyMemoryView_Type) {
        // The size comes from nbytes, so an over-limit view is refused before tobytes turns it
        // into a full bytes copy.
        PyObject* nbytes = PyObject_GetAttrString(data, "nbytes");
        if (nbytes == nullptr) return false;
        const unsigned long long size = PyLong_AsUnsignedLongLong(nbytes);
        Py_DECREF(nbytes);
        if (size == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
        if (!within_limit(size)) return false;
        PyObject* bytes = PyObject_CallMethod(data, "tobytes", nullptr);
        if (bytes == nullptr) return false;
        if (!PyBytes_Check(bytes)) {
            conversion_error(bytes, "PyBytes");
            Py_DECREF(bytes);
            return false;
        }
        char* source = nullptr;
        Py_ssize_t length = 0;
        // The view's bytes are copied twice: once by tobytes and once into `out`.
        const bool ok = PyBytes_AsStringAndSize(bytes, &source, &length) == 0 &&
                        copy(source, static_cast<std::size_t>(length));
        Py_DECREF(bytes);
        return ok;
    }
    PyErr_SetString(PyExc_TypeError, "encoded data must be bytes, bytearray, or memoryview");
    return false;
}

// max_pixels: omitted → the default limit, None → no limit.
bool max_pixels_argument(PyObject* object, std::optional<std::uint64_t>& out) {
    // Null means the keyword was omitted, which is why an omitted argument and None have different
    // meanings here.
    if (object == nullptr) {
        out = kDefaultMaxPixels;
        return true;
    }
    if (object == Py_None) {
        out.reset();
        return true;
    }
    std::uint64_t value = 0;
    // A value of 0 is accepted here and refused later in decode_options.
    if (!u64_argument(object, "max_pixels", value)) return false;
    out = value;
    return true;
}

bool max_encoded_bytes_argument(PyObject* object, std::optional<std::uint64_t>& out) {
    // Both omission and None leave `out` as the caller passed it, which the callers create empty,
    // meaning no limit.
    if (object == nullptr || object == Py_None) return true;
    std::uint64_t value = 0;
    if (!u64_argument(object, "max_encoded_bytes", value)) return false;
    out = value;
    return true;
}

// Called after decode_options, so an unusable mode or max_pixels is reported before a zero
// max_encoded_bytes.
bool check_encoded_limit(const std::optional<std::uint64_t>& limit) {
    if (limit && *limit == 0) {
        PyErr_SetString(PyExc_ValueError, "max_encoded_bytes must be positive or None");
        return false;
    }
    return true;
}

// Shared argument handling of encode_image and write_image.
struct EncodeRequest {
    OwnedImage image;
    EncodeOptions options;
};

bool prepare_encode(PyObject* image, PyObject* format_object, PyObject* quality_object,
                    PyObject* compression_object, EncodeRequest& request) {
    // Argument types are checked first: format must be a str, quality and compression None or
    // integers in 0 … 255.
    std::string format;
    std::optional<std::uint8_t> quality, compression;
    if (!string_argument(format_object, "format", format) ||
        !optional_u8_argument(quality_object, "quality", quality) ||
        !optional_u8_argument(compression_object, "compression", compression)) {
        return false;
    }
    // An unusable array is reported before an unusable format.
    if (!owned_image(image, request.image)) return false;
    // The format's value and its combination with quality or compression are checked only here,
    // after the array.
    auto options = encode_options(format, quality, compression);
    if (!options) return false;
    request.options = *options;
    return true;
}

// Uses only C++ data, which is why encode_image and write_image can call it with the interpreter
// lock released.
io::CodecResult<std::vector<std::uint8_t>> encode_request(const EncodeRequest& request) {
    return io::encode_image_view(request.image.view(), request.options.format, request.options.setting);
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<io::ImageFormat> parse_image_format(std::string_view text) {
    // The comparison is exact and case-sensitive: "JPEG" and "jpg" are refused.
    if (text == "jpeg") return io::ImageFormat::Jpeg;
    if (text == "png") return io::ImageFormat::Png;
    PyErr_SetString(PyExc_ValueError, "format must be 'jpeg' or 'png'");
    return std::nullopt;
}

std::optional<EncodeOptions> encode_options(std::string_view format, std::optional<std::uint8_t> quality,
                                            std::optional<std::uint8_t> compression) {
    // Each format refuses the other format's setting; a format that is neither is refused last, so
    // "gif" always gets the format message.
    if (format == "png") {
        if (quality) {
            PyErr_SetString(PyExc_ValueError, "quality is only valid for JPEG");
            return std::nullopt;
        }
        // A PNG without compression gets setting 6; a JPEG without quality gets 95.
        return EncodeOptions{io::ImageFormat::Png, compression.value_or(6)};
    }
    if (format == "jpeg") {
        if (compression) {
            PyErr_SetString(PyExc_ValueError, "compression is only valid for PNG");
            return std::nullopt;
        }
        return EncodeOptions{io::ImageFormat::Jpeg, quality.value_or(95)};
    }
    PyErr_SetString(PyExc_ValueError, "format must be 'jpeg' or 'png'");
    return std::nullopt;
}

std::optional<io::DecodeOptions> decode_options(std::string_view mode, std::optional<std::uint64_t> max_pixels) {
    // The zero check runs before the mode is looked at, so max_pixels=0 with a bad mode reports
    // max_pixels.
    if (max_pixels && *max_pixels == 0) {
        PyErr_SetString(PyExc_ValueError, "max_pixels must be positive or None");
        return std::nullopt;
    }
    io::DecodeOptions options;
    options.max_pixels = max_pixels;
    if (mode == "unchanged") {
        options.mode = io::DecodeMode::Unchanged;
    } else if (mode == "gray") {
        options.mode = io::DecodeMode::Gray;
    } else if (mode == "rgb") {
        options.mode = io::DecodeMode::Rgb;
    } else if (mode == "rgba") {
        options.mode = io::DecodeMode::Rgba;
    } else {
        PyErr_SetString(PyExc_ValueError, "mode must be 'unchanged', 'gray', 'rgb', or 'rgba'");
        return std::nullopt;
    }
    return options;
}

// Returns nullptr so that callers can write `return map_codec_error(...)` directly.
PyObject* map_codec_error(const io::CodecError& error) {
    raise_text(PyExc_ValueError, error.message);
    return nullptr;
}

PyObject* decoded_to_python(io::DecodedImage image) {
    const std::size_t channel_count = io::channels(image.layout);
    // The third dimension is unused when the array is two-dimensional.
    npy_intp dims[3] = {static_cast<npy_intp>(image.height), static_cast<npy_intp>(image.width),
                        static_cast<npy_intp>(channel_count)};
    // Only Gray yields an HW array; GrayAlpha, Rgb and Rgba yield HWC with 2, 3 or 4 channels.
    const int ndim = image.layout == io::PixelLayout::Gray ? 2 : 3;
    const int type_num = image.is_u16() ? NPY_UINT16 : NPY_UINT8;

    // Moving the samples to the heap keeps their buffer at a fixed address for the array's whole
    // lifetime, without copying them.
    auto* owned = new (std::nothrow) io::Samples(std::move(image.samples));
    if (owned == nullptr) return PyErr_NoMemory();
    void* data = std::visit([](auto& samples) { return static_cast<void*>(samples.data()); }, *owned);
    PyObject* capsule = PyCapsule_New(owned, kBufferCapsule, release_samples);
    if (capsule == nullptr) {
        // The capsule was not created, so nothing else owns the samples yet and they are freed
        // here directly.
        delete owned;
        return nullptr;
    }
    // Null strides make NumPy compute C-order strides; NPY_ARRAY_CARRAY marks the data contiguous,
    // aligned and writeable.
    PyObject* array = PyArray_New(&PyArray_Type, ndim, dims, type_num, nullptr, data, 0, NPY_ARRAY_CARRAY, nullptr);
    if (array == nullptr) {
        // Releasing the capsule runs release_samples, which frees the samples that the array never
        // took over.
        Py_DECREF(capsule);
        return nullptr;
    }
    // The array owns the samples through the capsule (the reference is stolen).
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), capsule) < 0) {
        // The capsule reference is taken over even when setting the base fails, so releasing the
        // array is all that is needed.
        Py_DECREF(array);
        return nullptr;
    }
    return array;
}

PyObject* read_image(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "mode", "max_pixels", "max_encoded_bytes", nullptr};
    PyObject *path_object = nullptr, *mode_object = nullptr, *max_pixels_object = nullptr,
             *max_bytes_object = nullptr;
    // Only path is required; mode, max_pixels and max_encoded_bytes may come by position or
    // keyword.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOO:read_image", const_cast<char**>(keywords), &path_object,
                                     &mode_object, &max_pixels_object, &max_bytes_object)) {
        return nullptr;
    }
    std::string path;
    std::string mode = "rgb";
    std::optional<std::uint64_t> max_pixels, max_bytes;
    // Arguments are converted in the order path, mode, max_pixels, max_encoded_bytes, and the
    // first failure is the error raised.
    if (!path_argument(path_object, "path", path) ||
        (mode_object != nullptr && !string_argument(mode_object, "mode", mode)) ||
        !max_pixels_argument(max_pixels_object, max_pixels) || !max_encoded_bytes_argument(max_bytes_object, max_bytes)) {
        return nullptr;
    }
    auto options = decode_options(mode, max_pixels);
    if (!options || !check_encoded_limit(max_bytes)) return nullptr;

    SourceRead source;
    std::optional<io::CodecResult<io::DecodedImage>> decoded;
    {
        // Reading the file and decoding it both run without the interpreter lock; no Python object
        // is used inside this block.
        GilRelease unlocked;
        source = read_source_file(path, max_bytes);
        // Decoding happens only after a successful read within the limit, so `decoded` is set
        // exactly when neither error is reported below.
        if (!source.error && !source.over_limit) decoded.emplace(io::decode_image(source.bytes, *options));
    }
    // Errors are raised in the order read failure (OSError), size limit (ValueError), codec
    // failure (ValueError).
    if (source.error) {
        raise_text(PyExc_OSError, "failed to read source '" + path + "': " + *source.error);
        return nullptr;
    }
    if (source.over_limit) {
        raise_text(PyExc_ValueError, encoded_size_message(source.bytes.size(), *max_bytes));
        return nullptr;
    }
    if (!decoded->ok()) return map_codec_error(decoded->error());
    return decoded_to_python(decoded->take());
}

PyObject* decode_image(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "mode", "max_pixels", "max_encoded_bytes", nullptr};
    PyObject *data_object = nullptr, *mode_object = nullptr, *max_pixels_object = nullptr,
             *max_bytes_object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOO:decode_image", const_cast<char**>(keywords), &data_object,
                                     &mode_object, &max_pixels_object, &max_bytes_object)) {
        return nullptr;
    }
    std::string mode = "rgb";
    std::optional<std::uint64_t> max_pixels, max_bytes;
    if ((mode_object != nullptr && !string_argument(mode_object, "mode", mode)) ||
        !max_pixels_argument(max_pixels_object, max_pixels) || !max_encoded_bytes_argument(max_bytes_object, max_bytes)) {
        return nullptr;
    }
    auto options = decode_options(mode, max_pixels);
    if (!options || !check_encoded_limit(max_bytes)) return nullptr;
    std::vector<std::uint8_t> encoded;
    // The buffer is copied while the lock is held, so a bytearray changed by another thread cannot
    // alter the data during decoding.
    if (!encoded_snapshot(data_object, max_bytes, encoded)) return nullptr;

    std::optional<io::CodecResult<io::DecodedImage>> decoded;
    {
        GilRelease unlocked;
        decoded.emplace(io::decode_image(encoded, *options));
    }
    if (!decoded->ok()) return map_codec_error(decoded->error());
    return decoded_to_python(decoded->take());
}

PyObject* encode_image(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"image", "format", "quality", "compression", nullptr};
    PyObject *image = nullptr, *format = nullptr, *quality = nullptr, *compression = nullptr;
    // image and format are required; quality and compression are optional.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|OO:encode_image", const_cast<char**>(keywords), &image,
                                     &format, &quality, &compression)) {
        return nullptr;
    }
    EncodeRequest request;
    if (!prepare_encode(image, format, quality, compression, request)) return nullptr;

    std::optional<io::CodecResult<std::vector<std::uint8_t>>> encoded;
    {
        GilRelease unlocked;
        encoded.emplace(encode_request(request));
    }
    if (!encoded->ok()) return map_codec_error(encoded->error());
    // The encoded bytes are copied into a new bytes object; the vector is freed when `encoded`
    // goes out of scope.
    const auto& bytes = encoded->value();
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                     static_cast<Py_ssize_t>(bytes.size()));
}

PyObject* write_image(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "image", "format", "quality", "compression", nullptr};
    PyObject *path_object = nullptr, *image = nullptr, *format = nullptr, *quality = nullptr,
             *compression = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOO|OO:write_image", const_cast<char**>(keywords), &path_object,
                                     &image, &format, &quality, &compression)) {
        return nullptr;
    }
    std::string path;
    // The path is checked before the image and format, so an unusable path is reported first.
    if (!path_argument(path_object, "path", path)) return nullptr;
    EncodeRequest request;
    if (!prepare_encode(image, format, quality, compression, request)) return nullptr;

    std::optional<io::CodecResult<std::vector<std::uint8_t>>> encoded;
    std::optional<std::string> write_error;
    {
        GilRelease unlocked;
        encoded.emplace(encode_request(request));
        // Nothing is written when encoding fails, so an existing file at the path is left as it
        // was.
        if (encoded->ok()) {
            try {
                write_error = plain_write(path, encoded->value());
            } catch (const std::bad_alloc&) {
                // A failed allocation during the write is reported as the text of ENOMEM, raised
                // below as OSError.
                write_error = os_error_text(ENOMEM);
            }
        }
    }
    // A codec error takes precedence; write_error can only be set after a successful encode.
    if (!encoded->ok()) return map_codec_error(encoded->error());
    if (write_error) {
        raise_text(PyExc_OSError, "failed to write destination '" + path + "': " + *write_error);
        return nullptr;
    }
    Py_RETURN_NONE;
}

}  // namespace osterbrook
