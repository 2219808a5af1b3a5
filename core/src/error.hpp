// Error values of the core library. Every fallible core function returns a
// Result<T> or a Status; nothing in the core throws across its API.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace augment {

struct CoreError {
    enum class Kind : std::uint8_t { Invalid, Internal };

    Kind kind = Kind::Invalid;
    std::string message;

    static CoreError invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }
    static CoreError internal(std::string text) { return {Kind::Internal, std::move(text)}; }

    bool is_invalid() const { return kind == Kind::Invalid; }
    // The display form is the message alone.
    const std::string& display() const { return message; }
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(CoreError error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T take() { return std::get<0>(std::move(data_)); }

    const CoreError& error() const { return std::get<1>(data_); }
    CoreError take_error() { return std::get<1>(std::move(data_)); }

private:
    std::variant<T, CoreError> data_;
};

using Status = Result<std::monostate>;
inline Status ok_status() { return Status(std::monostate{}); }

}  // namespace augment

// Propagates the error of a Status/Result expression out of the calling function.
#define AUGMENT_TRY(expr)                                   \
    do {                                                    \
        auto augment_try_result_ = (expr);                  \
        if (!augment_try_result_.ok()) {                    \
            return augment_try_result_.take_error();        \
        }                                                   \
    } while (0)
