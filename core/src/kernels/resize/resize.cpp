// resize_raw: the engine's entry to the workspace's resizer.
#include "kernels/resize/resize.hpp"

#include "kernels/resize/resizer.hpp"
#include "model.hpp"
#include "workspace/workspace.hpp"

namespace augment {

Result<Bytes> resize_raw(std::span<const std::uint8_t> src, std::size_t height, std::size_t width,
                         std::size_t out_height, std::size_t out_width, std::size_t channels,
                         std::uint8_t interpolation, bool antialias, Workspace& workspace, Bytes out) {
    if (out_height == 0 || out_width == 0) return CoreError::invalid("resize dimensions must be positive");
    ResizeAlgorithm algorithm = ResizeAlgorithm::Nearest;
    if (interpolation == static_cast<std::uint8_t>(Interpolation::Bilinear)) {
        algorithm = antialias ? ResizeAlgorithm::Convolution : ResizeAlgorithm::Interpolation;
    }
    const ResizeSource source{src.data(), src.size(), width, height};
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
    return CoreError::internal("resize failed: " + status.description);
}

}  // namespace augment
