// Lexical handling of destination paths: components, file name, parent and suffix.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "routes.hpp"

namespace osterbrook {

struct PathComponents {
    bool absolute = false;
    std::vector<std::string> parts;  // "." kept only as a leading component of a relative path

    bool operator==(const PathComponents&) const = default;
};

PathComponents split_path(const std::string& path);
// The last component when it is a normal file name (not empty, ".", "..", or a root).
std::optional<std::string> path_file_name(const PathComponents& components);
// The path minus its last component; "." when that leaves nothing.
std::string path_parent(const PathComponents& components);
// JPEG or PNG from the extension of a file name (case-insensitive), if any.
std::optional<EncodedFormat> suffix_format(const std::string& file_name);

}  // namespace osterbrook
