// Automation against a model library run by a block: the host's block
// object through ExportHost, and every top-level assignment entry (block
// attributes, script puts, restore of stored state) leaving the checktype
// flag cleared, whether it succeeds or fails.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "automation/comwrapper.h"
#include "automationkit.h"
#include "block/orxveltexp.h"
#include "equations/krglobalstructureref.h"
#include "framework/core/rtocontainer.h"
#include "framework/utils/rtovalue.h"
#include "platform/storage.h"

namespace {

using velt::automation::testing::BlockPtr;
using velt::automation::testing::Call;
using velt::automation::testing::LoadedLibraryBlock;

constexpr DISPID kExportHost = 8324;

// The host's object for a block: its automation interface when offered.
class HostBlock final : public IDispatch {
 public:
  explicit HostBlock(bool offersAutomation) : m_offers(offersAutomation) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = nullptr;
    if (riid == IID_IUnknown || (m_offers && riid == IID_IHostBlockAutomation)) *out = static_cast<IDispatch*>(this);
    if (*out == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return S_OK; }
  ULONG refs = 1;

 private:
  bool m_offers;
};

// The container the host registers with the block: container 0 hands out
// the host's block object, or none.
class HostContainer final : public ORXEOBlockCallback {
 public:
  explicit HostContainer(IUnknown* block) : m_inner(block) {}
  RTOContainer* inner_container(int index) override { return index == 0 ? &m_inner : nullptr; }

 private:
  class Inner final : public RTOContainer {
   public:
    explicit Inner(IUnknown* block) : m_block(block) {}
    bool is_type(const char*) const override { return false; }
    IUnknown* block_object() override { return m_block; }

   private:
    IUnknown* m_block;
  };
  Inner m_inner;
};

TEST(ExportHost, AnswersTheHostsAutomationInterfaceOfTheBlock) {
  HostBlock offering(true);
  HostBlock silent(false);
  struct Row {
    const char* what;
    bool registered;
    HostBlock* object;
    bool put;
    HRESULT answer;
    bool dispatch;
  };
  const Row rows[] = {
      {"no container", false, nullptr, false, S_OK, false},
      {"no block object", true, nullptr, false, S_OK, false},
      {"no automation interface", true, &silent, false, E_FAIL, false},
      {"the interface", true, &offering, false, S_OK, true},
      {"a put", true, &offering, true, DISP_E_EXCEPTION, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BlockPtr block = LoadedLibraryBlock();
    HostContainer container(row.object);
    if (row.registered) block->register_container(&container);
    Call call;
    const HRESULT hr = row.put ? call.Str("x").Put(*block->Model(), kExportHost)
                               : call.Get(*block->Model(), kExportHost);
    EXPECT_EQ(hr, row.answer);
    if (row.dispatch) {
      ASSERT_EQ(call.result.vt, VT_DISPATCH);
      EXPECT_EQ(call.result.pdispVal, static_cast<IDispatch*>(&offering));
    } else {
      EXPECT_EQ(call.result.vt, VT_EMPTY);
    }
    if (row.put) {
      EXPECT_EQ(call.Message(), "Cannot assign to ExportHost");
    }
    // The container goes first here; the block unregisters from it.
  }
  // Every reference handed out came back.
  EXPECT_EQ(offering.refs, 1u);
  EXPECT_EQ(silent.refs, 1u);

  // The block may go first as well.
  HostContainer container(&offering);
  {
    BlockPtr block = LoadedLibraryBlock();
    block->register_container(&container);
    Call call;
    EXPECT_EQ(call.Get(*block->Model(), kExportHost), S_OK);
  }
  EXPECT_EQ(offering.refs, 1u);
}

TEST(ExportHost, AModelNoBlockRunsAnswersNothing) {
  velt::automation::testing::FixtureModel model;
  Call call;
  EXPECT_EQ(call.Get(model.root, kExportHost), S_OK);
  EXPECT_EQ(call.result.vt, VT_EMPTY);
}

// A checktype suffix seen by an assignment must not leave later ones
// unchecked: every entry clears the flag when it ends, also on failure.
TEST(CheckTypeFlag, EveryAssignmentEntryLeavesItCleared) {
  BlockPtr block = LoadedLibraryBlock();
  KR_ModelType& model = *block->Model();
  KR_COMWrapper* wrapper = new KR_COMWrapper(&model, false);
  const auto text = [](const char* s) {
    value_t v;
    value_set_string(&v, s);
    return v;
  };
  struct Row {
    const char* what;
    std::function<bool()> entry;  // answers whether the entry failed
  };
  const std::vector<Row> rows = {
      {"attribute, not convertible", [&] { const value_t v = text("abc"); return !block->attr_assign_value("N", &v); }},
      {"attribute, assigned", [&] { const value_t v = text("GREEN"); return !block->attr_assign_value("COLOR", &v); }},
      {"attribute, unknown name", [&] { const value_t v = text("1"); return !block->attr_assign_value("NOSUCH", &v); }},
      {"script put through a wrapper, too many arguments",
       [&] {
         Call call;
         DISPID t = 0;
         velt::automation::testing::IdOf(*wrapper, L"T1", t);
         Call child;
         child.Get(*wrapper, t);
         if (child.Node() == nullptr) return false;
         // Units, then two values: one argument too many.
         return FAILED(call.Str("C").Str("1").Str("2").Put(*child.result.pdispVal, DISPID_VALUE));
       }},
      {"script put on the model, no value", [&] { Call call; return FAILED(call.Str("1").Put(model, DISPID_VALUE)); }},
      {"restore into a block that has its model",
       [&] {
         velt::platform::StgPtr<IStorage> storage;
         velt::platform::CreateMemoryStorage(storage.put());
         return block->load(storage.get()) != 0;
       }},
      {"restore of an empty storage",
       [&] {
         velt::platform::StgPtr<IStorage> storage;
         velt::platform::CreateMemoryStorage(storage.put());
         BlockPtr fresh(new ORXVELTExp("B2", false, nullptr));
         return fresh->load(storage.get()) != 0;
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    KR_GlobalStructureRefBase::m_bCheckTypeOff = true;  // left by a suffixed value
    const bool failed = row.entry();
    EXPECT_FALSE(KR_GlobalStructureRefBase::m_bCheckTypeOff);
    EXPECT_EQ(failed, std::string(row.what) != "attribute, assigned");
  }
  wrapper->Release();
  KR_GlobalStructureRefBase::m_bCheckTypeOff = false;
}

}  // namespace
