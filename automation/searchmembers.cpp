// FindMatchingVariables and GetVariableValues of a container.
#include <string>

#include "automation/dispatchsupport.h"
#include "automation/ptrvectorwrapper.h"
#include "automation/valueconversion.h"
#include "automation/variablesearch.h"
#include "model/krcontainer.h"

namespace velt::automation {

namespace {

// The pattern argument as text, refused when it is longer than a pattern
// may be.
HRESULT PatternArgument(const VARIANT* arg, EXCEPINFO* info, std::string& pattern) {
  // Numbers and logical values are accepted too, as VariantToString prints them. A null BSTR
  // succeeds without touching pattern, so the caller's starting text stays in force. The length is
  // measured by the callers, since one of them puts the node's name in front first.
  const HRESULT hr = VariantToString(arg, pattern);
  if (FAILED(hr)) return ReportDispatchError(info, hr, "Failed to retrieve string argument");
  return hr;
}

HRESULT RefuseLongPattern(EXCEPINFO* info) { return ReportDispatchError(info, E_INVALIDARG, "Pattern is too long"); }

// The collection an object argument stands for: only one that
// FindMatchingVariables made is taken.
KR_COMPtrVectorWrapper* SearchCollection(const VARIANT& view) {
  // The cast brings both pointer kinds to IUnknown, from which dynamic_cast starts. A null pointer
  // or an object of another class gives null, which the caller refuses.
  IUnknown* object = view.vt == VT_DISPATCH ? static_cast<IUnknown*>(view.pdispVal) : view.punkVal;
  return object != nullptr ? dynamic_cast<KR_COMPtrVectorWrapper*>(object) : nullptr;
}

}  // namespace

HRESULT FindMatchingVariablesMember(KR_Container& node, WORD flags, const DISPPARAMS* params, VARIANT* result,
                                    EXCEPINFO* info) {
  const DispArgs args(params);
  if (IsPut(flags)) return ReportDispatchError(info, E_FAIL, "FindMatchingVariables is a method not a property");
  if (args.IndexCount() >= 8) return ReportDispatchError(info, E_FAIL, "FindMatchingVariables too many arguments");
  // With nowhere to put the collection, the search is not run at all.
  if (result == nullptr) return S_OK;
  std::string pattern = "~";
  HRESULT code = S_OK;
  if (args.IndexCount() > 0) {
    code = PatternArgument(args.Index(0), info, pattern);
    if (FAILED(code)) return code;
  }
  std::string full;
  UncutFullName(node, true, full);
  // The 1 counts the dot put between name and pattern: a name of 10 characters with the pattern
  // "~" is measured as 12.
  if (full.size() + 1 + pattern.size() > kMaxPatternLength) return RefuseLongPattern(info);
  full += '.';
  full += pattern;
  FindAllVariables search(full.c_str(), true);
  node.PropertyIterator(search);
  auto* collection = new KR_COMPtrVectorWrapper(&node, search.Matches());
  // VariantInit sets the type without releasing old content, so result must own nothing on entry.
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = collection;
  return code;
}

HRESULT GetVariableValuesMember(KR_Container& node, WORD flags, const DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* info) {
  const DispArgs args(params);
  if (IsPut(flags)) return ReportDispatchError(info, E_FAIL, "GetVariableValues is a method not a property");
  if (args.IndexCount() != 1) return ReportDispatchError(info, E_FAIL, "GetVariableValues expects a string argument");
  if (result == nullptr) return S_OK;
  VARIANT view;
  // Objects are sorted out before the text reading, because VariantToString fails for them.
  if (ReadByValue(args.Index(0), view) && (view.vt == VT_DISPATCH || view.vt == VT_UNKNOWN)) {
    const KR_COMPtrVectorWrapper* collection = SearchCollection(view);
    if (collection == nullptr)
      return ReportDispatchError(info, E_INVALIDARG, "GetVariableValues expects a collection from FindMatchingVariables");
    std::vector<KR_Containable*> nodes;
    nodes.reserve(collection->Objects().size());
    // A watch whose node is gone gives null, and that null is kept, so nodes has one entry per
    // watch in the collection's order.
    for (const NodeWatch& watch : collection->Objects()) nodes.push_back(watch.Get());
    CollectValueTexts(nodes, result);
    return S_OK;
  }
  std::string pattern;
  const HRESULT code = PatternArgument(args.Index(0), info, pattern);
  if (FAILED(code)) return code;
  // No node name is put in front here, so the pattern's own length is the whole measure.
  if (pattern.size() > kMaxPatternLength) return RefuseLongPattern(info);
  // Matched from the model's root: the pattern is used as given.
  FindAllVariables search(pattern.c_str(), true);
  node.PropertyIterator(search);
  search.CollectValueTexts(result);
  return code;
}

}  // namespace velt::automation
