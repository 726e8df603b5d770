// Process entry of the Velun desktop shell.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "main/app_context.hpp"
#include "main/dispatcher.hpp"
#include "main/setup.hpp"
#include "main/start_url.hpp"
#include "main/title.hpp"
#include "main/webkit_env.hpp"
#include "signin/oneshot.hpp"

int main(int argc, char** argv) {
    std::optional<std::vector<std::string>> args(std::vector<std::string>(argv, argv + argc));
    if (velun::run_oneshot_switches(*args)) return 0;

    velun::apply_webkit_env_defaults();
    velun::SetupHook hook;
    hook.start_url = velun::choose_start_url(*args);
    args.reset();
    hook.title = velun::localized_window_title();

    fw::Builder builder;
    builder.invoke_handler(velun::dispatch_invoke);
    builder.setup([hook = std::move(hook)](fw::App& app) { return velun::setup_app(app, hook); });

    auto app = builder.build(velun::context_on_big_stack());
    if (!app) {
        std::fprintf(stderr, "error while running velun desktop shell: %s\n", app.error().c_str());
        return 1;
    }
    return app->run();
}
