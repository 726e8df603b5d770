#include "signin/signout_check.hpp"

#include "framework/url.hpp"
#include "signin_log.hpp"
#include "signin_state.hpp"

namespace velun {

std::optional<std::int64_t> take_newer_signout_stamp() {
    const std::int64_t stamp = read_signed_out_at(signin_state_dir());
    // A load and a separate exchange: two overlapping checks may both act on one stamp,
    // which only repeats the clearing.
    if (stamp <= LAST_SEEN_SIGNOUT.load()) return std::nullopt;
    LAST_SEEN_SIGNOUT.exchange(stamp);
    return stamp;
}

bool check_signed_out_elsewhere(const fw::Window& window, const std::string& start_url) {
    if (take_newer_signout_stamp()) {
        signin_log(
            "signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
        auto start = fw::Url::parse(start_url);
        // The wall loads only once the old cookies are gone; a focus handler does not wait.
        fw::Status started = window.clear_all_browsing_data([window, start](fw::Status) {
            if (start) (void)window.navigate(*start);
        });
        if (start) return started.ok();
    }
    // Any answer, about:blank before a slow first page included, means the window is there.
    return window.url().ok();
}

}  // namespace velun
