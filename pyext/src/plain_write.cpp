/*
 * Writes bytes to a path directly, creating or truncating the file and retrying open on EINTR;
 * returns error text, or no value on success.
 */
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "atomic_write.hpp"

namespace osterbrook {

std::optional<std::string> plain_write(const std::string& path, std::span<const std::uint8_t> bytes) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_error_text(errno);
    std::optional<std::string> error = write_all(fd, bytes);
    // A close failure is reported only when the write succeeded and errno is not EINTR, so the
    // first error wins.
    if (::close(fd) != 0 && !error && errno != EINTR) error = os_error_text(errno);
    return error;
}

}  // namespace osterbrook
