// The resources group: a page lets go of a native object it holds by id.
#include <string>

#include "framework-internal/internal.hpp"
#include "framework/args.hpp"

namespace fw::plugin {

void register_resources_plugin(Group& g) {
    g.add("close", [](Invoke&& call) {
        auto rid = arg_opt_u64(call, "rid");
        if (!rid) return call.resolver.reject(rid.error());
        if (!*rid || **rid > 0xffffffffu) return call.resolver.reject("invalid resource id");
        if (!resources(call.message.app()).close(std::uint32_t(**rid)))
            return call.resolver.reject("resource id " + std::to_string(**rid) + " not found");
        call.resolver.resolve(nullptr);
    });
}

}  // namespace fw::plugin
