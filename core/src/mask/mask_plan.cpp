// The mask plan: every geometric step of the pipeline replayed on a label
// mask with nearest sampling, so labels move with their image but are never blended.
#include "mask/mask_plan.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "kernels/affine/affine_coefficients.hpp"
#include "kernels/pad/crop_pad.hpp"
#include "kernels/pad/mirror.hpp"
#include "kernels/remap/remap.hpp"
#include "kernels/resize/resizer.hpp"
#include "workspace/workspace.hpp"

namespace augment {

namespace {

// One byte per pixel, row-major; apply_image requires data to hold exactly height * width bytes on
// entry.
struct Mask {
    Bytes data;
    std::size_t height = 0, width = 0;
};

// A step or sample that does not line up with its partner is reported as an internal error, not as
// bad input.
CoreError mismatch() { return CoreError::internal("sampled mask plan does not match pipeline"); }
CoreError mask_overflow() { return CoreError::invalid("mask dimensions overflow"); }

// The sampled kind each step kind must meet when its transform runs.
std::size_t required_kind(MaskStepKind kind) {
    // Returns the SampledTransform variant index that a step of this kind must find at its
    // position, for example 1 for Resize and 10 for Affine. apply_step compares it with
    // sample.index() before any std::get. ImageOnly yields 0 only to close the switch, since
    // apply_step handles that kind before calling here.
    switch (kind) {
        case MaskStepKind::Resize: return 1;
        case MaskStepKind::RandomCrop: return 2;
        case MaskStepKind::RandomResizedCrop: return 3;
        case MaskStepKind::HorizontalFlip: return 4;
        case MaskStepKind::VerticalFlip: return 5;
        case MaskStepKind::CenterCrop: return 6;
        case MaskStepKind::PadIfNeeded: return 7;
        case MaskStepKind::Affine: return 10;
        case MaskStepKind::RandomRotation: return 11;
        case MaskStepKind::Perspective: return 14;
        case MaskStepKind::GridDistortion: return 15;
        case MaskStepKind::ImageOnly: break;
    }
    return 0;
}

// Sampled indices that an ImageOnly step accepts: 8, 9, 12, 13 and 16 to 21. Any other index
// there, including those of geometric samples, is a mismatch, so a geometric sample at an
// image-only step fails instead of being ignored.
bool image_only_kind(std::size_t kind) {
    switch (kind) {
        case 8: case 9: case 12: case 13: case 16: case 17: case 18: case 19: case 20: case 21: return true;
        default: return false;
    }
}

// Replaces the mask by `out` (height x width) and hands the old buffer back.
void replace(Mask& mask, Bytes out, std::size_t height, std::size_t width, Workspace& workspace, bool reuse) {
    Bytes old = std::move(mask.data);
    mask.data = std::move(out);
    mask.height = height;
    mask.width = width;
    workspace.recycle_staged_u8(std::move(old), reuse);
}

// The byte count is height * width, checked for overflow: 3 x 4 asks for 12 bytes, while a product
// past 64 bits returns the invalid "mask dimensions overflow" error instead of a wrapped size.
Result<Bytes> output_for(std::size_t height, std::size_t width, Workspace& workspace, bool reuse) {
    std::uint64_t size;
    if (!checked_mul(height, width, size)) return mask_overflow();
    return workspace.take_staged_u8(size, reuse);
}

// Mask warps sample nearest so label values are copied, never blended; the single fill byte is
// repeated into all three Rgb fields.
RemapOptions nearest_options(BorderMode mode, std::uint8_t fill) {
    RemapOptions options;
    options.interpolation = Interpolation::Nearest;
    options.border_mode = mode;
    options.fill = Rgb{fill, fill, fill};
    return options;
}

// Sums are checked for overflow before comparison, so a huge top cannot wrap below the mask
// height: top 2 and height 5 on a mask of height 6 gives bottom 7 > 6, an internal error.
Status crop_mask(Mask& mask, const CropRect& rect, Workspace& workspace, bool reuse) {
    std::uint64_t bottom, right;
    if (!checked_add(rect.top, rect.height, bottom) || bottom > mask.height ||
        !checked_add(rect.left, rect.width, right) || right > mask.width) {
        return CoreError::internal("sampled crop exceeds mask input");
    }
    auto out = output_for(rect.height, rect.width, workspace, reuse);
    if (!out.ok()) return out.take_error();
    Bytes dst = out.take();
    // The width test skips every memcpy for a zero-width crop. Row r copies rect.width bytes from
    // source offset (top + r) * mask.width + left, so top 1, left 2, width 3 on a 5-wide mask
    // copies row 0 from offset 7.
    for (std::size_t r = 0; r < rect.height && rect.width != 0; ++r) {
        std::memcpy(dst.data() + r * rect.width, mask.data.data() + (rect.top + r) * mask.width + rect.left,
                    rect.width);
    }
    replace(mask, std::move(dst), rect.height, rect.width, workspace, reuse);
    return ok_status();
}

Status resize_mask(Mask& mask, std::size_t height, std::size_t width, Workspace& workspace, bool reuse) {
    auto out = output_for(height, width, workspace, reuse);
    if (!out.ok()) return out.take_error();
    Bytes dst = out.take();
    const ResizeSource source{mask.data.data(), mask.data.size(), mask.width, mask.height};
    const ResizeTarget target{dst.data(), dst.size(), width, height};
    // A single channel with nearest sampling, as for all mask geometry.
    ResizeStatus status = workspace.resizer.resize(source, target, 1, ResizeAlgorithm::Nearest);
    // A bad source buffer is reported as invalid input, while a bad destination or a resizer
    // failure is internal, since the destination was sized here.
    switch (status.problem) {
        case ResizeProblem::None:
            break;
        case ResizeProblem::Source:
            return CoreError::invalid("invalid mask buffer: " + status.description);
        case ResizeProblem::Destination:
            return CoreError::internal("invalid mask resize destination: " + status.description);
        case ResizeProblem::Failure:
            return CoreError::internal("mask resize failed: " + status.description);
    }
    replace(mask, std::move(dst), height, width, workspace, reuse);
    return ok_status();
}

// Horizontal flip reverses each row in place; rows of fewer than two pixels are already their own
// mirror.
void flip_rows(Mask& mask) {
    if (mask.width < 2) return;
    for (std::size_t r = 0; r < mask.height; ++r) {
        std::uint8_t* row = mask.data.data() + r * mask.width;
        std::reverse(row, row + mask.width);
    }
}

void flip_columns(Mask& mask) {
    if (mask.height < 2 || mask.width == 0) return;
    // Vertical flip in place: row r swaps with row height - 1 - r over the top half only, so each
    // pair swaps once. For height 5, rows 0 and 4 swap, rows 1 and 3 swap, and row 2 stays.
    for (std::size_t r = 0; r < mask.height / 2; ++r) {
        std::swap_ranges(mask.data.data() + r * mask.width, mask.data.data() + (r + 1) * mask.width,
                         mask.data.data() + (mask.height - 1 - r) * mask.width);
    }
}

Status pad_mask(Mask& mask, const sampled::PadIfNeeded& pad, BorderMode mode, std::uint8_t fill, Workspace& workspace,
                bool reuse) {
    // Equal sizes mean nothing to pad; this returns before the geometry check and leaves the
    // buffer as it is.
    if (pad.height == mask.height && pad.width == mask.width) return ok_status();
    std::uint64_t bottom, right;
    // The mask must fit inside the padded size at its offset: top 1 on a mask of height 4 needs a
    // padded height of at least 5.
    if (!checked_add(pad.top, mask.height, bottom) || bottom > pad.height ||
        !checked_add(pad.left, mask.width, right) || right > pad.width) {
        return CoreError::internal("invalid sampled mask padding geometry");
    }
    std::uint64_t size;
    if (!checked_mul(pad.height, pad.width, size)) return mask_overflow();
    constexpr auto kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The mirror path below works in signed 64-bit coordinates, so both padded sides must fit
    // int64 before they are cast.
    if (pad.height > kI64Max || pad.width > kI64Max) return CoreError::invalid("padding dimensions overflow");
    // An empty source has nothing to mirror.
    if (mode == BorderMode::Reflect101 && size != 0 && (mask.height == 0 || mask.width == 0)) {
        return CoreError::internal("invalid sampled mask padding geometry");
    }
    auto out = workspace.take_staged_u8(size, reuse);
    if (!out.ok()) return out.take_error();
    Bytes dst = out.take();
    // Constant mode hands placement and fill to kernels::pad::constant; any other mode maps every
    // output pixel back through kernels::border::mirror.
    if (mode == BorderMode::Constant) {
        kernels::pad::constant(mask.data.data(), mask.height, mask.width, pad.top, pad.left, pad.width, fill,
                               std::span<std::uint8_t>(dst.data(), dst.size()));
    } else {
        const auto top = static_cast<std::int64_t>(pad.top);
        const auto left = static_cast<std::int64_t>(pad.left);
        const auto h = static_cast<std::int64_t>(mask.height);
        const auto w = static_cast<std::int64_t>(mask.width);
        for (std::size_t y = 0; y < pad.height; ++y) {
            // The offset y - top is negative above the copied block and at least h below it;
            // mirror's result is used directly as the source row index.
            const auto sy = static_cast<std::size_t>(kernels::border::mirror(static_cast<std::int64_t>(y) - top, h));
            const std::uint8_t* s = mask.data.data() + sy * mask.width;
            std::uint8_t* d = dst.data() + y * pad.width;
            for (std::size_t x = 0; x < pad.width; ++x) {
                // Columns use the same mapping with left and w, once per output pixel.
                d[x] = s[kernels::border::mirror(static_cast<std::int64_t>(x) - left, w)];
            }
        }
    }
    replace(mask, std::move(dst), pad.height, pad.width, workspace, reuse);
    return ok_status();
}

Status affine_mask(Mask& mask, const sampled::Affine& params, BorderMode mode, std::uint8_t fill,
                   Workspace& workspace, bool reuse) {
    using kernels::affine::kMaxAffineSide;
    // The side limit and finite coefficients are checked before a buffer is taken, so bad
    // parameters cost no allocation.
    if (mask.height > kMaxAffineSide || mask.width > kMaxAffineSide) {
        return CoreError::invalid("Affine mask dimensions must not exceed " + std::to_string(kMaxAffineSide) +
                                  " per axis");
    }
    if (!kernels::affine::affine_coefficients(params, mask.height, mask.width).finite()) {
        return CoreError::invalid("Affine parameters produce non-finite coordinates");
    }
    auto out = output_for(mask.height, mask.width, workspace, reuse);
    if (!out.ok()) return out.take_error();
    // The one-channel nearest image warp computes exactly the mask warp.
    auto warped = rotate_raw(mask.data, mask.height, mask.width, 1, params, nearest_options(mode, fill), out.take());
    if (!warped.ok()) return warped.take_error();
    // The affine warp keeps the mask's height and width; only its content moves.
    replace(mask, warped.take(), mask.height, mask.width, workspace, reuse);
    return ok_status();
}

Status perspective_mask(Mask& mask, const sampled::Perspective& params, BorderMode mode, std::uint8_t fill,
                        Workspace& workspace, bool reuse) {
    auto out = output_for(mask.height, mask.width, workspace, reuse);
    if (!out.ok()) return out.take_error();
    // Same shape in and out: the one-channel nearest perspective warp with the step's border mode
    // and the mask fill.
    auto warped = perspective_raw(mask.data, mask.height, mask.width, 1, params.matrix,
                                  nearest_options(mode, fill), out.take());
    if (!warped.ok()) return warped.take_error();
    replace(mask, warped.take(), mask.height, mask.width, workspace, reuse);
    return ok_status();
}

Status grid_mask(Mask& mask, const sampled::GridDistortion& params, BorderMode mode, std::uint8_t fill,
                 Workspace& workspace, bool reuse) {
    // map_x's length must equal the mask width and map_y's the height, otherwise the sample was
    // drawn for another geometry.
    if (params.map_x.size() != mask.width || params.map_y.size() != mask.height) {
        return CoreError::internal("grid maps must match the mask dimensions");
    }
    auto out = output_for(mask.height, mask.width, workspace, reuse);
    if (!out.ok()) return out.take_error();
    auto warped = grid_distortion_raw(mask.data, mask.height, mask.width, 1, params.map_x, params.map_y,
                                      nearest_options(mode, fill), out.take(), workspace.axis_remap);
    if (!warped.ok()) return warped.take_error();
    replace(mask, warped.take(), mask.height, mask.width, workspace, reuse);
    return ok_status();
}

Status apply_step(const MaskStep& step, const SampledTransform& sample, Mask& mask, std::uint8_t fill,
                  Workspace& workspace, bool reuse) {
    // sample.index() is the SampledTransform variant index that required_kind and image_only_kind
    // test.
    const std::size_t kind = sample.index();
    if (step.kind == MaskStepKind::ImageOnly) {
        // An image-only step leaves the mask untouched but still checks that its sample is one of
        // the image-only kinds.
        return image_only_kind(kind) ? ok_status() : Status(mismatch());
    }
    if (kind != required_kind(step.kind)) return mismatch();
    switch (step.kind) {
        case MaskStepKind::Resize: {
            const auto& s = std::get<sampled::Resize>(sample);
            return resize_mask(mask, s.height, s.width, workspace, reuse);
        }
        case MaskStepKind::RandomCrop: {
            const auto& s = std::get<sampled::RandomCrop>(sample);
            return crop_mask(mask, CropRect{s.top, s.left, s.height, s.width}, workspace, reuse);
        }
        case MaskStepKind::CenterCrop: {
            const auto& s = std::get<sampled::CenterCrop>(sample);
            return crop_mask(mask, CropRect{s.top, s.left, s.height, s.width}, workspace, reuse);
        }
        case MaskStepKind::RandomResizedCrop: {
            const auto& s = std::get<sampled::RandomResizedCrop>(sample);
            // Crop first, then resize the cropped mask to the output size; a crop failure returns
            // before any resize.
            AUGMENT_TRY(crop_mask(mask, CropRect{s.top, s.left, s.crop_height, s.crop_width}, workspace, reuse));
            return resize_mask(mask, s.height, s.width, workspace, reuse);
        }
        case MaskStepKind::HorizontalFlip:
            flip_rows(mask);
            return ok_status();
        case MaskStepKind::VerticalFlip:
            flip_columns(mask);
            return ok_status();
        case MaskStepKind::PadIfNeeded:
            return pad_mask(mask, std::get<sampled::PadIfNeeded>(sample), step.border_mode, fill, workspace, reuse);
        case MaskStepKind::Affine:
            return affine_mask(mask, std::get<sampled::Affine>(sample), step.border_mode, fill, workspace, reuse);
        case MaskStepKind::RandomRotation: {
            // Rotation reuses the affine path: only the angle is copied into a default-constructed
            // sampled::Affine, and every other field keeps that type's defaults.
            sampled::Affine rotation;
            rotation.angle = std::get<sampled::RandomRotation>(sample).angle;
            return affine_mask(mask, rotation, step.border_mode, fill, workspace, reuse);
        }
        case MaskStepKind::Perspective:
            return perspective_mask(mask, std::get<sampled::Perspective>(sample), step.border_mode, fill, workspace,
                                    reuse);
        case MaskStepKind::GridDistortion:
            return grid_mask(mask, std::get<sampled::GridDistortion>(sample), step.border_mode, fill, workspace,
                             reuse);
        case MaskStepKind::ImageOnly:
            break;
    }
    // Only ImageOnly could fall out of the switch, and it already returned above.
    return ok_status();
}

}  // namespace

Result<MaskOutput> MaskPlan::apply_image(const std::vector<MaskStep>& steps, Bytes data, std::size_t height,
                                         std::size_t width, const std::vector<SampledTransform>& sampled,
                                         std::uint8_t fill, Workspace& workspace, bool reuse) {
    // Steps and samples are paired by position, so their counts must agree.
    if (steps.size() != sampled.size()) return mismatch();
    std::uint64_t size;
    // The buffer must hold exactly height * width bytes, so 2 x 3 needs 6. A short or long buffer,
    // or a product that overflows, is an internal error.
    if (!checked_mul(height, width, size) || data.size() != size) {
        return CoreError::internal("mask buffer does not match its dimensions");
    }
    Mask mask{std::move(data), height, width};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // A skipped sample leaves the mask as it is, whatever the step's kind.
        if (is_skip(sampled[i])) continue;
        // On error the mask (and any output of the failed step) is released here.
        AUGMENT_TRY(apply_step(steps[i], sampled[i], mask, fill, workspace, reuse));
    }
    // The returned dimensions can differ from the input's after resize, crop or pad steps.
    return MaskOutput{std::move(mask.data), mask.height, mask.width};
}

}  // namespace augment
