#include "atomic_write.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace osterbrook {

namespace {

// Process-wide, only ever used to make temporary names unique.
std::atomic<std::uint64_t> NEXT_TEMPORARY_FILE{0};

// Splits at the last '/': the directory prefix (with its '/', or empty for the
// current directory) and the file name.
void split_destination(const std::string& destination, std::string& prefix, std::string& name) {
    const auto slash = destination.rfind('/');
    if (slash == std::string::npos) {
        prefix.clear();
        name = destination;
    } else {
        prefix = destination.substr(0, slash + 1);
        name = destination.substr(slash + 1);
    }
}

}  // namespace

std::optional<std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error_text(errno);
        }
        if (n == 0) return std::string("failed to write whole buffer");
        done += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> sync_file(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return os_error_text(errno);
    }
    return std::nullopt;
}

// Makes the rename itself durable: the directory entry lives in the parent
// directory, which fsync of the file does not cover. Best effort: the new
// content is already in place, and some file systems refuse fsync on a
// directory, so a failure here does not fail the write.
void sync_directory(const std::string& prefix) {
    const std::string directory = prefix.empty() ? std::string(".") : prefix;
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

}  // namespace

std::string os_error_text(int error) {
    char buffer[256];
    // GNU strerror_r: thread-safe, returns the text (possibly not in buffer).
    const char* text = strerror_r(error, buffer, sizeof(buffer));
    return std::string(text) + " (os error " + std::to_string(error) + ")";
}

std::string temporary_sibling(const std::string& destination, long pid, std::uint64_t n) {
    std::string prefix, name;
    split_destination(destination, prefix, name);
    return prefix + "." + name + ".osterbrook-" + std::to_string(pid) + "-" + std::to_string(n);
}

std::optional<std::string> atomic_write(const std::string& destination, std::span<const std::uint8_t> bytes) {
    std::string prefix, name;
    split_destination(destination, prefix, name);
    if (name.empty() || name == "." || name == "..") return std::string("destination has no file name");

    const long pid = static_cast<long>(::getpid());
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < kTemporaryFileAttempts && fd < 0; ++attempt) {
        const std::uint64_t n = NEXT_TEMPORARY_FILE.fetch_add(1, std::memory_order_relaxed);
        temporary = temporary_sibling(destination, pid, n);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return os_error_text(errno);
    }
    if (fd < 0) return std::string("could not allocate a temporary sibling file");

    std::optional<std::string> error = write_all(fd, bytes);
    if (!error) error = sync_file(fd);
    ::close(fd);
    if (!error && ::rename(temporary.c_str(), destination.c_str()) != 0) error = os_error_text(errno);
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    sync_directory(prefix);
    return std::nullopt;
}

}  // namespace osterbrook
