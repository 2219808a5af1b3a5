/*
 * Turns configured values into the text forms that policy entries carry. f32 lays out a float's
 * shortest round-tripping digits without an exponent, and the bracketed range, count, size and
 * fill helpers build on it and on std::to_string through the local join. The enum helpers map each
 * enumerator to a fixed word and return string literals, while the std::string helpers return text
 * the caller owns.
 */
#include "policy_format.hpp"

#include <charconv>
#include <string_view>
#include <system_error>

namespace augment::explain_format {

namespace {

// Joins pieces by appending; avoids temporaries of "literal" + string chains.
template <class... Parts>
std::string join(const Parts&... parts) {
    // The fold appends the parts left to right, so the argument order is the text order; each part
    // must be something std::string::append accepts, such as a literal or a std::string.
    std::string text;
    (text.append(parts), ...);
    return text;
}

}  // namespace

std::string f32(float value) {
    // The shortest round-tripping digits come from the scientific form; they are
    // then laid out positionally, padding with zeros rather than printing the
    // binary value's exact expansion (1e20 is "100000000000000000000").
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    // A failed conversion is rendered as the text "nan" rather than a partial buffer.
    if (result.ec != std::errc{}) return "nan";
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = text.find('e');
    // Only infinities and NaN come out of the scientific form without an 'e', and they are passed
    // through as printed.
    if (e == std::string_view::npos) return std::string(text);  // inf, nan
    std::string out;
    std::string_view mantissa = text.substr(0, e);
    // The sign is moved to the output first so that the digit string holds only digits; -0.0f
    // becomes "-0".
    if (!mantissa.empty() && mantissa.front() == '-') {
        out.push_back('-');
        mantissa.remove_prefix(1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    // std::from_chars does not accept a leading '+', so it is skipped; a '-' stays and is parsed
    // as part of the exponent.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
    // The value is 0.d1d2...dn x 10^(exponent + 1).
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());
    // Value below one, e.g. 0.05 gives "5e-02", exponent -2 and point -1, so the text is "0." then
    // one zero then "5", which is "0.05".
    if (point <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits);
    } else if (point >= count) {
        out.append(digits);
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        // Point inside the digits, e.g. 1.5 gives digits "15" and point 1, which is "1.5".
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return out;
}

std::string integer(std::uint64_t value) { return std::to_string(value); }

std::string range(FloatRange value) { return join("[", f32(value.low), ",", f32(value.high), "]"); }

std::string count_range(CountRange value) { return join("[", integer(value.low), ",", integer(value.high), "]"); }

std::string size(std::uint64_t height, std::uint64_t width) { return join(integer(height), "x", integer(width)); }

std::string fill(const Rgb& value) {
    return join("[", integer(value[0]), ",", integer(value[1]), ",", integer(value[2]), "]");
}

const char* interpolation(Interpolation value) {
    // Any value other than Nearest reads as "bilinear".
    return value == Interpolation::Nearest ? "nearest" : "bilinear";
}

const char* border(BorderMode value) { return value == BorderMode::Reflect101 ? "reflect101" : "constant"; }

const char* antialias(Interpolation interpolation, bool antialias) {
    // With nearest sampling the flag has no effect, so the text is "ignored" whatever it holds.
    if (interpolation == Interpolation::Nearest) return "ignored";
    return antialias ? "true" : "false";
}

const char* pad_position(PadPosition value) {
    switch (value) {
        case PadPosition::Center: return "center";
        case PadPosition::TopLeft: return "top_left";
        case PadPosition::TopRight: return "top_right";
        case PadPosition::BottomLeft: return "bottom_left";
        case PadPosition::BottomRight: return "bottom_right";
        case PadPosition::Random: return "random";
    }
    // Reached only for a value outside the listed enumerators, which then reads as "center".
    return "center";
}

std::string pad_axis(const std::optional<std::uint64_t>& minimum, const std::optional<std::uint64_t>& divisor) {
    if (minimum && !divisor) return join("minimum-", integer(*minimum));
    if (divisor && !minimum) return join("multiple-of-", integer(*divisor));
    // Reached when both or neither of the two settings are present; exactly one of them must be
    // set for a meaningful word.
    return "invalid";
}

std::string dropout_size(const DropoutSize& value) {
    // Any unit other than Fraction is shown with the pixel count range.
    if (value.unit == DropoutSize::Unit::Fraction) return join("fraction-", range(value.fraction));
    return join("pixels-", count_range(value.pixels));
}

}  // namespace augment::explain_format
