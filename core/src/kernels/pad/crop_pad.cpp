// Crop, pad and vertical flip: block copies and fills, no new colour values.
#include "kernels/pad/crop_pad.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "kernels/pad/mirror.hpp"

namespace augment {

namespace {

// Largest int64 value as unsigned, compared against padding sizes before they are cast to int64
// for mirrored offsets.
constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Clamps to the uint64 maximum instead of wrapping, so a bounds check like top + height > limit
// still fails when the sum overflows (top = 2^64 - 1, height = 1 would otherwise wrap to 0 and
// pass).
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out;
    return checked_add(a, b, out) ? out : std::numeric_limits<std::uint64_t>::max();
}

// True only when a * b * c fits in 64 bits; `out` holds the product only on success.
bool checked_size3(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t& out) {
    std::uint64_t ab;
    return checked_mul(a, b, ab) && checked_mul(ab, c, out);
}

// Sets `out` to exactly `size` bytes; growth failure is reported, not thrown.
Status size_output(Bytes& out, std::size_t size) {
    if (!try_resize(out, size)) return CoreError::internal("output allocation failed");
    return ok_status();
}

// Writes `count` copies of a C-byte pixel.
void fill_pixels(std::uint8_t* dst, std::size_t count, std::size_t channels, const Rgb& fill) {
    // Without this return the one-pixel seed below would write `channels` bytes into a zero-length
    // destination.
    if (count == 0) return;
    // When every byte of the pattern is the same (one channel, or a grey fill), a single memset
    // produces it.
    if (channels == 1 || (fill[0] == fill[1] && fill[1] == fill[2])) {
        std::memset(dst, fill[0], count * channels);
        return;
    }
    // Seed one pixel, then double the filled prefix: block copies of the 3-byte pattern.
    std::size_t total = count * channels;
    std::memcpy(dst, fill.data(), channels);
    std::size_t done = channels;
    // Each copy's source [0, chunk) and destination [done, done + chunk) never overlap, and every
    // offset stays a multiple of `channels`. Example with count 5 and 3 channels (total 15): done
    // goes 3, 6, 12, then the last chunk is 3.
    while (done < total) {
        const std::size_t chunk = done < total - done ? done : total - done;
        std::memcpy(dst + done, dst, chunk);
        done += chunk;
    }
}

// Writes the canvas in order: top fill rows, then each source row between left and right fill,
// then bottom fill rows. pad_raw has already checked that `right` and `bottom` cannot underflow.
// One-channel images go to the byte-unit kernel below.
Status pad_constant(std::span<const std::uint8_t> src, std::size_t height, std::size_t width, std::size_t channels,
                    const PadGeometry& g, const Rgb& fill, std::span<std::uint8_t> out) {
    const std::size_t row_in = width * channels;
    const std::size_t row_out = g.width * channels;
    if (channels == 1) {
        kernels::pad::constant(src.data(), height, row_in, g.top, g.left, row_out, fill[0], out);
        return ok_status();
    }
    std::uint8_t* dst = out.data();
    fill_pixels(dst, g.top * g.width, channels, fill);
    dst += g.top * row_out;
    const std::size_t right = g.width - g.left - width;
    for (std::size_t r = 0; r < height; ++r) {
        fill_pixels(dst, g.left, channels, fill);
        // Skips memcpy for zero-width rows, where the source span may be empty.
        if (row_in != 0) std::memcpy(dst + g.left * channels, src.data() + r * row_in, row_in);
        fill_pixels(dst + (g.left + width) * channels, right, channels, fill);
        dst += row_out;
    }
    const std::size_t bottom = g.height - g.top - height;
    fill_pixels(dst, bottom * g.width, channels, fill);
    return ok_status();
}

// Every output pixel (x, y) copies source pixel (mirror(x - left, w), mirror(y - top, h)). An
// empty canvas is accepted before the size check. A non-empty canvas over an empty source is
// refused because there is nothing to mirror.
Status pad_reflect(std::span<const std::uint8_t> src, std::size_t height, std::size_t width, std::size_t channels,
                   const PadGeometry& g, std::span<std::uint8_t> out) {
    if (out.empty()) return ok_status();
    if (height == 0 || width == 0) return CoreError::internal("invalid sampled padding geometry");
    const auto left = static_cast<std::int64_t>(g.left);
    const auto top = static_cast<std::int64_t>(g.top);
    const auto w = static_cast<std::int64_t>(width);
    const auto h = static_cast<std::int64_t>(height);
    const std::size_t right = g.width - g.left - width;

    // Source byte offsets of the border columns, left ones then right ones,
    // computed once per call instead of once per row.
    std::vector<std::size_t> columns;
    // Holds g.left + right byte offsets: left columns at index x, right columns at g.left + i.
    // Example with width 4 and left 2: the left columns map to 2 and 1, the right columns (x -
    // left = 4, 5) map to 2 and 1, so a row reads 2 1 | 0 1 2 3 | 2 1.
    if (!try_resize(columns, g.left + right)) return CoreError::internal("padding map allocation failed");
    for (std::size_t x = 0; x < g.left; ++x) {
        columns[x] = static_cast<std::size_t>(kernels::border::mirror(static_cast<std::int64_t>(x) - left, w)) * channels;
    }
    for (std::size_t i = 0; i < right; ++i) {
        const auto x = static_cast<std::int64_t>(g.left + width + i);
        columns[g.left + i] = static_cast<std::size_t>(kernels::border::mirror(x - left, w)) * channels;
    }

    const std::size_t row_in = width * channels;
    const std::size_t row_out = g.width * channels;
    for (std::size_t y = 0; y < g.height; ++y) {
        // The source row is mirrored the same way, so the top and bottom border rows are copies of
        // interior rows with their own mirrored side columns.
        const auto sy = kernels::border::mirror(static_cast<std::int64_t>(y) - top, h);
        const std::uint8_t* s = src.data() + static_cast<std::size_t>(sy) * row_in;
        std::uint8_t* d = out.data() + y * row_out;
        // Single-byte assignments replace per-pixel memcpy calls for one-channel rows.
        if (channels == 1) {
            for (std::size_t x = 0; x < g.left; ++x) d[x] = s[columns[x]];
            std::memcpy(d + g.left, s, row_in);
            std::uint8_t* dr = d + g.left + width;
            for (std::size_t i = 0; i < right; ++i) dr[i] = s[columns[g.left + i]];
        } else {
            for (std::size_t x = 0; x < g.left; ++x) std::memcpy(d + x * channels, s + columns[x], channels);
            std::memcpy(d + g.left * channels, s, row_in);
            std::uint8_t* dr = d + (g.left + width) * channels;
            for (std::size_t i = 0; i < right; ++i) std::memcpy(dr + i * channels, s + columns[g.left + i], channels);
        }
    }
    return ok_status();
}

}  // namespace

Result<Bytes> random_crop_raw_into(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                                   std::size_t channels, const CropRect& rect, Bytes out) {
    // The rectangle is checked against the source dimensions with saturating sums before any
    // pointer arithmetic uses it.
    if (saturating_add(rect.top, rect.height) > height || saturating_add(rect.left, rect.width) > width) {
        return CoreError::internal("sampled crop exceeds input");
    }
    std::uint64_t src_size;
    if (!checked_size3(height, width, channels, src_size)) return CoreError::invalid("image dimensions overflow");
    // A larger source buffer is accepted here, unlike pad_raw, which requires an exact size.
    if (src.size() < src_size) return CoreError::internal("sampled crop exceeds input");
    // The crop lies inside the source, so its size cannot overflow.
    const std::size_t row_out = rect.width * channels;
    AUGMENT_TRY(size_output(out, rect.height * row_out));
    // A zero-width crop leaves `out` empty and returns before a source pointer is formed.
    if (row_out == 0) return out;
    const std::size_t row_in = width * channels;
    // Starts at the crop's top-left pixel; each row then advances by the full source stride
    // row_in, not the crop width.
    const std::uint8_t* s = src.data() + rect.top * row_in + rect.left * channels;
    for (std::size_t r = 0; r < rect.height; ++r) std::memcpy(out.data() + r * row_out, s + r * row_in, row_out);
    return out;
}

// Checks come before allocation in this order: canvas size overflow, source placement inside the
// canvas, exact source size, then signed range for reflect. Any border_mode other than Reflect101
// takes the constant path.
Result<Bytes> pad_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width, std::size_t channels,
                      const PadGeometry& geometry, std::uint8_t border_mode, const Rgb& fill, Bytes out) {
    std::uint64_t out_size;
    if (!checked_size3(geometry.height, geometry.width, channels, out_size)) {
        return CoreError::invalid("image dimensions overflow");
    }
    if (geometry.height < saturating_add(geometry.top, height) || geometry.width < saturating_add(geometry.left, width)) {
        return CoreError::internal("invalid sampled padding geometry");
    }
    std::uint64_t src_size;
    if (!checked_size3(height, width, channels, src_size)) return CoreError::invalid("image dimensions overflow");
    if (src.size() != src_size) return CoreError::internal("invalid sampled padding geometry");
    const bool reflect = border_mode == static_cast<std::uint8_t>(BorderMode::Reflect101);
    // Mirrored offsets are computed in signed arithmetic; refuse before allocating.
    if (reflect && (geometry.left > kI64Max || geometry.width > kI64Max || geometry.top > kI64Max ||
                    geometry.height > kI64Max)) {
        return CoreError::invalid("padding dimensions overflow");
    }
    // Both padding paths write every byte of the canvas, so `out` needs no clearing after
    // resizing.
    AUGMENT_TRY(size_output(out, out_size));
    std::span<std::uint8_t> dst(out.data(), out.size());
    if (reflect) {
        AUGMENT_TRY(pad_reflect(src, height, width, channels, geometry, dst));
    } else {
        AUGMENT_TRY(pad_constant(src, height, width, channels, geometry, fill, dst));
    }
    return out;
}

void vertical_flip_into_channels(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, std::size_t height,
                                 std::size_t width, std::size_t channels) {
    std::uint64_t size;
    if (width * channels == 0 || !checked_size3(height, width, channels, size) || src.size() != size ||
        dst.size() != size) {
        // Callers size both buffers from the same raster: a mismatch is a bug, not an input error.
        throw std::logic_error("vertical flip requires two buffers of exactly H*W*C bytes");
    }
    // Source rows in increasing order (ascending reads stream better).
    const std::size_t row = width * channels;
    // Row r lands at height - 1 - r; for height 3, rows 0, 1, 2 go to 2, 1, 0.
    for (std::size_t r = 0; r < height; ++r) {
        std::memcpy(dst.data() + (height - 1 - r) * row, src.data() + r * row, row);
    }
}

namespace kernels::pad {

void constant(const std::uint8_t* src, std::size_t src_height, std::size_t src_row_bytes, std::size_t top,
              std::size_t left_bytes, std::size_t out_row_bytes, std::uint8_t fill, std::span<std::uint8_t> out) {
    std::uint64_t used_rows, used;
    // left_bytes is compared first so that out_row_bytes - left_bytes cannot underflow. The source
    // rows plus top rows must fit inside `out`, which may be larger.
    if (left_bytes > out_row_bytes || src_row_bytes > out_row_bytes - left_bytes ||
        !checked_add(top, src_height, used_rows) || !checked_mul(used_rows, out_row_bytes, used) ||
        used > out.size()) {
        throw std::logic_error("constant padding does not fit its output");
    }
    // Returns before memset touches a destination pointer that may be null; the checks above force
    // used to 0 in that case.
    if (out.empty()) return;
    std::uint8_t* dst = out.data();
    std::memset(dst, fill, top * out_row_bytes);
    dst += top * out_row_bytes;
    const std::size_t right = out_row_bytes - left_bytes - src_row_bytes;
    for (std::size_t r = 0; r < src_height; ++r) {
        std::memset(dst, fill, left_bytes);
        if (src_row_bytes != 0) std::memcpy(dst + left_bytes, src + r * src_row_bytes, src_row_bytes);
        std::memset(dst + left_bytes + src_row_bytes, fill, right);
        dst += out_row_bytes;
    }
    // Fills every byte after the placed rows as bottom padding. Example: top 1, src_height 2,
    // out_row_bytes 10 and out.size() 50 give used 30, so the final 20 bytes are filled.
    std::memset(dst, fill, out.size() - used);
}

}  // namespace kernels::pad

}  // namespace augment
