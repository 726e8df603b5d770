/*
 * Maps a failure's kind to its fixed status word; only Other falls through to the text it carries.
 */
#include "signin_error.hpp"

namespace velun {

std::string SigninError::display() const {
    switch (kind_) {
        case Kind::Busy:
            return "busy";
        case Kind::Refused:
            return "refused";
        case Kind::NoVault:
            return "no-vault";
        case Kind::Other:
            break;
    }
    return text_;
}

}  // namespace velun
