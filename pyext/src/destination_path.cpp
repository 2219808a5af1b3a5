/*
 * Splits slash-separated paths into components without touching the file system, and derives from
 * them the file name, the parent directory and a JPEG or PNG format taken from the extension.
 */
#include "destination_path.hpp"

#include <cctype>

namespace osterbrook {

PathComponents split_path(const std::string& path) {
    PathComponents out;
    out.absolute = !path.empty() && path[0] == '/';
    std::size_t start = 0;
    // The <= lets the text after the last slash be read; for example "a//./b/" gives parts a and
    // b, "./a" keeps the leading ".", and an empty path gives no parts.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        // Repeated separators and inner "." components do not change the path;
        // a leading "." of a relative path is kept.
        const bool leading = out.parts.empty() && !out.absolute;
        if (!part.empty() && (part != "." || leading)) out.parts.push_back(std::move(part));
        start = end + 1;
    }
    return out;
}

std::optional<std::string> path_file_name(const PathComponents& components) {
    if (components.parts.empty()) return std::nullopt;
    const std::string& last = components.parts.back();
    if (last == "." || last == "..") return std::nullopt;
    return last;
}

std::string path_parent(const PathComponents& components) {
    std::string parent = components.absolute ? "/" : "";
    for (std::size_t i = 0; i + 1 < components.parts.size(); ++i) {
        if (i > 0) parent += "/";
        parent += components.parts[i];
    }
    // For example "/a" gives "/", "a/b" gives "a", and "a" gives ".".
    if (parent.empty()) parent = ".";
    return parent;
}

std::optional<EncodedFormat> suffix_format(const std::string& file_name) {
    const std::size_t dot = file_name.rfind('.');
    // A dot at position 0 is not a suffix, so ".png" has no format; "x.JPG" gives JPEG after
    // lowercasing.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string ext = file_name.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "jpg" || ext == "jpeg") return EncodedFormat::Jpeg;
    if (ext == "png") return EncodedFormat::Png;
    return std::nullopt;
}

}  // namespace osterbrook
