// The image stage interpreter: walks the plans and the call's sampled
// parameters side by side over one working raster.
#include <algorithm>
#include <cstring>

#include "../kernels/blur/gaussian_blur.hpp"
#include "../kernels/color/color_jitter.hpp"
#include "../kernels/layout/layout.hpp"
#include "../kernels/noise/gaussian_noise.hpp"
#include "../kernels/pad/crop_pad.hpp"
#include "../kernels/point/point.hpp"
#include "../kernels/remap/remap.hpp"
#include "../kernels/resize/resize.hpp"
#include "../kernels/sharpen/sharpen.hpp"
#include "../plan/gaussian_kernel.hpp"
#include "compiled_entry.hpp"
#include "flip_simd.hpp"
#include "engine.hpp"

namespace augment {

namespace {

// Sampled tag 1 (Resize) comes from Resize and LongestMaxSize; every later
// sampled tag shares its index with the plan variant it belongs to.
bool sample_pairs_with_plan(std::size_t sampled_kind, std::size_t plan_kind) {
    if (sampled_kind == 1) return plan_kind == kResize || plan_kind == kLongestMaxSize;
    // Any other kind must match the plan index exactly, so a sampled tag 2 against a plan at index
    // 3 gives false, which the run loop reports as an internal error.
    return sampled_kind == plan_kind;
}

// Both products are checked, so an overflow in either one becomes an invalid-input error; for
// example, a height and width of 2^32 each already overflow the pixel count.
Result<std::uint64_t> raster_bytes(std::uint64_t height, std::uint64_t width, std::uint64_t channels) {
    std::uint64_t pixels, bytes;
    if (!checked_mul(height, width, pixels) || !checked_mul(pixels, channels, bytes)) {
        return CoreError::invalid("image dimensions overflow");
    }
    return bytes;
}

void flip_rows_vertically(std::span<std::uint8_t> raster, std::size_t height, std::size_t width,
                          std::size_t channels) {
    // This product is not checked here; it stays in range because run_image has already checked
    // height x width x channels.
    const std::size_t row_bytes = width * channels;
    // Only height / 2 pairs are swapped, so the middle row of an odd height stays put, and a
    // height of 0 or 1 does nothing.
    for (std::size_t y = 0; y < height / 2; ++y) {
        std::uint8_t* top = raster.data() + y * row_bytes;
        std::uint8_t* bottom = raster.data() + (height - 1 - y) * row_bytes;
        std::swap_ranges(top, top + row_bytes, bottom);
    }
}

Status fill_dropout_holes(std::span<std::uint8_t> raster, std::size_t height, std::size_t width,
                          std::size_t channels, const sampled::CoarseDropout& dropout) {
    // On overflow the end saturates to the largest value, so the bounds test below fails. Without
    // this, a top of 2^64 - 1 with a height of 2 would wrap to an end of 1 and pass.
    const auto saturating_end = [](std::uint64_t start, std::uint64_t length) {
        std::uint64_t end;
        return checked_add(start, length, end) ? end : ~std::uint64_t{0};
    };
    const std::size_t row_bytes = width * channels;
    for (const sampled::Hole& hole : dropout.holes) {
        // Holes are bounds-checked before empty ones are skipped. An end equal to the height or
        // width is accepted, so a hole may touch the bottom or right edge.
        if (saturating_end(hole.top, hole.height) > height || saturating_end(hole.left, hole.width) > width) {
            return CoreError::internal("sampled dropout hole exceeds input");
        }
        if (hole.height == 0 || hole.width == 0) continue;
        const std::size_t span = hole.width * channels;
        std::uint8_t* first = raster.data() + hole.top * row_bytes + hole.left * channels;
        if (channels == 1) {
            // With one channel, the fill is the single byte fill[0], repeated across the span.
            std::memset(first, dropout.fill[0], span);
        } else {
            // One pixel, then the filled prefix doubled until the row span is full.
            std::memcpy(first, dropout.fill.data(), channels);
            // Each copy reads only the already-filled prefix, so source and destination never
            // overlap. For three channels and a width of 5 (a span of 15), done goes 3, then 6,
            // then 12, then 15.
            for (std::size_t done = channels; done < span;) {
                const std::size_t chunk = done < span - done ? done : span - done;
                std::memcpy(first + done, first, chunk);
                done += chunk;
            }
        }
        // The other rows of the hole copy the first one.
        for (std::size_t y = 1; y < hole.height; ++y) std::memcpy(first + y * row_bytes, first, span);
    }
    return ok_status();
}

// One interpreter serves one image run. data_, height_ and width_ hold the current raster, and
// replacement buffers come from and go back to the workspace. entry_source_ and entry_pending_ let
// the first step read the caller's bytes directly.
class StageInterpreter {
public:
    StageInterpreter(const CompiledPipeline& pipeline, std::size_t channels, Workspace& workspace,
                     const TargetRequirements& requirements)
        : pipeline_(pipeline),
          channels_(channels),
          workspace_(workspace),
          requirements_(requirements),
          reuse_(pipeline.mode != ExecutionMode::StagedFresh) {}

    Result<ImageBuffer> run(std::span<const std::uint8_t> input, std::size_t height, std::size_t width,
                            const std::vector<SampledTransform>& sampled) {
        // start is the first plan index the main loop runs. It moves past any step that is already
        // done before the loop.
        std::size_t start = 0;
        bool have_raster = false;
        // Compiled-mode shortcuts: they may finish the run, run the first step
        // from the caller's bytes (the loop then resumes at step 1), or fall through.
        if (pipeline_.mode == ExecutionMode::Compiled) {
            // The entry either fails, returns a finished image, returns a working raster with step
            // 0 applied, or returns neither; in the last case the code below builds the raster
            // from the caller's bytes.
            auto entry = try_compiled_entry(pipeline_, input, height, width, channels_, sampled, workspace_,
                                            requirements_);
            if (!entry) return entry.take_error();
            CompiledEntryOutcome outcome = entry.take();
            if (auto* finished = std::get_if<ImageBuffer>(&outcome)) return std::move(*finished);
            if (auto* working = std::get_if<EntryWorking>(&outcome)) {
                data_ = std::move(working->data);
                height_ = working->height;
                width_ = working->width;
                // Step 0 was run by the compiled entry, so the loop starts at index 1.
                start = 1;
                have_raster = true;
            }
        }
        const std::vector<TransformPlan>& plans = pipeline_.plans;
        if (!have_raster) {
            // The entry copy is a new buffer, never one of the workspace's.
            // - When the first step that fires is a flip, a blur or a point
            //   operation (grayscale, invert, solarize, posterize), that step writes the
            //   entry buffer from the caller's bytes and is done: one pass
            //   instead of two, same bytes.
            // - When it is a step that writes a new buffer anyway, the entry
            //   buffer is allocated (and later recycled as usual) but filled only
            //   if the step keeps the raster; the step reads the caller's bytes.
            std::size_t first = start;
            while (first < plans.size() && first < sampled.size() && is_skip(sampled[first])) ++first;
            // When every remaining sample is a skip, kind stays 0. That pairs with no plan, so the
            // plain copy below runs and the loop then has nothing to do.
            const std::size_t kind = first < plans.size() && first < sampled.size() ? sampled[first].index() : 0;
            // A mismatched first step is not fused or deferred. It gets a plain copy, and the loop
            // then reports the mismatch at that index.
            const bool pairs = kind != 0 && sample_pairs_with_plan(kind, plans[first].index());
            // These kinds (flips, blur, grayscale, invert, solarize, posterize) do not overlap the
            // deferred kinds in reads_then_replaces. A vertical flip on empty input takes the
            // plain copy path.
            const bool fused = pairs && (kind == 4 || (kind == 5 && !input.empty()) || kind == 16 || kind == 17 ||
                                         kind == 18 || kind == 19 || kind == 20);
            // data_ gets the right size but holds no bytes yet. entry_source_ points at the
            // caller's span, which must stay valid for this run. The first step reads it through
            // source(), and replace_raster hands the unfilled buffer back.
            if (pairs && reads_then_replaces(kind)) {
                if (!try_resize(data_, input.size())) return CoreError::internal("output allocation failed");
                entry_source_ = input;
                entry_pending_ = true;
            } else if (fused) {
                Bytes copy;
                if (!try_resize(copy, input.size())) return CoreError::internal("output allocation failed");
                const std::span<std::uint8_t> out{copy.data(), copy.size()};
                if (kind == 4) {
                    flip_simd::flip_rows_horizontally_into(input.data(), copy.data(), height, width, channels_);
                } else if (kind == 5) {
                    vertical_flip_into_channels(input, out, height, width, channels_);
                } else if (kind == 17) {
                    if (channels_ == 3) {
                        grayscale_rgb_into(input, out);
                    } else if (!input.empty()) {
                        std::memcpy(out.data(), input.data(), input.size());  // gray stays as it is
                    }
                } else if (kind == 18) {
                    invert_into(input, out);
                } else if (kind == 19) {
                    solarize_into(input, out, std::get<sampled::Solarize>(sampled[first]).threshold);
                } else if (kind == 20) {
                    posterize_into(input, out, std::get<sampled::Posterize>(sampled[first]).bits);
                } else {
                    // gaussian_blur reads height_ and width_, so they must be set before the call;
                    // the lines after the branch set them again to the same values.
                    height_ = height;
                    width_ = width;
                    AUGMENT_TRY(gaussian_blur(std::get<plan::GaussianBlur>(plans[first]),
                                              std::get<sampled::GaussianBlur>(sampled[first]), input, out));
                }
                // The fused step is complete, so the loop resumes after it. Skipped samples before
                // it are never visited again.
                data_ = std::move(copy);
                start = first + 1;
            } else {
                // Dropout, color jitter and noise (kinds 8, 9 and 12) change the raster in place,
                // so they need a real copy first.
                auto copy = copy_u8(input);
                if (!copy) return copy.take_error();
                data_ = copy.take();
            }
            height_ = height;
            width_ = width;
        }

        // The walk stops at the shorter of the plan and sample lists.
        for (std::size_t i = start; i < plans.size() && i < sampled.size(); ++i) {
            const SampledTransform& sample = sampled[i];
            if (is_skip(sample)) continue;
            if (!sample_pairs_with_plan(sample.index(), plans[i].index())) {
                return CoreError::internal("sampled plan does not match pipeline");
            }
            // Normalize returns at once, so any plans after it are never run.
            if (std::holds_alternative<sampled::Normalize>(sample)) {
                return normalize(std::get<plan::Normalize>(plans[i]));
            }
            AUGMENT_TRY(step(i, plans[i], sample));
            if (entry_pending_) settle_entry();  // the step kept the raster (a pad to the same size)
        }
        return finish();
    }

private:
    // Sampled kinds whose step reads the raster and writes a new buffer that replaces it.
    static bool reads_then_replaces(std::size_t kind) {
        // Each of these ends in out_of_place, which calls replace_raster, except a PadIfNeeded
        // whose target size equals the current one.
        switch (kind) {
            case 1: case 2: case 3: case 6: case 7: case 10: case 11: case 13: case 14: case 15:
                return true;
            default:
                return false;
        }
    }

    // Fills a deferred entry buffer with the caller's bytes.
    void settle_entry() {
        // An empty source copies nothing, so memcpy never sees an empty span's data pointer.
        if (!entry_source_.empty()) std::memcpy(data_.data(), entry_source_.data(), entry_source_.size());
        entry_pending_ = false;
    }

    std::span<std::uint8_t> raster() { return {data_.data(), data_.size()}; }
    // What the next step reads: the caller's bytes while the entry copy is deferred.
    std::span<const std::uint8_t> source() const {
        // While the copy is deferred, data_ has the right size but holds no input bytes, so steps
        // must read through source().
        if (entry_pending_) return entry_source_;
        return {data_.data(), data_.size()};
    }

    // An output buffer for a raster of height x width from the workspace.
    Result<Bytes> take_output(std::uint64_t height, std::uint64_t width) {
        // The output size is checked for overflow before the workspace is asked for a buffer.
        auto size = raster_bytes(height, width, channels_);
        if (!size) return size.take_error();
        return workspace_.take_staged_u8(size.value(), reuse_);
    }

    // The previous working buffer goes back to the workspace (or is released).
    void hand_back(Bytes buffer) { workspace_.recycle_staged_u8(std::move(buffer), reuse_); }

    void replace_raster(Bytes output, std::size_t height, std::size_t width) {
        // Clearing the flag first means no later settle_entry writes into the buffer that is being
        // handed back.
        entry_pending_ = false;  // the deferred entry buffer goes back unfilled
        hand_back(std::move(data_));
        data_ = std::move(output);
        height_ = height;
        width_ = width;
    }

    // Runs `kernel(out)` into a buffer of the given size and makes it the working raster.
    template <class Kernel>
    Status out_of_place(std::uint64_t height, std::uint64_t width, Kernel kernel) {
        // On any error, data_ and the dimensions stay unchanged, and the function returns before
        // replace_raster.
        auto out = take_output(height, width);
        if (!out) return out.take_error();
        // The kernel takes ownership of the output buffer and returns the filled buffer, which
        // then becomes the raster.
        auto produced = kernel(out.take());
        if (!produced) return produced.take_error();
        replace_raster(produced.take(), height, width);
        return ok_status();
    }

    Status crop(const CropRect& rect) {
        return out_of_place(rect.height, rect.width, [&](Bytes out) {
            return random_crop_raw_into(source(), height_, width_, channels_, rect, std::move(out));
        });
    }

    Status resize(std::uint64_t height, std::uint64_t width, Interpolation interpolation, bool antialias) {
        return out_of_place(height, width, [&](Bytes out) {
            return resize_raw(source(), height_, width_, height, width, channels_,
                              static_cast<std::uint8_t>(interpolation), antialias, workspace_, std::move(out));
        });
    }

    // The resizer reads the crop window from the raster (or the caller's bytes): no crop copy.
    Status random_resized_crop(const plan::RandomResizedCrop& plan, const sampled::RandomResizedCrop& s) {
        // A rectangle whose size overflows is refused as such before the output is taken.
        if (auto crop_size = raster_bytes(s.crop_height, s.crop_width, channels_); !crop_size) {
            return crop_size.take_error();
        }
        return out_of_place(s.height, s.width, [&](Bytes out) {
            return resize_window_raw(source(), height_, width_, CropRect{s.top, s.left, s.crop_height, s.crop_width},
                                     s.height, s.width, channels_, static_cast<std::uint8_t>(plan.interpolation),
                                     plan.antialias, workspace_, std::move(out));
        });
    }

    Status color_jitter(std::size_t index, const sampled::ColorJitter& s) {
        // Gray rasters always take the gray routine. RGB uses the composed form when the lowering
        // for this channel count has a kernel at this step's index, and the staged form otherwise.
        if (channels_ == 1) return color_jitter_gray(raster(), height_, width_, s);
        const auto& nodes = pipeline_.lowering(channels_).nodes;
        const bool composed = index < nodes.size() && nodes[index].kernel.has_value();
        return composed ? color_jitter_composed(raster(), height_, width_, s)
                        : color_jitter_staged(raster(), height_, width_, s);
    }

    Status warp(const sampled::Affine& affine, Interpolation interpolation, BorderMode border, const Rgb& fill) {
        const RemapOptions options{interpolation, border, fill};
        // Affine and rotation warps keep the input size; only the pixels move.
        return out_of_place(height_, width_, [&](Bytes out) {
            return rotate_raw(source(), height_, width_, channels_, affine, options, std::move(out));
        });
    }

    // Blurs `src` (height_ x width_) into `dst`; the two are the working raster for the in-place step.
    Status gaussian_blur(const plan::GaussianBlur& plan, const sampled::GaussianBlur& s,
                         std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
        std::vector<std::uint16_t> sampled_kernel;
        std::span<const std::uint16_t> kernel;
        // A kernel precomputed in the plan is used as it is. Otherwise a kernel is built each call
        // from the plan's size and the sampled sigma, and it lives in sampled_kernel until the
        // blur returns.
        if (plan.kernel) {
            kernel = *plan.kernel;
        } else {
            auto built = make_gaussian_kernel(plan.kernel_size, s.sigma);
            if (!built) return built.take_error();
            sampled_kernel = built.take();
            kernel = sampled_kernel;
        }
        // With reuse, the blur scratch lives in the workspace across calls. Without it, a local
        // vector is used and freed on return.
        if (reuse_) return gaussian_blur_into(src, dst, height_, width_, channels_, kernel, workspace_.blur_scratch);
        std::vector<std::uint16_t> fresh_scratch;
        return gaussian_blur_into(src, dst, height_, width_, channels_, kernel, fresh_scratch);
    }

    Status step(std::size_t index, const TransformPlan& plan, const SampledTransform& sample) {
        // The dispatch goes by the sampled tag. The plan alternative is read only where the step
        // needs plan fields, and std::get on that plan relies on the pairing check made in run.
        switch (sample.index()) {
            case 1: {  // Resize, from Resize or LongestMaxSize
                const auto& s = std::get<sampled::Resize>(sample);
                if (const auto* p = std::get_if<plan::Resize>(&plan)) {
                    return resize(s.height, s.width, p->interpolation, p->antialias);
                }
                const auto& p = std::get<plan::LongestMaxSize>(plan);
                return resize(s.height, s.width, p.interpolation, p.antialias);
            }
            case 2: {
                const auto& s = std::get<sampled::RandomCrop>(sample);
                return crop(CropRect{s.top, s.left, s.height, s.width});
            }
            case 3:
                return random_resized_crop(std::get<plan::RandomResizedCrop>(plan),
                                           std::get<sampled::RandomResizedCrop>(sample));
            case 4:
                // Horizontal flip works in place through flip_simd's block buffer. Vertical flip
                // swaps whole rows in place, with no output buffer.
                flip_simd::flip_rows_horizontally(data_.data(), height_, width_, channels_);
                return ok_status();
            case 5:
                flip_rows_vertically(raster(), height_, width_, channels_);
                return ok_status();
            case 6: {
                const auto& s = std::get<sampled::CenterCrop>(sample);
                return crop(CropRect{s.top, s.left, s.height, s.width});
            }
            case 7: {
                const auto& s = std::get<sampled::PadIfNeeded>(sample);
                // A pad to the current size keeps the raster as it is. If the entry copy was
                // deferred, run fills it right after this returns.
                if (s.height == height_ && s.width == width_) return ok_status();
                const auto& p = std::get<plan::PadIfNeeded>(plan);
                const PadGeometry geometry{s.top, s.left, s.height, s.width};
                return out_of_place(s.height, s.width, [&](Bytes out) {
                    return pad_raw(source(), height_, width_, channels_, geometry,
                                   static_cast<std::uint8_t>(p.border_mode), p.fill, std::move(out));
                });
            }
            case 8:
                // Dropout writes the fill into the current raster. A hole outside the raster fails
                // the call, and the raster may already hold earlier holes.
                return fill_dropout_holes(raster(), height_, width_, channels_,
                                          std::get<sampled::CoarseDropout>(sample));
            case 9:
                return color_jitter(index, std::get<sampled::ColorJitter>(sample));
            case 10: {
                const auto& p = std::get<plan::Affine>(plan);
                return warp(std::get<sampled::Affine>(sample), p.interpolation, p.border_mode, p.fill);
            }
            case 11: {
                const auto& p = std::get<plan::RandomRotation>(plan);
                // A rotation is an Affine with only the angle set; every other field is
                // value-initialized.
                sampled::Affine rotation{};
                rotation.angle = std::get<sampled::RandomRotation>(sample).angle;
                return warp(rotation, p.interpolation, p.border_mode, p.fill);
            }
            case 12:
                // Noise is added in place, using the workspace's noise block.
                return apply_gaussian_noise(raster(), channels_, std::get<sampled::GaussianNoise>(sample),
                                            workspace_.noise_block);
            case 13: {
                const auto& s = std::get<sampled::Sharpen>(sample);
                return out_of_place(height_, width_, [&](Bytes out) {
                    return sharpen_raw(source(), height_, width_, channels_, s.alpha, s.lightness, std::move(out));
                });
            }
            case 14: {
                const auto& p = std::get<plan::Perspective>(plan);
                const RemapOptions options{p.interpolation, p.border_mode, p.fill};
                const auto& s = std::get<sampled::Perspective>(sample);
                return out_of_place(height_, width_, [&](Bytes out) {
                    return perspective_raw(source(), height_, width_, channels_, s.matrix, options, std::move(out));
                });
            }
            case 15: {
                const auto& p = std::get<plan::GridDistortion>(plan);
                const RemapOptions options{p.interpolation, p.border_mode, p.fill};
                const auto& s = std::get<sampled::GridDistortion>(sample);
                return out_of_place(height_, width_, [&](Bytes out) {
                    return grid_distortion_raw(source(), height_, width_, channels_, s.map_x, s.map_y, options,
                                               std::move(out), workspace_.axis_remap);
                });
            }
            case 16:
                // By this point entry_pending_ is false, so source() and raster() name the same
                // buffer.
                return gaussian_blur(std::get<plan::GaussianBlur>(plan), std::get<sampled::GaussianBlur>(sample),
                                     source(), raster());
            case 17:
                // A one-channel raster is already gray, so it is left unchanged.
                if (channels_ == 3) grayscale_rgb_in_place(raster());
                return ok_status();
            case 18:
                invert_in_place(raster());
                return ok_status();
            case 19:
                solarize_in_place(raster(), std::get<sampled::Solarize>(sample).threshold);
                return ok_status();
            case 20:
                posterize_in_place(raster(), std::get<sampled::Posterize>(sample).bits);
                return ok_status();
            default:
                return CoreError::internal("sampled plan does not match pipeline");
        }
    }

    // Terminal Normalize: the float result ends the run.
    Result<ImageBuffer> normalize(const plan::Normalize& plan) {
        ImageBuffer result;
        result.channels = channels_;
        result.rank = 3;
        result.height = height_;
        result.width = width_;
        // The direct float CHW output is used only in Compiled mode when CHW is requested and HWC
        // is not.
        const bool planar_only = pipeline_.mode == ExecutionMode::Compiled && requirements_.needs_chw &&
                                 !requirements_.needs_hwc;
        if (planar_only) {
            // With one channel, HWC and CHW orders are the same, so the plain normalize already
            // gives the planar layout.
            auto values = channels_ == 3
                              ? normalize_channels_to_chw(source(), height_, width_, plan.mean, plan.std,
                                                          plan.max_pixel_value)
                              : normalize_channels(source(), 1, plan.mean, plan.std, plan.max_pixel_value);
            if (!values) return values.take_error();
            result.kind = ImageBufferKind::F32Chw;
            result.f32 = values.take();
            // In the planar path the byte raster is dropped rather than recycled. The HWC path
            // below returns it to the workspace.
            data_ = Bytes();
            return result;
        }
        auto values = normalize_channels(source(), channels_, plan.mean, plan.std, plan.max_pixel_value);
        if (!values) return values.take_error();
        result.kind = ImageBufferKind::F32Hwc;
        result.f32 = values.take();
        hand_back(std::move(data_));
        return result;
    }

    Result<ImageBuffer> finish() {
        ImageBuffer result;
        result.channels = channels_;
        result.rank = 3;
        result.height = height_;
        result.width = width_;
        // HWC is returned unless CHW alone is requested; when neither layout is requested, the
        // result is HWC.
        if (requirements_.needs_hwc || !requirements_.needs_chw) {
            result.kind = ImageBufferKind::U8Hwc;
            // The working buffer moves into the result and does not go back to the workspace.
            result.u8 = std::move(data_);
            return result;
        }
        // The planar copy is a new buffer. data_ stays with the interpreter and is freed along
        // with it.
        auto planar = channels_u8_to_chw(source(), height_, width_, channels_);
        if (!planar) return planar.take_error();
        result.kind = ImageBufferKind::U8Chw;
        result.u8 = planar.take();
        return result;
    }

    const CompiledPipeline& pipeline_;
    const std::size_t channels_;
    Workspace& workspace_;
    const TargetRequirements& requirements_;
    const bool reuse_;
    Bytes data_;
    // This points at the caller's input only for the duration of run, and it is read only while
    // entry_pending_ is true.
    std::span<const std::uint8_t> entry_source_;
    bool entry_pending_ = false;
    // These are the current raster's dimensions; they change whenever replace_raster installs a
    // new buffer.
    std::size_t height_ = 0;
    std::size_t width_ = 0;
};

}  // namespace

Result<ImageBuffer> run_image(const CompiledPipeline& pipeline, std::span<const std::uint8_t> input,
                              std::size_t height, std::size_t width, std::size_t channels,
                              const std::vector<SampledTransform>& sampled, Workspace& workspace,
                              const TargetRequirements& requirements) {
    // Only one or three channels are accepted; the stage kernels work on gray or RGB interleaved
    // rasters.
    if (channels != 1 && channels != 3) return CoreError::invalid("image requires one or three channels");
    // The call flow has already checked the length; in-place steps rely on it.
    auto expected = raster_bytes(height, width, channels);
    if (!expected) return expected.take_error();
    // The length must match exactly, because in-place steps and row arithmetic index the buffer
    // using height, width and channels.
    if (input.size() != expected.value()) return CoreError::invalid("invalid raster buffer");
    // A new interpreter is built for each call, so no raster state carries over between images.
    return StageInterpreter(pipeline, channels, workspace, requirements).run(input, height, width, sampled);
}

}  // namespace augment
