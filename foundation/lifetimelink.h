// Two-sided links between an object that keeps something it took from
// another object (a watcher: a term that reads a variable, a gathered list
// that copied a type's trees) and that object (the subject).
//
// Either side may go first.  A watcher that goes cuts its links; a subject
// that goes, or whose state the watchers copied changes, cuts every link to
// it and then tells each watcher, which drops what it took.  Each side
// remembers exactly the links it holds, so nothing is ever looked up
// through an address that may no longer be live.
#pragma once

#include <cstddef>
#include <vector>

#include "foundation/veltexp_api.h"

namespace velt {

class LinkSubject;

class VELTEXP_CLASS LinkWatcher {
 public:
  LinkWatcher() = default;
  LinkWatcher(const LinkWatcher&) = delete;
  LinkWatcher& operator=(const LinkWatcher&) = delete;
  virtual ~LinkWatcher();

  // Links to subject; a second call for the same subject changes nothing.
  void Watch(LinkSubject& subject);
  // Cuts every link this watcher holds.
  void UnwatchAll() noexcept;
  bool Watches(const LinkSubject& subject) const noexcept;
  size_t SubjectCount() const noexcept { return m_subjects.size(); }

 protected:
  // The subject changed, or goes (gone): the link to it is already cut.
  // The subject must not be watched again from here.
  virtual void SubjectChanged(LinkSubject& subject, bool gone) = 0;

 private:
  friend class LinkSubject;
  std::vector<LinkSubject*> m_subjects;
};

class VELTEXP_CLASS LinkSubject {
 public:
  LinkSubject() = default;
  LinkSubject(const LinkSubject&) = delete;
  LinkSubject& operator=(const LinkSubject&) = delete;
  // Tells every watcher that the subject goes.
  ~LinkSubject();

  // Cuts every link to this subject and tells each watcher it changed.
  void Changed() { CutAll(false); }
  size_t WatcherCount() const noexcept { return m_watchers.size(); }

 private:
  friend class LinkWatcher;
  void CutAll(bool gone);
  std::vector<LinkWatcher*> m_watchers;
};

}  // namespace velt
