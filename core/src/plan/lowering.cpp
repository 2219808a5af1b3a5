// Lowering: for each transform, which buffer its kernel reads, whether it works in place,
// which scratch buffers it needs and which named kernel runs it.
#include <array>
#include <new>
#include <span>
#include <string>

#include "../buffers.hpp"
#include "compiled_pipeline.hpp"

namespace augment {

namespace {

// One kernel a transform can run with: the buffer ownership mode it implements and, for a few
// specialised kernels, a name that is copied into the node when the execution mode keeps names.
struct KernelEntry {
    Ownership ownership;
    std::optional<std::string_view> name;
};

// Gives each Ownership value its own bit so the mode masks below combine with |; the mask fits a
// uint8_t only while every enumerator value stays below 8.
constexpr std::uint8_t bit(Ownership o) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(o)); }

// Catalogs list the kernels a transform may use. select_entry searches them by ownership, so their
// order only matters among entries of the same mode. Unnamed entries leave node.kernel empty even
// where names are kept.
constexpr std::array<KernelEntry, 2> kCopyOrBorrow{{{Ownership::BorrowedToOwned, {}}, {Ownership::OwnedToOwned, {}}}};
constexpr std::array<KernelEntry, 2> kInPlaceOrBorrow{
    {{Ownership::BorrowedToOwned, {}}, {Ownership::OwnedInPlace, {}}}};
constexpr std::array<KernelEntry, 1> kInPlace{{{Ownership::OwnedInPlace, {}}}};
// Used only for a ColorJitter whose hue range is exactly zero; the gray variant serves one-channel
// pipelines.
constexpr std::array<KernelEntry, 1> kColorMatrixRgb{{{Ownership::OwnedInPlace, "ColorJitter:composed-color-matrix"}}};
constexpr std::array<KernelEntry, 1> kColorMatrixGray{{{Ownership::OwnedInPlace, "ColorJitter:gray-q14-composition"}}};
constexpr std::array<KernelEntry, 2> kNormalizeGray{
    {{Ownership::BorrowedToOwned, "single-channel-normalize"}, {Ownership::OwnedToOwned, "single-channel-normalize"}}};

// Which ownership modes each catalog may contain; compile_channels fails if a catalog holds an
// entry outside its mask.
constexpr std::uint8_t kCopyOrBorrowModes = bit(Ownership::BorrowedToOwned) | bit(Ownership::OwnedToOwned);
constexpr std::uint8_t kInPlaceOrBorrowModes = bit(Ownership::BorrowedToOwned) | bit(Ownership::OwnedInPlace);
constexpr std::uint8_t kInPlaceModes = bit(Ownership::OwnedInPlace);

struct Capabilities {
    std::span<const KernelEntry> catalog;
    std::uint8_t supported;  // bit set of the ownership modes the transform's kernels implement
};

// True when the hue range is exactly [0, 0]. std::get throws std::bad_variant_access for any other
// plan, so only the ColorJitter case calls this.
bool colour_matrix_only(const TransformPlan& plan) {
    const auto& hue = std::get<plan::ColorJitter>(plan).hue;
    return hue.low == 0.0f && hue.high == 0.0f;
}

// Picks catalog and mask by variant index. gray changes only Normalize and the colour-matrix
// ColorJitter; every other transform gets the same catalog for one or three channels.
Capabilities capabilities(const TransformPlan& plan, bool gray) {
    switch (plan.index()) {
        case kResize: case kLongestMaxSize: case kRandomCrop: case kRandomResizedCrop: case kCenterCrop:
        case kPadIfNeeded: case kAffine: case kRandomRotation: case kSharpen: case kPerspective:
        case kGridDistortion:
            return {kCopyOrBorrow, kCopyOrBorrowModes};
        case kNormalize:
            return gray ? Capabilities{kNormalizeGray, kCopyOrBorrowModes} : Capabilities{kCopyOrBorrow, kCopyOrBorrowModes};
        case kVerticalFlip: case kInvert: case kSolarize: case kPosterize:
            return {kInPlaceOrBorrow, kInPlaceOrBorrowModes};
        case kColorJitter:
            if (colour_matrix_only(plan)) return {gray ? std::span<const KernelEntry>(kColorMatrixGray)
                                                       : std::span<const KernelEntry>(kColorMatrixRgb),
                                                  kInPlaceModes};
            return {kInPlace, kInPlaceModes};
        default:  // HorizontalFlip, CoarseDropout, GaussianNoise, GaussianBlur, Grayscale
            return {kInPlace, kInPlaceModes};
    }
}

bool is_affine_family(const TransformPlan& plan) {
    return plan.index() == kAffine || plan.index() == kRandomRotation;
}

// Returns the first entry with the requested ownership, or null when there is none; the null lets
// select_entry fall through to its next preference.
const KernelEntry* first_with(std::span<const KernelEntry> catalog, Ownership ownership) {
    for (const KernelEntry& entry : catalog) {
        if (entry.ownership == ownership) return &entry;
    }
    return nullptr;
}

// Preference order: the affine family always takes the copy entry. Otherwise a borrowed entry is
// tried, in Compiled mode and only for the first node, then in place, then copy. Resize at index 0
// in Compiled mode borrows, Resize at index 2 copies, VerticalFlip at index 1 runs in place, and
// in Reference mode even the first Resize copies.
const KernelEntry* select_entry(const TransformPlan& plan, std::span<const KernelEntry> catalog, ExecutionMode mode,
                                std::size_t index) {
    // The affine warps always copy and then transform, even where a borrowed entry exists.
    if (is_affine_family(plan)) return first_with(catalog, Ownership::OwnedToOwned);
    if (mode == ExecutionMode::Compiled && index == 0) {
        if (const KernelEntry* borrowed = first_with(catalog, Ownership::BorrowedToOwned)) return borrowed;
    }
    if (const KernelEntry* in_place = first_with(catalog, Ownership::OwnedInPlace)) return in_place;
    return first_with(catalog, Ownership::OwnedToOwned);
}

// Normalize picks its output by probability: p 1 always writes the f32 HWC output, p 0 never runs
// and leaves the u8 working buffer, and anything between may give either. Other transforms write
// scratch when they copy and the working buffer when they run in place or borrow.
NodeOutput node_output(const TransformPlan& plan, Ownership ownership) {
    if (plan.index() == kNormalize) {
        const float p = plan_probability(plan);
        if (p == 1.0f) return NodeOutput::OutputF32Hwc;
        if (p == 0.0f) return NodeOutput::WorkingU8;
        return NodeOutput::OutputF32HwcOrWorkingU8;
    }
    return ownership == Ownership::OwnedToOwned ? NodeOutput::ScratchU8 : NodeOutput::WorkingU8;
}

// Checked in a fixed order: the affine copy case first, then any named entry, then the plain
// ownership mode.
std::string_view node_policy(const TransformPlan& plan, const KernelEntry& entry) {
    if (is_affine_family(plan) && entry.ownership == Ownership::OwnedToOwned) {
        return "benchmark-policy:affine-copy-then-transform";
    }
    if (entry.name) return "benchmark-policy:composed-color-matrix";
    switch (entry.ownership) {
        case Ownership::BorrowedToOwned: return "benchmark-policy:elide-entry-copy";
        case Ownership::OwnedToOwned: return "semantic-legality:owned-to-owned";
        case Ownership::OwnedInPlace: break;
    }
    return "semantic-legality:owned-in-place";
}

// At most one workspace per transform; unlisted transforms need none.
std::optional<WorkspaceBuffer> node_workspace(const TransformPlan& plan) {
    switch (plan.index()) {
        case kRandomResizedCrop: return WorkspaceBuffer::ScratchU8;
        case kGaussianNoise: return WorkspaceBuffer::NoiseF32Block;
        case kGridDistortion: return WorkspaceBuffer::AxisRemap;
        case kGaussianBlur: return WorkspaceBuffer::BlurTemp;
        default: return std::nullopt;
    }
}

std::uint8_t class_code(const TransformPlan& plan) {
    switch (plan.index()) {
        case kColorJitter: return 3;
        case kAffine: case kRandomRotation: case kPerspective: case kGridDistortion: return 2;
        case kResize: case kLongestMaxSize: case kRandomResizedCrop: case kSharpen: case kGaussianBlur: return 1;
        default: return 0;
    }
}

// Other execution modes never set node.kernel.
bool kernel_names_kept(ExecutionMode mode) {
    return mode == ExecutionMode::Reference || mode == ExecutionMode::Compiled;
}

CoreError allocation_failed() { return CoreError::internal("lowering plan allocation failed"); }

}  // namespace

// `channels` 1 selects the one-channel catalog; any other count the three-channel one.
Result<LoweringPlan> LoweringPlan::compile_channels(const std::vector<TransformPlan>& plans, ExecutionMode mode,
                                                    std::size_t channels) {
    const bool gray = channels == 1;
    LoweringPlan lowering;
    // Reserving one node per plan up front keeps the push_back below from allocating; a failed
    // reserve is returned as an internal error.
    if (!try_reserve(lowering.nodes, plans.size())) return allocation_failed();

    for (std::size_t k = 0; k < plans.size(); ++k) {
        const TransformPlan& plan = plans[k];
        const Capabilities caps = capabilities(plan, gray);
        // Checks the static tables against each other: an entry whose mode is missing from the
        // transform's mask fails the compile rather than lowering silently.
        for (const KernelEntry& entry : caps.catalog) {
            if ((caps.supported & bit(entry.ownership)) == 0) {
                return CoreError::internal("kernel catalog contradicts transform capabilities");
            }
        }
        const KernelEntry* entry = select_entry(plan, caps.catalog, mode, k);
        // Null means the catalog held none of the modes select_entry accepts for this transform.
        if (entry == nullptr) {
            std::string text = "no selected kernel implementation for ";
            text.append(plan_name(plan));
            return CoreError::internal(std::move(text));
        }

        LoweringNode node;
        if (const auto workspace = node_workspace(plan)) {
            // The first push_back on an empty vector may allocate, so std::bad_alloc becomes the
            // same error as a failed reserve.
            try {
                node.workspaces.push_back(*workspace);
            } catch (const std::bad_alloc&) {
                return allocation_failed();
            }
        }
        node.ownership = entry->ownership;
        // Borrowing kernels read the caller's input. Otherwise the first node works on an owned
        // copy of it, and every later node reads the previous node's output.
        node.input = entry->ownership == Ownership::BorrowedToOwned ? NodeInput::BorrowedInput
                     : k == 0                                      ? NodeInput::OwnedInputCopy
                                                                   : NodeInput::PreviousOutput;
        node.output = node_output(plan, entry->ownership);
        if (kernel_names_kept(mode)) node.kernel = entry->name;
        node.policy = node_policy(plan, *entry);
        node.class_code = class_code(plan);
        lowering.nodes.push_back(std::move(node));  // capacity reserved above
    }

    // No plans means no nodes and no borrowing, which takes the one-copy branch below.
    lowering.borrowed_entry =
        !lowering.nodes.empty() && lowering.nodes.front().ownership == Ownership::BorrowedToOwned;
    // Entry copies follow the first transform's probability. At p 1 the borrowing kernel always
    // runs, so there is no copy. At p 0 it never runs, so the copy always happens. Between the
    // two, the count is 0 or 1 depending on the sample.
    if (mode == ExecutionMode::Compiled && lowering.borrowed_entry) {
        const float p = plan_probability(plans.front());
        if (p == 1.0f) {
            lowering.entry_copy = "always-elided";
            lowering.entry_copies = "0";
            lowering.entry_copy_elidable = true;
        } else if (p == 0.0f) {
            lowering.entry_copy = "always";
            lowering.entry_copies = "1";
            lowering.entry_copy_elidable = false;
        } else {
            lowering.entry_copy = "sample-dependent";
            lowering.entry_copies = "0-or-1";
            lowering.entry_copy_elidable = true;
        }
    } else {
        // Reference mode, or a first node that does not borrow, always copies the input once on
        // entry.
        lowering.entry_copy = "always";
        lowering.entry_copies = "1";
        lowering.entry_copy_elidable = false;
    }
    return lowering;
}

}  // namespace augment
