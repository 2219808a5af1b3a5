// Compiled-mode entry shortcuts. Each one reads the caller's bytes directly and
// produces exactly the bytes the general path would produce from its entry copy;
// the caller's buffer is never written.
#include "compiled_entry.hpp"

#include <algorithm>

#include "../kernels/layout/layout.hpp"
#include "../kernels/pad/crop_pad.hpp"
#include "../kernels/point/point.hpp"
#include "../kernels/remap/remap.hpp"
#include "../kernels/resize/resize.hpp"
#include "../kernels/sharpen/sharpen.hpp"

namespace augment {

namespace {

// Byte count of a height x width x channels raster in 64 bits. If either product overflows, the
// result is an invalid-argument error. For 1080 x 1920 x 3 it returns 6,220,800.
Result<std::uint64_t> raster_size(std::uint64_t height, std::uint64_t width, std::uint64_t channels) {
    std::uint64_t pixels, bytes;
    if (!checked_mul(height, width, pixels) || !checked_mul(pixels, channels, bytes)) {
        return CoreError::invalid("image dimensions overflow");
    }
    return bytes;
}

// Sets only kind and shape, with rank always 3; the caller stores the pixels in u8 or f32
// afterwards.
ImageBuffer image_buffer(ImageBufferKind kind, std::size_t channels, std::size_t height, std::size_t width) {
    ImageBuffer result;
    result.kind = kind;
    result.channels = channels;
    result.rank = 3;
    result.height = height;
    result.width = width;
    return result;
}

// True only when CHW is wanted and HWC is not; a target needing both is not planar-only.
bool planar_only(const TargetRequirements& requirements) {
    return requirements.needs_chw && !requirements.needs_hwc;
}

// Shortcut 1: no step fires, only the planar layout is wanted.
bool untouched_planar(const std::vector<SampledTransform>& sampled, const TargetRequirements& requirements) {
    // all_of over an empty sample list is true, so a pipeline with no steps also takes this
    // shortcut when only CHW is wanted.
    return planar_only(requirements) && std::all_of(sampled.begin(), sampled.end(), is_skip);
}

// Shortcut 2: the whole pipeline is one applied, borrowed Normalize.
const plan::Normalize* single_normalize(const CompiledPipeline& pipeline, const LoweringPlan& lowering,
                                        const std::vector<SampledTransform>& sampled) {
    // All conditions must hold: one lowering node that is borrowed-to-owned, one plan, one sample,
    // and both of them Normalize. Any mismatch returns null and the caller tries the next
    // shortcut.
    if (lowering.nodes.size() != 1 || lowering.nodes[0].ownership != Ownership::BorrowedToOwned) return nullptr;
    if (pipeline.plans.size() != 1 || sampled.size() != 1) return nullptr;
    if (!std::holds_alternative<sampled::Normalize>(sampled[0])) return nullptr;
    return std::get_if<plan::Normalize>(&pipeline.plans[0]);
}

Result<ImageBuffer> normalize_borrowed(const plan::Normalize& plan, std::span<const std::uint8_t> input,
                                       std::size_t height, std::size_t width, std::size_t channels,
                                       const TargetRequirements& requirements) {
    const bool planar = planar_only(requirements);
    // Only a three-channel planar request uses the routine that writes CHW directly. Every other
    // case uses the interleaved routine, including a one-channel planar one.
    auto values = channels == 3 && planar
                      ? normalize_channels_to_chw(input, height, width, plan.mean, plan.std, plan.max_pixel_value)
                      : normalize_channels(input, channels, plan.mean, plan.std, plan.max_pixel_value);
    if (!values) return values.take_error();
    // One channel: the interleaved and the planar form are the same values.
    ImageBuffer result =
        image_buffer(planar ? ImageBufferKind::F32Chw : ImageBufferKind::F32Hwc, channels, height, width);
    result.f32 = values.take();
    return result;
}

// Shortcut 3: the first applied step reads the caller's bytes and writes a
// buffer of the workspace, which becomes the working raster.
class BorrowedEntry {
public:
    // Keeps a view of the caller's bytes and a reference to the workspace; both must outlive this
    // object, which try_compiled_entry uses for a single run() call.
    BorrowedEntry(std::span<const std::uint8_t> input, std::size_t height, std::size_t width, std::size_t channels,
                  Workspace& workspace)
        : input_(input), height_(height), width_(width), channels_(channels), workspace_(workspace) {}

    // Dispatches on the index of the sampled alternative and, within each case, requires the
    // matching plan type. A case whose plan does not match breaks out to the internal error below,
    // so a mismatched lowering fails instead of running another kernel.
    Result<EntryWorking> run(const TransformPlan& plan, const SampledTransform& sample) {
        switch (sample.index()) {
            case 1: {
                const auto& s = std::get<sampled::Resize>(sample);
                if (const auto* p = std::get_if<plan::Resize>(&plan)) {
                    // Resize and LongestMaxSize plans both sample to sampled::Resize, whose height
                    // and width are the output size.
                    return resize(s.height, s.width, p->interpolation, p->antialias);
                }
                if (const auto* p = std::get_if<plan::LongestMaxSize>(&plan)) {
                    return resize(s.height, s.width, p->interpolation, p->antialias);
                }
                break;
            }
            case 2: {
                if (!std::holds_alternative<plan::RandomCrop>(plan)) break;
                const auto& s = std::get<sampled::RandomCrop>(sample);
                return crop(CropRect{s.top, s.left, s.height, s.width});
            }
            case 3:
                if (const auto* p = std::get_if<plan::RandomResizedCrop>(&plan)) {
                    return random_resized_crop(*p, std::get<sampled::RandomResizedCrop>(sample));
                }
                break;
            case 5:
                if (!std::holds_alternative<plan::VerticalFlip>(plan)) break;
                // Same-size steps write the caller's bytes into a new workspace buffer instead of
                // changing them in place.
                return same_size([&](Bytes out) -> Result<Bytes> {
                    vertical_flip_into_channels(input_, out, height_, width_, channels_);
                    return out;
                });
            case 6: {
                if (!std::holds_alternative<plan::CenterCrop>(plan)) break;
                const auto& s = std::get<sampled::CenterCrop>(sample);
                return crop(CropRect{s.top, s.left, s.height, s.width});
            }
            case 7:
                if (const auto* p = std::get_if<plan::PadIfNeeded>(&plan)) {
                    return pad(*p, std::get<sampled::PadIfNeeded>(sample));
                }
                break;
            case 13:
                if (!std::holds_alternative<plan::Sharpen>(plan)) break;
                return same_size([&](Bytes out) {
                    const auto& s = std::get<sampled::Sharpen>(sample);
                    return sharpen_raw(input_, height_, width_, channels_, s.alpha, s.lightness, std::move(out));
                });
            case 14:
                if (const auto* p = std::get_if<plan::Perspective>(&plan)) {
                    const RemapOptions options{p->interpolation, p->border_mode, p->fill};
                    const auto& s = std::get<sampled::Perspective>(sample);
                    return same_size([&](Bytes out) {
                        return perspective_raw(input_, height_, width_, channels_, s.matrix, options, std::move(out));
                    });
                }
                break;
            case 15:
                if (const auto* p = std::get_if<plan::GridDistortion>(&plan)) {
                    const RemapOptions options{p->interpolation, p->border_mode, p->fill};
                    const auto& s = std::get<sampled::GridDistortion>(sample);
                    return same_size([&](Bytes out) {
                        return grid_distortion_raw(input_, height_, width_, channels_, s.map_x, s.map_y, options,
                                                   std::move(out), workspace_.axis_remap);
                    });
                }
                break;
            case 18:
                if (!std::holds_alternative<plan::Invert>(plan)) break;
                return same_size([&](Bytes out) -> Result<Bytes> {
                    invert_into(input_, out);
                    return out;
                });
            case 19:
                if (!std::holds_alternative<plan::Solarize>(plan)) break;
                return same_size([&](Bytes out) -> Result<Bytes> {
                    solarize_into(input_, out, std::get<sampled::Solarize>(sample).threshold);
                    return out;
                });
            case 20:
                if (!std::holds_alternative<plan::Posterize>(plan)) break;
                return same_size([&](Bytes out) -> Result<Bytes> {
                    posterize_into(input_, out, std::get<sampled::Posterize>(sample).bits);
                    return out;
                });
            default:
                break;
        }
        return CoreError::internal("selected borrowed-to-owned lowering does not match sampled plan");
    }

private:
    // Runs `kernel(out)` into a workspace buffer of height x width pixels.
    template <class Kernel>
    Result<EntryWorking> into(std::uint64_t height, std::uint64_t width, Kernel kernel) {
        // The size is checked before the buffer is taken, so overflowing dimensions never reach
        // the workspace. The kernel owns the buffer and returns it. The result records the output
        // height and width, not the input's.
        auto size = raster_size(height, width, channels_);
        if (!size) return size.take_error();
        auto out = workspace_.take_u8(size.value());
        if (!out) return out.take_error();
        auto produced = kernel(out.take());  // on error the buffer is released with the result
        if (!produced) return produced.take_error();
        return EntryWorking{produced.take(), static_cast<std::size_t>(height), static_cast<std::size_t>(width)};
    }

    template <class Kernel>
    Result<EntryWorking> same_size(Kernel kernel) {
        // Output dimensions equal the input's, for kernels that map a raster onto one of the same
        // shape.
        return into(height_, width_, kernel);
    }

    Result<EntryWorking> resize(std::uint64_t height, std::uint64_t width, Interpolation interpolation,
                                bool antialias) {
        // Interpolation reaches resize_raw as its uint8 value, and the same workspace that
        // supplied the output buffer is passed to it as well.
        return into(height, width, [&](Bytes out) {
            return resize_raw(input_, height_, width_, height, width, channels_,
                              static_cast<std::uint8_t>(interpolation), antialias, workspace_, std::move(out));
        });
    }

    Result<EntryWorking> crop(const CropRect& rect) {
        // The output is the rectangle's height x width; a 224 x 224 rectangle on three channels
        // yields a 150,528-byte buffer.
        return into(rect.height, rect.width, [&](Bytes out) {
            return random_crop_raw_into(input_, height_, width_, channels_, rect, std::move(out));
        });
    }

    Result<EntryWorking> pad(const plan::PadIfNeeded& plan, const sampled::PadIfNeeded& s) {
        // Runs even when the target equals the input size: the output is then an exact copy.
        const PadGeometry geometry{s.top, s.left, s.height, s.width};
        return into(s.height, s.width, [&](Bytes out) {
            return pad_raw(input_, height_, width_, channels_, geometry, static_cast<std::uint8_t>(plan.border_mode),
                           plan.fill, std::move(out));
        });
    }

    // The resizer reads the crop window from the caller's bytes: no crop copy.
    Result<EntryWorking> random_resized_crop(const plan::RandomResizedCrop& plan, const sampled::RandomResizedCrop& s) {
        // A rectangle whose size overflows is refused as such before the output is taken.
        if (auto crop_size = raster_size(s.crop_height, s.crop_width, channels_); !crop_size) {
            // `into` only sizes the output, so an overflowing crop window is reported here as its
            // own error.
            return crop_size.take_error();
        }
        // The output has the sampled height x width, while resize_window_raw reads the crop_height
        // x crop_width window at top, left of the full input.
        return into(s.height, s.width, [&](Bytes out) {
            return resize_window_raw(input_, height_, width_, CropRect{s.top, s.left, s.crop_height, s.crop_width},
                                     s.height, s.width, channels_, static_cast<std::uint8_t>(plan.interpolation),
                                     plan.antialias, workspace_, std::move(out));
        });
    }

    // Not owned: a view into the caller's buffer, which no member writes.
    std::span<const std::uint8_t> input_;
    const std::size_t height_;
    const std::size_t width_;
    const std::size_t channels_;
    Workspace& workspace_;
};

// Requires the lowering to enable the borrowed entry, a first node that is borrowed-to-owned, at
// least one plan and sample, and a first sample that is not a skip.
bool borrowed_entry_applies(const CompiledPipeline& pipeline, const LoweringPlan& lowering,
                            const std::vector<SampledTransform>& sampled) {
    return lowering.borrowed_entry && !lowering.nodes.empty() &&
           lowering.nodes[0].ownership == Ownership::BorrowedToOwned && !pipeline.plans.empty() &&
           !sampled.empty() && !is_skip(sampled[0]);
}

}  // namespace

Result<CompiledEntryOutcome> try_compiled_entry(const CompiledPipeline& pipeline, std::span<const std::uint8_t> input,
                                                std::size_t height, std::size_t width, std::size_t channels,
                                                const std::vector<SampledTransform>& sampled, Workspace& workspace,
                                                const TargetRequirements& requirements) {
    // Any other channel count, or a non-Compiled mode, falls through to the general path instead
    // of failing.
    if (pipeline.mode != ExecutionMode::Compiled || (channels != 1 && channels != 3)) {
        return CompiledEntryOutcome(EntryFallThrough{});
    }
    // Checked before the lowering is looked up: when no step fires, the only work is reordering
    // the caller's bytes to u8 CHW.
    if (untouched_planar(sampled, requirements)) {
        auto planar = channels_u8_to_chw(input, height, width, channels);
        if (!planar) return planar.take_error();
        ImageBuffer result = image_buffer(ImageBufferKind::U8Chw, channels, height, width);
        result.u8 = planar.take();
        return CompiledEntryOutcome(std::move(result));
    }
    // lowering(channels) is reached only with 1 or 3 channels, thanks to the guard above.
    const LoweringPlan& lowering = pipeline.lowering(channels);
    if (const plan::Normalize* normalize = single_normalize(pipeline, lowering, sampled)) {
        auto result = normalize_borrowed(*normalize, input, height, width, channels, requirements);
        if (!result) return result.take_error();
        return CompiledEntryOutcome(result.take());
    }
    if (borrowed_entry_applies(pipeline, lowering, sampled)) {
        // borrowed_entry_applies has ensured that plans[0] and sampled[0] exist; the returned
        // raster stands in for the output of step 0.
        auto working = BorrowedEntry(input, height, width, channels, workspace).run(pipeline.plans[0], sampled[0]);
        if (!working) return working.take_error();
        return CompiledEntryOutcome(working.take());
    }
    // A lowering without the borrowed entry ends here even in Compiled mode.
    return CompiledEntryOutcome(EntryFallThrough{});
}

}  // namespace augment
