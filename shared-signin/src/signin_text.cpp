/*
 * Writes text as a quoted JSON string straight into a secret buffer, so the escaped form needs no
 * plain string on the way.
 */
#include "signin_text.hpp"

namespace velun {

void append_json_string(SecretString& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        // The unsigned cast keeps bytes from 0x80 up out of the control range where char is
        // signed, so UTF-8 passes through unchanged.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                if (c < 0x20) {
                    char esc[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                    out.append(std::string_view(esc, sizeof esc));
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

}  // namespace velun
