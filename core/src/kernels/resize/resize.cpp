// resize_raw and resize_window_raw: the engine's entries to the workspace's resizer.
#include "kernels/resize/resize.hpp"

#include "kernels/resize/resizer.hpp"
#include "model.hpp"
#include "workspace/workspace.hpp"

namespace augment {

namespace {

// Chooses the algorithm from interpolation and antialias, runs the workspace's resizer into out's
// storage, and turns each ResizeProblem into an error. A bad source counts as the caller's invalid
// input, while a bad destination or any other failure is internal. For example, interpolation
// Bilinear with antialias gives Convolution, without it Interpolation, and any other byte Nearest.
Result<Bytes> run_resizer(const ResizeSource& source, std::size_t out_height, std::size_t out_width,
                          std::size_t channels, std::uint8_t interpolation, bool antialias, Workspace& workspace,
                          Bytes out) {
    // A zero side is rejected here, before the resizer sees the target.
    if (out_height == 0 || out_width == 0) return CoreError::invalid("resize dimensions must be positive");
    ResizeAlgorithm algorithm = ResizeAlgorithm::Nearest;
    if (interpolation == static_cast<std::uint8_t>(Interpolation::Bilinear)) {
        algorithm = antialias ? ResizeAlgorithm::Convolution : ResizeAlgorithm::Interpolation;
    }
    // The target spans out's whole current size, not just the bytes the output needs.
    const ResizeTarget target{out.data(), out.size(), out_width, out_height};
    ResizeStatus status = workspace.resizer.resize(source, target, channels, algorithm);
    switch (status.problem) {
        case ResizeProblem::None:
            out.resize(out_height * out_width * channels);  // validated: never larger than before
            return out;
        case ResizeProblem::Source:
            return CoreError::invalid("invalid RGB buffer: " + status.description);
        case ResizeProblem::Destination:
            return CoreError::internal("invalid resize destination: " + status.description);
        case ResizeProblem::Failure:
            break;
    }
    // Failure, and any status value the switch does not list, ends here.
    return CoreError::internal("resize failed: " + status.description);
}

}  // namespace

Result<Bytes> resize_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                         std::size_t out_height, std::size_t out_width, std::size_t channels,
                         std::uint8_t interpolation, bool antialias, Workspace& workspace, Bytes out) {
    const ResizeSource source{src.data(), src.size(), width, height};
    return run_resizer(source, out_height, out_width, channels, interpolation, antialias, workspace, std::move(out));
}

Result<Bytes> resize_window_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                                const CropRect& window, std::size_t out_height, std::size_t out_width,
                                std::size_t channels, std::uint8_t interpolation, bool antialias,
                                Workspace& workspace, Bytes out) {
    // The window is sampled inside the source; anything else is an engine fault.
    std::uint64_t bottom, right, pixels, bytes;
    // Each sum and product is overflow-checked before it is compared. For example, top 10 with
    // height 5 in a 12-row source gives bottom 15 > 12 and fails.
    if (!checked_add(window.top, window.height, bottom) || bottom > height ||
        !checked_add(window.left, window.width, right) || right > width || !checked_mul(height, width, pixels) ||
        !checked_mul(pixels, channels, bytes) || src.size() < bytes) {
        return CoreError::internal("sampled crop exceeds input");
    }
    // Rows keep the full source stride, so the resizer steps over the pixels outside the window.
    const std::size_t stride = width * channels;
    // An empty window starts nowhere; the resizer reports it as an empty source.
    const bool empty = window.height == 0 || window.width == 0;
    // For top 2 and left 3 in a source 10 pixels wide with 3 channels: stride 30, offset 2 x 30 +
    // 3 x 3 = 69.
    const std::size_t offset = empty ? 0 : window.top * stride + window.left * channels;
    // The resizer may read up to the end of the whole source, never beyond it.
    const ResizeSource source{src.data() + offset, src.size() - offset, window.width, window.height, stride};
    return run_resizer(source, out_height, out_width, channels, interpolation, antialias, workspace, std::move(out));
}

}  // namespace augment
