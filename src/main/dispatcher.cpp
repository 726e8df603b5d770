#include "main/dispatcher.hpp"

#include <string_view>

#include "framework/args.hpp"
#include "framework/runtime.hpp"
#include "main/call_reply.hpp"
#include "main/gate.hpp"
#include "main/open_window.hpp"
#include "main/signin_commands.hpp"
#include "main/tts.hpp"
#include "main/update.hpp"
#include "main/window_ctl.hpp"

namespace velun {

namespace {

void tts_speak_cmd(fw::Invoke& call) {
    std::string text;
    std::optional<std::string> lang;
    std::optional<double> rate;
    if (!read_arg(call, fw::take_arg_text(call, "text"), text)) return;
    if (!read_arg(call, fw::arg_opt_text(call, "lang"), lang)) return;
    if (!read_arg(call, fw::arg_opt_number(call, "rate"), rate)) return;
    answer(call, tts_speak(text, lang, rate));
}

void open_app_window_cmd(fw::Invoke& call) {
    std::string url;
    if (!read_arg(call, fw::take_arg_text(call, "url"), url)) return;
    answer(call, velun_open_app_window(url));
}

UpdateSlot& update_slot(const fw::Invoke& call) {
    const fw::App app = call.message.app();
    // Setup registers the slot before any page loads; registering here as well only
    // matters for an application that skipped it, and never replaces the first.
    app.manage(UpdateSlot{});
    return *app.state<UpdateSlot>();
}

void update_begin_cmd(fw::Invoke& call) {
    UpdateSlot& slot = update_slot(call);
    std::string filename;
    std::optional<std::uint64_t> total;
    if (!read_arg(call, fw::take_arg_text(call, "filename"), filename)) return;
    if (!read_arg(call, fw::arg_opt_u64(call, "total"), total)) return;
    answer(call, velun_update_begin(slot, filename, total));
}

void update_chunk_cmd(fw::Invoke& call) {
    const fw::App app = call.message.app();
    UpdateSlot& slot = update_slot(call);
    std::string data;
    if (!read_arg(call, fw::take_arg_text(call, "data"), data)) return;
    answer(call, velun_update_chunk(app, slot, std::move(data)));
}

void update_install_cmd(fw::Invoke& call) {
    const fw::App app = call.message.app();
    answer(call, velun_update_install(app, update_slot(call)));
}

bool dispatch_signin(fw::Invoke& call) {
    if constexpr (SIGNIN_COMMANDS_BUILT) {
        const std::string& name = call.message.command;
        if (name == "velun_signin_state") {
            velun_signin_state(std::move(call));
        } else if (name == "velun_signin_mint") {
            fw::rt::spawn(velun_signin_mint(std::move(call)));
        } else if (name == "velun_signin_share") {
            fw::rt::spawn(velun_signin_share(std::move(call)));
        } else if (name == "velun_signin_forget") {
            fw::rt::spawn(velun_signin_forget(std::move(call)));
        } else if (name == "velun_signin_forget_here") {
            fw::rt::spawn(velun_signin_forget_here(std::move(call)));
        } else {
            return false;
        }
        return true;
    } else {
        (void)call;
        return false;
    }
}

}  // namespace

bool dispatch_invoke(fw::Invoke&& call) {
    const std::string_view name = call.message.command;
    if (name == "tts_speak") {
        tts_speak_cmd(call);
    } else if (name == "tts_stop") {
        tts_stop();
        call.resolver.resolve(nullptr);
    } else if (name == "tts_available") {
        call.resolver.resolve(tts_available());
    } else if (name == "velun_gate_open" || name == "velun_gate_show") {
        answer(call, velun_gate_open(call.message.window));
    } else if (name == "velun_app_ready") {
        answer(call, velun_app_ready(call.message.window));
    } else if (name == "velun_open_app_window") {
        open_app_window_cmd(call);
    } else if (name == "velun_update_begin") {
        update_begin_cmd(call);
    } else if (name == "velun_update_chunk") {
        update_chunk_cmd(call);
    } else if (name == "velun_update_install") {
        update_install_cmd(call);
    } else if (name == "velun_window_ctl") {
        fw::rt::spawn(velun_window_ctl(std::move(call)));
    } else if (name == "velun_open_window") {
        fw::rt::spawn(velun_open_window(std::move(call)));
    } else {
        return dispatch_signin(call);
    }
    return true;
}

}  // namespace velun
