// A WHATWG-style URL parser for absolute URLs (there is never a base URL here).
#include "framework/url.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fw {
namespace {

// Returned by the `at` helpers for a position outside the input. Decoded text can't hold it, since
// `decode_utf8` yields nothing above U+10FFFF, so a step can treat "end of input" as one more code
// point to compare against.
constexpr char32_t kEof = 0xFFFFFFFF;

bool is_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char32_t c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t lower(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}
// Expects a digit that has already passed `is_hex`; other input gives a meaningless number. 'F'
// becomes 'f', then 'f' - 'a' + 10 = 15.
int hex_value(char32_t c) {
    if (is_digit(c)) return int(c - '0');
    return int(lower(c) - 'a' + 10);
}

// Writes one to four bytes depending on the size of the code point. U+00E9 takes the second
// branch: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. Surrogates and values above U+10FFFF are not
// checked here, so callers pass code points that `decode_utf8` or `punycode_decode` has already
// vetted.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// Decodes UTF-8; each maximal ill-formed subsequence becomes U+FFFD when `strict` is false,
// and makes the decode fail when it is true.
bool decode_utf8(std::string_view in, std::u32string& out, bool strict) {
    out.clear();
    out.reserve(in.size());
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < in.size()) {
        const unsigned char b = byte(i);
        if (b < 0x80) {
            out += char32_t(b);
            ++i;
            continue;
        }
        // A length of zero marks a byte that can't start a sequence, such as a stray continuation
        // byte or 0xC0. It skips the loop below and counts as an ill-formed sequence of one byte.
        std::size_t len = 0;
        // Bounds for the second byte only. The narrowed cases reject overlong forms (after E0 and
        // F0), surrogates (after ED) and values above U+10FFFF (after F4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        char32_t cp = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        std::size_t got = 1;
        while (len && got < len && i + got < in.size()) {
            const unsigned char c = byte(i + got);
            // The offending byte is not consumed, so it is read again as the start of the next
            // sequence. E2 82 41 gives one U+FFFD for the first two bytes and then a plain 'A'.
            if (got == 1 ? (c < lo || c > hi) : (c & 0xC0) != 0x80) break;
            cp = (cp << 6) | (c & 0x3F);
            ++got;
        }
        if (len && got == len) {
            out += cp;
        } else {
            if (strict) return false;
            out += char32_t(0xFFFD);
        }
        // `got` starts at 1, so the loop moves forward even on a byte that starts nothing.
        i += got;
    }
    return true;
}

// Which characters must be escaped depends on where they will stand in the URL. `c0` is the
// mildest set and serves opaque paths and the hosts of non-special schemes; `special_query` adds
// just the apostrophe to `query`.
enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

bool in_set(char32_t c, EncodeSet set) {
    // Holds for every set, so whatever is left to the switch is printable ASCII. `append_encoded`
    // relies on this when it narrows an unescaped code point to a single char.
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::c0:
            return false;
        case EncodeSet::fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::special_query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case EncodeSet::path:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                   c == '^' || c == '`' || c == '{' || c == '}';
        case EncodeSet::userinfo:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                   c == '^' || c == '`' || c == '{' || c == '}' || c == '/' || c == ':' ||
                   c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
                   c == '|';
    }
    return true;
}

// Escapes byte by byte after conversion to UTF-8, so U+00E9 becomes "%C3%A9". '%' belongs to none
// of the sets, which lets escapes already present in the input pass through without being escaped
// twice.
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
    if (!in_set(c, set)) {
        out += char(c);
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string bytes;
    append_utf8(bytes, c);
    for (unsigned char b : bytes) {
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
}

// A '%' that is not followed by two hex digits is copied as it stands, so "%4" and "%zz" survive
// unchanged. The result is raw bytes and need not be valid UTF-8; `parse_host` checks that in a
// strict decode.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_hex(char32_t(in[i + 1])) &&
            is_hex(char32_t(in[i + 2]))) {
            out += char(hex_value(char32_t(in[i + 1])) * 16 + hex_value(char32_t(in[i + 2])));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// '%' is not listed because the host of a non-special scheme may keep its escapes.
// `forbidden_domain_cp` adds it for special schemes, whose hosts are percent-decoded first.
bool forbidden_host_cp(char32_t c) {
    switch (c) {
        case 0x00:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool forbidden_domain_cp(char32_t c) {
    return forbidden_host_cp(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ----

// Parses one dotted part; values saturate just above 2^32 so oversized parts still fail.
bool parse_ipv4_number(std::string_view in, std::uint64_t& out) {
    if (in.empty()) return false;
    int radix = 10;
    // After the prefix is removed nothing may be left: "0x" and "0" both run the loop zero times
    // and give 0. A leading zero selects octal, so "010" is 8 and "08" fails.
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t v = 0;
    for (char ch : in) {
        const auto c = char32_t(static_cast<unsigned char>(ch));
        int d;
        if (radix == 16 && is_hex(c)) {
            d = hex_value(c);
        } else if (is_digit(c) && int(c - '0') < radix) {
            d = int(c - '0');
        } else {
            return false;
        }
        v = v * std::uint64_t(radix) + std::uint64_t(d);
        // With the clamp, the next multiplication by at most 16 stays below 2^37, so a part of any
        // length can't wrap around to a small, acceptable number.
        if (v > 0x1FFFFFFFFull) v = 0x1FFFFFFFFull;
    }
    out = v;
    return true;
}

// Returns at least one part, even for an empty string, so callers may use `back()` without a
// check. The parts are views into `s` and live no longer than its storage.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a host must be read as IPv4. A single trailing dot is ignored. Once this returns
// true there is no way back to a domain name: "a.08" ends in digits, so `parse_host` hands it to
// `parse_ipv4` and refuses the host when that fails.
bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
            return is_digit(char32_t(static_cast<unsigned char>(c)));
        }))
        return true;
    std::uint64_t ignored;
    return parse_ipv4_number(last, ignored);
}

bool parse_ipv4(std::string_view host, std::string& out) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return false;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        std::uint64_t n;
        if (!parse_ipv4_number(p, n)) return false;
        numbers.push_back(n);
    }
    // Every part but the last stands for exactly one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return false;
    // The number of parts is 1 to 4 here, so the shift is between 32 and 8 bits: one part may use
    // the full 32 bits, the fourth of four only 8.
    const std::uint64_t limit = std::uint64_t(1) << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return false;
    std::uint64_t v = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
    out = std::to_string((v >> 24) & 0xFF) + '.' + std::to_string((v >> 16) & 0xFF) + '.' +
          std::to_string((v >> 8) & 0xFF) + '.' + std::to_string(v & 0xFF);
    return true;
}

// ---- IPv6 ----

bool parse_ipv6(std::string_view in, std::string& out) {
    std::array<std::uint16_t, 8> a{};
    // `piece` is the index of the next 16-bit group to fill. `compress` is the index just after
    // the "::", or -1 while none has been seen. The "::" takes up a slot of its own, so it stands
    // for at least one zero group.
    int piece = 0, compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> char32_t {
        return i < in.size() ? char32_t(static_cast<unsigned char>(in[i])) : kEof;
    };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return false;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return false;
        if (at(p) == ':') {
            // A second "::" would make it ambiguous how many zeros each one stands for.
            if (compress != -1) return false;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + unsigned(hex_value(at(p)));
            ++p, ++length;
        }
        // The digits just read were the first decimal part of an embedded IPv4 tail, not a hex
        // group, so the position goes back and they are read again as decimal.
        if (at(p) == '.') {
            if (length == 0) return false;
            p -= std::size_t(length);
            // The IPv4 tail needs two 16-bit groups, so it can't start later than index 6.
            if (piece > 6) return false;
            int seen = 0;
            while (at(p) != kEof) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4)
                        ++p;
                    else
                        return false;
                }
                if (!is_digit(at(p))) return false;
                while (is_digit(at(p))) {
                    const int n = int(at(p) - '0');
                    if (v4 == -1)
                        v4 = n;
                    else if (v4 == 0)
                        return false;
                    else
                        v4 = v4 * 10 + n;
                    if (v4 > 255) return false;
                    ++p;
                }
                // Two decimal parts share one group: the first lands in the low byte and is moved
                // up by 0x100 when the second arrives, so 1 and 2 give 0x0102. `piece` therefore
                // advances after the second and the fourth part only.
                a[std::size_t(piece)] = std::uint16_t(a[std::size_t(piece)] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return false;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single colon must be followed by another group, so "1:2:" is refused.
            if (at(p) == kEof) return false;
        } else if (at(p) != kEof) {
            return false;
        }
        a[std::size_t(piece)] = std::uint16_t(value);
        ++piece;
    }
    // Moves the groups read after the "::" to the end and leaves zeros in between. For "::1",
    // `compress` is 1 and `piece` is 2, so there is one swap: index 7 with index 1, which puts the
    // 1 last.
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[std::size_t(piece)], a[std::size_t(compress + swaps - 1)]);
            --piece, --swaps;
        }
    } else if (piece != 8) {
        return false;
    }
    // The first longest run of two or more zero pieces is written as "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[std::size_t(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[std::size_t(j)] == 0) ++j;
        // The strict comparison keeps the first of several equally long runs. As `best_len` starts
        // at 1, a lone zero group is never shortened, and `best` stays -1 if no run qualifies.
        if (j - i > best_len) best = i, best_len = j - i;
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // The group before the run has already written its own colon, so one more completes
            // the "::". A run at the very start has to write both.
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        const unsigned v = a[std::size_t(i)];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned d = (v >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is written even when it is 0, so an
            // empty group can't appear.
            if (d || started || shift == 0) {
                out += kHex[d];
                started = true;
            }
        }
        if (i != 7) out += ':';
    }
    out += ']';
    return true;
}

// ---- domain names ----

// Both directions are quadratic in the label length; a DNS label has at most 63 bytes, so
// this bound only keeps absurd page-supplied hosts from stalling the parser.
constexpr std::size_t kMaxPunycode = 4096;

// Bias adaptation with the RFC 3492 constants, shared by both directions; encoder and decoder must
// compute the same values or the digits would be split in different places. A first delta of 745
// over 6 points is cut to 1, skips the loop and gives 36 * 1 / 39 = 0.
std::uint32_t punycode_adapt(std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / 700 : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((36 - 1) * 26) / 2) {
        delta /= 36 - 1;
        k += 36;
    }
    return k + (36 - 1 + 1) * delta / (delta + 38);
}

// RFC 3492 decoding of the part after "xn--".
bool punycode_decode(std::string_view in, std::u32string& out) {
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26;
    out.clear();
    if (in.size() > kMaxPunycode) return false;
    // The last hyphen separates the plain characters from the digits; earlier hyphens belong to
    // the label itself.
    const auto delim = in.rfind('-');
    std::size_t pos = 0;
    if (delim != std::string_view::npos) {
        for (std::size_t i = 0; i < delim; ++i) {
            if (static_cast<unsigned char>(in[i]) >= 0x80) return false;
            out += char32_t(in[i]);
        }
        pos = delim + 1;
    }
    std::uint32_t n = 128, bias = 72, i = 0;
    while (pos < in.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = base;; k += base) {
            // Input that ends in the middle of a number is an error, not a short number.
            if (pos >= in.size()) return false;
            const char c = in[pos++];
            std::uint32_t digit;
            if (c >= '0' && c <= '9')
                digit = std::uint32_t(c - '0') + 26;
            else if (c >= 'a' && c <= 'z')
                digit = std::uint32_t(c - 'a');
            else if (c >= 'A' && c <= 'Z')
                digit = std::uint32_t(c - 'A');
            else
                return false;
            // The overflow test is done by division before the sum is formed, since the unsigned
            // addition itself would wrap silently. The test on `w` below follows the same pattern.
            if (digit > (0xFFFFFFFFu - i) / w) return false;
            i += digit * w;
            // The threshold is `k - bias` held between 1 and 26. A digit below it ends the number,
            // so no separator is needed between numbers.
            const std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
            if (digit < t) break;
            if (w > 0xFFFFFFFFu / (base - t)) return false;
            w *= base - t;
        }
        const auto len = std::uint32_t(out.size() + 1);
        bias = punycode_adapt(i - old_i, len, old_i == 0);
        if (i / len > 0x10FFFF - n) return false;
        n += i / len;
        i %= len;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
        out.insert(out.begin() + std::ptrdiff_t(i), char32_t(n));
        // Moves past the inserted code point, so that the next delta counts from the position
        // after it.
        ++i;
    }
    return true;
}

// RFC 3492 encoding; the caller adds "xn--".
bool punycode_encode(const std::u32string& in, std::string& out) {
    auto digit = [](std::uint32_t d) { return char(d < 26 ? 'a' + d : '0' + (d - 26)); };
    out.clear();
    if (in.size() > kMaxPunycode) return false;
    for (char32_t c : in)
        if (c < 0x80) out += char(c);
    // Counts only the plain characters, so it must be taken before the hyphen is added.
    const auto b = std::uint32_t(out.size());
    if (b > 0) out += '-';
    std::uint64_t n = 128, delta = 0;
    std::uint32_t bias = 72, h = b;
    while (h < in.size()) {
        // Finds the smallest code point not yet written. The start value lies above every valid
        // code point, and since `h` is less than the input size, at least one is still to be
        // found.
        std::uint64_t m = 0x110000;
        for (char32_t c : in)
            if (c >= n && c < m) m = c;
        // Going from `n` to `m` skips that many full passes over the `h + 1` possible insert
        // positions. The product is formed in 64 bits and then checked against the 32-bit range
        // the decoder works in.
        delta += (m - n) * (h + 1);
        n = m;
        if (delta > 0xFFFFFFFFu) return false;
        for (char32_t c : in) {
            // Each smaller code point is already in the decoder's output, so passing it moves the
            // insert position on by one.
            if (c < n && ++delta > 0xFFFFFFFFu) return false;
            if (c != n) continue;
            std::uint64_t q = delta;
            for (std::uint32_t k = 36;; k += 36) {
                const std::uint32_t t = k <= bias ? 1 : (k >= bias + 26 ? 26 : k - bias);
                if (q < t) break;
                out += digit(std::uint32_t(t + (q - t) % (36 - t)));
                q = (q - t) / (36 - t);
            }
            out += digit(std::uint32_t(q));
            bias = punycode_adapt(std::uint32_t(delta), h + 1, h == b);
            delta = 0;
            ++h;
        }
        ++delta;
        ++n;
    }
    return true;
}

// Returns the libidn2 status and writes `out` only on success. The result belongs to the library,
// so it is copied before it is freed. The label is passed as a C string, so it must not contain a
// NUL; `parse_host` refuses those earlier.
int idn2_label(const std::string& label, std::string& out) {
    char* res = nullptr;
    const int rc =
        idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()),
                       reinterpret_cast<uint8_t**>(&res), IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (rc == IDN2_OK) out = res;
    idn2_free(res);
    return rc;
}

// Maps and validates one label that holds non-ASCII code points and writes its ASCII form.
// libidn2 adds IDNA2008 rules that UTS #46 processing for URLs leaves out: hyphens at the
// ends or in the third and fourth place, and ASCII symbols. When it refuses a label, the
// runs between ASCII symbols and hyphens (which never combine with their neighbours) are
// mapped one by one and the label is put together and encoded here.
bool map_label(const std::u32string& label, std::string& out) {
    std::string utf8;
    for (char32_t c : label) append_utf8(utf8, c);
    if (idn2_label(utf8, out) == IDN2_OK) return true;
    auto separator = [](char32_t c) { return c < 0x80 && !is_alpha(c) && !is_digit(c); };
    // With nothing to split at, a second attempt would be the same call again, so the refusal
    // stands.
    if (std::none_of(label.begin(), label.end(), separator)) return false;
    std::u32string mapped;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < label.size() && !separator(label[end])) ++end;
        const std::u32string_view run(label.data() + start, end - start);
        if (std::all_of(run.begin(), run.end(), [](char32_t c) { return c < 0x80; })) {
            for (char32_t c : run) mapped += lower(c);
        } else {
            std::string piece, ace;
            std::u32string decoded;
            for (char32_t c : run) append_utf8(piece, c);
            if (idn2_label(piece, ace) != IDN2_OK) return false;
            // No prefix means the run mapped to plain ASCII, as fullwidth letters do. Otherwise
            // the Punycode is decoded again, because the label has to be encoded as a whole: for
            // "ü_a" the run "ü" comes back as "xn--tda", is decoded to "ü", and "ü_a" is encoded
            // in one piece.
            if (ace.compare(0, 4, "xn--") != 0) {
                mapped.append(ace.begin(), ace.end());
            } else if (punycode_decode(std::string_view(ace).substr(4), decoded)) {
                mapped += decoded;
            } else {
                return false;
            }
        }
        if (end >= label.size()) break;
        mapped += label[end];
        start = end + 1;
    }
    // A mapped label that starts with this prefix would read as an already encoded one, although
    // its content was never decoded and checked.
    if (mapped.compare(0, 4, U"xn--") == 0) return false;
    if (std::all_of(mapped.begin(), mapped.end(), [](char32_t c) { return c < 0x80; })) {
        out.assign(mapped.begin(), mapped.end());
        return true;
    }
    std::string encoded;
    if (!punycode_encode(mapped, encoded)) return false;
    out = "xn--" + encoded;
    return true;
}

// UTS #46 ToASCII without hyphen checks, STD3 rules or DNS length limits. ASCII labels are
// handled here (libidn2 would apply the IDNA2008 hyphen and length rules to them); the
// others go to libidn2 one label at a time.
bool domain_to_ascii(const std::u32string& domain, std::string& out) {
    out.clear();
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        // Besides the ASCII dot, the ideographic, fullwidth and halfwidth full stops separate
        // labels too. All of them are written as '.' below.
        auto is_dot = [](char32_t c) {
            return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61;
        };
        while (end < domain.size() && !is_dot(domain[end])) ++end;
        const std::u32string_view label(domain.data() + start, end - start);
        const bool ascii =
            std::all_of(label.begin(), label.end(), [](char32_t c) { return c < 0x80; });
        if (ascii) {
            // An empty label counts as ASCII and passes through, so a trailing dot or two dots in
            // a row are kept.
            std::string l;
            for (char32_t c : label) l += char(lower(c));
            if (l.size() >= 4 && l.compare(0, 4, "xn--") == 0) {
                std::u32string decoded;
                if (!punycode_decode(std::string_view(l).substr(4), decoded) || decoded.empty())
                    return false;
                const bool decoded_ascii = std::all_of(decoded.begin(), decoded.end(),
                                                       [](char32_t c) { return c < 0x80; });
                // A valid A-label is exactly what its own U-label maps back to.
                std::string again;
                if (!decoded_ascii && (!map_label(decoded, again) || again != l)) return false;
            }
            out += l;
        } else {
            std::string ace;
            if (!map_label(std::u32string(label), ace)) return false;
            out += ace;
        }
        if (end >= domain.size()) break;
        out += '.';
        start = end + 1;
    }
    return true;
}

// Turns host text into its serialized form, or nullopt if it is invalid. Brackets mean IPv6 for
// any scheme. Other hosts of non-special schemes are only escaped; those of special schemes are
// percent-decoded, mapped to ASCII and, if they end in a number, read as IPv4. An empty input is
// valid for a non-special scheme only.
std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        std::string out;
        if (!parse_ipv6(input.substr(1, input.size() - 2), out)) return std::nullopt;
        return out;
    }
    if (!special) {
        std::u32string cps;
        decode_utf8(input, cps, false);
        std::string out;
        for (char32_t c : cps) {
            if (forbidden_host_cp(c)) return std::nullopt;
            append_encoded(out, c, EncodeSet::c0);
        }
        return out;
    }
    std::u32string domain;
    // Strict, because the percent-decoded bytes can be anything: "%FF" makes the host invalid
    // instead of turning it into U+FFFD.
    if (!decode_utf8(percent_decode(input), domain, true)) return std::nullopt;
    // Refused here already, before they reach libidn2 (which stops at a NUL).
    if (std::any_of(domain.begin(), domain.end(),
                    [](char32_t c) { return c < 0x80 && forbidden_domain_cp(c); }))
        return std::nullopt;
    std::string ascii;
    if (!domain_to_ascii(domain, ascii) || ascii.empty()) return std::nullopt;
    // Checked a second time, since mapping can produce ASCII characters that the input did not
    // contain.
    for (char c : ascii)
        if (forbidden_domain_cp(char32_t(static_cast<unsigned char>(c)))) return std::nullopt;
    if (ends_in_number(ascii)) {
        std::string v4;
        if (!parse_ipv4(ascii, v4)) return std::nullopt;
        return v4;
    }
    return ascii;
}

// `file` is special but has no default port, so it has to be named separately.
bool special_scheme(std::string_view s) {
    return default_port(s) || s == "file";
}

// Matches "C:" and also "C|", unless `normalized_only` is set. The stricter form is for stored
// segments, where `path` has already replaced the bar with a colon.
bool is_drive_letter(std::string_view s, bool normalized_only = false) {
    return s.size() == 2 && is_alpha(char32_t(static_cast<unsigned char>(s[0]))) &&
           (s[1] == ':' || (!normalized_only && s[1] == '|'));
}

bool single_dot(std::string_view s) {
    return s == "." || s == "%2e" || s == "%2E";
}

// The escaped dot counts as a dot in either case and in any mix, so ".%2E" also climbs one level.
bool double_dot(std::string_view s) {
    if (s.size() == 2) return s == "..";
    std::string l(s);
    for (auto& c : l) c = char(lower(char32_t(static_cast<unsigned char>(c))));
    return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Leading and trailing C0 controls and spaces go, and every tab and newline inside.
std::u32string trimmed_code_points(std::string_view raw) {
    // Tabs and newlines are removed after trimming and before parsing, so one in the middle of a
    // scheme or host can't split it: a tab inside "ht tp" style input would simply join the
    // halves.
    std::u32string all;
    decode_utf8(raw, all, false);
    std::u32string in;
    std::size_t b = 0, e = all.size();
    while (b < e && all[b] <= 0x20) ++b;
    while (e > b && all[e - 1] <= 0x20) --e;
    for (std::size_t i = b; i < e; ++i)
        if (all[i] != 0x09 && all[i] != 0x0A && all[i] != 0x0D) in += all[i];
    return in;
}

}  // namespace

// Decides more than the port: `special_scheme` treats every scheme listed here as special, and
// `Url::origin` gives it a scheme-and-host origin. Adding a scheme changes all three.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// The states of the WHATWG basic URL parser, one step each. A step reads the code point at
// pos_ and may step pos_ back so that the next state reads it again; a failure ends the parse.
class UrlParser {
  public:
    static Result<Url> run(std::string_view raw);

  private:
    enum class State {
        scheme_start,
        scheme,
        special_authority_slashes,
        special_authority_ignore_slashes,
        path_or_authority,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment
    };

    explicit UrlParser(std::u32string in) : in_(std::move(in)), n_(std::int64_t(in_.size())) {}

    // Out-of-range positions read as the end of input, so steps may look one code point ahead
    // without a bounds check.
    char32_t at(std::int64_t i) const { return i >= 0 && i < n_ ? in_[std::size_t(i)] : kEof; }
    // Where an authority, a host, a port or a path segment ends.
    bool part_end(char32_t c) const {
        return c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
    }

    Status step(char32_t c);
    Status scheme_start(char32_t c);
    Status scheme(char32_t c);
    void special_authority_slashes(char32_t c);
    void special_authority_ignore_slashes(char32_t c);
    void path_or_authority(char32_t c);
    Status authority(char32_t c);
    Status host(char32_t c);
    Status port(char32_t c);
    void file(char32_t c);
    void file_slash(char32_t c);
    Status file_host(char32_t c);
    void path_start(char32_t c);
    void path(char32_t c);
    void opaque_path(char32_t c);
    void query(char32_t c);
    void fragment(char32_t c);

    void start_query();
    void start_fragment();
    void shorten_path();
    Url finish() const;

    const std::u32string in_;  // trimmed, without tabs and newlines
    const std::int64_t n_;
    std::int64_t pos_ = 0;
    State state_ = State::scheme_start;
    // Collects the text of the current scheme, host, port or path segment. Each state must leave
    // it empty for the next one; the exception is a drive letter found in `file_host`, which is
    // passed on to `path`.
    std::string buffer_;
    std::u32string auth_;  // authority text seen so far, in code points
    bool at_seen_ = false, password_seen_ = false, in_brackets_ = false;

    // The parts of the URL.
    bool special_ = false;
    std::string scheme_, username_, password_;
    // No value means the URL has no authority at all, while an empty string is an empty host.
    // `finish` writes "//" for the second case only.
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    bool opaque_ = false;
    std::string opaque_path_;
    // Stored without slashes; `finish` puts one in front of each. An empty last segment is what
    // makes a path end in "/".
    std::vector<std::string> segments_;
    std::optional<std::string> query_, fragment_;
};

// The end of input is fed to the machine as a code point of its own, so the current state can
// close its part. A state that steps back there moves `pos_` below `n_`, which keeps the loop
// going until the next state has seen the end as well.
Result<Url> UrlParser::run(std::string_view raw) {
    UrlParser p(trimmed_code_points(raw));
    for (;; ++p.pos_) {
        const char32_t c = p.at(p.pos_);
        if (Status st = p.step(c); !st) return fail(std::move(st).error());
        if (c == kEof && p.pos_ >= p.n_) break;
    }
    return p.finish();
}

Status UrlParser::step(char32_t c) {
    switch (state_) {
        case State::scheme_start:
            return scheme_start(c);
        case State::scheme:
            return scheme(c);
        case State::special_authority_slashes:
            special_authority_slashes(c);
            break;
        case State::special_authority_ignore_slashes:
            special_authority_ignore_slashes(c);
            break;
        case State::path_or_authority:
            path_or_authority(c);
            break;
        case State::authority:
            return authority(c);
        case State::host:
            return host(c);
        case State::port:
            return port(c);
        case State::file:
            file(c);
            break;
        case State::file_slash:
            file_slash(c);
            break;
        case State::file_host:
            return file_host(c);
        case State::path_start:
            path_start(c);
            break;
        case State::path:
            path(c);
            break;
        case State::opaque_path:
            opaque_path(c);
            break;
        case State::query:
            query(c);
            break;
        case State::fragment:
            fragment(c);
            break;
    }
    return {};
}

Status UrlParser::scheme_start(char32_t c) {
    if (!is_alpha(c)) return fail("relative URL without a base");
    buffer_ += char(lower(c));
    state_ = State::scheme;
    return {};
}

Status UrlParser::scheme(char32_t c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_ += char(lower(c));
        return {};
    }
    if (c != ':') return fail("relative URL without a base");
    scheme_ = std::move(buffer_);
    buffer_.clear();
    // Must be set before the next state runs, because `part_end` and the host, path and query
    // rules depend on it.
    special_ = special_scheme(scheme_);
    if (scheme_ == "file") {
        state_ = State::file;
    } else if (special_) {
        state_ = State::special_authority_slashes;
    } else if (at(pos_ + 1) == '/') {
        state_ = State::path_or_authority;
        ++pos_;
    } else {
        opaque_ = true;
        state_ = State::opaque_path;
    }
    return {};
}

void UrlParser::special_authority_slashes(char32_t c) {
    state_ = State::special_authority_ignore_slashes;
    if (c == '/' && at(pos_ + 1) == '/')
        ++pos_;
    else
        --pos_;
}

void UrlParser::special_authority_ignore_slashes(char32_t c) {
    if (c == '/' || c == '\\') return;
    state_ = State::authority;
    --pos_;
}

void UrlParser::path_or_authority(char32_t c) {
    if (c == '/') {
        state_ = State::authority;
    } else {
        state_ = State::path;
        --pos_;
    }
}

// Only the last '@' ends the credentials, which is not known until the host is reached. For
// "a@b@c/" the first '@' stores "a"; the second finds "b", puts "%40" in front and makes the user
// name "a%40b".
Status UrlParser::authority(char32_t c) {
    if (c == '@') {
        if (at_seen_) auth_.insert(0, U"%40");
        at_seen_ = true;
        for (char32_t a : auth_) {
            // The first colon separates user name and password and is dropped. Later ones are part
            // of the password and get escaped.
            if (a == ':' && !password_seen_) {
                password_seen_ = true;
                continue;
            }
            append_encoded(password_seen_ ? password_ : username_, a, EncodeSet::userinfo);
        }
        auth_.clear();
    } else if (part_end(c)) {
        // Credentials with nothing after the '@' have no host to belong to.
        if (at_seen_ && auth_.empty()) return fail("missing host");
        // Back to the start of the host: the text after the last "@".
        pos_ -= std::int64_t(auth_.size()) + 1;
        auth_.clear();
        state_ = State::host;
    } else {
        auth_ += c;
    }
    return {};
}

Status UrlParser::host(char32_t c) {
    // Colons inside brackets belong to an IPv6 address and don't start a port.
    if (c == ':' && !in_brackets_) {
        if (buffer_.empty()) return fail("missing host");
        host_ = parse_host(buffer_, special_);
        if (!host_) return fail("invalid host");
        buffer_.clear();
        state_ = State::port;
    } else if (part_end(c)) {
        --pos_;
        if (special_ && buffer_.empty()) return fail("missing host");
        host_ = parse_host(buffer_, special_);
        if (!host_) return fail("invalid host");
        buffer_.clear();
        state_ = State::path_start;
    } else {
        if (c == '[') in_brackets_ = true;
        if (c == ']') in_brackets_ = false;
        append_utf8(buffer_, c);
    }
    return {};
}

Status UrlParser::port(char32_t c) {
    if (is_digit(c)) {
        buffer_ += char(c);
        return {};
    }
    if (!part_end(c)) return fail("invalid port");
    // A colon with no digits after it is allowed and leaves the port unset.
    if (!buffer_.empty()) {
        std::uint32_t v = 0;
        for (char d : buffer_) {
            v = v * 10 + std::uint32_t(d - '0');
            // Tested after each digit, so `v` can't overflow however many digits follow, and
            // leading zeros do no harm.
            if (v > 65535) return fail("invalid port");
        }
        if (default_port(scheme_) == std::uint16_t(v))
            port_.reset();
        else
            port_ = std::uint16_t(v);
        buffer_.clear();
    }
    state_ = State::path_start;
    --pos_;
    return {};
}

void UrlParser::file(char32_t c) {
    // A file URL has a host even when none is written, so it is always serialized with "//".
    // `file_host` may replace the empty value.
    host_ = "";
    if (c == '/' || c == '\\') {
        state_ = State::file_slash;
    } else {
        state_ = State::path;
        --pos_;
    }
}

void UrlParser::file_slash(char32_t c) {
    if (c == '/' || c == '\\') {
        state_ = State::file_host;
    } else {
        state_ = State::path;
        --pos_;
    }
}

Status UrlParser::file_host(char32_t c) {
    if (!part_end(c)) {
        append_utf8(buffer_, c);
        return {};
    }
    --pos_;
    if (is_drive_letter(buffer_)) {
        // "file://C:/x" names a drive, not a host; the buffer feeds the path.
        state_ = State::path;
    } else if (buffer_.empty()) {
        host_ = "";
        state_ = State::path_start;
    } else {
        host_ = parse_host(buffer_, true);
        if (!host_) return fail("invalid host");
        if (*host_ == "localhost") host_ = "";
        buffer_.clear();
        state_ = State::path_start;
    }
    return {};
}

void UrlParser::path_start(char32_t c) {
    if (special_) {
        state_ = State::path;
        if (c != '/' && c != '\\') --pos_;
    } else if (c == '?') {
        start_query();
    } else if (c == '#') {
        start_fragment();
    } else if (c != kEof) {
        state_ = State::path;
        if (c != '/') --pos_;
    }
}

// Segments are resolved as they are finished. In "/a/../b", "a" is pushed, ".." removes it and "b"
// is pushed, which leaves "/b".
void UrlParser::path(char32_t c) {
    if (!part_end(c)) {
        append_encoded(buffer_, c, EncodeSet::path);
        return;
    }
    const bool slash = c == '/' || (special_ && c == '\\');
    if (double_dot(buffer_)) {
        shorten_path();
        // A dot segment at the end still leaves a directory, so an empty segment is added for the
        // final slash: "/a/.." becomes "/", not an empty path.
        if (!slash) segments_.emplace_back();
    } else if (single_dot(buffer_)) {
        if (!slash) segments_.emplace_back();
    } else {
        // Only the first segment of a file URL can be a drive. "C|" is stored as "C:", the form
        // that `shorten_path` looks for.
        if (scheme_ == "file" && segments_.empty() && is_drive_letter(buffer_)) buffer_[1] = ':';
        segments_.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?') start_query();
    if (c == '#') start_fragment();
}

void UrlParser::opaque_path(char32_t c) {
    if (c == '?') {
        start_query();
    } else if (c == '#') {
        start_fragment();
    } else if (c == ' ' && (at(pos_ + 1) == '?' || at(pos_ + 1) == '#')) {
        // Encoded so that the path keeps its last space whatever becomes of query and
        // fragment: a bare trailing space would be trimmed on the next parse.
        opaque_path_ += "%20";
    } else if (c != kEof) {
        append_encoded(opaque_path_, c, EncodeSet::c0);
    }
}

void UrlParser::query(char32_t c) {
    if (c == '#') {
        start_fragment();
    } else if (c != kEof) {
        append_encoded(*query_, c, special_ ? EncodeSet::special_query : EncodeSet::query);
    }
}

void UrlParser::fragment(char32_t c) {
    if (c != kEof) append_encoded(*fragment_, c, EncodeSet::fragment);
}

// The empty value records that a '?' was present, so "x?" and "x" stay different. `query` depends
// on it, as it dereferences `query_` without a check.
void UrlParser::start_query() {
    query_ = "";
    state_ = State::query;
}

void UrlParser::start_fragment() {
    fragment_ = "";
    state_ = State::fragment;
}

void UrlParser::shorten_path() {
    if (scheme_ == "file" && segments_.size() == 1 && is_drive_letter(segments_[0], true)) return;
    if (!segments_.empty()) segments_.pop_back();
}

Url UrlParser::finish() const {
    Url u;
    u.special_ = special_;
    u.scheme_ = scheme_;
    u.username_ = username_;
    u.password_ = password_;
    u.has_host_ = host_.has_value();
    u.host_ = host_.value_or("");
    u.port_ = port_;
    if (opaque_) {
        u.path_ = opaque_path_;
    } else {
        for (const auto& s : segments_) u.path_ += '/' + s;
    }
    u.has_query_ = query_.has_value();
    u.query_ = query_.value_or("");
    u.has_fragment_ = fragment_.has_value();
    u.fragment_ = fragment_.value_or("");

    // `href_` is built from the same normalized parts as the fields, so the two agree. A password
    // without a user name still gets its colon and '@'.
    std::string& h = u.href_;
    h = scheme_ + ':';
    if (host_) {
        h += "//";
        if (!username_.empty() || !password_.empty()) {
            h += username_;
            if (!password_.empty()) h += ':' + password_;
            h += '@';
        }
        h += *host_;
        if (port_) h += ':' + std::to_string(*port_);
    } else if (!opaque_ && segments_.size() > 1 && segments_[0].empty()) {
        // Keeps "//" at the start of a host-less path from reading back as an authority.
        h += "/.";
    }
    h += u.path_;
    if (query_) h += '?' + *query_;
    if (fragment_) h += '#' + *fragment_;
    return u;
}

Result<Url> Url::parse(std::string_view input) {
    return UrlParser::run(input);
}

// Relies on `port_` being unset for the default port, so equal origins compare equal as strings. A
// blob URL takes the origin of the http or https URL inside its path; whatever else arrives here,
// `file` included, gives the string "null".
std::string Url::origin() const {
    if (default_port(scheme_)) {
        std::string o = scheme_ + "://" + host_;
        if (port_) o += ':' + std::to_string(*port_);
        return o;
    }
    if (scheme_ == "blob") {
        auto inner = parse(path_);
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https"))
            return inner->origin();
    }
    return "null";
}

}  // namespace fw
