/*
 * Carries either a value or an Error out of a function that can fail. Both convert implicitly, so
 * a function can return either directly, and the caller tests ok() before touching value() or
 * error(). The form for void keeps just an optional Error, whose absence is success.
 */
#pragma once

#include "platform/foundation/Error.h"

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

// A value or the Error that kept it from being made. Recoverable failures travel as Result;
// programmer errors are assertions.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::move(value)) {}
    Result(Error error) : m_state(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }

    T& value() &
    {
        assert(ok());
        return std::get<T>(m_state);
    }
    const T& value() const&
    {
        assert(ok());
        return std::get<T>(m_state);
    }
    // Chosen for a temporary or moved Result; moves the value out, which lets move-only types
    // through.
    T&& value() &&
    {
        assert(ok());
        return std::get<T>(std::move(m_state));
    }
    // Copies the held value, so the Result stays usable; the caller's fallback is built even when
    // it is not needed.
    T valueOr(T fallback) const { return ok() ? std::get<T>(m_state) : std::move(fallback); }

    const Error& error() const
    {
        assert(!ok());
        return std::get<Error>(m_state);
    }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, Error> m_state;
};

// Success without a value, or an Error.
template <>
class [[nodiscard]] Result<void> {
public:
    // A default-made Result<void> has no error and therefore counts as success.
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}

    static Result success() { return Result(); }

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const
    {
        assert(!ok());
        return *m_error;
    }

private:
    std::optional<Error> m_error;
};
