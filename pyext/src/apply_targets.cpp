/*
 * Implements Pipeline.apply_targets. Each bound target is turned into raw pixels, from a borrowed
 * NumPy buffer, an owned array, or a decoded file or byte string. The pixels are checked against
 * the first target's frame and the compiled pipeline, then run through the core with a per-call
 * key. Each result is fanned out to its sinks as encoded bytes, written files or returned arrays,
 * and finally converted into one tuple per target. Acquisition, the core call and delivery return
 * CallResult values and may run without the interpreter lock. Only the final conversion and error
 * raising touch Python objects, after the lock is back.
 */
#include "apply_targets.hpp"

#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "codec_bridge.hpp"
#include "engine/engine.hpp"
#include "preflight.hpp"

namespace osterbrook {

namespace {

using augment::Bytes;
using augment::ImageBuffer;
using augment::ImageBufferKind;

// ---------------------------------------------------------------- acquisition

CallResult<std::vector<AcquiredTarget>> acquire(const augment::CompiledPipeline& compiled, PreparedCall& call) {
    // Builds one AcquiredTarget per call target, in call order, so index k here matches
    // call.targets[k] and target k of the compiled pipeline. The first failure returns at once and
    // drops what was gathered.
    std::vector<AcquiredTarget> acquired;
    acquired.reserve(call.targets.size());
    for (auto& target : call.targets) {
        const TargetRoute& route = *target.route;
        AcquiredTarget out;
        out.label = target.label;
        out.is_mask = route.role == TargetRole::Mask;
        out.fill = route.fill;
        // A borrowed NumPy source is read in place through its data pointer, which needs the
        // interpreter lock held for the call. Its type and layout are checked again here because
        // the array is a live Python object.
        if (auto* borrowed = std::get_if<BorrowedArray>(&target.source)) {
            if (!call.holds_lock) return CallError::value("array-backed target execution requires the GIL");
            auto* array = reinterpret_cast<PyArrayObject*>(borrowed->array);
            if (!PyArray_Check(borrowed->array) || PyArray_TYPE(array) != NPY_UINT8) {
                return CallError::value(target.label + " validated NumPy source is no longer available");
            }
            // Data that is either C- or Fortran-contiguous is one unbroken block, so the data
            // pointer plus PyArray_NBYTES spans every pixel. A null data pointer is rejected as
            // well.
            if (!(PyArray_IS_C_CONTIGUOUS(array) || PyArray_IS_F_CONTIGUOUS(array)) || PyArray_DATA(array) == nullptr) {
                return CallError::value(target.label + " validated NumPy source is not contiguous");
            }
            out.borrowed = static_cast<const std::uint8_t*>(PyArray_DATA(array));
            out.size = static_cast<std::size_t>(PyArray_NBYTES(array));
            out.height = borrowed->height;
            out.width = borrowed->width;
            out.channels = borrowed->channels;
            out.rank = borrowed->rank;
        } else if (auto* owned = std::get_if<OwnedArray>(&target.source)) {
            // Owned data is moved out of the prepared call, so the call no longer holds the pixels
            // after this.
            out.owned = std::move(owned->data);
            out.size = out.owned.size();
            out.height = owned->height;
            out.width = owned->width;
            out.channels = owned->channels;
            out.rank = owned->rank;
        } else {
            Bytes file_bytes;
            const Bytes* encoded = nullptr;
            // A file path is read, up to route.max_encoded_bytes, into a local buffer; in-memory
            // encoded bytes are used where they are. Either way `encoded` points at whichever
            // holds the data.
            if (auto* path = std::get_if<PathSource>(&target.source)) {
                auto read = read_source(path->path, path->display, route.max_encoded_bytes);
                if (!read.ok()) return read.error().labelled(target.label);
                file_bytes = read.take();
                encoded = &file_bytes;
            } else {
                encoded = &std::get<EncodedSource>(target.source).data;
            }
            // Masks and images use separate decoders; both cap the pixel count at
            // route.max_pixels, and only images get the route's decode mode.
            auto decoded = out.is_mask ? decode_mask_source(*encoded, route.max_pixels)
                                       : decode_image_source(*encoded, route.decode_mode, route.max_pixels);
            if (!decoded.ok()) return decoded.error().labelled(target.label);
            DecodedRaster raster = decoded.take();
            out.owned = std::move(raster.data);
            out.size = out.owned.size();
            out.height = raster.height;
            out.width = raster.width;
            out.channels = raster.channels;
            // A decoded raster carries no rank, so it is derived: one channel gives a 2-D H×W
            // raster, and any other count gives 3-D H×W×C.
            out.rank = raster.channels == 1 ? 2 : 3;
        }
        acquired.push_back(std::move(out));
    }
    // All targets share one coordinate frame, so each one's height and width must equal target
    // 0's. For example, a 480×640 image followed by a 480×320 mask fails on the mask.
    for (std::size_t k = 1; k < acquired.size(); ++k) {
        if (acquired[k].height != acquired[0].height || acquired[k].width != acquired[0].width) {
            return CallError::value(acquired[k].label + " dimensions do not match the initial coordinate frame");
        }
    }
    // Channel counts are checked by target index against the compiled pipeline; masks are skipped.
    for (std::size_t k = 0; k < acquired.size(); ++k) {
        if (acquired[k].is_mask) continue;
        auto status = augment::validate_image_channels(compiled, k, acquired[k].channels);
        if (!status.ok()) return CallError::value(acquired[k].label + ": " + status.error().message);
    }
    return acquired;
}

// ---------------------------------------------------------------- delivery

std::span<const std::uint8_t> encodable_raster(const augment::TargetOutput& result, std::size_t& height,
                                               std::size_t& width, std::size_t& channels, bool& ok) {
    // ok starts false, so every early return leaves it false with an empty span; the
    // out-parameters are set only on success.
    ok = false;
    // A mask is always encodable, as a single-channel raster of its own size.
    if (const auto* mask = std::get_if<augment::MaskOutput>(&result)) {
        height = mask->height;
        width = mask->width;
        channels = 1;
        ok = true;
        return mask->data;
    }
    const auto& image = std::get<augment::ImageOutput>(result);
    // An image is encodable only through its interleaved uint8 buffer; a missing HWC buffer, or
    // one of another kind, yields ok == false.
    if (!image.hwc || image.hwc->kind != ImageBufferKind::U8Hwc) return {};
    height = image.hwc->height;
    width = image.hwc->width;
    channels = image.hwc->channels;
    ok = true;
    return image.hwc->u8;
}

// Produces one NativeOutput per sink, in sink order. `result` is taken by value so its buffers can
// be moved into the outputs.
CallResult<std::vector<NativeOutput>> deliver_target(augment::TargetOutput result,
                                                     const std::vector<PreparedSink>& sinks) {
    // Encode first: the raster is only read here.
    std::vector<std::optional<Bytes>> encoded(sinks.size());
    // Each Encode or Write sink encodes separately with its own format and option, so two such
    // sinks cost two encodes. encoded[i] is filled for exactly those sinks, and only they
    // dereference it later.
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        const auto& sink = sinks[i];
        if (sink.kind != OutputKind::Encode && sink.kind != OutputKind::Write) continue;
        std::size_t height = 0, width = 0, channels = 0;
        bool ok = false;
        const auto pixels = encodable_raster(result, height, width, channels, ok);
        if (!ok) {
            return CallError::value("pipeline output does not satisfy the HWC RGB uint8 encoded-sink contract");
        }
        auto bytes = encode_raster(pixels, height, width, channels, sink.format, sink.option);
        if (!bytes.ok()) return bytes.error();
        encoded[i] = bytes.take();
    }

    // The last return output using a buffer takes it; earlier ones get copies.
    const bool is_mask = std::holds_alternative<augment::MaskOutput>(result);
    // Finds the last sink that reads each buffer. A mask has a single buffer, so ReturnTensor
    // shares it with ReturnArray; an image serves ReturnArray from hwc and ReturnTensor from chw.
    // Example: sinks [ReturnArray, Encode, ReturnArray] on an image give last_hwc = 2, so sink 0
    // gets a copy and sink 2 takes the buffer.
    std::optional<std::size_t> last_hwc, last_chw;
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        if (sinks[i].kind == OutputKind::ReturnArray || (is_mask && sinks[i].kind == OutputKind::ReturnTensor)) {
            last_hwc = i;
        } else if (sinks[i].kind == OutputKind::ReturnTensor) {
            last_chw = i;
        }
    }

    std::vector<NativeOutput> outputs;
    outputs.reserve(sinks.size());
    for (std::size_t i = 0; i < sinks.size(); ++i) {
        const auto& sink = sinks[i];
        NativeOutput out;
        switch (sink.kind) {
            case OutputKind::Encode:
                out.kind = NativeOutput::Kind::Encoded;
                out.bytes = std::move(*encoded[i]);
                break;
            case OutputKind::Write: {
                // A Write sink hands the already encoded bytes to write_destination and returns
                // only a Written marker, with no data.
                auto written = write_destination(sink.destination, sink.display, *encoded[i]);
                if (!written.ok()) return written.error();
                out.kind = NativeOutput::Kind::Written;
                break;
            }
            case OutputKind::ReturnArray:
            case OutputKind::ReturnTensor: {
                if (auto* mask = std::get_if<augment::MaskOutput>(&result)) {
                    out.kind = NativeOutput::Kind::Mask;
                    out.height = mask->height;
                    out.width = mask->width;
                    // Only the last mask-reading sink moves the data; earlier sinks copy it, since
                    // it must still be intact when the final sink takes it. A false try_resize is
                    // reported as an allocation failure.
                    if (last_hwc == i) {
                        out.bytes = std::move(mask->data);
                    } else if (!augment::try_resize(out.bytes, mask->data.size())) {
                        return CallError::runtime("output allocation failed");
                    } else {
                        std::memcpy(out.bytes.data(), mask->data.data(), mask->data.size());
                    }
                    break;
                }
                auto& image = std::get<augment::ImageOutput>(result);
                // This is a reference into the result, so moving from it below empties the
                // result's own buffer. `last` picks the matching last_hwc or last_chw.
                auto& buffer = sink.kind == OutputKind::ReturnArray ? image.hwc : image.chw;
                const bool last = sink.kind == OutputKind::ReturnArray ? last_hwc == i : last_chw == i;
                // A requested layout that the core did not produce is an error, not an empty
                // array.
                if (!buffer) return CallError::runtime("image result lacks a requested layout");
                out.kind = NativeOutput::Kind::Image;
                if (last) {
                    out.image = std::move(*buffer);
                } else {
                    // Copying an ImageBuffer may allocate. Catching bad_alloc here raises
                    // RuntimeError("output allocation failed") instead of the MemoryError the
                    // outer handler would give.
                    try {
                        out.image = *buffer;
                    } catch (const std::bad_alloc&) {
                        return CallError::runtime("output allocation failed");
                    }
                }
                break;
            }
        }
        outputs.push_back(std::move(out));
    }
    return outputs;
}

// Runs the core over the acquired targets and delivers every output.
CallResult<std::vector<std::vector<NativeOutput>>> run_inputs(PyPipeline& pipeline,
                                                              std::vector<AcquiredTarget>& targets,
                                                              const PreparedCall& call,
                                                              std::optional<std::uint64_t> explicit_key) {
    // A keyless call holds the sequence lock from taking its key to the end of delivery.
    std::optional<PoisonableMutex<std::uint64_t>::Guard> sequence;
    // An explicit key is used as given and takes no lock, so keyed calls never wait on keyless
    // ones.
    std::uint64_t key = 0;
    if (explicit_key) {
        key = *explicit_key;
    } else {
        // emplace locks pipeline.next_key. A guard poisoned by a holder that unwound fails the
        // call with kSequencePoisoned.
        sequence.emplace(pipeline.next_key);
        if (sequence->poisoned()) return CallError::runtime(kSequencePoisoned);
        key = sequence->value();
    }

    // The workspace is borrowed from the pool for the core call and handed back before the result
    // is checked, so a failing core call still returns it.
    auto workspace = pipeline.workspace_pool.take();
    if (!workspace) return CallError::runtime(kPoolPoisoned);

    std::vector<augment::TargetInput> inputs;
    inputs.reserve(targets.size());
    // Owned pixel buffers are moved into the inputs, leaving the AcquiredTarget empty; borrowed
    // ones become spans over the NumPy data, which is read in place.
    for (auto& target : targets) {
        augment::TargetInput input;
        if (target.borrowed) {
            input.is_borrowed = true;
            input.borrowed = std::span<const std::uint8_t>(target.borrowed, target.size);
        } else {
            input.owned = std::move(target.owned);
        }
        input.rank = target.rank;
        input.channels = target.channels;
        input.height = target.height;
        input.width = target.width;
        input.role = target.is_mask;
        input.fill = target.fill;
        inputs.push_back(std::move(input));
    }

    auto results = augment::apply_targets(pipeline.compiled, std::move(inputs), pipeline.seed, key, *workspace);
    if (!pipeline.workspace_pool.give_back(std::move(workspace))) return CallError::runtime(kPoolPoisoned);
    if (!results.ok()) return CallError::from_core(results.error());

    // Results are delivered in target order, with outputs[k] going to the sinks of
    // call.targets[k]. The first failing target stops delivery and discards the outputs built so
    // far; files already written stay written.
    std::vector<std::vector<NativeOutput>> delivered;
    delivered.reserve(targets.size());
    auto& outputs = results.value();
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        auto target_outputs = deliver_target(std::move(outputs[k]), call.targets[k].sinks);
        if (!target_outputs.ok()) return target_outputs.error();
        delivered.push_back(target_outputs.take());
    }
    // The counter advances only after every target has been delivered, so a keyless call that
    // fails anywhere leaves its key for the next keyless call to use again.
    if (sequence) ++sequence->value();  // wraps from 2^64 - 1 to 0
    return delivered;
}

// ---------------------------------------------------------------- conversion

template <class Vec>
void release_vector(PyObject* capsule) {
    // Capsule destructor: deletes the heap vector behind an array once the capsule is released.
    delete static_cast<Vec*>(PyCapsule_GetPointer(capsule, "osterbrook.buffer"));
}

// Wraps an owned vector as a NumPy array of `shape` without copying.
template <class Vec>
PyObject* wrap_vector(Vec&& data, int type, const npy_intp* shape, int rank) {
    // Refuses a shape whose element product differs from the vector size, since the array is laid
    // directly over the vector's storage. For example, shape 2×3×4 needs exactly 24 elements.
    std::size_t elements = 1;
    for (int i = 0; i < rank; ++i) elements *= static_cast<std::size_t>(shape[i]);
    if (elements != data.size()) {
        PyErr_SetString(PyExc_RuntimeError, "output buffer does not match its shape");
        return nullptr;
    }
    // The vector is moved to the heap so its storage outlives this call. From here on the capsule,
    // and then the array's base, owns it.
    auto* owned = new (std::nothrow) std::decay_t<Vec>(std::move(data));
    if (!owned) return PyErr_NoMemory();
    PyObject* capsule = PyCapsule_New(owned, "osterbrook.buffer", release_vector<std::decay_t<Vec>>);
    // Until the capsule exists nothing else owns the vector, so it is deleted by hand. After that,
    // releasing the capsule deletes it through release_vector.
    if (!capsule) {
        delete owned;
        return nullptr;
    }
    // The vector holds exactly the product of `shape` elements, in C order.
    PyObject* array = PyArray_SimpleNewFromData(rank, const_cast<npy_intp*>(shape), type, owned->data());
    if (!array) {
        Py_DECREF(capsule);
        return nullptr;
    }
    // PyArray_SetBaseObject takes over the capsule reference even when it fails, so only the array
    // is released here.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), capsule) < 0) {
        Py_DECREF(array);
        return nullptr;
    }
    return array;
}

// Picks the NumPy shape from the buffer's layout: planar gives C×H×W, rank 2 gives H×W, and
// otherwise H×W×C. For example, a planar 3-channel 4×5 image becomes shape (3, 4, 5). The float or
// uint8 storage is moved into the array without copying.
PyObject* image_to_python(ImageBuffer& image) {
    npy_intp shape[3];
    int rank = 3;
    const auto h = static_cast<npy_intp>(image.height);
    const auto w = static_cast<npy_intp>(image.width);
    const auto c = static_cast<npy_intp>(image.channels);
    if (image.is_planar()) {
        shape[0] = c, shape[1] = h, shape[2] = w;
    } else if (image.rank == 2) {
        shape[0] = h, shape[1] = w;
        rank = 2;
    } else {
        shape[0] = h, shape[1] = w, shape[2] = c;
    }
    if (image.is_float()) return wrap_vector(std::move(image.f32), NPY_FLOAT32, shape, rank);
    return wrap_vector(std::move(image.u8), NPY_UINT8, shape, rank);
}

// A mask is copied into a fresh H×W uint8 array rather than wrapped. The contiguity check guards
// the flat memcpy, and an empty byte vector skips the copy.
PyObject* mask_to_python(const NativeOutput& out) {
    npy_intp shape[2] = {static_cast<npy_intp>(out.height), static_cast<npy_intp>(out.width)};
    PyObject* array = PyArray_SimpleNew(2, shape, NPY_UINT8);
    if (!array) return nullptr;
    auto* typed = reinterpret_cast<PyArrayObject*>(array);
    if (!PyArray_IS_C_CONTIGUOUS(typed)) {
        Py_DECREF(array);
        PyErr_SetString(PyExc_RuntimeError, "allocated mask output is not contiguous");
        return nullptr;
    }
    if (!out.bytes.empty()) std::memcpy(PyArray_DATA(typed), out.bytes.data(), out.bytes.size());
    return array;
}

PyObject* to_python(std::vector<std::vector<NativeOutput>>& delivered) {
    // PyTuple_SetItem takes over each reference, and each per-target tuple is inserted before it
    // is filled. So on any failure, releasing `result` alone frees everything built so far,
    // including slots still null.
    PyObject* result = PyTuple_New(static_cast<Py_ssize_t>(delivered.size()));
    if (!result) return nullptr;
    for (std::size_t k = 0; k < delivered.size(); ++k) {
        PyObject* per_target = PyTuple_New(static_cast<Py_ssize_t>(delivered[k].size()));
        if (!per_target) {
            Py_DECREF(result);
            return nullptr;
        }
        PyTuple_SetItem(result, static_cast<Py_ssize_t>(k), per_target);
        for (std::size_t i = 0; i < delivered[k].size(); ++i) {
            NativeOutput& out = delivered[k][i];
            PyObject* value = nullptr;
            switch (out.kind) {
                case NativeOutput::Kind::Image: value = image_to_python(out.image); break;
                case NativeOutput::Kind::Mask: value = mask_to_python(out); break;
                case NativeOutput::Kind::Encoded:
                    value = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(out.bytes.data()),
                                                      static_cast<Py_ssize_t>(out.bytes.size()));
                    break;
                // A written file gives None in its sink's slot.
                case NativeOutput::Kind::Written:
                    Py_INCREF(Py_None);
                    value = Py_None;
                    break;
            }
            if (!value) {
                Py_DECREF(result);
                return nullptr;
            }
            PyTuple_SetItem(per_target, static_cast<Py_ssize_t>(i), value);
        }
    }
    return result;
}

// Returns false only with a Python error set; `out` stays empty when the key is absent or None.
bool parse_key(PyObject* key, std::optional<std::uint64_t>& out) {
    if (key == nullptr || key == Py_None) return true;
    const unsigned long long value = PyLong_AsUnsignedLongLong(key);
    // (unsigned long long)-1 is also a valid key, 2^64 - 1, so only a pending error marks failure.
    // A negative, too large or non-integer key sets one.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        prefix_argument_error("key");
        return false;
    }
    out = value;
    return true;
}

}  // namespace

// Argument parsing and preflight run with the interpreter lock and raise directly. From
// acquisition on, errors are collected in `failure` and raised only after the lock is back.
PyObject* run_apply_targets(PyPipeline& pipeline, PyObject* bindings, PyObject* key) {
    std::optional<std::uint64_t> explicit_key;
    if (!parse_key(key, explicit_key)) return nullptr;

    PreparedCall call;
    if (!preflight(pipeline.targets, bindings, call)) return nullptr;

    std::optional<CallError> failure;
    std::vector<std::vector<NativeOutput>> delivered;
    // When the prepared call does not need the lock, the lock is released for acquisition, the
    // core call and delivery. `released` is null when the lock was kept, and that also decides
    // whether to restore it.
    PyThreadState* released = call.holds_lock ? nullptr : PyEval_SaveThread();
    // Nothing may escape while the interpreter lock is released: faults become
    // values here (a lock held while one unwinds is poisoned by its guard).
    try {
        auto acquired = acquire(pipeline.compiled, call);
        if (!acquired.ok()) {
            failure = acquired.error();
        } else {
            auto ran = run_inputs(pipeline, acquired.value(), call, explicit_key);
            if (!ran.ok()) {
                failure = ran.error();
            } else {
                delivered = ran.take();
            }
        }
    } catch (const InternalFaultError& fault) {
        failure = CallError::fault(fault.message());
    } catch (const std::bad_alloc&) {
        failure = CallError::out_of_memory();
    } catch (const std::exception& error) {
        failure = CallError::fault(error.what());
    } catch (...) {
        failure = CallError::fault("unknown native exception");
    }
    // The lock must be back before raising or building Python objects, so it is restored first.
    if (released) PyEval_RestoreThread(released);
    if (failure) return failure->raise();
    return to_python(delivered);
}

}  // namespace osterbrook
