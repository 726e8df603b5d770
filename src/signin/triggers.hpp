// The two triggers of the sign-out check for window "main".
#pragma once
#include <memory>
#include <string>

#include "framework/app.hpp"

namespace velun {

struct SignoutCheckTarget {
    fw::Window window;
    std::string start_url;  // before any hand-off
};

// Runs the check whenever the window gains focus.
void main_window_event_listener(const SignoutCheckTarget& target, const fw::WindowEvent& event);
// Runs the check every 1.5 s until it answers false.
void signout_watch_loop(SignoutCheckTarget target);

}  // namespace velun
