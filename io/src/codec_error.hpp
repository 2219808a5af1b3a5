// Error values of the codec library.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace augment::io {

enum class CodecErrorKind : std::uint8_t { InvalidInput, Unsupported, LimitExceeded, Decode, Encode };

// This is an aggregate with message first, so make's brace initializer lists the text before the
// kind. kind defaults to Decode.
struct CodecError {
    std::string message;
    CodecErrorKind kind = CodecErrorKind::Decode;

    static CodecError make(CodecErrorKind kind, std::string text) { return {std::move(text), kind}; }
    const std::string& display() const { return message; }
};

// Holds either a value (variant index 0) or an error (index 1). The implicit constructors let a
// function return a T or a CodecError directly. value, take and error use std::get, so asking for
// the wrong side throws std::bad_variant_access. take and take_error move the content out.
template <class T>
class [[nodiscard]] CodecResult {
public:
    CodecResult(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    CodecResult(CodecError error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T take() { return std::get<0>(std::move(data_)); }
    const CodecError& error() const { return std::get<1>(data_); }
    CodecError take_error() { return std::get<1>(std::move(data_)); }

private:
    std::variant<T, CodecError> data_;
};

using CodecStatus = CodecResult<std::monostate>;
// Success result for functions that return only a status.
inline CodecStatus codec_ok() { return CodecStatus(std::monostate{}); }

}  // namespace augment::io

// Propagates the error of a CodecStatus/CodecResult expression.
#define AUGMENT_IO_TRY(expr)                                \
    do {                                                    \
        auto augment_io_try_result_ = (expr);               \
        if (!augment_io_try_result_.ok()) {                 \
            return augment_io_try_result_.take_error();     \
        }                                                   \
    } while (0)
