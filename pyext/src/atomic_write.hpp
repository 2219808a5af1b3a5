// Atomic file replacement: the bytes go to an exclusive temporary sibling,
// are flushed to stable storage, the sibling is renamed over the
// destination, and the parent directory is flushed (best effort) so that the
// rename survives a crash. Runs without the interpreter lock (no Python calls).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace osterbrook {

// Temporary name attempts before giving up on collisions.
inline constexpr int kTemporaryFileAttempts = 32;

// The name of the temporary sibling for `destination` (a file-system path in
// its byte form) with process id `pid` and counter value `n`:
// "DIR/.NAME.osterbrook-PID-N".
std::string temporary_sibling(const std::string& destination, long pid, std::uint64_t n);

// Returns nothing on success, or the error text (an operating-system error,
// "could not allocate a temporary sibling file" or "failed to write whole
// buffer"). A failed write leaves the destination as it was and removes the
// temporary file.
std::optional<std::string> atomic_write(const std::string& destination, std::span<const std::uint8_t> bytes);

// Writes the whole span to `fd`, retrying short and interrupted writes.
// Returns nothing on success, or the error text.
std::optional<std::string> write_all(int fd, std::span<const std::uint8_t> bytes);

// A plain write: creates `path` or truncates it, then writes the bytes whole.
// No temporary file and no sync, so the file keeps its identity (links,
// permissions) and special files such as FIFOs work; a failure midway may
// leave a partly written file. Returns nothing on success, or the error text.
std::optional<std::string> plain_write(const std::string& path, std::span<const std::uint8_t> bytes);

// "TEXT (os error N)" for an errno value.
std::string os_error_text(int error);

}  // namespace osterbrook
