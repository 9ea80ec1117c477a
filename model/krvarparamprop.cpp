/*
 * Keeps a property's value as a list of records ordered by precedence, the strongest first and the
 * default last, with a separate record for equation-oriented access. Assign lets the owner clip a
 * value, finds its place in the list and notifies the dependents if the value in force changed;
 * retraction, the inactive check and reconciliation alter the same records later. Shared class
 * defaults are held by pointer and copied before they are written. Dependents are detached while
 * they are being notified, since a notice can add or remove dependents or even destroy the
 * property. KR_VarParamProps picks the property class from the type of the default value.
 */
#include "model/krvarparamprop.h"

#include <string>
#include <typeinfo>
#include <vector>

#include "foundation/tqprint.h"
#include "model/krincrementalupdate.h"
#include "model/krmatrix.h"
#include "model/krnames.h"

namespace {

constexpr int kFullNameSize = 256;

// The level is the seven bits from bit 23 up, so it ranges from 0 to 127; a word with level 124
// and nothing else is 0x3E000000.
uint32_t LevelOf(uint32_t word) { return (word >> 23) & 0x7Fu; }
bool IsServerLevel(uint32_t level) { return level == 124 || level == 125; }
// The top bit takes no part in the order: two words that differ just there compete for the same
// place in the list.
uint32_t PrecedenceBits(uint32_t word) { return word & 0x7FFFFFFFu; }

// A copy of v that owns its payload, even when v only points at it.
KR_Value* OwnedCopy(const KR_Value& v) {
  KR_Value* copy = nullptr;
  // Shared text or a shared set is rebuilt from its contents, so that the copy stays valid when
  // the storage v points at goes away.
  if (v.IsShared() && v.String() != nullptr) {
    copy = new KR_Value(v.String(), 0u);
  } else if (v.IsShared() && v.Set() != nullptr) {
    copy = new KR_Value(static_cast<const TQValue&>(*v.Set()), 0u);
  } else {
    copy = new KR_Value(v);
  }
  // The constructors from text and set start with word 0, which would turn the copy into a
  // default; the precedence of v is put back here.
  if (copy != nullptr) copy->SetWord(v.Word());
  return copy;
}

// An owned copy converted to code (as it is when the conversion is not
// available).
KR_Value* OwnedCopyAs(const KR_Value& v, uint16_t code) {
  KR_Value* copy = OwnedCopy(v);
  if (copy == nullptr || copy->ValueType() == code || code == TQValue::kNoType) return copy;
  KR_Value* coerced = copy->DuplicateCoercingTo(code);
  if (coerced == nullptr) return copy;
  // The first copy is freed only once the converted one exists, so the caller owns exactly one
  // object either way.
  delete copy;
  return coerced;
}

bool IsNumberCode(uint16_t code) {
  return code == TQValue::kInteger || code == TQValue::kLogical || code == TQValue::kReal || code == TQValue::kSpec;
}

// A record of a number kind takes the word and the value of v in place, so
// that a changed number costs no allocation (the host writes every variable
// on each residual call).  Texts and sets are copied instead.
bool WriteInPlace(KR_Value* record, const KR_Value* v) {
  // False means that nothing was written and the caller has to put a new record in place. On
  // success the record object stays where it was, so no RecordsMoved is needed.
  if (!IsNumberCode(record->ValueType()) || !IsNumberCode(v->ValueType())) return false;
  record->SetWord(v->Word());
  record->SetValue(const_cast<KR_Value*>(v));
  // Marks the record as assigned in this execution, so that the next check for inactive
  // assignments keeps it.
  record->Inactive(false);
  return true;
}

std::string ElementText(const KR_SetValue& set, uint32_t k) {
  const char* element = set.String(static_cast<int>(k));
  return element != nullptr ? element : "";
}

// A record of a multiport's connection set that the running execution of
// the assignments touches again: a record left from the previous execution
// first marks every stream for removal ("-" prefix), then each stream
// assigned now is kept.  An empty set adds no stream; every element of a
// wider set is kept, not only the first.
void MergeConnectionStreams(KR_Value& stored, const KR_SetValue& streams) {
  KR_SetValue* set = stored.Set();
  // A stored set {A, B} left inactive becomes {-A, -B}; assigning A then gives {-B, A}. The later
  // check for inactive assignments takes out "-B" and, when another record is in force, also B
  // from that one.
  if (stored.Inactive()) {
    KR_SetValue marked(set->ValueType());
    for (uint32_t k = 0; k < set->SetSize(); ++k) marked += ("-" + ElementText(*set, k)).c_str();
    *set = marked;
  }
  // The names are copied first: streams may share storage with the set.
  std::vector<std::string> names;
  names.reserve(streams.SetSize());
  for (uint32_t k = 0; k < streams.SetSize(); ++k) names.push_back(ElementText(streams, k));
  for (const std::string& name : names) {
    *set += name.c_str();
    *set -= ("-" + name).c_str();
  }
  // With the mark cleared, a second assignment in the same execution adds its streams without
  // marking the earlier ones for removal again.
  stored.Inactive(false);
}

void PrintFailedAgainstSystem(KR_VarParamProp* property) {
  char name[kFullNameSize];
  TqPrint(0, "Assignment to %s failed, a system assignment to this property has higher precedence",
          property->FullName(name, kFullNameSize));
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared defaults

namespace velt {

// Word 0 is what Assign recognises as a default, whatever word the prototype had.
SharedDefaultValue::SharedDefaultValue(const KR_Value& prototype) : KR_Value(prototype) { SetWord(0); }
SharedDefaultValue::~SharedDefaultValue() = default;
// Left empty on purpose: the object is static or embedded, so a Destroy call must not free it.
void SharedDefaultValue::Destroy() {}

bool IsSharedDefault(const KR_Value* value) {
  // Compares the exact type, so a class derived from SharedDefaultValue would not be recognised.
  // The null test comes first because typeid of a dereferenced null pointer throws.
  return value != nullptr && typeid(*value) == typeid(SharedDefaultValue);
}

// Records have to be freed through here: a list may mix owned records with pointers to shared
// defaults, and deleting one of those would break all nodes of the class.
void ReleaseRecord(KR_Value* value) {
  if (value == nullptr || IsSharedDefault(value)) return;
  delete value;
}

}  // namespace velt

// ---------------------------------------------------------------------------
// KR_VarParamProp

KR_DependencyTable* KR_VarParamProp::m_pCurrentDependent = nullptr;
// At 1 or more, NotifyAfterChange forces the notice, so that dependents also hear of changes that
// PropertyChanged would keep quiet.
int KR_VarParamProp::m_iAlwaysNotifyAssignmentDependents = 0;
uint64_t KR_VarParamProp::s_recordGeneration = 0;

// A notification in progress: the detached dependents and whether the
// property is still alive.
struct KR_VarParamProp::NotifyFrame {
  std::vector<KR_VarParamPropDependents::Entry> detached;
  bool alive = true;
  // Notifications of one property can nest when a dependent changes it again. The frames sit on
  // the stack of NotifyDependents, linked from the innermost in m_notifying outward.
  NotifyFrame* outer = nullptr;
};

// Shared defaults stay shared, other records are duplicated. The dependents are not taken over, as
// they registered with the other property.
KR_VarParamProp::KR_VarParamProp(const KR_VarParamProp& other) : KR_Containable(other) {
  for (KR_Value* record : other.m_records) {
    m_records.push_back(velt::IsSharedDefault(record) ? record : OwnedCopy(*record));
  }
  if (other.m_eo != nullptr) m_eo = OwnedCopy(*other.m_eo);
}

KR_VarParamProp& KR_VarParamProp::operator=(const KR_VarParamProp& other) {
  // Without this test ClearValues would empty the very list that is copied next.
  if (this == &other) return *this;
  KR_Containable::operator=(other);
  ClearValues();
  for (KR_Value* record : other.m_records) {
    m_records.push_back(velt::IsSharedDefault(record) ? record : OwnedCopy(*record));
  }
  velt::ReleaseRecord(m_eo);
  m_eo = other.m_eo != nullptr ? OwnedCopy(*other.m_eo) : nullptr;
  RecordsMoved();
  return *this;
}

KR_VarParamProp::~KR_VarParamProp() {
  RecordsMoved();
  velt::ReleaseRecord(m_eo);
  // NotifyDependents tests the flag after a notice and then leaves without touching a member.
  m_eo = nullptr;
  // Notifications still running on this property must stop touching it.
  for (NotifyFrame* frame = m_notifying; frame != nullptr; frame = frame->outer) frame->alive = false;
  // Every dependent drops its record of this property; the lists are taken
  // out first so that the dependents' removals find nothing to edit.
  std::vector<KR_VarParamPropDependents::Entry> entries;
  entries.swap(m_dependents.Entries());
  for (NotifyFrame* frame = m_notifying; frame != nullptr; frame = frame->outer) {
    // Dependents being notified at this moment are in no list but the frames', so they are
    // collected from there too.
    entries.insert(entries.end(), frame->detached.begin(), frame->detached.end());
    frame->detached.clear();
  }
  m_notifying = nullptr;
  for (const auto& e : entries) {
    if (e.tagged == 0) continue;
    if (KR_VarParamPropDependents::IsArrayEntry(e.tagged)) {
      KR_Matrix* array = KR_VarParamPropDependents::AsArray(e.tagged);
      // An array entry stands for elements that depend on this property, so the elements are told
      // one by one and then the array itself.
      for (int i = 0; i < array->ContainedObjects(); ++i) {
        KR_Containable* element = array->ContainedObject(i);
        if (element != nullptr) element->RemoveDependenceOn(this);
      }
      array->RemoveDependenceOn(this);
    } else {
      KR_VarParamPropDependents::AsNode(e.tagged)->RemoveDependenceOn(this);
    }
  }
  // The tables that are recording reads hold pointers to this property as well, and must forget it
  // before the object is gone.
  if (m_pCurrentDependent != nullptr) m_pCurrentDependent->RemoveDependency(this);
  KR_DependencyTable::ScrubFromOpenTables(this);
  ClearValues();
}

bool KR_VarParamProp::HasValue() const { return true; }
bool KR_VarParamProp::IsReadOnly() const { return false; }
bool KR_VarParamProp::IsQARNSupported() const { return false; }
const char* KR_VarParamProp::KR_DESCRIPTIONValue() const {
  return "Variable or parameter sub-property exported from VELT";
}
KR_Containable* KR_VarParamProp::OwnerVarParam() { return Parent(); }

void KR_VarParamProp::RemoveActivityAndCancelDependencyForPropertiesControlledBy(const KR_IncrementalUpdate* context) {
  NotifyDependents(context);
}

void KR_VarParamProp::PropertyChanged(bool force) {
  if (force) {
    NotifyDependents(nullptr);
    return;
  }
  const uint32_t word = GetCurrentValue()->Word();
  const uint32_t level = LevelOf(word);
  // Unless forced, changes to a default (word 0), at level 125, or at level 124 without the user
  // bit go unannounced.
  if (word == 0 || level == 125) return;
  if (level == 124 && (word & KR_AssignmentPrecedence::kUserBit) == 0) return;
  NotifyDependents(nullptr);
}

// Stands in for the value of a property without records, so that GetDefaultValue has an object to
// point to.
const KR_Value* KR_VarParamProp::EmptyRecord() {
  static const velt::SharedDefaultValue empty{KR_Value()};
  return &empty;
}

void KR_VarParamProp::AdoptFirstRecord(KR_Value* record) {
  ClearValues();
  m_records.push_back(record);
}

// The old record is freed before the new one is stored, so record must not be the object already
// at i.
void KR_VarParamProp::ReplaceRecord(size_t i, KR_Value* record) {
  velt::ReleaseRecord(m_records[i]);
  m_records[i] = record;
  RecordsMoved();
}

// A property keeps the type it started with: the integer 3 assigned over a real default is stored
// as a real, provided the conversion exists. During equation-oriented access the type of that
// record decides instead.
KR_Value* KR_VarParamProp::CopyForRecords(const KR_Value* v) const {
  uint16_t code = v->ValueType();
  if (KR_AssignmentPrecedence::m_iEOAccess != 0 && m_eo != nullptr) {
    code = m_eo->ValueType();
  } else if (!m_records.empty()) {
    code = m_records.front()->ValueType();
  }
  return OwnedCopyAs(*v, code);
}

void KR_VarParamProp::NotifyAfterChange() { PropertyChanged(m_iAlwaysNotifyAssignmentDependents >= 1); }

// An array entry counts as structural, and so does a node with a stored name. AssignEO refuses a
// change on this answer.
bool KR_VarParamProp::HasStructuralDependent() const {
  for (uint32_t i = 0; i < m_dependents.Elements(); ++i) {
    const uintptr_t tagged = m_dependents[i].tagged;
    if (tagged == 0) continue;
    if (KR_VarParamPropDependents::IsArrayEntry(tagged)) return true;
    if (KR_VarParamPropDependents::AsNode(tagged)->StoredName() != nullptr) return true;
  }
  return false;
}

// The caller keeps v, except that a shared default is stored by pointer; clipping may alter a
// caller's own v. A changed or clipped status is answered just when the value in force changed: a
// record stored below the top answers KR_AssignUnchanged, though it is kept and takes over when
// those above it are retracted.
KR_AssignStatus KR_VarParamProp::Assign(KR_Value* v) {
  if (v == nullptr) return KR_AssignRejected;
  const uint32_t level = LevelOf(v->Word());
  // Below the two server levels an equation-oriented assignment is converted, so that it goes into
  // the ordinary records and not to AssignEO.
  if (!IsServerLevel(level) && v->IsEOAssignment()) v->ConvertToSM();

  // 2. The first record.
  if (m_records.empty()) {
    // The first value goes in without clipping and becomes the bottom record, whatever its word.
    // Later records are placed above it.
    KR_Value* record = velt::IsSharedDefault(v) ? v : OwnedCopy(*v);
    if (record == nullptr) return KR_AssignRejected;
    m_records.push_back(record);
    RecordsMoved();
    NotifyAfterChange();
    return KR_AssignChanged;
  }

  // 3. Clipping; a shared default is clipped in a private copy, never in place.
  KR_Value local;
  KR_Value* const original = v;
  KR_AssignStatus clipStatus = KR_AssignUnchanged;
  const bool skipClipping = level == 125 || (level == 124 && !v->IsUserAssignment());
  if (!skipClipping) {
    KR_Containable* owner = OwnerVarParam();
    if (owner != nullptr) {
      // ClipValue writes into the value it is given, so a shared default is clipped in the local
      // copy. The copy gets the word of the original, as the word chooses the branch below.
      if (velt::IsSharedDefault(v)) {
        local = *v;
        local.SetWord(v->Word());
        v = &local;
      }
      clipStatus = owner->ClipValue(this, v);
      if (clipStatus == KR_AssignRejected) return KR_AssignRejected;
      // An untouched default stays shared.
      if (v == &local && local.Equals(original) && local.ValueType() == original->ValueType()) v = original;
    }
  }

  if (v->IsEOAssignment()) return AssignEO(v, !skipClipping, clipStatus);

  bool changed = false;
  const size_t n = m_records.size();
  if (v->Word() == 0) {
    // A default replaces the default record instead of piling up above it.
    KR_Value* last = m_records[n - 1];
    // An equal default needs no new record; clearing the inactive mark is enough to show that it
    // was assigned again.
    if (last == v || last->Equals(v)) {
      last->Inactive(false);
      return KR_AssignUnchanged;
    }
    KR_Value* record = velt::IsSharedDefault(v) ? v : OwnedCopyAs(*v, last->ValueType());
    if (record == nullptr) return KR_AssignRejected;
    ReplaceRecord(n - 1, record);
    // The default is in force only when it is the sole record; otherwise a stronger one hides the
    // change and nobody is notified.
    changed = n == 1;
  } else {
    // 4. The place among the records above the default record.
    const uint32_t bits = PrecedenceBits(v->Word());
    // Starts at the default record, the place for a word weaker than those above it. With records
    // 50, 30 and the default, a new 40 gets place 1 and goes between 50 and 30, a 60 gets place 0,
    // and a 30 replaces the second record.
    size_t place = n - 1;
    bool equal = false;
    for (size_t i = 0; i + 1 < n; ++i) {
      const uint32_t theirs = PrecedenceBits(m_records[i]->Word());
      if (theirs == bits) {
        place = i;
        equal = true;
        break;
      }
      if (theirs < bits) {
        place = i;
        break;
      }
    }
    if (equal) {
      KR_Value* stored = m_records[place];
      KR_Containable* parent = Parent();
      // The merge needs a multiport parent and string sets on both sides, and leaves out level
      // 127. Elsewhere an equal precedence replaces the old value instead of adding to it.
      if (level != 127 && v->Set() != nullptr && KR_SetValue::HoldsStrings(v->ValueType()) && parent != nullptr &&
          parent->IsAMultiport() && stored->Set() != nullptr && KR_SetValue::HoldsStrings(stored->ValueType())) {
        // 4a. Merge into the multiport's connection set.
        MergeConnectionStreams(*stored, *v->Set());
        return KR_AssignUnchanged;
      }
      // 4b.
      if (stored->Equals(v)) {
        stored->Inactive(false);
        return KR_AssignUnchanged;
      }
      // Numbers are overwritten in place; other kinds, and mixed ones, get a new record of the
      // stored type.
      if (!WriteInPlace(stored, v)) {
        KR_Value* record = OwnedCopyAs(*v, stored->ValueType());
        if (record == nullptr) return KR_AssignRejected;
        ReplaceRecord(place, record);
      }
      changed = place == 0;
    } else if (place > 0) {
      // 4c. Below a record of higher precedence.
      if (IsServerLevel(level)) {
        // A server assignment is not kept below a stronger record. It passes quietly if it agrees
        // with the value in force and is refused with a message otherwise.
        if (m_records.front()->Equals(v)) return KR_AssignUnchanged;
        PrintFailedAgainstSystem(this);
        return KR_AssignRejected;
      }
      KR_Value* record = CopyForRecords(v);
      if (record == nullptr) return KR_AssignRejected;
      m_records.insert(m_records.begin() + static_cast<std::ptrdiff_t>(place), record);
      RecordsMoved();
    } else {
      // 4d. The top.
      changed = !m_records.front()->Equals(v);
      KR_Value* record = CopyForRecords(v);
      if (record == nullptr) return KR_AssignRejected;
      m_records.insert(m_records.begin(), record);
      RecordsMoved();
    }
  }

  if (!changed) return KR_AssignUnchanged;
  // Worked out before the notice, after which members may no longer be read. A clipped status wins
  // over KR_AssignChanged, so that the caller learns of the clipping.
  const KR_AssignStatus status = clipStatus == KR_AssignUnchanged ? KR_AssignChanged : clipStatus;
  NotifyAfterChange();  // may destroy this property
  return status;
}

KR_AssignStatus KR_VarParamProp::AssignEO(KR_Value* v, bool clipped, KR_AssignStatus clipStatus) {
  // Without an equation-oriented record the value is compared with the one in force, so assigning
  // that same value creates no record.
  const KR_Value* target = m_eo != nullptr ? m_eo : m_records.front();
  if (target->Equals(v)) {
    if (m_eo != nullptr) m_eo->Inactive(false);
    return KR_AssignUnchanged;
  }
  // A dependent that shapes the model would have to react to the new value, so the assignment is
  // refused before anything is stored. Assignments that skipped clipping are not held to this.
  if (clipped && HasStructuralDependent()) {
    char name[kFullNameSize];
    TqPrint(0,
            "EO user assignment to %s has been rejected...\nIt would cause a change to the structure of the model\n"
            "which is only allowed via the sequential modular variables grid.",
            FullName(name, kFullNameSize));
    return KR_AssignRejected;
  }
  if (m_eo == nullptr || !WriteInPlace(m_eo, v)) {
    // The first equation-oriented record takes the type of the record in force, a later one that
    // of its predecessor.
    const uint16_t code = m_eo != nullptr ? m_eo->ValueType() : m_records.front()->ValueType();
    KR_Value* record = OwnedCopyAs(*v, code);
    if (record == nullptr) return KR_AssignRejected;
    velt::ReleaseRecord(m_eo);
    m_eo = record;
    RecordsMoved();
  }
  const KR_AssignStatus status = clipStatus == KR_AssignUnchanged ? KR_AssignChanged : clipStatus;
  NotifyAfterChange();
  return status;
}

// Hands out the record in force for writing: no clipping, no precedence test and no notice. It is
// null when there are no records, so callers test the result.
KR_Value* KR_VarParamProp::SetCurrentValue() {
  if (KR_AssignmentPrecedence::m_iEOAccess != 0 && m_eo != nullptr) return m_eo;
  if (m_records.empty()) return nullptr;
  if (velt::IsSharedDefault(m_records.front())) {
    // Copy on write: the shared default stays as every other node sees it.
    KR_Value* own = OwnedCopy(*m_records.front());
    // The front still holds the shared default when the copy fails, so the property stays usable.
    if (own == nullptr) return nullptr;
    m_records.front() = own;
    RecordsMoved();
  }
  return m_records.front();
}

void KR_VarParamProp::SetCurrentValue(double x) {
  KR_Value* record = SetCurrentValue();
  if (record == nullptr) return;
  const uint16_t code = record->ValueType();
  if (code == TQValue::kReal) {
    record->ResetValue(x);
    return;
  }
  if (code == TQValue::kInteger || code == TQValue::kLogical || code == TQValue::kSpec) {
    // The record keeps its type; the number is passed in a temporary value, not by changing the
    // record to a real.
    KR_Value number(x, 0u);
    record->SetValue(&number);
  }
}

void KR_VarParamProp::SetCurrentValue(const char* text) {
  KR_Value* record = SetCurrentValue();
  if (record == nullptr) return;
  const uint16_t code = record->ValueType();
  // Text is written just into a string or name record. For another type the call does nothing.
  if (code == TQValue::kString || code == TQValue::kName) record->ResetValue(text);
}

void KR_VarParamProp::ClearValues() {
  for (KR_Value* record : m_records) velt::ReleaseRecord(record);
  m_records.clear();
  RecordsMoved();
}

const KR_Value* KR_VarParamProp::GetDefaultValue() const {
  if (m_records.empty()) return EmptyRecord();
  for (size_t i = 0; i + 1 < m_records.size(); ++i) {
    const uint32_t word = m_records[i]->Word();
    // Answers the strongest record that carries neither the user bit nor a server level. With a
    // user record above a model record above the default, it is the model record; if none
    // qualifies, the bottom record is used.
    if ((word & KR_AssignmentPrecedence::kUserBit) == 0 && !IsServerLevel(LevelOf(word))) return m_records[i];
  }
  return m_records.back();
}

const char* KR_VarParamProp::VarVal() const {
  if (!HasValue()) return "";
  return GetCurrentValue()->VarVal();
}

void KR_VarParamProp::AddVarDependency(KR_VarParamProp* property) {
  // When no table is recording, the read is made outside running assignments and nothing has to be
  // noted.
  if (m_pCurrentDependent != nullptr && property != nullptr) m_pCurrentDependent->AddDependency(property);
}

// --- dependents ------------------------------------------------------------

namespace {

// The entry that stands for a dependent: its array when it is an element
// of an array that does not contain the property.
uintptr_t EntryFor(const KR_VarParamProp* property, KR_Containable* dependent) {
  KR_Containable* parent = dependent->Parent();
  // Elements of one array share a single counted entry. The property's own parent, and a dependent
  // that contains the property, get an entry of their own.
  if (parent != nullptr && parent->IsAnArray() && dependent != property->Parent() &&
      !property->IsContainedBy(dependent)) {
    return KR_VarParamPropDependents::ArrayEntry(static_cast<KR_Matrix*>(parent));
  }
  return KR_VarParamPropDependents::NodeEntry(dependent);
}

}  // namespace

void KR_VarParamProp::AddDependent(KR_Containable* dependent) { AddDependentEntry(dependent); }

// Returns the entry so that the dependent can later remove exactly that one through
// RemoveDependentEntry. EntryFor looks at the dependent's parent at the time of the call, and
// might answer differently by then.
uintptr_t KR_VarParamProp::AddDependentEntry(KR_Containable* dependent) {
  if (dependent == nullptr) return 0;
  const uintptr_t entry = EntryFor(this, dependent);
  m_dependents.AddDependent(entry);
  return entry;
}

void KR_VarParamProp::RemoveDependentEntry(uintptr_t entry) {
  if (entry != 0) RemoveEntry(entry);
}

void KR_VarParamProp::AddArrayDependent(KR_Matrix* array) {
  if (array != nullptr) m_dependents.AddDependent(KR_VarParamPropDependents::ArrayEntry(array));
}

void KR_VarParamProp::RemoveEntry(uintptr_t tagged) {
  const bool isArray = KR_VarParamPropDependents::IsArrayEntry(tagged);
  bool found = m_dependents.RemoveDependent(tagged);
  // A notification in progress holds entries of its own: a dependent that
  // leaves must not stay there either.
  for (NotifyFrame* frame = m_notifying; frame != nullptr; frame = frame->outer) {
    for (auto& e : frame->detached) {
      if (e.tagged != tagged) continue;
      // One removal takes one count from an array entry. If the live list has already given it up,
      // the frames keep theirs; node entries are cleared in the frames as well.
      if (isArray && found) break;
      if (isArray && e.count > 1) {
        --e.count;
      } else {
        // The entry is zeroed and not erased, because NotifyDependents is walking this vector by
        // index and an erased entry would shift the rest.
        e.tagged = 0;
        e.count = 0;
      }
      found = true;
      break;
    }
  }
}

void KR_VarParamProp::RemoveDependent(KR_Containable* dependent) {
  if (dependent != nullptr) RemoveEntry(EntryFor(this, dependent));
}

void KR_VarParamProp::RemoveArrayDependent(KR_Matrix* array) {
  if (array != nullptr) RemoveEntry(KR_VarParamPropDependents::ArrayEntry(array));
}

void KR_VarParamProp::NotifyEntry(uintptr_t tagged, bool dropDependence, NotifyFrame& frame) {
  if (!KR_VarParamPropDependents::IsArrayEntry(tagged)) {
    KR_Containable* node = KR_VarParamPropDependents::AsNode(tagged);
    node->OnDependencyChange(this);
    // The change handler may have destroyed this property, and its destructor has then removed the
    // dependence already.
    if (dropDependence && frame.alive) node->RemoveDependenceOn(this);
    return;
  }
  KR_Matrix* array = KR_VarParamPropDependents::AsArray(tagged);
  // Elements may come and go while they are notified: walk by index and
  // stop when the array's entry has left.
  for (int i = 0; i < array->ContainedObjects(); ++i) {
    KR_Containable* element = array->ContainedObject(i);
    if (element == nullptr) continue;
    element->OnDependencyChange(this);
    if (!frame.alive) return;
    if (dropDependence) element->RemoveDependenceOn(this);
  }
}

void KR_VarParamProp::NotifyDependents(const KR_IncrementalUpdate* context) {
  // 1. The running assignments read this property before it changed.
  KR_DependencyTable* recording = m_pCurrentDependent;
  // If the assignments now running have already read this property, their results rest on the old
  // value, so their table is told to run them again.
  if (recording != nullptr && !recording->ReExecute()) {
    const KR_DependencyRecord* record = recording->FindDependency(this, false);
    if (record != nullptr && record->IsAssignmentDependency()) recording->ReExecute(true);
  }
  if (m_dependents.Empty()) return;

  NotifyFrame frame;
  // The entries move to the frame, so a dependent that registers again during its notice goes to
  // the live list and is not notified twice in this round.
  frame.detached.swap(m_dependents.Entries());
  frame.outer = m_notifying;
  m_notifying = &frame;
  // Saved because a nested notification sets its own trigger, and the outer one must find its own
  // again afterwards.
  KR_Update* const savedTrigger = KR_IncrementalUpdate::m_pCurrentTrigger;
  KR_IncrementalUpdate::m_pCurrentTrigger = this;

  for (size_t i = 0; i < frame.detached.size(); ++i) {
    const uintptr_t tagged = frame.detached[i].tagged;
    // The entry was given up by an earlier dependent in this same round.
    if (tagged == 0) continue;
    if (context != nullptr) {
      KR_Containable* node = KR_VarParamPropDependents::IsArrayEntry(tagged)
                                 ? static_cast<KR_Containable*>(KR_VarParamPropDependents::AsArray(tagged))
                                 : KR_VarParamPropDependents::AsNode(tagged);
      // With a context, dependents of other controllers are passed over and later put back
      // unchanged.
      if (node->UpdateController() != context) continue;
      NotifyEntry(tagged, true, frame);
      if (!frame.alive) break;
      // This dependent has been told to drop its dependence, so its entry must not return to the
      // list below.
      if (i < frame.detached.size()) frame.detached[i].tagged = 0;
    } else {
      NotifyEntry(tagged, false, frame);
      if (!frame.alive) break;
    }
  }
  // Restored before the test of alive, because the trigger is static and must be put back even
  // when this property is gone.
  KR_IncrementalUpdate::m_pCurrentTrigger = savedTrigger;
  if (!frame.alive) return;  // this property was destroyed by a dependent

  m_notifying = frame.outer;
  // 6. The kept entries go back, each with its own count.
  if (m_dependents.Empty()) {
    auto& entries = m_dependents.Entries();
    for (const auto& e : frame.detached) {
      if (e.tagged != 0) entries.push_back(e);
    }
    return;
  }
  for (const auto& e : frame.detached) {
    if (e.tagged == 0) continue;
    // An array without elements has nobody left to notify, so its entry is dropped in the merge.
    if (KR_VarParamPropDependents::IsArrayEntry(e.tagged) &&
        KR_VarParamPropDependents::AsArray(e.tagged)->ContainedObjects() == 0) {
      continue;
    }
    // Added once per count: an entry with count 3 needs three additions, so that three later
    // removals match it even if elements registered again meanwhile.
    for (uint32_t c = 0; c < e.count; ++c) m_dependents.AddDependent(e.tagged);
  }
}

// ---------------------------------------------------------------------------
// Property classes

#define VELT_DEFINE_PROPERTY_VARIANTS(Kind)                                               \
  KR_QARN##Kind##VarParamProp::~KR_QARN##Kind##VarParamProp() = default;                  \
  bool KR_QARN##Kind##VarParamProp::IsQARNSupported() const { return true; }              \
  KR_ReadOnly##Kind##VarParamProp::~KR_ReadOnly##Kind##VarParamProp() = default;          \
  bool KR_ReadOnly##Kind##VarParamProp::IsReadOnly() const { return true; }               \
  KR_ReadOnlyQARN##Kind##VarParamProp::~KR_ReadOnlyQARN##Kind##VarParamProp() = default;  \
  bool KR_ReadOnlyQARN##Kind##VarParamProp::IsQARNSupported() const { return true; }

KR_RealVarParamProp::~KR_RealVarParamProp() = default;
const char* KR_RealVarParamProp::KR_DESCRIPTIONValue() const {
  return "Variable or parameter sub-property exported from VELT";
}
// The macro pastes the word into the class names. For the variant that is both read-only and QARN
// it defines just IsQARNSupported, so the read-only answer there has to be inherited.
VELT_DEFINE_PROPERTY_VARIANTS(Real)

KR_IntegerVarParamProp::~KR_IntegerVarParamProp() = default;
const char* KR_IntegerVarParamProp::KR_DESCRIPTIONValue() const {
  return "Variable or parameter integer sub-property exported from VELT";
}
VELT_DEFINE_PROPERTY_VARIANTS(Integer)

KR_LogicalVarParamProp::~KR_LogicalVarParamProp() = default;
const char* KR_LogicalVarParamProp::KR_DESCRIPTIONValue() const {
  return "Variable or parameter logical sub-property exported from VELT";
}
VELT_DEFINE_PROPERTY_VARIANTS(Logical)

KR_StringVarParamProp::~KR_StringVarParamProp() = default;
const char* KR_StringVarParamProp::KR_DESCRIPTIONValue() const {
  return "Variable or parameter string sub-property exported from VELT";
}
VELT_DEFINE_PROPERTY_VARIANTS(String)

KR_SpecVarParamProp::~KR_SpecVarParamProp() = default;
const char* KR_SpecVarParamProp::KR_DESCRIPTIONValue() const { return "Variable spec sub-property exported from VELT"; }
bool KR_SpecVarParamProp::IsQARNSupported() const { return true; }
VELT_DEFINE_PROPERTY_VARIANTS(Spec)

KR_SetVarParamProp::~KR_SetVarParamProp() = default;
const char* KR_SetVarParamProp::KR_DESCRIPTIONValue() const {
  return "Variable or parameter set sub-property exported from VELT";
}
const KR_SetValue& KR_SetVarParamProp::fv() const {
  // The empty set is static, so the returned reference stays valid when the property holds no set.
  static const KR_SetValue empty(TQValue::kStringSet);
  const KR_SetValue* set = Set();
  return set != nullptr ? *set : empty;
}
VELT_DEFINE_PROPERTY_VARIANTS(Set)

#undef VELT_DEFINE_PROPERTY_VARIANTS

KR_QARNVarParamProp::~KR_QARNVarParamProp() = default;
bool KR_QARNVarParamProp::IsQARNSupported() const { return true; }
KR_ReadOnlyVarParamProp::~KR_ReadOnlyVarParamProp() = default;
bool KR_ReadOnlyVarParamProp::IsReadOnly() const { return true; }
KR_ReadOnlyQARNVarParamProp::~KR_ReadOnlyQARNVarParamProp() = default;
bool KR_ReadOnlyQARNVarParamProp::IsQARNSupported() const { return true; }

// ---------------------------------------------------------------------------
// KR_ReadOnlyDescriptionVarParamProp

namespace {

KR_Value SharedEmptyText() {
  KR_Value value(static_cast<const char*>(nullptr), 0u);
  value.ShareData();
  value.ResetValue("");
  return value;
}

}  // namespace

KR_ReadOnlyDescriptionVarParamProp::KR_ReadOnlyDescriptionVarParamProp() : m_value(SharedEmptyText()) {
  m_value.ShareData();
  m_value.ResetValue("");
  SetName("DESCRIPTION", false);
  // The list points at the embedded member, so ResetValue can change the text without touching the
  // list.
  AdoptFirstRecord(&m_value);
}

// The embedded record dies before the base: take it out of the records first.
KR_ReadOnlyDescriptionVarParamProp::~KR_ReadOnlyDescriptionVarParamProp() { ClearValues(); }

const char* KR_ReadOnlyDescriptionVarParamProp::KR_DESCRIPTIONValue() const {
  return "Read only variable or parameter string sub-property exported from VELT";
}

void KR_ReadOnlyDescriptionVarParamProp::ResetValue(const char* text) { m_value.ResetValue(text != nullptr ? text : ""); }

// ---------------------------------------------------------------------------
// KR_VarParamProps

KR_VarParamProps::~KR_VarParamProps() = default;

// The combined case is tested first, since either single test would also accept it. The three set
// types share one class; a type without a case, as well as a null default (kNoType), gets the
// plain property class.
KR_VarParamProp* KR_VarParamProps::NewPropertyFor(uint16_t typeCode, int flags) {
  const bool readOnly = (flags & kReadOnly) != 0;
  const bool qarn = (flags & kQARN) != 0;
#define VELT_PICK(Kind)                                                        \
  if (readOnly && qarn) return new KR_ReadOnlyQARN##Kind##VarParamProp();      \
  if (readOnly) return new KR_ReadOnly##Kind##VarParamProp();                  \
  if (qarn) return new KR_QARN##Kind##VarParamProp();                          \
  return new KR_##Kind##VarParamProp();
  switch (typeCode) {
    case TQValue::kInteger:
      VELT_PICK(Integer)
    case TQValue::kLogical:
      VELT_PICK(Logical)
    case TQValue::kReal:
      VELT_PICK(Real)
    case TQValue::kString:
      VELT_PICK(String)
    case TQValue::kSpec:
      VELT_PICK(Spec)
    case TQValue::kSet:
    case TQValue::kIntegerSet:
    case TQValue::kStringSet:
      VELT_PICK(Set)
    default:
      if (readOnly && qarn) return new KR_ReadOnlyQARNVarParamProp();
      if (readOnly) return new KR_ReadOnlyVarParamProp();
      if (qarn) return new KR_QARNVarParamProp();
      return new KR_VarParamProp();
  }
#undef VELT_PICK
}

KR_VarParamProp* KR_VarParamProps::Find(const char* name) const {
  uint16_t index = 0;
  return FindByName(name, index) ? Property(index) : nullptr;
}

KR_VarParamProp* KR_VarParamProps::GetProperty(const char* name, KR_Containable* parent, KR_Value* value,
                                               int flags) {
  // A property already there is returned as it is: the default value and the flags of this call
  // have no effect on it.
  if (KR_VarParamProp* existing = Find(name)) return existing;
  KR_VarParamProp* property = NewPropertyFor(value != nullptr ? value->ValueType() : TQValue::kNoType, flags);
  if (property == nullptr) return nullptr;
  // The list did not take the property, so it has to be destroyed here.
  if (!Append(property)) {
    property->Destroy();
    return nullptr;
  }
  // Name and parent are set before the default is assigned, because Assign sends a notice and the
  // property must be identifiable by then.
  property->SetName(name, true);
  property->SetParent(parent, true);
  if (value != nullptr) property->Assign(value);
  return property;
}

bool KR_VarParamProps::RetractNonModelAssignment(KR_IncrementalUpdate* controller, unsigned precedence, int kinds,
                                                 unsigned properties) {
  // A mask for single properties is not handled here; KR_VarParam::RetractParameter deals with
  // VALUE, LOWER and UPPER itself.
  if (properties != 0xFFFFFFFFu) return false;
  bool changed = false;
  for (uint16_t i = Elements(); i-- > 0;) {
    if (Property(i)->RetractNonModelAssignment(controller, precedence, kinds, properties)) changed = true;
  }
  return changed;
}

// ---------------------------------------------------------------------------
// Retraction, inactive assignments, reconciliation

bool KR_VarParamProp::RetractRecord(unsigned precedence) {
  // A request without the user bit cannot remove a user's record, in either branch below.
  const bool userRequest = (precedence & KR_AssignmentPrecedence::kUserBit) != 0;
  bool changed = false;
  if ((precedence & KR_AssignmentPrecedence::kEOBit) != 0) {
    if (m_eo == nullptr) return false;
    if (!userRequest && m_eo->IsUserAssignment()) return false;
    // Dropping the equation-oriented record counts as a change only if it differs from the value
    // that takes over.
    changed = m_records.empty() || !m_eo->Equals(m_records.front());
    velt::ReleaseRecord(m_eo);
    m_eo = nullptr;
    RecordsMoved();
  } else {
    const size_t n = m_records.size();
    // The last record is the default and cannot be retracted.
    if (n <= 1) return false;
    const uint32_t request = PrecedenceBits(precedence);
    size_t found = n;
    for (size_t i = 0; i + 1 < n; ++i) {
      const uint32_t theirs = PrecedenceBits(m_records[i]->Word());
      if (theirs == request) {
        found = i;
        break;
      }
      // The list runs from strong to weak, so a weaker record shows that the wanted one is not
      // there: with 50, 40 and the default, a request for 45 stops at 40.
      if (theirs < request) return false;
    }
    if (found == n) return false;
    if (!userRequest && m_records[found]->IsUserAssignment()) return false;
    // Just the removal of the top record can change the value in force, and then only if the next
    // one differs.
    changed = found == 0 && !m_records[1]->Equals(m_records[0]);
    velt::ReleaseRecord(m_records[found]);
    m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(found));
    RecordsMoved();
  }
  // Forced, because the record now in force may be a default with word 0, whose change would
  // otherwise go unannounced.
  if (changed) PropertyChanged(true);
  return changed;
}

bool KR_VarParamProp::RetractNonModelAssignment(KR_IncrementalUpdate*, unsigned precedence, int, unsigned) {
  return RetractRecord(precedence);
}

// Works in two rounds. Records of the given level are marked inactive here, and assigning them
// again in the next execution clears the mark; those still marked at the following call were not
// assigned again and are removed. The default record is left out of both steps.
void KR_VarParamProp::CheckForInactiveAssignmentsNeedingResetting(int level, KR_DependencyTable* table) {
  const size_t n = m_records.size();
  if (n <= 1) return;
  const uint32_t wanted = static_cast<uint32_t>(level);
  if (n == 2 && LevelOf(m_records[0]->Word()) != wanted) return;
  bool changed = false;
  KR_Containable* parent = Parent();
  const KR_SetValue* currentSet = m_records.front()->Set();
  if (parent != nullptr && parent->IsAMultiport() && currentSet != nullptr &&
      KR_SetValue::HoldsStrings(currentSet->ValueType())) {
    // The connection set of a multiport: connections made by the last
    // execution stay, the others leave the current set.
    for (size_t i = n - 1; i-- > 0;) {
      KR_Value* record = m_records[i];
      if (LevelOf(record->Word()) != wanted || record->Set() == nullptr) continue;
      std::vector<std::string> elements;
      for (uint32_t k = 0; k < record->Set()->SetSize(); ++k) {
        const char* e = record->Set()->String(static_cast<int>(k));
        elements.emplace_back(e != nullptr ? e : "");
      }
      if (record->Inactive()) {
        if (i != 0) {
          // The streams of a connection no longer made are also taken out of the set in force,
          // unless this record is that set and goes as a whole.
          for (const auto& e : elements) *m_records.front()->Set() -= e.c_str();
        }
        velt::ReleaseRecord(record);
        m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(i));
        RecordsMoved();
        changed = true;
        continue;
      }
      for (const auto& e : elements) {
        if (e.empty() || e[0] != '-') continue;
        *record->Set() -= e.c_str();
        // The "-" is skipped, so that a mark "-B" removes the stream B from the set in force.
        if (record != m_records.front()) *m_records.front()->Set() -= e.c_str() + 1;
        changed = true;
      }
      record->Inactive(true);
    }
  } else {
    // Counts the top records about to be removed. If the first two are inactive at this level, k
    // is 2 and the third becomes the value in force; it is compared with the old one before either
    // is freed.
    size_t k = 0;
    while (k + 1 < n && m_records[k]->Inactive() && LevelOf(m_records[k]->Word()) == wanted) ++k;
    if (k > 0) changed = !m_records[k]->Equals(m_records[0]);
    // Goes from the weakest record above the default up to the strongest, so an erased record does
    // not shift the indexes still to be visited.
    for (size_t i = n - 1; i-- > 0;) {
      KR_Value* record = m_records[i];
      if (LevelOf(record->Word()) != wanted) continue;
      if (record->Inactive()) {
        velt::ReleaseRecord(record);
        m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(i));
        RecordsMoved();
      } else {
        record->Inactive(true);
      }
    }
  }
  if (!changed) return;
  // The notice may destroy this property. From here on just its address is used, as a key for the
  // lookup in the table.
  const KR_VarParamProp* self = this;
  PropertyChanged(true);
  // The assignments read a value that has now gone: run them again.
  if (table != nullptr && !table->ReExecute()) {
    const KR_DependencyRecord* record = table->FindDependency(self, false);
    if (record != nullptr && record->IsAssignmentDependency()) table->ReExecute(true);
  }
}

bool KR_VarParamProp::ReconcileRecord() {
  if (m_eo == nullptr || m_records.empty()) return false;
  // A top record at a level above 124 is not overridden by the equation-oriented value.
  if (LevelOf(m_records.front()->Word()) > 124) return false;
  // Assign may clip the value it is given, so it gets a copy and the equation-oriented record
  // stays as it was. Without its bit the copy goes to the ordinary records.
  KR_Value value(*m_eo);
  value.SetWord(m_eo->Word() & ~KR_AssignmentPrecedence::kEOBit);
  const KR_AssignStatus status = Assign(&value);
  return status != KR_AssignRejected && status != KR_AssignUnchanged;
}

bool KR_VarParamProp::ReconcileEOToSM(KR_IncrementalUpdate*, int) { return ReconcileRecord(); }

// Drops the equation-oriented value without a notice to the dependents, unlike RetractRecord.
void KR_VarParamProp::DestroyingEO() {
  velt::ReleaseRecord(m_eo);
  m_eo = nullptr;
  RecordsMoved();
}
