// The state the sign-out watch thread and the focus listener share, under overlapping checks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "signin/signout_check.hpp"
#include "signin_state.hpp"
#include "support/files.hpp"
#include "unit/shell_test_env.hpp"

namespace velun {
namespace {

namespace fs = std::filesystem;

// One thread writes the stamps 10, 20, up to 3000 while four others keep checking, so checks
// overlap both each other and the writes. Which thread takes which stamp is left open; the test
// holds only to what must be true under any interleaving.
TEST(SignoutWatch, OverlappingChecksActOnNewerStampsAndEndAtTheNewest) {
    test::TempDir state(fs::temp_directory_path() / "signout-watch-XXXXXX");
    test::ScopedEnv env{{"VELUN_SIGNIN_DIR", state.path().c_str()}};
    // This value outlives a single test, so it is reset below the first stamp, 10, before the
    // threads start.
    LAST_SEEN_SIGNOUT.store(0);
    constexpr std::int64_t LAST = 3000;

    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (std::int64_t s = 10; s <= LAST; s += 10) (void)write_signed_out_at(state.path(), s);
        writing = false;
    });
    std::vector<std::vector<std::int64_t>> taken(4);
    std::vector<std::thread> checks;
    for (auto& mine : taken) {
        // Each thread appends to its own vector, so the results need no lock. The references stay
        // valid because taken isn't resized after this point.
        checks.emplace_back([&writing, &mine] {
            while (writing)
                if (auto s = take_newer_signout_stamp()) mine.push_back(*s);
        });
    }
    // The writer is joined first, as the check loops end only once it has cleared the flag.
    writer.join();
    for (auto& t : checks) t.join();

    // One more check after the last write leaves nothing behind.
    (void)take_newer_signout_stamp();
    EXPECT_EQ(LAST_SEEN_SIGNOUT.load(), LAST);
    // With the newest stamp already recorded, a further check has nothing newer to report.
    EXPECT_FALSE(take_newer_signout_stamp().has_value());
    for (const auto& mine : taken) {
        for (std::size_t i = 0; i < mine.size(); ++i) {
            EXPECT_TRUE(mine[i] > 0 && mine[i] <= LAST && mine[i] % 10 == 0) << mine[i];
            if (i > 0) {
                EXPECT_GE(mine[i], mine[i - 1]) << "a check never goes back in time";
            }
        }
    }
}

}  // namespace
}  // namespace velun
