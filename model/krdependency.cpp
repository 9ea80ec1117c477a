/*
 * Keeps, for each table, an address-sorted array of the properties read during a pass, and for
 * each property a depth-ordered list of its dependents. While a pass runs, AddDependency marks
 * records with the kind set by DerefFlags. UpdateDependencyRegistration then enters the owner with
 * each property newly read and drops records left without a kind. Until that call a property has
 * no entry leading back to the table, so open tables sit in a shared list through which a property
 * that goes away can be scrubbed.
 */
#include "model/krdependency.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "foundation/allocation.h"
#include "model/krmatrix.h"
#include "model/krvarparamprop.h"

namespace {

// Tables whose current pass may hold records not yet registered with their
// properties; a property that goes away removes itself from them.
std::vector<KR_DependencyTable*>& OpenTableList() {
  static std::vector<KR_DependencyTable*> tables;
  return tables;
}

// std::less gives a total order even for pointers to unrelated objects, which the built-in < does
// not promise; the binary search depends on it.
bool AddressBelow(const void* a, const void* b) { return std::less<const void*>()(a, b); }

}  // namespace

// ---------------------------------------------------------------------------
// KR_DependencyTable

KR_DependencyTable::~KR_DependencyTable() {
  // Leaving the open list first keeps ScrubFromOpenTables from reaching a destroyed table.
  Close();
  if (KR_VarParamProp::m_pCurrentDependent == this) KR_VarParamProp::m_pCurrentDependent = nullptr;
  MyFree(m_records);
}

void KR_DependencyTable::Open() {
  if (m_open) return;
  OpenTableList().push_back(this);
  m_open = true;
}

void KR_DependencyTable::Close() {
  if (!m_open) return;
  auto& tables = OpenTableList();
  auto it = std::find(tables.begin(), tables.end(), this);
  if (it != tables.end()) tables.erase(it);
  m_open = false;
}

// The kind is what AddDependency ORs into each record until it is changed. Zero does not close the
// table; UpdateDependencyRegistration does that.
void KR_DependencyTable::DerefFlags(int kind) {
  m_kind = kind;
  if (kind != 0) Open();
}

bool KR_DependencyTable::Grow() {
  uint32_t step = ExtendBy();
  // A step of 5 becomes 6, while 6 stays 6.
  step += step & 1u;  // rounded up to an even number
  const uint64_t capacity = static_cast<uint64_t>(m_capacity) + step;
  // The sum is formed in 64 bits so it cannot wrap before this test. On either failure the old
  // array and capacity stay intact.
  if (capacity > UINT32_MAX / sizeof(KR_DependencyRecord)) return false;
  auto* grown = static_cast<KR_DependencyRecord*>(MyAllocate(capacity * sizeof(KR_DependencyRecord)));
  if (grown == nullptr) return false;
  for (uint32_t i = 0; i < m_count; ++i) new (&grown[i]) KR_DependencyRecord(m_records[i]);
  MyFree(m_records);
  m_records = grown;
  m_capacity = static_cast<uint32_t>(capacity);
  return true;
}

// Returns null when the property is absent and add is false, or when the array cannot grow. The
// pointer holds only until the next insertion or removal, since both shift records and growth
// moves the array.
KR_DependencyRecord* KR_DependencyTable::FindDependency(const KR_VarParamProp* property, bool add) {
  // Records are in ascending address order: the first record not below the
  // property is the match or the insertion place.
  uint32_t lo = 0;
  uint32_t hi = m_count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (AddressBelow(m_records[mid].Property(), property)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo < m_count && m_records[lo].Property() == property) return &m_records[lo];
  if (!add) return nullptr;
  if (m_count == m_capacity && !Grow()) return nullptr;
  std::memmove(static_cast<void*>(&m_records[lo + 1]), &m_records[lo], (m_count - lo) * sizeof(KR_DependencyRecord));
  new (&m_records[lo]) KR_DependencyRecord(const_cast<KR_VarParamProp*>(property));
  ++m_count;
  Open();
  return &m_records[lo];
}

KR_DependencyRecord* KR_DependencyTable::AddDependency(KR_VarParamProp* property) {
  KR_DependencyRecord* record = FindDependency(property, true);
  if (record != nullptr) record->Flags(record->Flags() | m_kind);
  return record;
}

void KR_DependencyTable::RemoveDependency(const KR_VarParamProp* property) {
  KR_DependencyRecord* record = FindDependency(property, false);
  if (record != nullptr) RemoveAtOffset(static_cast<uint32_t>(record - m_records));
}

void KR_DependencyTable::RemoveAtOffset(uint32_t i) {
  if (i >= m_count) return;
  std::memmove(static_cast<void*>(&m_records[i]), &m_records[i + 1], (m_count - i - 1) * sizeof(KR_DependencyRecord));
  --m_count;
}

// For a property already listed here, the other table's kinds replace its own, but its registered
// bit survives because that describes this table's entry with the property. The source's bit is
// never taken over.
void KR_DependencyTable::CopyDependencies(const KR_DependencyTable* other) {
  if (other == nullptr || other == this) return;
  for (uint32_t i = 0; i < other->m_count; ++i) {
    KR_VarParamProp* property = other->m_records[i].Property();
    if (property == nullptr) continue;
    KR_DependencyRecord* record = FindDependency(property, true);
    if (record == nullptr) continue;
    const int kinds = other->m_records[i].Flags() & ~KR_DependencyRecord::kRegistered;
    record->Flags(kinds | (record->Flags() & KR_DependencyRecord::kRegistered));
  }
}

void KR_DependencyTable::ClearDependencyRegistration(KR_Containable* owner, int kinds) {
  // Walking down means a removal shifts only records already visited.
  for (uint32_t i = m_count; i-- > 0;) {
    KR_DependencyRecord& record = m_records[i];
    const int flags = record.Flags() & ~kinds;
    record.Flags(flags);
    // Only the registered bit is left, so no kind needs the entry any more. A record still
    // carrying another kind stays registered.
    if (flags == KR_DependencyRecord::kRegistered) {
      if (record.Property() != nullptr) record.Property()->RemoveDependentEntry(record.Entry());
      RemoveAtOffset(i);
    } else if (flags == 0) {
      RemoveAtOffset(i);
    }
  }
}

void KR_DependencyTable::UpdateDependencyRegistration(KR_Containable* owner) {
  for (uint32_t i = m_count; i-- > 0;) {
    KR_DependencyRecord& record = m_records[i];
    const int flags = record.Flags();
    const int kinds = flags & (KR_DependencyRecord::kAssignment | KR_DependencyRecord::kEquation);
    if (kinds != 0 && !record.IsRegistered()) {
      if (record.Property() == nullptr) {
        RemoveAtOffset(i);
        continue;
      }
      // Registering may reach other tables, never this one's array.
      KR_VarParamProp* property = record.Property();
      record.Flags(flags | KR_DependencyRecord::kRegistered);
      record.Entry(property->AddDependentEntry(owner));
    } else if (kinds == 0) {
      // The property's entry must be withdrawn before the record goes, because the record holds
      // the only handle used here to find it.
      if (record.IsRegistered() && record.Property() != nullptr) {
        record.Property()->RemoveDependentEntry(record.Entry());
      }
      RemoveAtOffset(i);
    }
  }
  m_kind = 0;
  Close();
  if (KR_VarParamProp::m_pCurrentDependent == this) KR_VarParamProp::m_pCurrentDependent = nullptr;
}

void KR_DependencyTable::ScrubFromOpenTables(const KR_VarParamProp* property) {
  // RemoveDependency never opens or closes a table, so the list does not change under this loop.
  for (KR_DependencyTable* table : OpenTableList()) table->RemoveDependency(property);
}

uint32_t KR_DependencyTable::OpenTables() { return static_cast<uint32_t>(OpenTableList().size()); }

// ---------------------------------------------------------------------------
// KR_VarParamPropDependents

uint32_t KR_VarParamPropDependents::m_iOffset = 0;

int KR_VarParamPropDependents::Depth(uintptr_t tagged, bool arrayPlusOne) {
  if (IsArrayEntry(tagged)) {
    const KR_Containable* array = AsArray(tagged);
    return array->GetParentCount() + (arrayPlusOne ? 1 : 0);
  }
  return AsNode(tagged)->GetParentCount();
}

// A repeated array entry raises its count, while a repeated node is ignored. m_iOffset is updated
// only when an entry is really inserted.
void KR_VarParamPropDependents::AddDependent(uintptr_t tagged) {
  if (tagged == 0) return;
  for (Entry& e : m_entries) {
    if (e.tagged != tagged) continue;
    if (IsArrayEntry(tagged)) ++e.count;
    return;
  }
  const int depth = Depth(tagged, true);
  size_t pos = m_entries.size();
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const uintptr_t other = m_entries[i].tagged;
    if (other == 0) continue;
    // An array ranks one level below its own parent count, hence >= for arrays. With a new depth
    // of 3, an existing array with parent count 2 stays ahead, but one with 3 goes after. Equal
    // ranks keep their order of arrival.
    const bool before = IsArrayEntry(other) ? Depth(other, false) >= depth : Depth(other, false) > depth;
    if (before) {
      pos = i;
      break;
    }
  }
  m_entries.insert(m_entries.begin() + static_cast<std::ptrdiff_t>(pos), Entry{tagged, 1});
  m_iOffset = static_cast<uint32_t>(pos);
}

// An array entry disappears only when its last count is given back. Returns false when nothing
// matched.
bool KR_VarParamPropDependents::RemoveDependent(uintptr_t tagged) {
  for (size_t i = m_entries.size(); i-- > 0;) {
    Entry& e = m_entries[i];
    if (e.tagged != tagged) continue;
    if (IsArrayEntry(tagged) && e.count > 1) {
      --e.count;
    } else {
      m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return true;
  }
  return false;
}
