// What the preflight takes from Python objects, and what acquisition and
// delivery make of it, for one apply_targets call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "buffers.hpp"
#include "engine/target_io.hpp"
#include "python_api.hpp"
#include "routes.hpp"

namespace osterbrook {

// A new reference to a validated C-contiguous uint8 array; released with the call.
struct BorrowedArray {
    PyObject* array = nullptr;
    std::size_t height = 0, width = 0, channels = 1, rank = 2;
};
struct OwnedArray {
    augment::Bytes data;
    std::size_t height = 0, width = 0, channels = 1, rank = 2;
};
struct EncodedSource {
    augment::Bytes data;
};
struct PathSource {
    std::string path;     // file-system bytes
    std::string display;  // for messages
};
using PreparedSource = std::variant<BorrowedArray, OwnedArray, EncodedSource, PathSource>;

struct PreparedSink {
    OutputKind kind = OutputKind::ReturnArray;
    EncodedFormat format = EncodedFormat::Png;
    std::uint8_t option = 0;    // JPEG quality or PNG compression
    std::string destination;    // write: file-system path
    std::string display;        // write: display form
};

struct PreparedTarget {
    std::string label;
    PreparedSource source;
    std::vector<PreparedSink> sinks;
    const TargetRoute* route = nullptr;
};

struct AcquiredTarget {
    std::string label;
    augment::Bytes owned;
    const std::uint8_t* borrowed = nullptr;  // NumPy memory, valid while the call holds its reference
    std::size_t size = 0;
    std::size_t height = 0, width = 0, channels = 1, rank = 2;
    bool is_mask = false;
    std::uint8_t fill = 0;
};

// One delivered output before conversion to Python.
struct NativeOutput {
    enum class Kind : std::uint8_t { Image, Mask, Encoded, Written };
    Kind kind = Kind::Written;
    augment::ImageBuffer image;  // Image
    augment::Bytes bytes;        // Mask pixels or encoded bytes
    std::size_t height = 0, width = 0;  // Mask
};

}  // namespace osterbrook
