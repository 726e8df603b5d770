// Text that holds a token: its memory is wiped when the text is dropped or replaced.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace velun {

class SecretString {
  public:
    SecretString() = default;
    explicit SecretString(std::string_view text);
    SecretString(const SecretString& other);
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(const SecretString& other);
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString();

    std::string_view view() const { return s_; }
    operator std::string_view() const { return s_; }
    const char* c_str() const { return s_.c_str(); }
    std::size_t size() const { return s_.size(); }
    bool empty() const { return s_.empty(); }

    // Grows in place; room is reserved up front by the caller so that no copy is
    // left behind in freed memory.
    void reserve(std::size_t n);
    void append(std::string_view text);
    void push_back(char c);
    void clear();

    friend bool operator==(const SecretString& a, const SecretString& b) { return a.s_ == b.s_; }
    friend bool operator==(const SecretString& a, std::string_view b) { return a.s_ == b; }

  private:
    void wipe();
    std::string s_;
};

// Overwrites the bytes of a plain string (for buffers that held a secret).
void wipe_string(std::string& s);

}  // namespace velun
