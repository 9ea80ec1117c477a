// Dependency tracking.  A container records in its table every property its
// assignments or equations read, and registers itself as a dependent of
// each at the end of the pass; a property keeps the list of its dependents
// and notifies them when its value changes.  The links run both ways and
// are unlinked from either side when a property or a container goes away.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/veltexp_api.h"

class KR_Containable;
class KR_Matrix;
class KR_VarParamProp;

class VELTEXP_CLASS KR_DependencyRecord {
 public:
  static constexpr int kAssignment = 1;
  static constexpr int kEquation = 2;
  static constexpr int kRegistered = 4;

  KR_DependencyRecord() = default;
  explicit KR_DependencyRecord(KR_VarParamProp* property) : m_property(property) {}

  bool IsAssignmentDependency() const { return (m_flags & kAssignment) != 0; }
  bool IsEquationDependency() const { return (m_flags & kEquation) != 0; }
  bool IsRegistered() const { return (m_flags & kRegistered) != 0; }
  int Flags() const { return static_cast<int>(m_flags); }
  void Flags(int flags) { m_flags = static_cast<uint32_t>(flags); }

  KR_VarParamProp* Property() const { return m_property; }
  // A new property clears the registered bit (and the entry filed).
  void Property(KR_VarParamProp* property) {
    if (property != m_property) {
      m_flags &= ~static_cast<uint32_t>(kRegistered);
      m_entry = 0;
    }
    m_property = property;
  }
  // The entry filed in the property's dependents when the record was
  // registered: removed as it was filed, whatever the owner's place in the
  // tree is by then.
  uintptr_t Entry() const { return m_entry; }
  void Entry(uintptr_t entry) { m_entry = entry; }
  void Attach(const KR_DependencyRecord& other) { CopyContentsFrom(other); }
  void CopyContentsFrom(const KR_DependencyRecord& other) {
    m_flags = other.m_flags;
    m_property = other.m_property;
    m_entry = other.m_entry;
  }

 private:
  uint32_t m_flags = 0;
  KR_VarParamProp* m_property = nullptr;
  uintptr_t m_entry = 0;
};

// The records of one container, in ascending order of property address.
// Counts are 32-bit: a large top model can read more than 65535 properties.
class VELTEXP_CLASS KR_DependencyTable {
 public:
  KR_DependencyTable() = default;
  KR_DependencyTable(const KR_DependencyTable&) = delete;
  KR_DependencyTable& operator=(const KR_DependencyTable&) = delete;
  ~KR_DependencyTable();

  uint32_t Records() const { return m_count; }
  uint32_t Elements() const { return m_count; }
  uint32_t Capacity() const { return m_capacity; }
  KR_DependencyRecord& operator[](uint32_t i) { return m_records[i]; }
  const KR_DependencyRecord& operator[](uint32_t i) const { return m_records[i]; }
  KR_DependencyRecord& Element(uint32_t i) { return m_records[i]; }
  KR_DependencyRecord& Record(uint32_t i) { return m_records[i]; }

  // 1 while assignments are recorded, 2 while equations are, else 0.
  int DerefFlags() const { return m_kind; }
  void DerefFlags(int kind);
  bool ReExecute() const { return m_reExecute; }
  void ReExecute(bool on) { m_reExecute = on; }

  // 2 for an empty table, else the record count capped at 512.
  uint32_t ExtendBy() const { return m_count == 0 ? 2 : (m_count < 512 ? m_count : 512); }

  // The record of the property (binary search over the address order); when
  // absent and add is set, a record with flags 0 is inserted at its place.
  // Null when absent (or memory ran out).
  KR_DependencyRecord* FindDependency(const KR_VarParamProp* property, bool add);
  // Finds or adds the record and ORs the recording kind into its flags.
  KR_DependencyRecord* AddDependency(KR_VarParamProp* property);
  void RemoveDependency(const KR_VarParamProp* property);
  void RemoveAtOffset(uint32_t i);
  // Finds or adds every record of other that has a property here and gives
  // it other's kinds; a record keeps its own registration (the other
  // table's owner registered, not this one).
  void CopyDependencies(const KR_DependencyTable* other);
  // From the last record to the first: takes kinds off; a record left with
  // only the registered bit is unregistered and deleted, one left with
  // nothing is deleted.
  void ClearDependencyRegistration(KR_Containable* owner, int kinds);
  // Registers the records recorded since the last pass, drops the ones left
  // with no kind; ends the recording (kind 0, nothing recording).
  void UpdateDependencyRegistration(KR_Containable* owner);

  // Removes the property's record from every table whose pass is still
  // open (records not yet registered are reachable only this way).
  static void ScrubFromOpenTables(const KR_VarParamProp* property);
  static uint32_t OpenTables();

 private:
  bool Grow();
  void Open();
  void Close();

  KR_DependencyRecord* m_records = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
  int32_t m_kind = 0;
  bool m_reExecute = false;
  bool m_open = false;
};

// The dependents of one property: pairs (dependent, count).  A dependent is
// a node, or an array (standing for every element of it that depends on the
// property) marked in the lowest address bit.  Entries are ordered by
// nesting depth, shallower first.
class VELTEXP_CLASS KR_VarParamPropDependents {
 public:
  struct Entry {
    uintptr_t tagged = 0;  // 0 once the dependent left during a notification
    uint32_t count = 0;
  };

  static uintptr_t NodeEntry(const KR_Containable* node) { return reinterpret_cast<uintptr_t>(node); }
  static uintptr_t ArrayEntry(const KR_Matrix* array) { return reinterpret_cast<uintptr_t>(array) | 1u; }
  static bool IsArrayEntry(uintptr_t tagged) { return (tagged & 1u) != 0; }
  static KR_Containable* AsNode(uintptr_t tagged) { return reinterpret_cast<KR_Containable*>(tagged); }
  static KR_Matrix* AsArray(uintptr_t tagged) { return reinterpret_cast<KR_Matrix*>(tagged & ~uintptr_t{1}); }

  uint32_t Elements() const { return static_cast<uint32_t>(m_entries.size()); }
  const Entry& operator[](uint32_t i) const { return m_entries[i]; }
  bool Empty() const { return m_entries.empty(); }

  void AddDependent(uintptr_t tagged);
  // Marked arrays lose one count (the entry goes at 0); nodes go.  Answers
  // whether an entry was found.
  bool RemoveDependent(uintptr_t tagged);
  // Entries as they are: detached lists are put back this way.
  std::vector<Entry>& Entries() { return m_entries; }
  void Clear() { m_entries.clear(); }

  // Position of the last insertion.
  static uint32_t m_iOffset;

 private:
  static int Depth(uintptr_t tagged, bool arrayPlusOne);
  std::vector<Entry> m_entries;
};
