#include "codec_bridge.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace osterbrook {

namespace {
std::string os_error_text(int error) {
    return std::strerror(error);
}
}  // namespace

CallResult<DecodedRaster> decode_image_source(const augment::Bytes&, DecodeChannels, std::optional<std::uint64_t>) {
    return CallError::value("decoding is not available yet");
}

CallResult<DecodedRaster> decode_mask_source(const augment::Bytes&, std::optional<std::uint64_t>) {
    return CallError::value("decoding is not available yet");
}

CallResult<augment::Bytes> encode_raster(std::span<const std::uint8_t>, std::size_t, std::size_t, std::size_t,
                                         EncodedFormat, std::uint8_t) {
    return CallError::value("encoding is not available yet");
}

CallResult<augment::Bytes> read_source_file(const std::string& path, const std::string& display,
                                            std::optional<std::uint64_t> max_encoded_bytes) {
    auto failed = [&](int error) {
        return CallError::os("failed to read source '" + display + "': " + os_error_text(error));
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    augment::Bytes data;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        const auto expected = static_cast<std::uint64_t>(info.st_size);
        augment::try_reserve(data, static_cast<std::size_t>(
                                       std::min<std::uint64_t>(expected, max_encoded_bytes ? *max_encoded_bytes + 1 : expected)));
    }
    const std::uint64_t cap = max_encoded_bytes ? *max_encoded_bytes + 1 : UINT64_MAX;
    std::uint8_t chunk[65536];
    while (data.size() < cap) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, cap - data.size()));
        const ssize_t got = ::read(fd, chunk, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return failed(error);
        }
        if (got == 0) break;
        try {
            data.insert(data.end(), chunk, chunk + got);
        } catch (...) {
            ::close(fd);
            return failed(ENOMEM);
        }
    }
    ::close(fd);
    if (max_encoded_bytes && data.size() > *max_encoded_bytes) {
        return CallError::value("encoded image has " + std::to_string(data.size()) +
                                " bytes, exceeding the configured limit of " + std::to_string(*max_encoded_bytes));
    }
    return data;
}

CallResult<std::monostate> write_destination(const std::string&, const std::string&, std::span<const std::uint8_t>) {
    return CallError::os("writing is not available yet");
}

}  // namespace osterbrook
