// Failures of the shared sign-in operations and of the platform calls.
#pragma once
#include <cstdint>
#include <string>

namespace velun {

class SigninError {
  public:
    enum class Kind : std::uint8_t { Busy, Refused, NoVault, Other };

    static SigninError busy() { return SigninError(Kind::Busy, {}); }
    static SigninError refused() { return SigninError(Kind::Refused, {}); }
    static SigninError no_vault() { return SigninError(Kind::NoVault, {}); }
    static SigninError other(std::string text) { return SigninError(Kind::Other, std::move(text)); }

    Kind kind() const { return kind_; }
    // The status word: "busy", "refused", "no-vault", or the text of Other.
    std::string display() const;

    friend bool operator==(const SigninError& a, const SigninError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_;
    }

  private:
    SigninError(Kind k, std::string text) : kind_(k), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

enum class NetErrorKind : std::uint8_t {
    Rejected = 0,   // 401 or 403
    Transport = 1,  // not sent, no reply, or another status outside 2xx
    Malformed = 2,  // 2xx with an unreadable body, not JSON, or a needed field missing
};

}  // namespace velun
