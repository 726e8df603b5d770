// Initialization scripts of the panel windows: a few prefix lines that hand the desktop
// bridge its window's start address, followed by the bridge itself.
#pragma once
#include <string>
#include <string_view>

namespace velun::embedded {
// The desktop-bridge script, with the platform domain of this build written in.
extern const std::string_view bridge_js;
}  // namespace velun::embedded

namespace velun {

// `value` as a double-quoted script string literal that evaluates to the same text.
// Invalid UTF-8 sequences come out as U+FFFD, one per offending byte.
std::string quoted_literal(std::string_view value);

// Script of the window "main": start address and boot language, then the bridge.
std::string main_init_script(std::string_view start_url, std::string_view boot_lang);

// Script of a secondary panel window: the built-in panel start address, then the bridge.
std::string secondary_init_script();

}  // namespace velun
