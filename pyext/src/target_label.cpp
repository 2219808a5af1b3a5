#include "target_label.hpp"

#include <cstdint>
#include <cstdio>

namespace osterbrook {

namespace {

// Decodes one UTF-8 code point; invalid bytes come back as themselves.
std::uint32_t next_code_point(const std::string& text, std::size_t& i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte sets how many continuation bytes follow: 0xC0 and up one, 0xE0 and up two,
    // 0xF0 and up three; bytes below 0xC0 stand alone.
    int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
    // Keeps the payload bits of the lead byte: mask 0x1F for one extra byte, 0x0F for two, 0x07
    // for three.
    std::uint32_t cp = extra == 0 ? byte : byte & (0x3F >> extra);
    // A sequence cut off by the end of the string returns its lead byte alone. For example,
    // "\xE2\x82" at the end gives i = 0 and extra = 2, and 0 + 2 >= 2 holds, so the result is 0xE2
    // and only one byte is consumed.
    if (extra != 0 && i + extra >= text.size()) {
        ++i;
        return byte;
    }
    ++i;
    for (int k = 0; k < extra; ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    return cp;
}

// Control characters, separators other than the space, and unassigned-looking
// format characters are shown as escapes so a label always prints on one line.
bool is_printable(std::uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (cp == 0xAD || cp == 0x2028 || cp == 0x2029 || (cp >= 0x200B && cp <= 0x200F) ||
        (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF)
        return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    if (cp >= 0xE000 && cp <= 0xF8FF) return false;  // private use
    // Values above U+10FFFF can come from four-byte decoding of high lead bytes.
    if (cp > 0x10FFFF) return false;
    return true;
}

// Encodes into 1 to 4 bytes by range; U+00E9, for example, becomes 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string target_label(std::size_t index, const std::optional<std::string>& name) {
    std::string label = "target " + std::to_string(index);
    if (!name) return label;
    label += " (\"";
    const std::string& text = *name;
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t cp = next_code_point(text, i);
        switch (cp) {
            // Escapes are checked before printability; continue skips the generic path for these
            // five characters.
            case '"': label += "\\\""; continue;
            case '\\': label += "\\\\"; continue;
            case '\t': label += "\\t"; continue;
            case '\r': label += "\\r"; continue;
            case '\n': label += "\\n"; continue;
            default: break;
        }
        if (is_printable(cp)) {
            append_utf8(label, cp);
        } else {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(cp));
            label += buffer;
        }
    }
    label += "\")";
    return label;
}

}  // namespace osterbrook
