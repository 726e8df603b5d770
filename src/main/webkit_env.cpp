#include "main/webkit_env.hpp"

#include <cstdlib>

namespace velun {

void apply_webkit_env_defaults() {
    // overwrite = 0 keeps whatever the user set.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

}  // namespace velun
