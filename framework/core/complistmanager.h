// The host's component lists: the lists of chemical components and property
// options that every block of a flowsheet shares, kept by one manager that a
// block reaches through its registered container by the manager's interface
// identifier.  A list is named "<model>.<name>" for a list of one model and
// "*<name>" for a list every model may use.
//
// Links kept as plain pointers, and who cuts them:
//   list -> user: a block registers itself each time it hands a list to its
//     model and takes itself back when the model gives the list back; a
//     user that goes while still registered is taken off every live list
//     by ForgetUser.
//   list -> manager: the manager clears it when it goes before its lists
//     (a list outlives the manager while a block still holds it).
#pragma once

#include <string>
#include <vector>

#include "platform/comtypes.h"

#define ORX_COMPLIST_CLASS __attribute__((visibility("default")))

// {5B2E7C10-3A4F-4C6D-9E81-27D4F0A6B311}
inline constexpr GUID IID_IHostComponentListManager = {
    0x5B2E7C10, 0x3A4F, 0x4C6D, {0x9E, 0x81, 0x27, 0xD4, 0xF0, 0xA6, 0xB3, 0x11}};

// What a block is told when the host's lists change.  Names of edited lists
// are full names; names of valid-list edits are as the block lists them.
class ORX_COMPLIST_CLASS IComponentListUser {
 public:
  virtual void ComponentsEdited(const char* fullName) = 0;
  virtual void OptionsEdited(const char* fullName) = 0;
  // 0 adds name, 1 removes name, 2 renames other to name.
  virtual void ValidListEdited(int operation, const char* name, const char* other) = 0;

 protected:
  ~IComponentListUser() = default;
};

// A component list of the host as a model reads it.  Counts and texts are
// answered through out parameters; negative results are failures.
class ORX_COMPLIST_CLASS IHostComponentList {
 public:
  virtual int ComponentCount(int& count) = 0;
  virtual int ComponentName(int i, const char*& name) = 0;
  // All names at once; the array stays the list's own until the next call.
  virtual int ComponentNames(int& count, const char* const*& names) = 0;
  // Option names, or the values of one option set, as one text of names
  // each ended by a double quote (VAP"LIQ").
  virtual int OptionNames(const char*& text) = 0;
  virtual int OptionValues(const char* option, const char*& text) = 0;
  virtual const char* ListName() = 0;

 protected:
  ~IHostComponentList() = default;
};

// The same list as a block holds and fills it: counted references, users
// and edits.
class ORX_COMPLIST_CLASS IORXComponentList : public IHostComponentList {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual void RegisterUser(IComponentListUser* user) = 0;
  // Takes back one registration of the user; nothing when it has none.
  virtual void TakeBackUser(IComponentListUser* user) = 0;
  // Negative when the component is already in the list or the name is empty.
  virtual int AddComponent(const char* component) = 0;
  // Sets (or replaces) an option set; the values are names each ended by a
  // double quote.  Negative for an empty option name.
  virtual int SetOption(const char* option, const char* values) = 0;

 protected:
  ~IORXComponentList() = default;
};

// The manager as a block uses it.  Lists are answered with one reference
// taken for the caller.
struct ORX_COMPLIST_CLASS IHostComponentListManager : IUnknown {
  // Full names compare without regard to case.
  virtual IORXComponentList* FindList(const char* fullName) = 0;
  // Null when the name is empty or a list of that name exists.
  virtual IORXComponentList* CreateList(const char* fullName) = 0;
  // The lists a model may use: its own ("<model>.<name>") and the global ones.
  virtual int ListCount(const char* model) = 0;
  virtual IORXComponentList* ListAt(const char* model, int index) = 0;
  // Takes the list out of the manager (holders keep theirs); S_FALSE when absent.
  virtual HRESULT RemoveList(const char* fullName) = 0;
  // A bracket around a batch of property calls; calls nest, and an end
  // without its begin fails.
  virtual HRESULT BeginPropertiesCall() = 0;
  virtual HRESULT EndPropertiesCall() = 0;
  // Takes a going user off every list it is still registered on.
  virtual void ForgetUser(IComponentListUser* user) = 0;

 protected:
  ~IHostComponentListManager() = default;
};

class ORXComponentListManager;

// The host's list: components in order, option sets by name.  Edits made
// while users are registered tell each user once.
class ORX_COMPLIST_CLASS ORXComponentList final : public IORXComponentList {
 public:
  ORXComponentList(std::string fullName, ORXComponentListManager* manager);
  ~ORXComponentList();
  ORXComponentList(const ORXComponentList&) = delete;
  ORXComponentList& operator=(const ORXComponentList&) = delete;

  int ComponentCount(int& count) override;
  int ComponentName(int i, const char*& name) override;
  int ComponentNames(int& count, const char* const*& names) override;
  int OptionNames(const char*& text) override;
  int OptionValues(const char* option, const char*& text) override;
  const char* ListName() override;
  ULONG AddRef() override;
  ULONG Release() override;
  void RegisterUser(IComponentListUser* user) override;
  void TakeBackUser(IComponentListUser* user) override;
  int AddComponent(const char* component) override;
  int SetOption(const char* option, const char* values) override;

  // Host-side edits (the user's): each tells the registered users.
  int RemoveComponent(const char* component);
  const std::vector<IComponentListUser*>& Users() const { return users_; }
  void ForgetUser(IComponentListUser* user);
  void ForgetManager() { manager_ = nullptr; }
  void Rename(std::string fullName) { name_ = std::move(fullName); }

 private:
  struct Option {
    std::string name;
    std::string values;
  };
  void TellUsers(bool components);

  std::string name_;
  ORXComponentListManager* manager_;  // not owned; null once it went
  ULONG refs_ = 1;
  std::vector<std::string> components_;
  std::vector<const char*> componentPointers_;
  std::vector<Option> options_;
  std::string optionNames_;
  std::vector<IComponentListUser*> users_;  // one entry per registration
};

// The host's manager of lists.  Made with one reference for its creator.
class ORX_COMPLIST_CLASS ORXComponentListManager final : public IHostComponentListManager {
 public:
  ORXComponentListManager();
  ~ORXComponentListManager();
  ORXComponentListManager(const ORXComponentListManager&) = delete;
  ORXComponentListManager& operator=(const ORXComponentListManager&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  IORXComponentList* FindList(const char* fullName) override;
  IORXComponentList* CreateList(const char* fullName) override;
  int ListCount(const char* model) override;
  IORXComponentList* ListAt(const char* model, int index) override;
  HRESULT RemoveList(const char* fullName) override;
  HRESULT BeginPropertiesCall() override;
  HRESULT EndPropertiesCall() override;

  // Host-side view and edits.
  ORXComponentList* Find(const char* fullName) const;
  size_t Size() const { return lists_.size(); }
  int PropertiesCallDepth() const { return propertyCalls_; }
  // Renames a list and tells every user of any list (names as users list
  // them: without the model prefix or the '*').
  HRESULT RenameList(const char* fullName, const char* newFullName);
  // Tells every user of any list that a list was added (0) or removed (1).
  void TellValidListEdited(int operation, const char* name, const char* other);
  // Every live list, in the table or not.
  void ForgetUser(IComponentListUser* user) override;

  // Lists call these as they are made and destroyed.
  void ListBorn(ORXComponentList* list);
  void ListGone(ORXComponentList* list);

 private:
  std::vector<ORXComponentList*> ModelLists(const char* model) const;

  ULONG refs_ = 1;
  int propertyCalls_ = 0;
  std::vector<ORXComponentList*> lists_;  // one reference each
  std::vector<ORXComponentList*> live_;   // every list made here and not yet destroyed
};
