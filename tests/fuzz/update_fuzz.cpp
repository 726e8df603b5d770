// The input is tried as a page-supplied installer name and as a base64 chunk, and its bytes are
// encoded in standard base64 and must decode back to themselves in every accepted spelling.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "main/update.hpp"

namespace {

// A character's position here is its six-bit value, so encode_base64 can index it directly;
// changing the order would make the expected texts wrong.
constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes without help from decode_base64, so the decoder is not checked against itself. Three
// bytes give four characters; one byte left over gives two and "==", two give three and "=". The
// single byte "M" (0x4D) has the digits 19 and 16, which is "TQ==". Empty input gives an empty
// text.
std::string encode_base64(const std::uint8_t* data, std::size_t size) {
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        for (int shift : {18, 12, 6, 0}) out.push_back(ALPHABET[(n >> shift) & 63]);
    }
    // The loop stops with i at the first byte of an incomplete group, so size - i is 0, 1 or 2
    // here, and 0 needs no more output.
    if (size - i == 1) {
        std::uint32_t n = data[i] << 16;
        out += {ALPHABET[(n >> 18) & 63], ALPHABET[(n >> 12) & 63], '=', '='};
    } else if (size - i == 2) {
        std::uint32_t n = (data[i] << 16) | (data[i + 1] << 8);
        out += {ALPHABET[(n >> 18) & 63], ALPHABET[(n >> 12) & 63], ALPHABET[(n >> 6) & 63], '='};
    }
    return out;
}

void check_decodes_to(const std::string& text, const std::string& want) {
    auto got = velun::decode_base64(text);
    FUZZ_CHECK(got.ok());
    FUZZ_CHECK(*got == want);
}

void check_base64(std::string_view input, const std::uint8_t* data, std::size_t size) {
    // Arbitrary text may decode or fail; a success just has its size bounded. Five characters may
    // give at most 5 * 3 / 4 = 3 bytes.
    if (auto decoded = velun::decode_base64(std::string(input)))
        FUZZ_CHECK(decoded->size() <= input.size() * 3 / 4);

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string padded = encode_base64(data, size);
    check_decodes_to(padded, bytes);

    // The padding is optional, so the same text without it must give the same bytes.
    std::string bare = padded;
    while (!bare.empty() && bare.back() == '=') bare.pop_back();
    check_decodes_to(bare, bytes);

    // Whatever follows the padding is ignored.
    check_decodes_to(padded + "=" + std::string(input), bytes);

    // Blanks and line breaks anywhere are skipped.
    std::string spaced;
    static constexpr char blanks[] = {' ', '\t', '\n', '\r'};
    // The fuzz bytes choose where blanks go: byte 10 is divisible by 5 and 10 % 4 is 2, so a line
    // feed goes in before that character. The encoded text is longer than the data, hence the i <
    // size test before data[i] is read.
    for (std::size_t i = 0; i < padded.size(); ++i) {
        if (i < size && data[i] % 5 == 0) spaced.push_back(blanks[data[i] % 4]);
        spaced.push_back(padded[i]);
    }
    check_decodes_to(spaced, bytes);

    // A URL-safe character before the padding refuses the chunk.
    if (!bare.empty()) {
        std::string url_safe = bare;
        // The remainder keeps the index inside the text, which is not empty here; the parity of
        // the size picks which of the two characters is tried.
        url_safe[size % bare.size()] = (size & 1) ? '-' : '_';
        FUZZ_CHECK(!velun::decode_base64(url_safe).ok());
    }
}

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Greedy match in one pass: "ac" is found in "abc", "ca" is not. An empty part matches everything.
bool is_subsequence(std::string_view part, std::string_view whole) {
    std::size_t at = 0;
    for (char c : whole)
        if (at < part.size() && part[at] == c) ++at;
    return at == part.size();
}

// A refusal must carry one of two known messages. An accepted name must keep the rules on length,
// characters, dots and ending.
void check_installer_name(std::string_view input) {
    auto name = velun::sanitize_installer_name(input);
    if (!name) {
        FUZZ_CHECK(name.error() == "bad installer name" ||
                   name.error() == "unsupported installer kind");
        return;
    }
    FUZZ_CHECK(!name->empty() && name->size() <= 128);
    for (char c : *name) FUZZ_CHECK(is_name_char(c));
    FUZZ_CHECK(name->front() != '.' && name->back() != '.');
    // The ending is compared without regard to case, so "Setup.EXE" counts as an .exe while the
    // name itself keeps its case.
    const std::string lower = ascii_lower(*name);
    FUZZ_CHECK(lower.ends_with(".exe") || lower.ends_with(".msi") || lower.ends_with(".appimage") ||
               lower.ends_with(".deb"));

    // Both separators count, so the name may come just from what follows the last one. Being a
    // subsequence of that part means characters were dropped but none added or reordered: "my
    // app.deb" may become "myapp.deb".
    const auto slash = input.find_last_of("/\\");
    const auto last = slash == std::string_view::npos ? input : input.substr(slash + 1);
    FUZZ_CHECK(is_subsequence(*name, last));

    // A name that was already cleaned must pass through a second time unchanged.
    auto again = velun::sanitize_installer_name(*name);
    FUZZ_CHECK(again.ok() && *again == *name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_installer_name(input);
    check_base64(input, data, size);
    return 0;
}
