// The host's component-list manager: lists by full name, the lists a model
// may use, users told of edits (each once, also while they take themselves
// back), and lists that outlive the manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/complistmanager.h"

namespace {

// Writes each notice down as one line of text, so that a single comparison checks the kind, the
// names, the order and the number of notices.
class RecordingUser final : public IComponentListUser {
 public:
  std::vector<std::string> told;
  IORXComponentList* takeBackFrom = nullptr;  // taken back from this list when told
  void ComponentsEdited(const char* fullName) override {
    told.push_back(std::string("components ") + fullName);
    // Changes the list's users while the list is still going through them. The list must not walk
    // its live records in a way that this call would upset.
    if (takeBackFrom != nullptr) takeBackFrom->TakeBackUser(this);
  }
  void OptionsEdited(const char* fullName) override { told.push_back(std::string("options ") + fullName); }
  void ValidListEdited(int operation, const char* name, const char* other) override {
    // The third name may be null and is then written as "-", since a null pointer must not be
    // added to a string.
    told.push_back("valid " + std::to_string(operation) + " " + name + " " + (other != nullptr ? other : "-"));
  }
};

struct ManagerPtr {
  ORXComponentListManager* manager = new ORXComponentListManager();
  // The test's own reference is the last one, so Release must reach 0. A reference that a test
  // forgot to give back shows up here as a failure.
  ~ManagerPtr() { EXPECT_EQ(manager->Release(), 0u); }
  ORXComponentListManager* operator->() const { return manager; }
};

// CreateList hands the caller a reference, which is given back at once. The pointer returned is
// therefore borrowed: it is good while the manager keeps the list, and null if the name was
// refused.
ORXComponentList* Made(ORXComponentListManager* manager, const char* name) {
  auto* list = static_cast<ORXComponentList*>(manager->CreateList(name));
  if (list != nullptr) list->Release();
  return list;
}

TEST(ComponentListManager, ListsAreFoundByFullNameWithoutCaseAndMadeOnce) {
  ManagerPtr manager;
  ASSERT_NE(Made(manager.manager, "B1.MIX"), nullptr);
  EXPECT_EQ(manager->CreateList("b1.mix"), nullptr) << "a second list of the same name";
  EXPECT_EQ(manager->CreateList(""), nullptr);
  EXPECT_EQ(manager->CreateList(nullptr), nullptr);
  IORXComponentList* found = manager->FindList("b1.Mix");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->ListName(), "B1.MIX");
  // FindList adds a reference for its caller, so each list found has to be released.
  found->Release();
  EXPECT_EQ(manager->FindList("B1.MIXX"), nullptr);
  EXPECT_EQ(manager->RemoveList("B1.MIX"), S_OK);
  // Removing a name that is not there is no error but answers S_FALSE, so the two cases can be
  // told apart.
  EXPECT_EQ(manager->RemoveList("B1.MIX"), S_FALSE);
  EXPECT_EQ(manager->Size(), 0u);
}

TEST(ComponentListManager, AModelsListsAreItsOwnAndTheGlobalOnes) {
  ManagerPtr manager;
  // A model owns the names that start with its full name and a dot and have something after it.
  // "B1X.C" merely shares the letters, "B1" and "B1." have no list name, "*" has no global name,
  // and "F.B1.D" belongs to model F.B1 and not to B1.
  for (const char* name : {"*GLOBAL", "B1.A", "b1.B", "B1X.C", "B1", "B1.", "*", "F.B1.D", "B2.E"}) Made(manager.manager, name);
  struct Row {
    const char* model;
    std::vector<std::string> lists;
  };
  const Row rows[] = {
      {"B1", {"*GLOBAL", "B1.A", "b1.B"}},
      {"F.B1", {"*GLOBAL", "F.B1.D"}},
      {"", {"*GLOBAL"}},
      {nullptr, {"*GLOBAL"}},
  };
  for (const Row& row : rows) {
    // The count and the index below refer to the same selection for this model, so valid indexes
    // run from 0 to count - 1 and others give null.
    const int count = manager->ListCount(row.model);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
      IORXComponentList* list = manager->ListAt(row.model, i);
      ASSERT_NE(list, nullptr);
      names.emplace_back(list->ListName());
      // ListAt adds a reference just as FindList does. Its name was copied before this, because
      // the text belongs to the list.
      list->Release();
    }
    EXPECT_EQ(names, row.lists) << (row.model != nullptr ? row.model : "null");
    EXPECT_EQ(manager->ListAt(row.model, count), nullptr);
    EXPECT_EQ(manager->ListAt(row.model, -1), nullptr);
  }
}

TEST(ComponentListManager, EditsTellEachUserOnceEvenWhileItTakesItselfBack) {
  ManagerPtr manager;
  ORXComponentList* const list = Made(manager.manager, "B1.MIX");
  RecordingUser first;
  RecordingUser second;
  list->RegisterUser(&first);
  // A second registration is counted but does not bring a second notice, so the user has to take
  // itself back twice.
  list->RegisterUser(&first);
  list->RegisterUser(&second);
  first.takeBackFrom = list;  // leaves one registration
  // The first user has two registrations, gets one notice and takes one registration back during
  // it. The second user must still be told, even though the records changed in between.
  EXPECT_EQ(list->AddComponent("N2"), 0);
  // Components are compared without case. Refused calls answer -1 and tell nobody, as the single
  // notices below confirm.
  EXPECT_EQ(list->AddComponent("n2"), -1) << "already listed";
  EXPECT_EQ(list->AddComponent(""), -1);
  EXPECT_EQ(first.told, (std::vector<std::string>{"components B1.MIX"}));
  EXPECT_EQ(second.told, (std::vector<std::string>{"components B1.MIX"}));
  EXPECT_EQ(list->SetOption("PHASES", "VAP\"LIQ\""), 0);
  EXPECT_EQ(list->SetOption("", "X"), -1);
  EXPECT_EQ(second.told.back(), "options B1.MIX");
  const char* text = nullptr;
  ASSERT_EQ(list->OptionNames(text), 0);
  // In the list of option names a double quote ends each name, so one option gives PHASES followed
  // by a quote. The value text comes back just as it was set.
  EXPECT_STREQ(text, "PHASES\"");
  ASSERT_EQ(list->OptionValues("phases", text), 0);
  EXPECT_STREQ(text, "VAP\"LIQ\"");
  // An option that was not set answers -1, unlike one whose value can be read.
  EXPECT_EQ(list->OptionValues("MODEL", text), -1);
  list->TakeBackUser(&first);
  list->TakeBackUser(&first);  // none left: nothing
  // Takes the user out through the manager instead of the list. Both users are local objects that
  // die before the manager does, so no registration may be left.
  manager->ForgetUser(&second);
  EXPECT_TRUE(list->Users().empty());
}

TEST(ComponentListManager, RenamesAndValidListEditsReachEveryUserOnce) {
  ManagerPtr manager;
  ORXComponentList* const a = Made(manager.manager, "B1.A");
  ORXComponentList* const b = Made(manager.manager, "*B");
  RecordingUser user;
  a->RegisterUser(&user);
  b->RegisterUser(&user);
  ASSERT_EQ(manager->RenameList("B1.A", "B1.C"), S_OK);
  EXPECT_EQ(manager->RenameList("B1.C", "*B"), E_INVALIDARG) << "the name is taken";
  EXPECT_EQ(manager->RenameList("B1.NONE", "B1.D"), E_INVALIDARG);
  // One notice although the user is on both lists, and none for the two refused renames. It
  // carries the operation, the new name and the old one, both without the "B1." in front.
  EXPECT_EQ(user.told, (std::vector<std::string>{"valid 2 C A"}));
  // The list object stays the same under its new name, so pointers held to it remain good.
  EXPECT_STREQ(a->ListName(), "B1.C");
  manager->ForgetUser(&user);
}

TEST(ComponentListManager, AListHeldElsewhereOutlivesTheManager) {
  // Made without ManagerPtr because the manager has to die in the middle of the test.
  auto* manager = new ORXComponentListManager();
  IORXComponentList* const held = manager->CreateList("B1.MIX");
  IORXComponentList* const removedButHeld = manager->CreateList("B1.OLD");
  // Gives up just the manager's own reference. The caller's reference keeps the list alive.
  manager->RemoveList("B1.OLD");
  // Reaching 0 with two lists still held shows that lists keep no reference on the manager.
  EXPECT_EQ(manager->Release(), 0u);
  EXPECT_STREQ(held->ListName(), "B1.MIX");
  // An edit normally tells users, so it must work without reaching back to the manager that is
  // gone.
  EXPECT_EQ(held->AddComponent("O2"), 0);
  EXPECT_EQ(held->Release(), 0u);
  EXPECT_EQ(removedButHeld->Release(), 0u);
}

TEST(ComponentListManager, IsReachedByItsInterfaceIdentifierAndBracketsPropertyCalls) {
  ManagerPtr manager;
  void* object = nullptr;
  ASSERT_EQ(manager->QueryInterface(IID_IHostComponentListManager, &object), S_OK);
  EXPECT_EQ(object, static_cast<IHostComponentListManager*>(manager.manager));
  // A successful QueryInterface adds a reference. Without this release the count checked by
  // ManagerPtr would not reach 0.
  static_cast<IHostComponentListManager*>(object)->Release();
  EXPECT_EQ(manager->QueryInterface(IID_IDispatch, &object), E_NOINTERFACE);
  // A refused request also clears the caller's pointer, which still held the address from the call
  // before.
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(manager->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(manager->EndPropertiesCall(), E_FAIL);
  EXPECT_EQ(manager->BeginPropertiesCall(), S_OK);
  // The brackets nest: two begins give depth 2 and need two ends. An end without an open begin
  // fails, both before the first begin and after the last end.
  EXPECT_EQ(manager->BeginPropertiesCall(), S_OK);
  EXPECT_EQ(manager->PropertiesCallDepth(), 2);
  EXPECT_EQ(manager->EndPropertiesCall(), S_OK);
  EXPECT_EQ(manager->EndPropertiesCall(), S_OK);
  EXPECT_EQ(manager->EndPropertiesCall(), E_FAIL);
}

}  // namespace
