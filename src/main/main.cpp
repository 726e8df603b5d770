// Process entry of the Velun desktop shell.
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

void* build_context(void* out) {
    pthread_setname_np(pthread_self(), "app-context");
    auto* slot = static_cast<std::optional<fw::AppContext>*>(out);
    slot->emplace(velun::generate_app_context(velun::embedded_asset_table()));
    return nullptr;
}

// Built on a thread of its own whose stack is a fixed 8 MiB, whatever limit the main thread
// was started with.
fw::AppContext context_on_big_stack() {
    std::optional<fw::AppContext> context;
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) rc = pthread_attr_setstacksize(&attr, CONTEXT_STACK_SIZE);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, build_context, &context);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::exit(velun::CONTEXT_FAILURE_STATUS);
    }
    pthread_join(thread, nullptr);
    if (!context) {
        std::fputs("unable to build the application context\n", stderr);
        std::exit(velun::CONTEXT_FAILURE_STATUS);
    }
    return std::move(*context);
}

}  // namespace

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

    auto app = builder.build(context_on_big_stack());
    if (!app) {
        std::fprintf(stderr, "error while running velun desktop shell: %s\n", app.error().c_str());
        return 1;
    }
    return app->run();
}
