// Names shared by the window layer and its web-process extension.
#pragma once

namespace fw {

// The page API's native function in every frame, and the message it sends to the window.
inline constexpr const char* POST_FUNCTION = "__velun_ipc_post";
inline constexpr const char* CALL_MESSAGE = "velun-ipc";
inline constexpr const char* REPLY_MESSAGE = "velun-ipc-reply";
// The file name of the extension module in its directory.
inline constexpr const char* EXTENSION_FILE = "libvelun-frame-calls.so";

}  // namespace fw
