/*
 * Keeps secret text in a std::string and overwrites each buffer before it is given up.
 * Destruction, clearing, assignment and growth all end in wipe_string, which uses OPENSSL_cleanse
 * because the compiler may drop a plain memset of dying memory.
 */
#include "signin_secret.hpp"

#include <openssl/crypto.h>

namespace velun {

void wipe_string(std::string& s) {
    // The whole capacity: earlier, longer contents may linger past size().
    if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
    s.clear();
}

SecretString::SecretString(std::string_view text) {
    s_.reserve(text.size());
    s_.append(text);
}

SecretString::SecretString(const SecretString& other) : SecretString(other.view()) {}

SecretString::SecretString(SecretString&& other) noexcept : s_(std::move(other.s_)) {
    // A short text was copied out of the other's inline buffer; wipe what stayed there.
    other.wipe();
}

SecretString& SecretString::operator=(const SecretString& other) {
    if (this != &other) {
        wipe();
        reserve(other.size());
        s_.append(other.s_);
    }
    return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        wipe();
        s_.swap(other.s_);
        other.wipe();
    }
    return *this;
}

SecretString::~SecretString() {
    wipe();
}

void SecretString::wipe() {
    wipe_string(s_);
}

void SecretString::reserve(std::size_t n) {
    if (n <= s_.capacity()) return;
    // Growing s_ directly would let std::string free the old buffer with the secret still in it,
    // so the text is copied to a new one and the old is wiped first.
    std::string bigger;
    bigger.reserve(n);
    bigger.append(s_);
    wipe();
    s_.swap(bigger);
}

void SecretString::append(std::string_view text) {
    // Doubling keeps such copies rare: 100 bytes plus 50 in a capacity of 120 reserves 300.
    if (s_.size() + text.size() > s_.capacity()) reserve(2 * (s_.size() + text.size()));
    s_.append(text);
}

void SecretString::push_back(char c) {
    append(std::string_view(&c, 1));
}

void SecretString::clear() {
    wipe();
}

}  // namespace velun
