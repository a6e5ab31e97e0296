#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tw {

// An error is a message for a person: it names what failed and why.
struct Error {
    std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

namespace detail {

inline Error prefixed(std::string_view prefix, std::string_view message) {
    std::string text;
    text.reserve(prefix.size() + 2 + message.size());
    text.append(prefix).append(": ").append(message);
    return Error{std::move(text)};
}

}  // namespace detail

// A routine's outcome: its value or an error message. Nothing throws across
// a module boundary; callers test `ok()` and return early on failure, with
// TW_TRY below where the error goes up unchanged and TW_TRY_WITH where it
// goes up after what the caller was doing.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_data); }
    const T& value() const& { return std::get<0>(m_data); }
    T&& value() && { return std::get<0>(std::move(m_data)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(m_data).message; }
    Error take_error() && { return std::get<1>(std::move(m_data)); }
    // The error told as part of a larger task: "<prefix>: <error>".
    Error error_with(std::string_view prefix) const { return detail::prefixed(prefix, error()); }

private:
    std::variant<T, Error> m_data;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return m_error.message; }
    Error take_error() && { return std::move(m_error); }
    Error error_with(std::string_view prefix) const { return detail::prefixed(prefix, error()); }

private:
    Error m_error;
    bool m_failed = false;
};

namespace detail {

// The value TW_TRY hands on: moved out of a result known to hold one.
template <class T>
T try_value(Result<T>&& result) {
    return std::move(result).value();
}
inline void try_value(Result<void>&&) {}

}  // namespace detail

}  // namespace tw

// TW_TRY(expression) evaluates a Result<T>: on success it is the value, moved
// out (nothing for Result<void>); on failure it returns the error, unchanged,
// from the enclosing function, whose Result<U> takes it whatever U is. An
// lvalue result is copied first, so TW_TRY(std::move(r)) for a move-only T.
//
// A macro rather than chained and_then/transform members: most callers are
// long routines of sequential steps, each returning early on failure, which
// read straight down this way and would nest into lambdas the other way.
// It is a GNU statement expression, which g++ and clang accept; a `return`
// inside a lambda leaves the lambda, so one with a deduced return type must
// name it. Variadic, so a comma inside template arguments or braces is
// part of the expression.
#define TW_TRY(...)                                                           \
    ({                                                                        \
        auto tw_try_result = (__VA_ARGS__);                                   \
        if (!tw_try_result) return std::move(tw_try_result).take_error();     \
        ::tw::detail::try_value(std::move(tw_try_result));                    \
    })

// TW_TRY_WITH(prefix, expression) is TW_TRY that passes the error up as
// "<prefix>: <error>" (`error_with`), saying what the caller was doing:
//   auto output = TW_TRY_WITH("Could not run Bridge", os::run_process(options));
// The prefix is evaluated only on failure, so it may build its text from
// names of the caller; one with a comma outside parentheses goes in
// parentheses of its own.
#define TW_TRY_WITH(prefix, ...)                                              \
    ({                                                                        \
        auto tw_try_result = (__VA_ARGS__);                                   \
        if (!tw_try_result) return tw_try_result.error_with(prefix);          \
        ::tw::detail::try_value(std::move(tw_try_result));                    \
    })
