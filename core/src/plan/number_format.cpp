#include "number_format.hpp"

#include <charconv>
#include <cmath>

namespace augment {

std::string format_f32(float value, IntegralStyle style) {
    // Fixed notation of the widest f32 (3.4e38) or the smallest subnormal (45 fraction digits)
    // stays well within this buffer.
    char buffer[96];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (style == IntegralStyle::WithPoint && std::isfinite(value) && text.find('.') == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace augment
