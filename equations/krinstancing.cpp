// Instancing of a model-array element by type name and version: the text
// assigned to an element names the model type to put in its place, made
// through the controller's CreateModel and checked against the element's
// required base type and version.
#include <string>
#include <string_view>

#include "equations/krglobalstructureref.h"
#include "equations/krmodeltype.h"
#include "foundation/casefold.h"
#include "foundation/tqprint.h"
#include "model/krexternal.h"
#include "model/krincrementalupdate.h"
#include "model/krmatrix.h"

namespace {

constexpr int kInstancingError = static_cast<int>(0x8000FFFFu);
constexpr uint32_t kSystemWord = KR_AssignmentPrecedence::MakeWord(127, 0, 0);
constexpr const char* kNoVersion = "pre 2006.5";

const char* ShownVersion(const std::string& version) { return version.empty() ? kNoVersion : version.c_str(); }

// Two missing versions are equal, one missing is not.
bool SameVersion(const std::string& a, const std::string& b) { return velt::EqualFolded(a.c_str(), b.c_str()); }

// The instance the text names when it passes the base and version tests;
// otherwise the messages are printed, the instance destroyed and null
// answered.
KR_ModelType* CheckedInstance(KR_ModelType* instance, const std::string& text, const std::string& base) {
  std::string baseName, baseVersion, name, version;
  velt::SplitTypeDescription(base.c_str(), baseName, baseVersion);
  velt::SplitTypeDescription(instance->KR_DefaultDESCRIPTION(), name, version);
  const bool checkType = text.find("checktype=no") == std::string::npos;
  const bool checkVersion = text.find("checkversion=no") == std::string::npos;
  if (checkType && !instance->ContainerDerivesFrom(base.c_str())) {
    TqPrint(kInstancingError,
            "Incompatible model type or version, %s ver. %s is not, or does not USE\nbase type %s ver. %s",
            name.c_str(), ShownVersion(version), baseName.c_str(), ShownVersion(baseVersion));
  } else if (checkVersion && !SameVersion(version, baseVersion)) {
    TqPrint(kInstancingError, "Incompatible model version for %s, ver. %s supplied and ver. %s is required",
            name.c_str(), ShownVersion(version), ShownVersion(baseVersion));
  } else {
    return instance;
  }
  instance->Destroy();
  return nullptr;
}

void PrintReverting(const std::string& base) {
  std::string baseName, baseVersion;
  velt::SplitTypeDescription(base.c_str(), baseName, baseVersion);
  TqPrint(0, "Reverting to default %s base type", baseName.c_str());
}

// A model made by the controller for the text, with the equation context
// of the caller kept (a model's construction resets it).
KR_ModelType* CreateByText(KR_IncrementalUpdate* controller, const std::string& text, const char* name) {
  if (controller == nullptr) return nullptr;
  velt::EqnContextScope keep(KR_ModelType::m_iEqnContext);
  int error = 0;
  return controller->CreateModel(text.c_str(), name, error);
}

}  // namespace

void KR_ModelType::PropertyChanged(bool force) {
  if (IsDefaultAssignment() && !force) return;
  KR_Containable* container = Parent();
  auto* array = container != nullptr && container->IsAnArray() ? dynamic_cast<KR_Matrix*>(container) : nullptr;
  if (array == nullptr) return;
  const std::string text = String() != nullptr ? String() : "";
  const std::string base = KR_DefaultElementBaseType(KR_DefaultDESCRIPTION());
  KR_Type* replacement = nullptr;
  if (text.empty()) {
    replacement = array->NewElement();
  } else {
    if (KR_ModelType* made = CreateByText(UpdateController(), text, Name())) {
      if ((made = CheckedInstance(made, text, base)) != nullptr) {
        KR_Value typeText(text.c_str(), kSystemWord);
        made->Assign(&typeText);
        made->KR_DefaultElementBaseType(base.c_str());
        replacement = made;
      }
    } else {
      TqPrint(kInstancingError, "Failed to instance model array element: could not find %s", text.c_str());
    }
    if (replacement == nullptr) {
      PrintReverting(base);
      SetCurrentValue("");
      replacement = array->NewElement();
    }
  }
  if (replacement == nullptr) return;
  if (auto* model = dynamic_cast<KR_ModelType*>(replacement)) model->KR_DefaultElementBaseType(base.c_str());
  replacement->ReplaceProperty(this);
  // This element goes now: nothing of it is touched after.
  Destroy();
  replacement->UpdateStatus(12, true);
}

void KR_VirtualBase::PropertyChanged(bool force) {
  if (IsDefaultAssignment() && !force) return;
  const std::string text = fv();
  const std::string base = VirtualBaseType() != nullptr ? VirtualBaseType() : "";
  KR_Type* replacement = nullptr;
  if (text.empty()) {
    replacement = NewDefaultVirtual();
  } else {
    if (KR_ModelType* made = CreateByText(UpdateController(), text, Name())) {
      replacement = CheckedInstance(made, text, base);
    } else {
      TqPrint(kInstancingError, "Failed to instance virtual model: could not find %s", text.c_str());
    }
    if (replacement == nullptr) {
      PrintReverting(base);
      replacement = NewDefaultVirtual();
    }
  }
  if (replacement == nullptr) return;
  ReplaceVirtual(replacement);
  replacement->UpdateStatus(12, true);
}
