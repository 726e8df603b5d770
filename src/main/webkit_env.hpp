// Web-engine environment defaults, applied before the windowing system starts.
#pragma once

namespace velun {

// Sets WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE to "1" when absent;
// a present value, empty included, is kept.
void apply_webkit_env_defaults();

}  // namespace velun
