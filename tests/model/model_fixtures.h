// Shared fixtures of the model tests: a recording update controller, a
// capture of printed messages, and small model classes whose assignments
// and equations are scripted by the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/tqprint.h"
#include "model/krcontainer.h"
#include "model/krexternal.h"
#include "model/krincrementalupdate.h"
#include "model/krstandalonecontroller.h"
#include "model/krmatrix.h"
#include "model/krmodelstate.h"
#include "model/krparameter.h"
#include "model/krset.h"
#include "model/krvariable.h"

namespace velt::test {

// Every call the model side makes on its controller, in order.
class RecordingController : public velt::StandaloneController {
 public:
  std::vector<std::string> calls;
  int runMode = 2;
  bool globalData = false;
  bool fixInletPorts = false;

  int RunDeferredUpdates() override { return Record("RunDeferredUpdates"), 0; }
  void PerformStructuralChange() override { Record("PerformStructuralChange"); }
  void UpdateHostVariable(KR_Variable* variable, bool flag) override {
    char name[256];
    Record(std::string("UpdateHostVariable ") + reinterpret_cast<KR_Containable*>(variable)->FullName(name, 256) +
           (flag ? " 1" : " 0"));
  }
  void DegreesOfFreedom() override { Record("DegreesOfFreedom"); }
  bool HasGlobalData(const KR_Variable*) override { return globalData; }
  void UpdateAfterStructuralChange() override { Record("UpdateAfterStructuralChange"); }
  void UpdateHostActivity() override { Record("UpdateHostActivity"); }
  void SetFixConnectedInletPorts(bool on) override { fixInletPorts = on; }
  bool FixConnectedInletPorts() override { return fixInletPorts; }
  void SetRunModeValue(int mode) override { runMode = mode; }
  int RunMode() override { return runMode; }

 private:
  void Record(std::string call) { calls.push_back(std::move(call)); }
};

// Also records the nodes it is told to remove.
class RemovalRecorder : public RecordingController {
 public:
  std::vector<KR_Update*> removed;
  HRESULT Remove(KR_Update* node) override {
    removed.push_back(node);
    return RecordingController::Remove(node);
  }
};

// Captures what TqPrint delivers, one entry per finished message.
class PrintCapture : public PrintSink {
 public:
  std::vector<std::string> messages;

  PrintCapture() { velt::SetPrintSink(this); }
  ~PrintCapture() { velt::SetPrintSink(nullptr); }
  void ReceiveLine(const char* line) override {
    if (!m_open.empty()) m_open += '\n';
    m_open += line;
  }
  void EndOfMessage(int) override {
    messages.push_back(m_open);
    m_open.clear();
  }
  bool Saw(const std::string& text) const {
    for (const auto& m : messages) {
      if (m.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::string m_open;
};

// A node that counts the dependency changes announced to it.
class CountingNode : public KR_Containable {
 public:
  int notified = 0;
  HRESULT OnDependencyChange(KR_VarParamProp*) override {
    ++notified;
    return 0;
  }
};

// The call log shared by the scripted models of one test.
inline std::vector<std::string>& PassLog() {
  static std::vector<std::string> log;
  return log;
}

// A container whose assignments and equations are functions set by the test.
class ScriptedModel : public KR_Container {
 public:
  std::function<HRESULT(ScriptedModel&, int level)> assignments;
  std::function<int(ScriptedModel&)> equations;
  int executions = 0;

  HRESULT ExecuteAssignments(int system, int level) override {
    KR_Container::ExecuteAssignments(system, level);
    ++executions;
    PassLog().push_back(std::string("assign ") + Name());
    return assignments ? assignments(*this, level) : 0;
  }
  int SetUpEquations() override {
    KR_Container::SetUpEquations();
    PassLog().push_back(std::string("equations ") + Name());
    return equations ? equations(*this) : 0;
  }
};

// A port: exported unless its place in the tree says otherwise.
class TestPort : public ScriptedModel {
 public:
  bool IsAPort() const override { return true; }
  bool IsToBeExported() const override { return m_exported; }
  KR_Type* UnsetIsToBeExported() override {
    m_exported = false;
    return this;
  }

 private:
  bool m_exported = true;
};

// An array of real variables over an integer set.
class RealArray : public KR_BASE_I {
 public:
  KR_Type* NewElement() override { return new KR_REALVARIABLE(true); }
};

// An array of ports over an integer set.
class PortArray : public KR_BASE_I {
 public:
  KR_Type* NewElement() override { return new TestPort(); }
};

// A sub-model type that answers to its own type text.
class Mixer : public ScriptedModel {
 public:
  const char* KR_DefaultDESCRIPTION() const override { return "Mixer"; }
  bool ContainerDerivesFrom(const char* text) override { return velt::EqualFolded(text, "Mixer"); }
};

class MixerHolder : public KR_VirtualBase {
 public:
  MixerHolder() : KR_VirtualBase(nullptr) {}
  KR_Type* NewDefaultVirtual() override { return new Mixer(); }
  const char* VirtualBaseType() override { return "Mixer"; }
};

// An assignment at a model level (the word the passes use).
inline KR_Value AtLevel(double x, int level) {
  KR_Value v(x, 0u);
  v.SetWord(static_cast<uint32_t>(level) << 23);
  return v;
}

inline KR_Value WithWord(double x, uint32_t word) {
  KR_Value v(x, 0u);
  v.SetWord(word);
  return v;
}

inline std::string FullNameOf(const KR_Containable& node) {
  char buffer[256];
  return node.FullName(buffer, sizeof buffer);
}

// Every test starts from the library's start-up state.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velt::ResetModelStateForTests();
    PassLog().clear();
  }
  void TearDown() override { velt::ResetModelStateForTests(); }
};

}  // namespace velt::test
