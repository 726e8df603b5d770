// The event group's listener table through a page: it holds only names someone listens to.
#include "plugins_harness.hpp"

using namespace plugins_test;

TEST(PluginsEvent, UnlistenedNamesLeaveTheTable) {
    // Many names come and go; of a name with two listeners one stays and still hears it.
    const std::string script = R"(
  const q = {};
  for (let i = 0; i < 200; ++i) await (await fw.event.listen('name-' + i, () => {}))();
  let heard; const got = new Promise((res) => heard = res);
  const first = await fw.event.listen('shared', () => {});
  await fw.event.listen('shared', (e) => heard(e.payload));
  await first();
  q.strayUnlisten = await attempt('plugin:event|unlisten', {event: 'never-heard', eventId: 7});
  await fw.event.emit('shared', 'still');
  q.heard = await got;
  await report(q);
)";
    Harness h;
    json q;
    std::optional<std::size_t> names;
    int status = h.run(runner_page(json::array(), script), [&](fw::App app, fw::Window w) {
        h.next_report();
        q = h.next_report();
        if (auto n = w.listened_events()) names = *n;
        app.exit(0);
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(q["strayUnlisten"], ok(nullptr));
    EXPECT_EQ(q["heard"], "still");
    EXPECT_EQ(names, std::optional<std::size_t>(1)) << "only \"shared\" is still listened to";
}
