// KR_VarParam: a variable or parameter.  It is its own value property
// ("VALUE" answers the node) and keeps the system properties created for it
// so far; until a system property is created, reads answer the class's
// shared default.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "foundation/lifetimelink.h"
#include "foundation/tqprint.h"
#include "model/krnames.h"
#include "model/krtype.h"
#include "model/krvarparamprop.h"

class VELTEXP_CLASS KR_VarParam : public KR_Type {
 public:
  KR_VarParam() = default;
  KR_VarParam(const KR_VarParam&) = delete;
  KR_VarParam& operator=(const KR_VarParam&) = delete;
  ~KR_VarParam() override;

  // --- automation (defined with the automation objects) --------------------
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override;
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                 EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

  bool HasValue() const override;
  bool IsValue() const override;
  KR_Containable* FindProperty(const char* path) override;
  KR_Containable* FindPropertyById(int id) override;
  void PropertyNameToId(const char* name, int& id) override;
  KR_Containable* CreateMissingProperty(const char* path) override;
  void DumpStructure() override;
  void PropertyIterator(PropertyIteratorFunction& visitor) override;
  const char* KR_DefaultDESCRIPTION() const override;
  bool RetractNonModelAssignment(KR_IncrementalUpdate* controller, unsigned precedence, int kinds,
                                 unsigned properties) override;
  void CheckForInactiveAssignmentsNeedingResetting(int level, KR_DependencyTable* table) override;
  bool ReconcileEOToSM(KR_IncrementalUpdate* controller, int properties) override;
  void DestroyingEO() override;
  void RemoveActivityAndCancelDependencyForPropertiesControlledBy(const KR_IncrementalUpdate* context) override;
  int GetParamsAndActiveVars(const KR_IncrementalUpdate* context, KR_VarParam** params, int& nParams,
                             KR_Variable** vars, int& nVars) override;

  virtual KR_SpecType CurrSpec();
  virtual int KR_PQCol() const;
  virtual int KR_PQRow() const;
  virtual bool IsDerivative() const;
  virtual bool IsRealVariable() const;
  virtual int64_t VarPtr(const KR_IncrementalUpdate* context);

  // Writes the user's assignments as text ("name.PROPERTY:value;\n" ...) at
  // buffer + length, terminated; with a null buffer only counts.  length
  // grows by the characters written (the terminator not counted), so a
  // caller measures first and then prints into length + 1 bytes.
  void PrintUserAssignments(const char* name, int& length, char* buffer) const;

  KR_VarParamProps& Properties() { return m_properties; }
  const KR_VarParamProps& Properties() const { return m_properties; }
  // The created system property of that name, null when not created.
  KR_VarParamProp* CreatedProperty(const char* name) const { return m_properties.Find(name); }

  // What keeps a link to this node from outside the tree (the terms of
  // expression trees); every link is cut, and its holder told, when the
  // node goes.
  velt::LinkSubject& Links() noexcept { return m_links; }

 protected:
  // Finds or creates the system property (creation flags of KR_VarParamProps).
  KR_VarParamProp* GetProperty(const char* name, KR_Value* defaultValue, int flags);
  // The property object, created with its default on first call; sets bit
  // in flags.
  template <class P>
  P& SystemProperty(uint32_t& flags, uint32_t bit, const char* name, KR_Value* defaultValue, int creation) {
    KR_VarParamProp* p = (flags & bit) != 0 ? m_properties.Find(name) : nullptr;
    if (p == nullptr) {
      p = GetProperty(name, defaultValue, creation);
      flags |= bit;
    }
    return static_cast<P&>(*p);
  }
  // The property when its bit is set, else null (never creates).
  KR_VarParamProp* ExistingProperty(uint32_t flags, uint32_t bit, const char* name) const {
    return (flags & bit) != 0 ? m_properties.Find(name) : nullptr;
  }
  // Reads the value record of an existing property, else the default.
  static const KR_Value* ReadProperty(const KR_VarParamProp* property, const KR_Value* defaultValue) {
    return property != nullptr ? property->GetCurrentValue() : defaultValue;
  }
  // Retracts the parameter's own value and properties (kind 4).
  bool RetractParameter(unsigned precedence, int kinds, unsigned properties, bool withBounds);

 private:
  KR_VarParamProps m_properties;
  velt::LinkSubject m_links;
};

namespace velt {

// A class's own system-property names in id order, each with the accessor
// that answers the property (creating it on first use).
template <class Node>
struct SystemPropertyName {
  const char* name;
  KR_Containable* (*get)(Node&);
};

// Lookup by name over a class's own names; any other name goes to Base.
template <class Base, class Node, size_t N>
KR_Containable* FindSystemProperty(Node& node, const std::array<SystemPropertyName<Node>, N>& names,
                                   const char* path) {
  if (path != nullptr) {
    for (const auto& entry : names) {
      if (LookupNameMatches(path, entry.name)) return entry.get(node);
    }
  }
  return node.Base::FindProperty(path);
}

// Ids 1..N are the class's own names; higher ids go to Base, counted from
// the end of this class's names.
template <class Base, class Node, size_t N>
KR_Containable* FindSystemPropertyById(Node& node, const std::array<SystemPropertyName<Node>, N>& names, int id) {
  constexpr int k = static_cast<int>(N);
  if (id >= 1 && id <= k) return names[static_cast<size_t>(id - 1)].get(node);
  return node.Base::FindPropertyById(id - k);
}

// Adds one to id for each own name up to the match; without a match Base
// goes on counting.
template <class Base, class Node, size_t N>
void SystemPropertyNameToId(Node& node, const std::array<SystemPropertyName<Node>, N>& names, const char* name,
                            int& id) {
  for (const auto& entry : names) {
    ++id;
    if (name != nullptr && LookupNameMatches(name, entry.name)) return;
  }
  node.Base::PropertyNameToId(name, id);
}

// --- clipping shared by the numeric variables and parameters ------------------

// The messages of one kind of number (%.15g for reals, %d for integers).
struct ClipTexts {
  const char* belowLower;       // number, full name, bound
  const char* aboveUpper;       // number, full name, bound
  const char* lowerAboveValue;  // number, full name, value
  const char* upperBelowValue;  // number, full name, value
};
extern const ClipTexts kRealParameterClipTexts;
extern const ClipTexts kIntegerParameterClipTexts;

// True for the kinds a bound can be compared with.
bool IsNumericValue(const KR_Value* value);
// Stores x in the value's own type.
void StoreNumber(KR_Value* value, double x);
// The integer a value stands for, saturated at the int range (NaN is 0).
int SaturatedInteger(const KR_Value* value);
// Prints that a value that is not a number was refused and answers 0.
KR_AssignStatus RejectNonNumeric(const KR_Containable& node, const char* property);

// Clips x, the number of value, into [lower, upper]: 1 clipped to the
// lower bound, 3 to the upper, 5 inside.  The message is printed when talk.
template <class Number>
KR_AssignStatus ClipToBounds(const KR_Containable& node, KR_Value* value, Number x, Number lower, Number upper,
                             bool talk, const ClipTexts& texts) {
  const bool below = lower > x;
  if (!below && !(x > upper)) return KR_AssignUnchanged;
  const Number bound = below ? lower : upper;
  StoreNumber(value, static_cast<double>(bound));
  if (talk) {
    char name[256];
    TqPrint(0, below ? texts.belowLower : texts.aboveUpper, x, node.FullName(name, sizeof name), bound);
  }
  return below ? KR_AssignClippedToLower : KR_AssignClippedToUpper;
}

// Clipping of a parameter: its VALUE into its bounds, and a bound that
// crosses the current VALUE onto the VALUE.
template <class Number>
KR_AssignStatus ClipParameter(KR_VarParam& node, bool isLower, bool isUpper, KR_Value* value, Number x, Number lower,
                              Number upper, Number current, const ClipTexts& texts) {
  if (!isLower && !isUpper) return ClipToBounds(node, value, x, lower, upper, true, texts);
  const bool crosses = isLower ? x > current : current > x;
  if (!crosses) return KR_AssignUnchanged;
  // A lower bound clipped to the value depends on it.
  if (isLower) KR_VarParamProp::AddVarDependency(&node);
  StoreNumber(value, static_cast<double>(current));
  char name[256];
  TqPrint(0, isLower ? texts.lowerAboveValue : texts.upperBelowValue, x, node.FullName(name, sizeof name), current);
  return KR_AssignBoundClippedToValue;
}

}  // namespace velt

// The shared default of a class: built once, kept until unload.
#define VELT_SHARED_DEFAULT(expr)                              \
  [] {                                                         \
    static velt::SharedDefaultValue shared{KR_Value(expr, 0u)}; \
    return static_cast<KR_Value*>(&shared);                    \
  }()
