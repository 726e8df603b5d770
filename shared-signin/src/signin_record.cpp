/*
 * Makes the sign-in record from a user id and a refresh token, writes it as JSON and reads it
 * back. Creation checks both texts, while shared_record_to_json checks nothing itself. For
 * reading, the JSON parser sends its events to RecordReader, which fills a record as values arrive
 * and stops the parse at the first misfit. parse_shared_record then applies the same id and token
 * rules as creation.
 */
#include "signin_record.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "signin_state.hpp"
#include "signin_text.hpp"

namespace velun {
namespace {

// Plain ranges instead of isalnum, so the locale has no say and the bytes of non-ASCII UTF-8 text
// fail.
bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_token_char(char c) {
    switch (c) {
        case '+':
        case '-':
        case '.':
        case '/':
        case '=':
        case '_':
        case '~':
            return true;
        default:
            return is_ascii_alnum(c);
    }
}

// Strict reader over the JSON reader's event stream: one object or one array of three or
// four elements, exact types, known keys at most once, unknown members skipped.
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
  public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    // The first four follow the element order of the array form, since take_field casts an
    // element's index to a Field. They also index seen_; Unknown and None lie past its end and
    // must not. None means that no value is acceptable here.
    enum Field { V, UserId, Token, UpdatedAt, Unknown, None };

    // updated_at may be missing in either form and then stays 0, so an array of three elements
    // passes.
    bool complete() const {
        return done_ && seen_[V] && seen_[UserId] && seen_[Token] &&
               (shape_ == Shape::Object || elements_ >= 3);
    }
    SharedRecord take() { return std::move(rec_); }

    bool null() override { return other_value(); }
    bool boolean(bool) override { return other_value(); }
    // Non-negative numbers normally come through number_unsigned. For -5 the cast gives a huge
    // magnitude, which is never stored because integer() tests the negative flag first.
    bool number_integer(number_integer_t n) override {
        if (skipping()) return true;
        return integer(n < 0, static_cast<std::uint64_t>(n), n);
    }
    bool number_unsigned(number_unsigned_t n) override {
        if (skipping()) return true;
        return integer(false, n, 0);
    }
    bool number_float(number_float_t, const string_t&) override { return other_value(); }
    bool string(string_t& s) override {
        if (skipping()) return true;
        Field f = take_field();
        if (f == Unknown) return true;
        if (f == UserId) {
            rec_.user_id = s;
        } else if (f == Token) {
            rec_.refresh_token = SecretString(s);
        } else {
            return false;
        }
        // s is the parser's own buffer, which would otherwise keep a readable copy of the token.
        wipe_string(s);
        return true;
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(Shape::Object); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Shape::Array); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (skipping()) return true;
        Field f = Unknown;
        if (k == "v")
            f = V;
        else if (k == "user_id")
            f = UserId;
        else if (k == "refresh_token")
            f = Token;
        else if (k == "updated_at")
            f = UpdatedAt;
        // Unknown is tested first because seen_ has no slot for it. A second refresh_token key
        // ends the parse; unknown keys may repeat.
        if (f != Unknown && seen_[f]) return false;
        pending_ = f;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    enum class Shape { None, Object, Array };

    bool skipping() const { return skip_depth_ > 0; }

    // The field the next value at depth one fills.
    Field take_field() {
        // A bare top-level value, such as a lone number, ends up refused through None.
        if (depth_ == 0) return None;
        if (shape_ == Shape::Object) {
            Field f = pending_;
            pending_ = None;
            if (f != Unknown) seen_[f] = true;
            return f;
        }
        // A fifth element gets None, which every caller refuses.
        if (elements_ >= 4) return None;
        Field f = static_cast<Field>(elements_++);
        seen_[f] = true;
        return f;
    }

    // null, true, false and fractions are only welcome as values of unknown keys.
    bool other_value() {
        if (skipping()) return true;
        return take_field() == Unknown;
    }

    bool integer(bool negative, std::uint64_t magnitude, std::int64_t signed_value) {
        Field f = take_field();
        if (f == Unknown) return true;
        if (f == V) {
            // Without the range test 257 would narrow to 1 and pass the version check in
            // parse_shared_record.
            if (negative || magnitude > 255) return false;
            rec_.v = static_cast<std::uint8_t>(magnitude);
            return true;
        }
        if (f == UpdatedAt) {
            if (negative) {
                rec_.updated_at = signed_value;
            } else {
                // 9223372036854775807 is the largest value kept; one more would not fit the signed
                // field.
                if (magnitude >
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return false;
                rec_.updated_at = static_cast<std::int64_t>(magnitude);
            }
            return true;
        }
        return false;
    }

    bool open(Shape s) {
        if (skipping()) {
            ++skip_depth_;
            return true;
        }
        if (depth_ == 0) {
            if (done_) return false;
            shape_ = s;
            depth_ = 1;
            return true;
        }
        // A nested value is allowed only as the value of an unknown key.
        if (take_field() != Unknown) return false;
        // From here containers are only counted: for an unknown key holding [[1]] the depth goes
        // 1, 2, 1, 0, and at 0 values count for the record again.
        skip_depth_ = 1;
        return true;
    }

    bool close() {
        if (skipping()) {
            --skip_depth_;
            return true;
        }
        // Only the outermost container gets here, so the record's text has ended.
        depth_ = 0;
        done_ = true;
        return true;
    }

    SharedRecord rec_;
    Shape shape_ = Shape::None;
    int depth_ = 0;
    std::size_t skip_depth_ = 0;
    bool done_ = false;
    bool seen_[4] = {false, false, false, false};
    Field pending_ = None;
    std::size_t elements_ = 0;
};

}  // namespace

bool has_non_token_char(std::string_view text) {
    for (char c : text) {
        if (!is_token_char(c)) return true;
    }
    return false;
}

bool is_valid_user_id(std::string_view user_id) {
    if (user_id.empty() || user_id.size() > 64) return false;
    for (char c : user_id) {
        if (!is_ascii_alnum(c) && c != '_' && c != '-') return false;
    }
    return true;
}

bool is_valid_refresh_token(std::string_view token) {
    return token.size() >= 16 && token.size() <= 4096 && !has_non_token_char(token);
}

std::optional<SharedRecord> shared_record_new(std::string_view user_id,
                                              std::string_view refresh_token) {
    if (!is_valid_user_id(user_id) || !is_valid_refresh_token(refresh_token)) return std::nullopt;
    SharedRecord rec;
    rec.v = 1;
    rec.user_id = std::string(user_id);
    rec.refresh_token = SecretString(refresh_token);
    rec.updated_at = now_millis();
    return rec;
}

SecretString shared_record_to_json(const SharedRecord& record) {
    SecretString out;
    // 96 covers the field names, punctuation and both numbers; counting the texts twice leaves
    // room for two-byte escapes. An id of 10 and a token of 100 bytes reserve 316, so the token is
    // not moved between buffers while the text grows.
    out.reserve(std::max<std::size_t>(
        128, 96 + 2 * record.user_id.size() + 2 * record.refresh_token.size()));
    out.append("{\"v\":");
    // to_string takes the 8-bit v as an int, so 1 is written as the digit 1.
    out.append(std::to_string(record.v));
    out.append(",\"user_id\":");
    append_json_string(out, record.user_id);
    out.append(",\"refresh_token\":");
    append_json_string(out, record.refresh_token);
    out.append(",\"updated_at\":");
    out.append(std::to_string(record.updated_at));
    out.push_back('}');
    return out;
}

std::optional<SharedRecord> parse_shared_record(std::string_view stored) {
    // The JSON reader would skip a byte-order mark; standard JSON text has none.
    if (starts_with_bom(stored)) return std::nullopt;
    RecordReader reader;
    // The last argument makes anything but white space after the value an error. Malformed text
    // gives false rather than an exception, because parse_error returns false.
    bool ok = nlohmann::json::sax_parse(stored.begin(), stored.end(), &reader,
                                        nlohmann::json::input_format_t::json, true);
    if (!ok || !reader.complete()) return std::nullopt;
    SharedRecord rec = reader.take();
    if (rec.v != 1 || !is_valid_user_id(rec.user_id) ||
        !is_valid_refresh_token(rec.refresh_token)) {
        return std::nullopt;
    }
    return rec;
}

}  // namespace velun
