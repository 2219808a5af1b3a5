// Parsed target and output declarations of a Pipeline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace osterbrook {

enum class Carrier : std::uint8_t { Array, Encoded, Path };
enum class TargetRole : std::uint8_t { Image, Mask };
enum class DecodeChannels : std::uint8_t { Gray, Rgb };
enum class EncodedFormat : std::uint8_t { Jpeg, Png };
enum class OutputKind : std::uint8_t { ReturnArray, ReturnTensor, Encode, Write };

struct OutputRoute {
    OutputKind kind = OutputKind::ReturnArray;
    std::optional<std::string> name;
    // encode: the validated format and option (JPEG quality or PNG compression).
    // write: each exactly as declared, reconciled with the destination per call.
    std::optional<EncodedFormat> format;
    std::optional<std::uint8_t> quality;
    std::optional<std::uint8_t> compression;
};

struct TargetRoute {
    Carrier carrier = Carrier::Array;
    std::optional<std::uint64_t> max_pixels;
    std::optional<std::uint64_t> max_encoded_bytes;
    std::vector<OutputRoute> outputs;
    std::optional<std::string> name;
    TargetRole role = TargetRole::Image;
    std::uint8_t fill = 0;
    DecodeChannels decode_mode = DecodeChannels::Rgb;
};

}  // namespace osterbrook
