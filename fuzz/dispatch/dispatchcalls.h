// The names, member numbers and call kinds the dispatch target picks from,
// and the encoding of its input, which the seed writer also writes.
//
// Input: a byte of order bits (1 the root wrapper uses properties, 2 the
// model goes before the objects, 4 objects released newest first), then one
// step a time:
//   names     0|1, object, choice (& 3 == 0: a text follows), name, second
//             name, count - 1
//   invoke    2|3|4, object, pick (% 4: 0 the last number found, 1 a member
//             number, 2 a raw one; 0x80 raw flags; 0x40 no named put
//             argument), [number], flags, count, arguments, outputs (1 no
//             result, 2 no exception, 4 no argument error)
//   enumerate 5, object, what (0 next, 1 skip, 2 reset, 3 clone), count
//   drop      6, object
//   model     7 | 0x80: the model is destroyed
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/comtypes.h"

namespace veltfuzz::dispatch {

inline const std::vector<std::wstring>& Names() {
  static const std::vector<std::wstring> names = {
      // members
      L"Application", L"ActiveDocument", L"Name", L"GetPath", L"TypeName", L"Parent", L"IsKindOf",
      L"DisableIncrementalUpdate", L"EnableIncrementalUpdate", L"RunIncrementalUpdate", L"Count", L"ComponentList",
      L"Components", L"Option", L"Msg", L"ValidValues", L"Reset", L"Resolve", L"FindMatchingVariables",
      L"UpdateVariables", L"Invoke", L"InvokeLibraryScript", L"NewStringSet", L"NewIntegerSet", L"IsParameter",
      L"NewVariableSet", L"SolutionMode", L"SMStatus", L"EOStatus", L"BeginLongOperation", L"EndLongOperation",
      L"GetScriptText", L"GetVariableValues", L"Units", L"Description", L"IsHidden", L"IsAlgebraicVariable",
      L"IsStateVariable", L"IsInput", L"IsOutput", L"Property", L"ConvertFromBaseUOM", L"ConvertToBaseUOM",
      L"DefaultUnit", L"DefaultValue", L"FixedValue", L"FreeValue", L"InitialValue", L"OptionNames", L"ExportHost",
      L"RaiseParameterChanged", L"RaiseVariableChanged", L"IsDefaulted", L"Item", L"Value", L"_NewEnum",
      // children, scripts and properties
      L"T", L"N", L"FLAG", L"TEXT", L"I", L"X", L"SUB", L"IN", L"F", L"\"SUB\"", L"Go", L"Fails", L"UPPER",
      L"LOWER", L"SPEC", L"VALUE", L"UNITS", L"DESCRIPTION", L"B1.T", L"X(2)", L"*", L"B1.*"};
  return names;
}

inline const std::vector<DISPID>& MemberIds() {
  static const std::vector<DISPID> ids = [] {
    std::vector<DISPID> out = {0, -4, -3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 4095, 4096, 4097, 4098, 8191};
    for (DISPID id = 8192; id <= 8340; ++id) out.push_back(id);
    return out;
  }();
  return ids;
}

inline constexpr WORD kFlags[] = {DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                  DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF, 0,
                                  DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF};

}  // namespace veltfuzz::dispatch
