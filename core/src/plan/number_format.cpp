/*
 * Turns a float into plain positional decimal text. to_chars in scientific form without a
 * precision gives the shortest digits that read back to the same value. The code strips the sign
 * and point from those digits, then places them around the decimal point by the exponent, padding
 * with zeros. Non-finite values return early.
 */
#include "number_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace augment {

std::string format_f32(float value, IntegralStyle style) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0.0f ? "-inf" : "inf";

    // The shortest round-trip significant digits come from the scientific form
    // ("d.ddde+XX"); they are then laid out positionally, padding with zeros, so that
    // large values read 100000000000000000000 rather than the exact binary expansion.
    char buffer[48];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));

    std::string_view mantissa = scientific.substr(0, scientific.find('e'));
    const int exponent = std::atoi(std::string(scientific.substr(scientific.find('e') + 1)).c_str());
    const bool negative = !mantissa.empty() && mantissa.front() == '-';
    if (negative) mantissa.remove_prefix(1);
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }

    std::string integral;
    std::string fraction;
    // A non-negative exponent e keeps e + 1 integral digits: 1e+20 gives digits "1", padded to 1
    // followed by 20 zeros, while 1.5e+00 splits into "1" and "5".
    if (exponent >= 0) {
        const auto integral_length = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= integral_length) {
            integral = digits + std::string(integral_length - digits.size(), '0');
        } else {
            integral = digits.substr(0, integral_length);
            fraction = digits.substr(integral_length);
        }
    } else {
        // A negative exponent e puts -e - 1 zeros after the point: 1.5625e-02 becomes 0.015625.
        integral = "0";
        fraction = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    if (fraction.find_first_not_of('0') == std::string::npos) fraction.clear();  // zero itself

    std::string text = negative ? "-" : "";
    text += integral;
    if (!fraction.empty()) {
        text += '.';
        text += fraction;
    } else if (style == IntegralStyle::WithPoint) {
        text += ".0";
    }
    return text;
}

}  // namespace augment
