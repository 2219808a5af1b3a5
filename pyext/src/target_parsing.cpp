/*
 * Turns a target declaration dictionary into a TargetRoute, and each entry of its "outputs" list
 * into an OutputRoute, rejecting combinations the routes cannot hold. Every failure returns an
 * empty optional with a Python exception set, so the order in which keys are read decides which
 * error a bad declaration reports. The role is read first, because a mask needs a fill and
 * restricts output formats and decode_mode. The last three functions derive the core's target
 * spec, layout requirements and channel count from a finished route.
 */
#include "target_parsing.hpp"

#include <string>

#include "conversions.hpp"
#include "errors.hpp"

namespace osterbrook {

namespace {

// An optional key: absent and None both leave `out` empty.
template <class T>
bool read_optional(PyObject* dict, const char* key, std::optional<T>& out, bool (*convert)(PyObject*, T&)) {
    // Cleared first so that absence, None and failure all leave out empty.
    out.reset();
    PyRef value = dict_lookup(dict, key);
    // A null result with no exception pending means the key is absent; with one pending, the
    // lookup itself failed.
    if (!value) return !PyErr_Occurred();
    // An explicit None counts as absent.
    if (value.get() == Py_None) return true;
    T converted{};
    if (!convert(value.get(), converted)) return false;
    out = std::move(converted);
    return true;
}

bool read_string(PyObject* dict, const char* key, std::string& out) {
    PyRef value = required_field(dict, key);
    return value && to_string(value.get(), out);
}

// Matching is exact and case-sensitive: "JPEG" is rejected.
bool parse_format(const std::string& text, EncodedFormat& out) {
    if (text == "jpeg") {
        out = EncodedFormat::Jpeg;
        return true;
    }
    if (text == "png") {
        out = EncodedFormat::Png;
        return true;
    }
    raise_value_error("format must be 'jpeg' or 'png'");
    return false;
}

// Mask fill: anything but an integer in [0, 255] is one ValueError, whatever
// the conversion failure was.
bool read_mask_fill(PyObject* dict, std::uint8_t& out) {
    // Fill 300, -1 or "a" all end as this same ValueError, once the general conversion error is
    // replaced.
    PyRef value = required_field(dict, "fill");
    if (!value) return false;
    if (to_u8(value.get(), out)) return true;
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;  // keep KeyboardInterrupt and the like
    PyErr_Clear();
    raise_value_error("Mask fill must be an integer in [0, 255]");
    return false;
}

std::optional<OutputRoute> parse_output(PyObject* declaration, bool mask) {
    if (!PyDict_Check(declaration)) {
        raise_conversion_error(declaration, "PyDict");
        return std::nullopt;
    }
    std::string type;
    if (!read_string(declaration, "type", type)) return std::nullopt;

    OutputRoute route;
    std::optional<std::string> format;
    // All four optional keys are converted before the type is examined, so a non-integer quality
    // is reported even for an unknown output type.
    if (!read_optional(declaration, "format", format, to_string) ||
        !read_optional(declaration, "quality", route.quality, to_u8) ||
        !read_optional(declaration, "compression", route.compression, to_u8) ||
        !read_optional(declaration, "name", route.name, to_string)) {
        return std::nullopt;
    }

    if (type == "return_array" || type == "return_tensor") {
        // Return outputs reject any codec key, including format.
        if (format || route.quality || route.compression) {
            raise_value_error("return outputs do not accept codec options");
            return std::nullopt;
        }
        route.kind = type == "return_array" ? OutputKind::ReturnArray : OutputKind::ReturnTensor;
        return route;
    }
    if (type == "encode") {
        route.kind = OutputKind::Encode;
        if (!format) {
            raise_value_error("Encode requires a format");
            return std::nullopt;
        }
        EncodedFormat parsed{};
        if (!parse_format(*format, parsed)) return std::nullopt;
        // A mask Encode accepts only PNG.
        if (mask && parsed == EncodedFormat::Jpeg) {
            raise_value_error("Mask Encode output must use PNG");
            return std::nullopt;
        }
        route.format = parsed;
        // PNG rejects quality and defaults compression to 6; JPEG rejects compression and defaults
        // quality to 95.
        if (parsed == EncodedFormat::Png) {
            if (route.quality) {
                raise_value_error("quality is only valid for JPEG");
                return std::nullopt;
            }
            if (!route.compression) route.compression = 6;
        } else {
            if (route.compression) {
                raise_value_error("compression is only valid for PNG");
                return std::nullopt;
            }
            if (!route.quality) route.quality = 95;
        }
        return route;
    }
    if (type == "write") {
        // Write keeps quality and compression exactly as given, even both at once; format is
        // optional.
        route.kind = OutputKind::Write;
        // Quality and compression are reconciled with the destination per call.
        if (format) {
            EncodedFormat parsed{};
            if (!parse_format(*format, parsed)) return std::nullopt;
            if (mask && parsed == EncodedFormat::Jpeg) {
                raise_value_error("Mask Write output must use PNG");
                return std::nullopt;
            }
            route.format = parsed;
        }
        return route;
    }
    raise_value_error("output type must be 'return_array', 'return_tensor', 'encode', or 'write'");
    return std::nullopt;
}

}  // namespace

std::optional<TargetRoute> parse_target(PyObject* declaration) {
    if (!PyDict_Check(declaration)) {
        raise_conversion_error(declaration, "PyDict");
        return std::nullopt;
    }
    TargetRoute route;

    std::string role;
    if (!read_string(declaration, "role", role)) return std::nullopt;
    if (role == "image") {
        route.role = TargetRole::Image;
    } else if (role == "mask") {
        route.role = TargetRole::Mask;
    } else {
        raise_value_error("target role must be 'image' or 'mask'");
        return std::nullopt;
    }
    const bool mask = route.role == TargetRole::Mask;
    if (mask && !read_mask_fill(declaration, route.fill)) return std::nullopt;

    PyRef outputs = required_field(declaration, "outputs");
    if (!outputs) return std::nullopt;
    if (!PyList_Check(outputs.get())) {
        raise_conversion_error(outputs.get(), "PyList");
        return std::nullopt;
    }
    // Outputs are parsed from a snapshot tuple: conversions may run Python code
    // that resizes the caller's list.
    PyRef output_items = PyRef::steal(PySequence_Tuple(outputs.get()));
    if (!output_items) return std::nullopt;
    const Py_ssize_t output_count = PyTuple_Size(output_items.get());
    if (output_count == 0) {
        raise_value_error("a target requires at least one output");
        return std::nullopt;
    }
    for (Py_ssize_t i = 0; i < output_count; ++i) {
        // PyTuple_GetItem returns a borrowed reference, kept alive by output_items for the whole
        // loop.
        auto output = parse_output(PyTuple_GetItem(output_items.get(), i), mask);
        if (!output) return std::nullopt;
        route.outputs.push_back(std::move(*output));
    }

    std::string carrier;
    // The carrier string is read here but validated only after the limits, so a bad limit is
    // reported before an unknown carrier.
    if (!read_string(declaration, "carrier", carrier)) return std::nullopt;

    if (!read_optional(declaration, "max_pixels", route.max_pixels, to_u64) ||
        !read_optional(declaration, "max_encoded_bytes", route.max_encoded_bytes, to_u64)) {
        return std::nullopt;
    }
    // Comparing the optional with 0 is true only when a value is present and zero, so None passes.
    if (route.max_pixels == std::uint64_t{0}) {
        raise_value_error("max_pixels must be positive or None");
        return std::nullopt;
    }
    if (route.max_encoded_bytes == std::uint64_t{0}) {
        raise_value_error("max_encoded_bytes must be positive or None");
        return std::nullopt;
    }

    if (carrier == "path") {
        route.carrier = Carrier::Path;
    } else if (carrier == "encoded") {
        route.carrier = Carrier::Encoded;
    } else if (carrier == "array") {
        route.carrier = Carrier::Array;
        // Array sources are never decoded, so decode limits are refused for them.
        if (route.max_pixels || route.max_encoded_bytes) {
            raise_value_error("Array does not accept decode limits");
            return std::nullopt;
        }
    } else {
        raise_value_error("source must be 'array', 'encoded', or 'path'");
        return std::nullopt;
    }

    std::optional<std::string> decode_mode;
    if (!read_optional(declaration, "decode_mode", decode_mode, to_string)) return std::nullopt;
    route.decode_mode = DecodeChannels::Rgb;
    if (decode_mode) {
        // Even "rgb" is refused for masks and arrays; the check runs before the value is matched.
        if (mask || route.carrier == Carrier::Array) {
            raise_value_error("decode_mode is only valid for encoded/path images");
            return std::nullopt;
        }
        if (*decode_mode == "gray") {
            route.decode_mode = DecodeChannels::Gray;
        } else if (*decode_mode != "rgb") {
            raise_value_error("decode_mode must be rgb or gray");
            return std::nullopt;
        }
    }

    // Name is read last, so every other error takes precedence.
    if (!read_optional(declaration, "name", route.name, to_string)) return std::nullopt;
    return route;
}

augment::TargetSpec target_spec(const TargetRoute& route) {
    return route.role == TargetRole::Mask ? augment::TargetSpec::mask(route.fill) : augment::TargetSpec::image();
}

augment::TargetRequirements target_requirements(const TargetRoute& route) {
    // Masks get a fixed pair whatever their outputs are.
    if (route.role == TargetRole::Mask) return {true, false};
    augment::TargetRequirements requirements{false, false};
    // ReturnTensor sets needs_chw and every other kind sets needs_hwc, so outputs [return_tensor,
    // encode] set both.
    for (const auto& output : route.outputs) {
        if (output.kind == OutputKind::ReturnTensor) {
            requirements.needs_chw = true;
        } else {
            requirements.needs_hwc = true;
        }
    }
    return requirements;
}

std::optional<std::size_t> channel_choice(const TargetRoute& route) {
    // Arrays keep their own channels and masks are never decoded, so only encoded or path images
    // get a channel count.
    if (route.role == TargetRole::Mask || route.carrier == Carrier::Array) return std::nullopt;
    return route.decode_mode == DecodeChannels::Gray ? 1 : 3;
}

}  // namespace osterbrook
