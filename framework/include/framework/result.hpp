// One small value-or-error type shared by every module (std::expected is out of reach
// for the clang used by the fuzz targets).
#pragma once
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace fw {

// A separate wrapper type keeps errors apart from values: in Result<std::string>, where T and E
// are the same type, a plain string becomes the value and a Failure becomes the error.
template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
    return {std::forward<E>(e)};
}
// Wins over the template for string literals, so the failure owns a copied std::string instead of
// holding a bare pointer.
inline Failure<std::string> fail(const char* e) {
    return {std::string(e)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = E;

    // Implicit, so a function can simply return its value. Result itself is excluded so that
    // copies and moves go to the copy and move constructors.
    template <class U = T, std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                !std::is_same_v<std::decay_t<U>, Result>,
                                            int> = 0>
    Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    template <class G, std::enable_if_t<std::is_constructible_v<E, G&&>, int> = 0>
    Result(Failure<G>&& f) : v_(std::in_place_index<1>, std::move(f.error)) {}
    template <class G, std::enable_if_t<std::is_constructible_v<E, const G&>, int> = 0>
    Result(const Failure<G>& f) : v_(std::in_place_index<1>, f.error) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Requires ok(). With asserts compiled out, std::get throws std::bad_variant_access on a
    // failed result.
    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    // The reference points into this object, so it must not outlive a temporary Result.
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

    // Copies the held value; the argument is evaluated by the caller even when it goes unused.
    template <class U>
    T value_or(U&& dflt) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(dflt));
    }

  private:
    // Accessed by index (0 value, 1 error), since access by type would not compile when T and E
    // match.
    std::variant<T, E> v_;
};

// A variant cannot hold void, so success is the default-constructed state.
template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class G, std::enable_if_t<std::is_constructible_v<E, G&&>, int> = 0>
    Result(Failure<G>&& f) : err_(std::move(f.error)), failed_(true) {}
    template <class G, std::enable_if_t<std::is_constructible_v<E, const G&>, int> = 0>
    Result(const Failure<G>& f) : err_(f.error), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const& {
        assert(failed_);
        return err_;
    }
    E&& error() && {
        assert(failed_);
        return std::move(err_);
    }

  private:
    E err_{};
    // Kept apart from the error, so a failure with empty text still counts as a failure.
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace fw
