// The rows of a model's equation system (KR_EquationType and its conditional
// and procedure kinds) and the scripts a model library publishes (KR_Script).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/veltexp_api.h"
#include "model/krcontainable.h"

class KR_ProcedureType;
class KR_Variable;

class VELTEXP_CLASS KR_EquationType : public KR_Containable {
 public:
  // Named name, then suffix, then "_<index + 1>"; contained by owner.
  KR_EquationType(KR_Containable* owner, const char* name, int index, const char* suffix = nullptr);
  ~KR_EquationType() override;
  KR_EquationType(const KR_EquationType&) = delete;
  KR_EquationType& operator=(const KR_EquationType&) = delete;

  // Counted; the last Release deletes.  A Release without a reference
  // answers 0 and changes nothing.
  ULONG AddRef() override;
  ULONG Release() override;
  // Drops the reference of the holder that destroys it.
  void Destroy() override;

  virtual KR_ProcedureType* ProcedureEquation(int call) const;
  virtual int Precall(bool flag);
  virtual int Postcall(bool flag);
  virtual int Torn() const;
  virtual KR_Variable* OutputVar() const;
  virtual bool IsConditional() const;

  int Group() const noexcept { return m_group; }
  void SetGroup(int group) noexcept { m_group = group; }
  uint32_t RefCount() const noexcept { return m_refCount; }

 private:
  uint32_t m_refCount = 1;
  int32_t m_group = 0;
};

// Several equations that share one row; which one holds is decided by the
// conditions of the expression trees.  Holds one reference on each branch.
class VELTEXP_CLASS KR_ConditionalEquationType : public KR_EquationType {
 public:
  // Named "IFIFIF" with index; takes over the callers' references on the
  // two first branches.
  KR_ConditionalEquationType(KR_EquationType* first, KR_EquationType* second, KR_Containable* owner, int index);
  ~KR_ConditionalEquationType() override;

  // Takes over the caller's reference.
  void AddBranch(KR_EquationType* branch);
  int Branches() const noexcept { return static_cast<int>(m_branches.size()); }
  KR_EquationType* Branch(int i) const noexcept;

  KR_ProcedureType* ProcedureEquation(int call) const override;
  // Every branch's Precall in order; the first failure rolls back the
  // branches before it (Postcall(true), last to first) and is answered.
  int Precall(bool flag) override;
  // Every branch's Postcall; once one failed the others get false; answers
  // kPostcallFailed when any failed, else the last answer.
  int Postcall(bool flag) override;
  bool IsConditional() const override;

  static constexpr int kPostcallFailed = static_cast<int>(0xA031FFFFu);

 private:
  std::vector<KR_EquationType*> m_branches;
};

// One entry of a model library's script table: a name and a text, widened
// from the library's narrow texts.
class VELTEXP_CLASS KR_Script {
 public:
  KR_Script() = default;
  // With i negative both are null.  Otherwise the name is strings[i]; with
  // length not negative the text is strings[i+1], strings[i+2], ... up to
  // the first null pointer, joined, at most length characters.
  KR_Script(const char** strings, int i, int length);
  ~KR_Script();
  KR_Script(const KR_Script&) = delete;
  KR_Script& operator=(const KR_Script&) = delete;
  KR_Script(KR_Script&& other) noexcept;
  KR_Script& operator=(KR_Script&& other) noexcept;

  const wchar_t* Name() const noexcept { return m_name; }
  const wchar_t* Text() const noexcept { return m_text; }

  // Looks up a table ended by an entry with a null name, whose entries
  // with a text come before those with a name only.
  //   index > 0: the name of entry index - 1 (null past a name-only entry);
  //   index = 0: the text of the entry named name, ignoring case;
  //   index < 0: the name of the |index|-th name-only entry.
  // m_iNamedScript is the index that addresses the entry found by name.
  static const wchar_t* Script(const KR_Script* table, const wchar_t* name, int index);

  static int m_iNamedScript;

 private:
  wchar_t* m_name = nullptr;
  wchar_t* m_text = nullptr;
};
