#include "main/dispatcher.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "framework/args.hpp"
#include "framework/runtime.hpp"
#include "main/call_reply.hpp"
#include "main/gate.hpp"
#include "main/open_window.hpp"
#include "main/tts.hpp"
#include "main/update.hpp"
#include "main/window_ctl.hpp"
#include "signin/commands.hpp"

namespace velun {

namespace {

using Body = void (*)(fw::Invoke&& call);

// A body that answers later: its task is started detached on the run time.
template <fw::rt::Task<void> (*task)(fw::Invoke)>
void detached(fw::Invoke&& call) {
    fw::rt::spawn(task(std::move(call)));
}

void tts_speak_cmd(fw::Invoke&& call) {
    std::string text;
    std::optional<std::string> lang;
    std::optional<double> rate;
    if (!read_arg(call, fw::take_arg_text(call, "text"), text)) return;
    if (!read_arg(call, fw::arg_opt_text(call, "lang"), lang)) return;
    if (!read_arg(call, fw::arg_opt_number(call, "rate"), rate)) return;
    answer(call, tts_speak(text, lang, rate));
}

void tts_stop_cmd(fw::Invoke&& call) {
    tts_stop();
    call.resolver.resolve(nullptr);
}

void tts_available_cmd(fw::Invoke&& call) {
    call.resolver.resolve(tts_available());
}

void gate_open_cmd(fw::Invoke&& call) {
    answer(call, velun_gate_open(call.message.window, call.acl));
}

void app_ready_cmd(fw::Invoke&& call) {
    answer(call, velun_app_ready(call.message.window, call.acl));
}

void open_app_window_cmd(fw::Invoke&& call) {
    std::string url;
    if (!read_arg(call, fw::take_arg_text(call, "url"), url)) return;
    answer(call, velun_open_app_window(url));
}

UpdateSlot& update_slot(const fw::Invoke& call) {
    const fw::App app = call.message.app();
    // Setup registers the slot before any page loads; registering here as well only
    // matters for an application that skipped it, and never replaces the first.
    return app.manage_in_place<UpdateSlot>();
}

void update_begin_cmd(fw::Invoke&& call) {
    UpdateSlot& slot = update_slot(call);
    std::string filename;
    std::optional<std::uint64_t> total;
    if (!read_arg(call, fw::take_arg_text(call, "filename"), filename)) return;
    if (!read_arg(call, fw::arg_opt_u64(call, "total"), total)) return;
    answer(call, velun_update_begin(slot, filename, total));
}

void update_chunk_cmd(fw::Invoke&& call) {
    const fw::App app = call.message.app();
    UpdateSlot& slot = update_slot(call);
    std::string data;
    if (!read_arg(call, fw::take_arg_text(call, "data"), data)) return;
    answer(call, velun_update_chunk(app, slot, std::move(data)));
}

void update_install_cmd(fw::Invoke&& call) {
    const fw::App app = call.message.app();
    answer(call, velun_update_install(app, update_slot(call)));
}

struct Command {
    std::string_view name;
    Body body;
};

// Every command of the shell, by its exact name.
constexpr Command COMMANDS[] = {
    {"tts_speak", tts_speak_cmd},
    {"tts_stop", tts_stop_cmd},
    {"tts_available", tts_available_cmd},
    {"velun_gate_open", gate_open_cmd},
    {"velun_gate_show", gate_open_cmd},
    {"velun_app_ready", app_ready_cmd},
    {"velun_open_app_window", open_app_window_cmd},
    {"velun_update_begin", update_begin_cmd},
    {"velun_update_chunk", update_chunk_cmd},
    {"velun_update_install", update_install_cmd},
    {"velun_window_ctl", detached<velun_window_ctl>},
    {"velun_open_window", detached<velun_open_window>},
    {"velun_signin_state", velun_signin_state},
    {"velun_signin_mint", detached<velun_signin_mint>},
    {"velun_signin_share", detached<velun_signin_share>},
    {"velun_signin_forget", detached<velun_signin_forget>},
    {"velun_signin_forget_here", detached<velun_signin_forget_here>},
};

}  // namespace

bool dispatch_invoke(fw::Invoke&& call) {
    const std::string_view name = call.message.command;
    const auto* found = std::find_if(std::begin(COMMANDS), std::end(COMMANDS),
                                     [name](const Command& c) { return c.name == name; });
    if (found == std::end(COMMANDS)) return false;
    found->body(std::move(call));
    return true;
}

}  // namespace velun
