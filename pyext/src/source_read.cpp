/*
 * Reads a file into a byte buffer, optionally stopping once it holds one byte more than a limit,
 * and reports operating-system failures as error text instead of throwing. FileHandle closes the
 * descriptor on every return path. The file size from fstat sets the first allocation, and the
 * buffer then grows geometrically until the cap or end of file is reached. Allocation failures are
 * reported as ENOMEM text, through the same error field as read failures.
 */
#include "source_read.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_write.hpp"

namespace osterbrook {

namespace {

// Owns one descriptor and closes it when the scope ends, so each early return in read_source_file
// releases it; copying is deleted so no two handles close the same descriptor.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

SourceRead read_source_file(const std::string& path, std::optional<std::uint64_t> limit) {
    SourceRead result;
    FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        result.error = os_error_text(errno);
        return result;
    }
    // Stop after limit + 1 bytes; a limit of 2^64 - 1 cannot be exceeded.
    std::uint64_t cap = UINT64_MAX;
    // With limit 100, cap is 101, so a 5000-byte file stops after 101 bytes. Adding 1 to
    // UINT64_MAX would wrap to 0, so that limit keeps the unbounded cap.
    if (limit && *limit < UINT64_MAX) cap = *limit + 1;

    struct stat info {};
    std::size_t hint = 0;
    // Only regular files with a positive size give a hint; pipes and empty files start at 64 KiB.
    if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        hint = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), cap));
    }
    try {
        result.bytes.resize(hint > 0 ? hint : 65536);
        std::size_t filled = 0;
        while (filled < cap) {
            if (filled == result.bytes.size()) {
                // With filled 65536 and a large cap, the buffer grows to 196608 bytes.
                const std::uint64_t grown = std::min<std::uint64_t>(cap, static_cast<std::uint64_t>(filled) * 2 + 65536);
                result.bytes.resize(static_cast<std::size_t>(grown));
            }
            // Never asks for more than cap - filled, so the total read stops at exactly cap.
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(cap - filled, result.bytes.size() - filled));
            const ssize_t n = ::read(file.get(), result.bytes.data() + filled, want);
            if (n < 0) {
                if (errno == EINTR) continue;
                result.error = os_error_text(errno);
                result.bytes.clear();
                return result;
            }
            if (n == 0) break;
            filled += static_cast<std::size_t>(n);
        }
        result.bytes.resize(filled);
    } catch (const std::bad_alloc&) {
        result.bytes = {};
        result.error = os_error_text(ENOMEM);
        return result;
    } catch (const std::length_error&) {
        result.bytes = {};
        result.error = os_error_text(ENOMEM);
        return result;
    }
    // Only true when cap was limit + 1 and the file had at least that many bytes.
    result.over_limit = limit && result.bytes.size() > *limit;
    return result;
}

}  // namespace osterbrook
