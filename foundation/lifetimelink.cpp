#include "foundation/lifetimelink.h"

#include <algorithm>

namespace velt {

namespace {

template <class T>
void EraseOne(std::vector<T*>& list, const T* item) noexcept {
  const auto it = std::find(list.begin(), list.end(), item);
  if (it != list.end()) list.erase(it);
}

}  // namespace

LinkWatcher::~LinkWatcher() { UnwatchAll(); }

void LinkWatcher::Watch(LinkSubject& subject) {
  if (Watches(subject)) return;
  m_subjects.push_back(&subject);
  subject.m_watchers.push_back(this);
}

void LinkWatcher::UnwatchAll() noexcept {
  for (LinkSubject* s : m_subjects) EraseOne(s->m_watchers, this);
  m_subjects.clear();
}

// Looked up on the subject's side: a subject has few watchers, while one
// watcher (the gathered lists of a large model) may watch thousands.
bool LinkWatcher::Watches(const LinkSubject& subject) const noexcept {
  return std::find(subject.m_watchers.begin(), subject.m_watchers.end(), this) != subject.m_watchers.end();
}

LinkSubject::~LinkSubject() { CutAll(true); }

void LinkSubject::CutAll(bool gone) {
  // One watcher at a time, taken off the live list: a watcher told may cut
  // its other links or destroy other watchers, which edits this list.
  while (!m_watchers.empty()) {
    LinkWatcher* watcher = m_watchers.back();
    m_watchers.pop_back();
    EraseOne(watcher->m_subjects, this);
    watcher->SubjectChanged(*this, gone);
  }
}

}  // namespace velt
