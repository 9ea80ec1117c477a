// Two-sided links: either side may go first, a change cuts each link
// before its watcher is told, and a watcher told may edit the links of
// others.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "foundation/lifetimelink.h"

namespace {

using velt::LinkSubject;
using velt::LinkWatcher;

class Recorder : public LinkWatcher {
 public:
  using LinkWatcher::Watch;
  void SubjectChanged(LinkSubject& subject, bool gone) override {
    told.push_back({&subject, gone});
    if (onTold) onTold();
  }
  struct Told {
    LinkSubject* subject;
    bool gone;
  };
  std::vector<Told> told;
  std::function<void()> onTold;
};

TEST(LifetimeLink, EitherSideGoesFirst) {
  {
    auto subject = std::make_unique<LinkSubject>();
    Recorder watcher;
    watcher.Watch(*subject);
    watcher.Watch(*subject);  // once however often asked
    EXPECT_EQ(subject->WatcherCount(), 1u);
    LinkSubject* address = subject.get();
    subject.reset();
    ASSERT_EQ(watcher.told.size(), 1u);
    EXPECT_EQ(watcher.told[0].subject, address);
    EXPECT_TRUE(watcher.told[0].gone);
    EXPECT_EQ(watcher.SubjectCount(), 0u);
  }
  {
    LinkSubject subject;
    {
      Recorder watcher;
      watcher.Watch(subject);
      EXPECT_EQ(subject.WatcherCount(), 1u);
    }
    EXPECT_EQ(subject.WatcherCount(), 0u);
  }
}

TEST(LifetimeLink, AChangeCutsEachLinkBeforeTellingItsWatcherOnce) {
  LinkSubject subject;
  LinkSubject other;
  Recorder first;
  Recorder second;
  first.Watch(subject);
  first.Watch(other);
  second.Watch(subject);
  second.onTold = [&] { EXPECT_FALSE(second.Watches(subject)); };
  subject.Changed();
  EXPECT_EQ(first.told.size(), 1u);
  EXPECT_EQ(second.told.size(), 1u);
  EXPECT_FALSE(first.told[0].gone);
  EXPECT_FALSE(first.Watches(subject));
  EXPECT_TRUE(first.Watches(other));
  // Nothing is linked any more: a second change tells nobody.
  subject.Changed();
  EXPECT_EQ(first.told.size(), 1u);
}

TEST(LifetimeLink, AWatcherToldMayDestroyAnotherWatcher) {
  LinkSubject subject;
  auto victim = std::make_unique<Recorder>();
  Recorder killer;
  victim->Watch(subject);
  killer.Watch(subject);  // told first: the list is worked from its end
  killer.onTold = [&] { victim.reset(); };
  subject.Changed();
  EXPECT_EQ(killer.told.size(), 1u);
  EXPECT_EQ(victim, nullptr);
  EXPECT_EQ(subject.WatcherCount(), 0u);
}

}  // namespace
