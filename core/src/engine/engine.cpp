// One call of a compiled pipeline: signature checks, the call seed, one draw
// of every transform's parameters, then every target in declaration order.
#include "engine.hpp"

#include <algorithm>
#include <string>

#include "../kernels/layout/layout.hpp"
#include "../mask/mask_plan.hpp"
#include "../plan/sampling.hpp"
#include "result_layout.hpp"

namespace augment {

namespace {

// Prefix of every per-target message, e.g. "target 2".
std::string target_prefix(std::size_t index) { return "target " + std::to_string(index); }

// Checks every input against the pipeline's targets; the first failure wins.
Status check_signature(const CompiledPipeline& pipeline, const std::vector<TargetInput>& inputs) {
    // The count check runs first, so a wrong number of inputs is reported before anything else. A
    // requirements table of the wrong length comes from the compiled pipeline, not the caller, and
    // is therefore an internal error.
    if (inputs.size() != pipeline.targets.size()) {
        return CoreError::invalid("target input count does not match the pipeline signature");
    }
    if (pipeline.requirements.size() != inputs.size()) {
        return CoreError::internal("target requirements do not match the pipeline signature");
    }
    if (inputs.empty()) return CoreError::invalid("a pipeline call requires at least one target");
    // The first input fixes the coordinate frame; every other target must have exactly these
    // dimensions.
    const std::size_t height = inputs[0].height;
    const std::size_t width = inputs[0].width;
    if (height == 0 || width == 0) return CoreError::invalid("target dimensions must be positive");

    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const TargetInput& input = inputs[k];
        const TargetSpec& target = pipeline.targets[k];
        // `role` is true for a mask, and a mask must also carry the fill value of its target spec.
        if (input.role != target.is_mask() || (input.role && input.fill != target.fill)) {
            return CoreError::invalid(target_prefix(k) + " role does not match the pipeline signature");
        }
        if (input.height != height || input.width != width) {
            return CoreError::invalid(target_prefix(k) + " dimensions do not match the initial coordinate frame");
        }
        // Masks must be one channel at rank 2. Images may be one channel at rank 2 or 3, or three
        // channels at rank 3.
        const bool shape_ok = input.role ? (input.channels == 1 && input.rank == 2)
                                         : ((input.channels == 1 && (input.rank == 2 || input.rank == 3)) ||
                                            (input.channels == 3 && input.rank == 3));
        if (!shape_ok) return CoreError::invalid(target_prefix(k) + " has incompatible channels and rank");
        std::uint64_t pixels = 0, expected = 0;
        if (input.role) {
            if (!checked_mul(height, width, pixels)) return CoreError::invalid("mask dimensions overflow");
            expected = pixels;
        } else {
            AUGMENT_TRY(validate_image_channels(pipeline, k, input.channels));
            // Expected byte count: 375 x 500 x 3 = 562,500 for an RGB image, and 187,500 for a
            // mask in the same frame.
            if (!checked_mul(height, width, pixels) || !checked_mul(pixels, input.channels, expected)) {
                return CoreError::invalid("image dimensions overflow");
            }
        }
        if (input.bytes().size() != expected) {
            return CoreError::invalid(target_prefix(k) + " buffer does not match its role and shape");
        }
        // An image target asking for neither HWC nor CHW would have no output to return, so it is
        // refused here.
        if (!input.role && !pipeline.requirements[k].needs_hwc && !pipeline.requirements[k].needs_chw) {
            return CoreError::invalid(target_prefix(k) + " requires at least one image layout");
        }
    }
    return ok_status();
}

Result<MaskOutput> run_mask(const CompiledPipeline& pipeline, TargetInput& input, std::size_t height,
                            std::size_t width, const std::vector<SampledTransform>& sampled, std::uint8_t fill,
                            Workspace& workspace) {
    std::uint64_t pixels = 0;
    if (!checked_mul(height, width, pixels)) return CoreError::invalid("mask dimensions overflow");
    if (height == 0 || width == 0 || input.bytes().size() != pixels) {
        return CoreError::invalid("expected a non-empty HW uint8 mask buffer");
    }
    Bytes data;
    // A borrowed mask is copied so the caller's buffer is never written; an owned one is moved,
    // which leaves input.owned empty.
    if (input.is_borrowed) {
        auto copy = copy_u8(input.borrowed);
        if (!copy) return copy.take_error();
        data = copy.take();
    } else {
        data = std::move(input.owned);
    }
    // Buffer reuse is passed on in every mode except StagedFresh.
    const bool reuse = pipeline.mode != ExecutionMode::StagedFresh;
    return MaskPlan::apply_image(pipeline.mask_steps, std::move(data), height, width, sampled, fill, workspace,
                                 reuse);
}

// Stamps kind, channels and rank 3; apply_targets later overwrites the HWC rank with the input's
// rank.
ImageBuffer labelled(ImageBuffer buffer, ImageBufferKind kind, std::size_t channels) {
    buffer.kind = kind;
    buffer.channels = channels;
    buffer.rank = 3;
    return buffer;
}

}  // namespace

// Mixes the pipeline seed and the call key into one 64-bit seed. Adding the constant, xoring the
// seed, each xor with a shift and each multiply by an odd constant are all invertible. So for a
// fixed seed, distinct keys always give distinct call seeds.
std::uint64_t call_seed(std::uint64_t seed, std::uint64_t key) {
    std::uint64_t z = seed ^ (key + 0x9E3779B97F4A7C15ull);
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z;
}

Result<Bytes> copy_u8(std::span<const std::uint8_t> data) {
    Bytes copy;
    // An allocation failure comes back as an internal error instead of an exception. An empty span
    // gives an empty buffer and skips the copy.
    if (!try_resize(copy, data.size())) return CoreError::internal("output allocation failed");
    if (!data.empty()) std::copy(data.begin(), data.end(), copy.begin());
    return copy;
}

Status validate_image_channels(const CompiledPipeline& pipeline, std::size_t target, std::size_t channels) {
    // A target index beyond the table counts as not accepted and gets the error below.
    if (target < pipeline.channel_alternatives.size()) {
        const auto& accepted = pipeline.channel_alternatives[target];
        if (std::find(accepted.begin(), accepted.end(), channels) != accepted.end()) return ok_status();
    }
    std::string reason;
    if (channels == 1) {
        // For one channel, the message is the pipeline's RGB requirement when it has one.
        reason = pipeline.rgb_requirement ? *pipeline.rgb_requirement : "grayscale is not configured for this target";
    } else {
        reason = "image requires one or three supported channels";
    }
    return CoreError::invalid(target_prefix(target) + ": " + reason);
}

Result<ImageOutput> run_selected_image(const CompiledPipeline& pipeline, std::span<const std::uint8_t> data,
                                       std::size_t height, std::size_t width,
                                       const std::vector<SampledTransform>& sampled, Workspace& workspace,
                                       const TargetRequirements& requirements, std::size_t channels) {
    // Rejects other channel counts before run_image, whatever the caller has checked.
    if (channels != 1 && channels != 3) return CoreError::invalid("image requires one or three channels");
    auto run = run_image(pipeline, data, height, width, channels, sampled, workspace, requirements);
    if (!run) return run.take_error();
    ImageBuffer result = run.take();
    ImageOutput output;
    switch (result.kind) {
        case ImageBufferKind::U8Chw:
        case ImageBufferKind::F32Chw:
            // A planar result is not converted back to HWC here, so a planar result for an HWC
            // requirement is an internal error.
            if (requirements.needs_hwc) {
                return CoreError::internal("direct CHW output cannot satisfy an HWC requirement");
            }
        {
            const ImageBufferKind kind = result.kind;
            output.chw = labelled(std::move(result), kind, channels);
            return output;
        }
        case ImageBufferKind::U8Hwc: {
            // The CHW copy is built from `result` before `result` is moved into output.hwc below;
            // in the other order the conversion would read a moved-from buffer.
            if (requirements.needs_chw) {
                auto planar = channels_u8_to_chw({result.u8.data(), result.u8.size()}, result.height, result.width,
                                                 channels);
                if (!planar) return planar.take_error();
                ImageBuffer chw;
                chw.height = result.height;
                chw.width = result.width;
                chw.u8 = planar.take();
                output.chw = labelled(std::move(chw), ImageBufferKind::U8Chw, channels);
            }
            // When HWC is not needed, the interleaved buffer is dropped along with `result`.
            if (requirements.needs_hwc) output.hwc = labelled(std::move(result), ImageBufferKind::U8Hwc, channels);
            return output;
        }
        case ImageBufferKind::F32Hwc: {
            if (requirements.needs_chw) {
                auto planar = float_hwc_to_chw(result);
                if (!planar) return planar.take_error();
                ImageBuffer chw;
                chw.height = result.height;
                chw.width = result.width;
                chw.f32 = planar.take();
                output.chw = labelled(std::move(chw), ImageBufferKind::F32Chw, channels);
            }
            if (requirements.needs_hwc) output.hwc = labelled(std::move(result), ImageBufferKind::F32Hwc, channels);
            return output;
        }
    }
    // Reached only for a kind outside the four listed.
    return CoreError::internal("unknown image buffer kind");
}

Result<std::vector<TargetOutput>> apply_targets(const CompiledPipeline& pipeline, std::vector<TargetInput> inputs,
                                                std::uint64_t seed, std::uint64_t key, Workspace& workspace) {
    AUGMENT_TRY(check_signature(pipeline, inputs));
    const std::size_t height = inputs[0].height;
    const std::size_t width = inputs[0].width;

    // Parameters are drawn once per call from the first target's dimensions, and the same draws
    // drive every target, so masks and images get the same geometry.
    auto sampling = sample_transforms(pipeline.plans, height, width, call_seed(seed, key));
    if (!sampling) return sampling.take_error();
    const std::vector<SampledTransform> sampled = sampling.take();

    std::vector<TargetOutput> outputs;
    // A huge count and a failed reserve end as the same internal error. After the reserve,
    // emplace_back below does not reallocate.
    if (inputs.size() >= (std::size_t{1} << 56) || !try_reserve(outputs, inputs.size())) {
        return CoreError::internal("target output allocation failed");
    }
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        TargetInput& input = inputs[k];
        if (input.role) {
            // The fill comes from the target spec, which check_signature has already matched
            // against the input's.
            auto mask = run_mask(pipeline, input, height, width, sampled, pipeline.targets[k].fill, workspace);
            if (!mask) return mask.take_error();
            outputs.emplace_back(mask.take());
            continue;
        }
        auto image = run_selected_image(pipeline, input.bytes(), height, width, sampled, workspace,
                                        pipeline.requirements[k], input.channels);
        if (!image) return image.take_error();
        ImageOutput output = image.take();
        // Restores the caller's rank (2 or 3), since labelled always sets 3.
        if (output.hwc) output.hwc->rank = input.rank;
        input.owned = Bytes();  // an owned input is released once its target has run
        outputs.emplace_back(std::move(output));
    }
    return outputs;
}

}  // namespace augment
