// A host component list and the block's manager of lists, as fakes: the
// manager counts every reference it hands out and takes back.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model/krset.h"

namespace velt::test {

// Stands in for the host side of component lists, with public fields that a test fills before it
// registers the manager. The manager finds a list by name, hands out a plain pointer to it and
// counts the reference; the list then answers from its own fields. Neither fake owns or deletes a
// list, so the lists must outlive their use. The texts handed out point into the fields and hold
// only while those stay unchanged.
class FakeList : public IHostComponentList {
 public:
  // Makes ComponentNames fail while the other calls still answer, so a list can report a count and
  // yet refuse its names.
  bool fails = false;
  std::string name;
  std::vector<std::string> components;
  std::string options;
  std::map<std::string, std::string> optionValues;
  std::vector<const char*> pointers;

  int ComponentCount(int& count) override {
    count = static_cast<int>(components.size());
    return 0;
  }
  int ComponentName(int i, const char*& text) override {
    if (i < 0 || i >= static_cast<int>(components.size())) return -1;
    text = components[static_cast<size_t>(i)].c_str();
    return 0;
  }
  int ComponentNames(int& count, const char* const*& names) override {
    if (fails) return -1;
    // Rebuilt at each call because the tests may change the components; the array handed out
    // before is then no longer valid.
    pointers.clear();
    for (const auto& c : components) pointers.push_back(c.c_str());
    count = static_cast<int>(pointers.size());
    names = pointers.data();
    return 0;
  }
  int OptionNames(const char*& text) override {
    text = options.c_str();
    return 0;
  }
  int OptionValues(const char* option, const char*& text) override {
    auto it = optionValues.find(option);
    // An unknown option is a failure, not an empty text, and leaves the caller's pointer
    // untouched.
    if (it == optionValues.end()) return -1;
    text = it->second.c_str();
    return 0;
  }
  const char* ListName() override { return name.c_str(); }
};

class FakeManager final : public IVELTAdapterComponentListManager {
 public:
  std::map<std::string, FakeList*> lists;
  int taken = 0;
  int released = 0;
  KR_StrSetValue valid;
  bool available = true;  // false: the host hands out no list

  IHostComponentList* GetComponentList(const char* name) override {
    if (!available) return nullptr;
    auto it = lists.find(name);
    if (it == lists.end()) return nullptr;
    // Counted only when a list is really handed out; a null answer owes no release.
    ++taken;
    return it->second;
  }
  void ReleaseComponentList(IHostComponentList* list) override {
    if (list == nullptr) return;
    ++released;
    bool mine = false;
    // Compares addresses, not names, so a list of another manager is caught even if it has the
    // same name. It has been counted by then, which can make Held negative.
    for (auto& [n, l] : lists) mine = mine || l == list;
    EXPECT_TRUE(mine) << "released through a manager that did not give it";
  }
  void BeginPropertiesCall() override {}
  void EndPropertiesCall() override {}
  const KR_SetValue& ValidLists() override { return valid; }
  int Held() const { return taken - released; }
};

}  // namespace velt::test
