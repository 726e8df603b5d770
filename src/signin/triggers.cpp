/*
 * Checks for a sign-out made elsewhere from two sides: at once when the window gains focus, and
 * periodically from a detached thread. Each side holds its own copy of the target, and both run
 * the same check.
 */
#include "signin/triggers.hpp"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "signin/signout_check.hpp"

namespace velun {

namespace {

constexpr auto WATCH_PERIOD = std::chrono::milliseconds(1500);

}  // namespace

void main_window_event_listener(const SignoutCheckTarget& target, const fw::WindowEvent& event) {
    if (event.kind == fw::WindowEventKind::Focused && event.focused)
        (void)check_signed_out_elsewhere(target.window, target.start_url);
}

void signout_watch_loop(SignoutCheckTarget target) {
    // Sleeping first puts the first check 1.5 s after the start; a closed window likewise ends the
    // loop only at the next check.
    do {
        std::this_thread::sleep_for(WATCH_PERIOD);
    } while (check_signed_out_elsewhere(target.window, target.start_url));
}

fw::Status install_signout_triggers(fw::App&, const fw::Window& main_window,
                                    const std::string& start_url) {
    // Dropped by the framework together with the window, and the target with it.
    (void)main_window.on_window_event(
        [target = SignoutCheckTarget{main_window, start_url}](const fw::WindowEvent& event) {
            main_window_event_listener(target, event);
        });
    try {
        // Nothing joins this thread, so it must own its target rather than refer to the caller's
        // arguments.
        std::thread(signout_watch_loop, SignoutCheckTarget{main_window, start_url}).detach();
    } catch (const std::system_error&) {
        return fw::fail("failed to spawn thread");
    }
    return {};
}

}  // namespace velun
