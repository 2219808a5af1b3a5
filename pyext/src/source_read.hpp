// Reads an encoded source file, optionally bounded by a byte limit. Runs
// without the interpreter lock (no Python calls).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "buffers.hpp"

namespace osterbrook {

struct SourceRead {
    augment::Bytes bytes;  // grown before each read, so growth skips zeroing
    std::optional<std::string> error;  // operating-system error text
    bool over_limit = false;           // more than the limit was read (bytes holds limit + 1)
};

// With a limit L, reads at most L + 1 bytes, so an oversized file is detected
// without reading it whole.
SourceRead read_source_file(const std::string& path, std::optional<std::uint64_t> limit);

}  // namespace osterbrook
