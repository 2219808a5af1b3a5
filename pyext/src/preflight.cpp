/*
 * Checks one call's bindings tuple against the pipeline's target routes and fills a PreparedCall
 * with what the call needs. Each entry is either a plain source or a binding object whose _source
 * and _write_bindings are unwrapped. The source is then taken by the route's carrier: an array
 * kept by reference or copied, encoded bytes copied under a size limit, or a path converted to
 * file-system bytes. The route's outputs become sinks paired in order with the Write destinations,
 * which are checked on disk and for duplicates across the whole call. Every failure returns false
 * with a Python exception set, and whatever was already stored in the call is released by its
 * destructor.
 */
#include "preflight.hpp"

#include <cstring>
#include <sys/stat.h>

#include "destination_path.hpp"
#include "errors.hpp"
#include "target_label.hpp"

namespace osterbrook {

namespace {

// Holds a new reference and releases it at scope exit.
struct Ref {
    PyObject* object = nullptr;
    explicit Ref(PyObject* o = nullptr) : object(o) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(object); }
    PyObject* release() {
        PyObject* o = object;
        object = nullptr;
        return o;
    }
};

// Returns false so callers can report a type mismatch with a single return statement.
bool conversion_type_error(PyObject* value, const char* expected) {
    raise_conversion_error(value, expected);
    return false;
}

// Same pattern for a fixed exception kind and message.
bool fail(PyObject* kind, const std::string& message) {
    PyErr_SetString(kind, message.c_str());
    return false;
}

// str or bytes from os.fspath, as file-system bytes plus a display form.
bool fspath_strings(PyObject* fspath, std::string& path, std::string& display) {
    // Bytes are the path verbatim; the display decodes them with the file-system encoding, then
    // encodes to UTF-8 with "replace", so undecodable parts show as '?' instead of failing.
    if (PyBytes_Check(fspath)) {
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(fspath, &data, &size) < 0) return false;
        path.assign(data, static_cast<std::size_t>(size));
        Ref decoded(PyUnicode_DecodeFSDefaultAndSize(data, size));
        if (!decoded.object) return false;
        Ref utf8(PyUnicode_AsEncodedString(decoded.object, "utf-8", "replace"));
        if (!utf8.object) return false;
        display.assign(PyBytes_AsString(utf8.object), static_cast<std::size_t>(PyBytes_Size(utf8.object)));
        return true;
    }
    // A str path becomes its file-system encoding for the real path, while the display is its
    // UTF-8 form.
    Ref encoded(PyUnicode_EncodeFSDefault(fspath));
    if (!encoded.object) return false;
    path.assign(PyBytes_AsString(encoded.object), static_cast<std::size_t>(PyBytes_Size(encoded.object)));
    Ref utf8(PyUnicode_AsEncodedString(fspath, "utf-8", "replace"));
    if (!utf8.object) return false;
    display.assign(PyBytes_AsString(utf8.object), static_cast<std::size_t>(PyBytes_Size(utf8.object)));
    return true;
}

bool take_array(const TargetRoute& route, const std::string& label, PyObject* source, PreparedSource& out) {
    if (!PyArray_Check(source) || PyArray_TYPE(reinterpret_cast<PyArrayObject*>(source)) != NPY_UINT8) {
        return fail(PyExc_TypeError, label + " must be a NumPy uint8 array");
    }
    auto* array = reinterpret_cast<PyArrayObject*>(source);
    const int rank = PyArray_NDIM(array);
    const npy_intp* shape = PyArray_DIMS(array);
    // Masks accept only HW; images also accept HWC with 1 or 3 channels, e.g. shape (480, 640, 3)
    // gives channels 3 and rank 3, while (480, 640, 4) or any zero dimension is rejected.
    const bool mask = route.role == TargetRole::Mask;
    std::size_t channels = 1;
    bool shape_ok = false;
    if (rank == 2) {
        shape_ok = true;
    } else if (rank == 3 && !mask && (shape[2] == 1 || shape[2] == 3)) {
        shape_ok = true;
        channels = static_cast<std::size_t>(shape[2]);
    }
    if (!shape_ok || shape[0] <= 0 || shape[1] <= 0) {
        return fail(PyExc_ValueError, label + (mask ? " must be a non-empty HW array"
                                                    : " must be a non-empty HW, HWC1, or HWC RGB array"));
    }
    const auto height = static_cast<std::size_t>(shape[0]);
    const auto width = static_cast<std::size_t>(shape[1]);
    // A C-contiguous array is used in place: the extra reference keeps it alive until
    // PreparedCall's destructor clears it.
    if (PyArray_IS_C_CONTIGUOUS(array)) {
        Py_INCREF(source);
        out = BorrowedArray{source, height, width, channels, static_cast<std::size_t>(rank)};
        return true;
    }
    // Any strides, negative ones included: NumPy's copy follows the logical order.
    Ref copy(PyArray_NewCopy(array, NPY_CORDER));
    if (!copy.object) return false;
    auto* copied = reinterpret_cast<PyArrayObject*>(copy.object);
    // Non-contiguous data is copied into native memory; the temporary NumPy copy is released when
    // `copy` leaves scope.
    OwnedArray owned{{}, height, width, channels, static_cast<std::size_t>(rank)};
    const auto bytes = static_cast<std::size_t>(PyArray_NBYTES(copied));
    // try_resize reports allocation failure as false, which becomes a Python MemoryError.
    if (!augment::try_resize(owned.data, bytes)) {
        PyErr_NoMemory();
        return false;
    }
    std::memcpy(owned.data.data(), PyArray_DATA(copied), bytes);
    out = std::move(owned);
    return true;
}

// Unlike the other helpers this returns true on failure, with the exception already set. No limit
// means no check; size 2048 with limit 1024 fails.
bool over_limit(const std::string& label, std::uint64_t size, const std::optional<std::uint64_t>& limit) {
    if (limit && size > *limit) {
        fail(PyExc_ValueError, "encoded " + label + " has " + std::to_string(size) +
                                   " bytes, exceeding the configured limit of " + std::to_string(*limit));
        return true;
    }
    return false;
}

// The bytes are copied, so later changes to a bytearray or to a memoryview's underlying buffer
// cannot reach the call.
bool snapshot_encoded(const std::string& label, PyObject* source, const std::optional<std::uint64_t>& limit,
                      PreparedSource& out) {
    EncodedSource encoded;
    auto copy_bytes = [&](const char* data, std::size_t size) {
        if (!augment::try_resize(encoded.data, size)) {
            PyErr_NoMemory();
            return false;
        }
        // The copy is skipped for empty input.
        if (size) std::memcpy(encoded.data.data(), data, size);
        return true;
    };
    if (PyBytes_Check(source)) {
        char* data = nullptr;
        Py_ssize_t size = 0;
        if (PyBytes_AsStringAndSize(source, &data, &size) < 0) return false;
        if (over_limit(label, static_cast<std::uint64_t>(size), limit)) return false;
        if (!copy_bytes(data, static_cast<std::size_t>(size))) return false;
    } else if (PyByteArray_Check(source)) {
        const auto size = static_cast<std::size_t>(PyByteArray_Size(source));
        if (over_limit(label, size, limit)) return false;
        if (!copy_bytes(PyByteArray_AsString(source), size)) return false;
    } else if (PyMemoryView_Check(source)) {
        // The size comes from nbytes before tobytes, so an oversized view fails before any copy is
        // made.
        Ref nbytes(PyObject_GetAttrString(source, "nbytes"));
        if (!nbytes.object) return false;
        const unsigned long long size = PyLong_AsUnsignedLongLong(nbytes.object);
        // -1 together with a pending error is the conversion's failure signal; -1 alone would be a
        // valid size.
        if (size == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
        if (over_limit(label, size, limit)) return false;
        Ref bytes(PyObject_CallMethod(source, "tobytes", nullptr));
        if (!bytes.object) return false;
        // tobytes may be overridden, so its result is checked before its buffer is read.
        if (!PyBytes_Check(bytes.object)) return conversion_type_error(bytes.object, "PyBytes");
        char* data = nullptr;
        Py_ssize_t length = 0;
        if (PyBytes_AsStringAndSize(bytes.object, &data, &length) < 0) return false;
        if (!copy_bytes(data, static_cast<std::size_t>(length))) return false;
    } else {
        return fail(PyExc_TypeError, "encoded data must be bytes, bytearray, or memoryview");
    }
    out = std::move(encoded);
    return true;
}

bool take_path(const std::string& label, PyObject* source, PreparedSource& out) {
    Ref fspath(PyOS_FSPath(source));
    // Any os.fspath failure is replaced by one TypeError naming the target.
    if (!fspath.object) {
        PyErr_Clear();
        return fail(PyExc_TypeError, label + " source must be a local path");
    }
    PathSource path;
    if (!fspath_strings(fspath.object, path.path, path.display)) return false;
    out = std::move(path);
    return true;
}

struct WriteDestination {
    std::string path;
    std::string display;
};

// Pairs each route output with a sink. The nth Write output takes the nth destination, so the
// counts must match exactly. Encode defaults to PNG; the option is quality 95 for JPEG and
// compression 6 for PNG unless set.
bool build_sinks(const TargetRoute& route, const std::string& label, std::vector<WriteDestination>& destinations,
                 std::vector<PreparedSink>& sinks) {
    std::size_t write_outputs = 0;
    for (const auto& output : route.outputs) write_outputs += output.kind == OutputKind::Write;
    if (write_outputs != destinations.size()) {
        return fail(PyExc_TypeError, "expected " + std::to_string(write_outputs) + " Write bindings for " + label +
                                         ", received " + std::to_string(destinations.size()));
    }
    std::size_t next_destination = 0;
    for (const auto& output : route.outputs) {
        PreparedSink sink;
        sink.kind = output.kind;
        if (output.kind == OutputKind::Encode) {
            sink.format = output.format.value_or(EncodedFormat::Png);
            sink.option = sink.format == EncodedFormat::Jpeg ? output.quality.value_or(95) : output.compression.value_or(6);
        } else if (output.kind == OutputKind::Write) {
            // Because the count check passed, this index never runs past the destinations.
            auto& destination = destinations[next_destination++];
            const auto name = path_file_name(split_path(destination.path));
            // The format comes from the explicit setting or from the file suffix; if both are
            // present they must agree, e.g. "out.jpg" with format PNG fails, and "out" with no
            // format has no format at all.
            const auto from_suffix = name ? suffix_format(*name) : std::nullopt;
            const auto format = output.format ? output.format : from_suffix;
            if (!format) {
                return fail(PyExc_ValueError,
                            "format is required for " + label + " destination without a JPEG or PNG suffix");
            }
            if (output.format && from_suffix && *output.format != *from_suffix) {
                return fail(PyExc_ValueError, label + " output format conflicts with the destination suffix");
            }
            // Masks are written only as PNG; quality and compression are rejected when they do not
            // belong to the chosen format.
            if (route.role == TargetRole::Mask && *format == EncodedFormat::Jpeg) {
                return fail(PyExc_ValueError, "Mask Write output must use PNG");
            }
            if (*format == EncodedFormat::Png && output.quality) {
                return fail(PyExc_ValueError, "quality is only valid for JPEG");
            }
            if (*format == EncodedFormat::Jpeg && output.compression) {
                return fail(PyExc_ValueError, "compression is only valid for PNG");
            }
            sink.format = *format;
            sink.option = *format == EncodedFormat::Jpeg ? output.quality.value_or(95) : output.compression.value_or(6);
            // The destination strings are moved out, so each destination is consumed by exactly
            // one sink.
            sink.destination = std::move(destination.path);
            sink.display = std::move(destination.display);
        }
        sinks.push_back(std::move(sink));
    }
    return true;
}

// Per Write sink: the path must end in a file name, its parent must be an existing directory, and
// the path itself must not be a directory. `seen` is shared across targets, so equal split
// components fail even across targets.
bool check_destinations(const std::string& label, const std::vector<PreparedSink>& sinks,
                        std::vector<PathComponents>& seen) {
    for (const auto& sink : sinks) {
        if (sink.kind != OutputKind::Write) continue;
        const PathComponents components = split_path(sink.destination);
        if (!path_file_name(components)) return fail(PyExc_ValueError, label + " destination must have a file name");
        const std::string parent = path_parent(components);
        struct stat info {};
        // stat follows symlinks, so a link to a directory counts as a parent directory.
        if (::stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            // The parent is shown as the caller wrote it, minus the file name.
            std::string shown = path_parent(split_path(sink.display));
            return fail(PyExc_ValueError, label + " destination parent '" + shown + "' is not a directory");
        }
        if (::stat(sink.destination.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return fail(PyExc_ValueError, label + " destination '" + sink.display + "' is a directory");
        }
        for (const auto& previous : seen) {
            if (previous == components) {
                return fail(PyExc_ValueError, "duplicate target destination '" + sink.display + "'");
            }
        }
        seen.push_back(components);
    }
    return true;
}

}  // namespace

// Releases the array references taken by take_array; Py_CLEAR needs the interpreter lock, which is
// why the call must be destroyed with it held.
PreparedCall::~PreparedCall() {
    for (auto& target : targets) {
        if (auto* borrowed = std::get_if<BorrowedArray>(&target.source)) Py_CLEAR(borrowed->array);
    }
}

bool preflight(const std::vector<TargetRoute>& routes, PyObject* bindings, PreparedCall& call) {
    // One binding per route, matched by position.
    if (!PyTuple_Check(bindings)) return conversion_type_error(bindings, "PyTuple");
    const auto given = static_cast<std::size_t>(PyTuple_Size(bindings));
    if (given != routes.size()) {
        return fail(PyExc_TypeError, "expected " + std::to_string(routes.size()) + " target bindings, received " +
                                         std::to_string(given));
    }
    std::vector<PathComponents> seen_destinations;
    call.targets.reserve(routes.size());
    for (std::size_t index = 0; index < routes.size(); ++index) {
        const TargetRoute& route = routes[index];
        // The index is in range after the size check, so GetItem cannot fail here.
        PyObject* entry = PyTuple_GetItem(bindings, static_cast<Py_ssize_t>(index));  // borrowed

        // Binding form: an object with _source is a binding object.
        Ref source_ref;
        PyObject* source = entry;
        std::vector<WriteDestination> destinations;
        // Exact arrays, bytes and strings have no such attribute: skip the
        // lookup (and the AttributeError it would raise and clear) for them.
        const bool plain = PyArray_CheckExact(entry) || PyBytes_CheckExact(entry) || PyUnicode_CheckExact(entry);
        // For other objects a missing _source means a plain source (AttributeError is cleared);
        // any other lookup error aborts the call.
        PyObject* looked_up = plain ? nullptr : PyObject_GetAttrString(entry, "_source");
        if (plain) {
            // a plain source
        } else if (looked_up) {
            // source_ref owns the looked-up source until the end of this iteration; take_array
            // adds its own reference when it keeps the array.
            source_ref.object = looked_up;
            source = looked_up;
            Ref write_bindings(PyObject_GetAttrString(entry, "_write_bindings"));
            if (!write_bindings.object) return false;
            if (!PyTuple_Check(write_bindings.object)) return conversion_type_error(write_bindings.object, "PyTuple");
            const Py_ssize_t count = PyTuple_Size(write_bindings.object);
            for (Py_ssize_t k = 0; k < count; ++k) {
                // Borrowed from the tuple, which write_bindings keeps alive.
                PyObject* binding = PyTuple_GetItem(write_bindings.object, k);
                Ref destination(PyObject_GetAttrString(binding, "_destination"));
                if (!destination.object) return false;
                // Each destination goes through os.fspath, and its errors propagate unchanged.
                Ref fspath(PyOS_FSPath(destination.object));
                if (!fspath.object) return false;
                WriteDestination written;
                if (!fspath_strings(fspath.object, written.path, written.display)) return false;
                destinations.push_back(std::move(written));
            }
        } else if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
        } else {
            return false;
        }

        PreparedTarget target;
        target.route = &route;
        target.label = target_label(index, route.name);
        bool ok = false;
        switch (route.carrier) {
            case Carrier::Array: ok = take_array(route, target.label, source, target.source); break;
            case Carrier::Encoded:
                ok = snapshot_encoded(target.label, source, route.max_encoded_bytes, target.source);
                break;
            case Carrier::Path: ok = take_path(target.label, source, target.source); break;
        }
        // Keep what was taken so the destructor releases it even on failure.
        call.targets.push_back(std::move(target));
        if (!ok) return false;
        // The stored element is re-fetched after the push_back; the earlier reserve means no
        // reallocation moves it while sinks are built.
        PreparedTarget& stored = call.targets.back();
        if (!build_sinks(route, stored.label, destinations, stored.sinks)) return false;
        if (!check_destinations(stored.label, stored.sinks, seen_destinations)) return false;
        // Set once any target carries an array and never cleared here.
        if (route.carrier == Carrier::Array) call.holds_lock = true;
    }
    return true;
}

}  // namespace osterbrook
