/*
 * Tests per-thread COM initialisation, the class table and object creation through the COM calls
 * themselves. Two small COM types act as probes: one counts its live instances, the other the
 * references held on it, so a leaked object or a table entry not let go shows up as a number. The
 * runtime and the class table outlive a single test, so the fixture resets both before and after
 * each one and then checks that no component is left alive. Creation needs its steps in order:
 * register the class, initialise the thread, create, release.
 */
#include "platform/comruntime.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The two identifiers differ in their first field alone, so a lookup that ignored it would mix up
// the classes.
constexpr CLSID kEngineClass = {0x1C2B3A49, 0x5D6E, 0x4F70, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};
constexpr CLSID kOtherClass = {0x1C2B3A4A, 0x5D6E, 0x4F70, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};

// An object that answers IUnknown only; counts live instances.
struct Component final : IUnknown {
  static inline int live = 0;
  Component() { ++live; }
  ~Component() { --live; }
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (riid != IID_IUnknown) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
  // Starts at 1: that reference belongs to whoever called new and is given back with Release.
  ULONG refs = 1;
};

// Holds its own reference while QueryInterface adds the caller's, then drops it. On success the
// count goes 1, 2, 1 and the caller owns the object; when the interface is refused it goes 1, 0
// and the object deletes itself.
HRESULT MakeComponent(IUnknown* outer, REFIID riid, void** out) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* object = new Component;
  const HRESULT hr = object->QueryInterface(riid, out);
  object->Release();
  return hr;
}

// A factory on the test's stack: the table's reference is what we watch.
struct Factory final : IClassFactory {
  HRESULT QueryInterface(REFIID riid, void** out) override {
    *out = (riid == IID_IUnknown || riid == IID_IClassFactory) ? this : nullptr;
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // Reaching zero deletes nothing, because the object lives on the stack.
  ULONG Release() override { return --refs; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    // Counted before the outcome is known, so a request for an interface the component lacks
    // counts too.
    ++made;
    return MakeComponent(outer, riid, out);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  ULONG refs = 1;
  int made = 0;
};

class ComRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    velt::platform::ResetComRuntimeForTests();
    velt::platform::ResetClassTableForTests();
  }
  void TearDown() override {
    velt::platform::ResetClassTableForTests();
    velt::platform::ResetComRuntimeForTests();
    EXPECT_EQ(Component::live, 0);
  }
};

TEST_F(ComRuntime, InitialisationNestsPerThreadAndIsCounted) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  // The refused call adds no level, so two CoUninitialize calls are enough to balance this thread.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  CoUninitialize();
  CoUninitialize();
  CoUninitialize();  // one too many: ignored
  const auto counts = velt::platform::ReadComInitCounts();
  EXPECT_EQ(counts.initialised, 2);
  EXPECT_EQ(counts.uninitialised, 2);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);  // free to choose again
  CoUninitialize();

  const DWORD mine = CoGetCurrentProcess();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(CoGetCurrentProcess(), mine);
  DWORD other = 0;
  std::thread([&] { other = CoGetCurrentProcess(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
}

TEST_F(ComRuntime, CreatesRegisteredClassesByProgId) {
  Factory factory;
  ASSERT_EQ(velt::platform::RegisterClassFactory(L"Test.Engine", kEngineClass, &factory), S_OK);
  EXPECT_EQ(factory.refs, 2u);  // the table holds one
  ASSERT_EQ(velt::platform::RegisterClassCreator(L"Other.Thing", kOtherClass, MakeComponent), S_OK);

  struct Lookup {
    const wchar_t* progId;
    HRESULT hr;
    CLSID clsid;
  };
  for (const Lookup& c : {Lookup{L"Test.Engine", S_OK, kEngineClass}, Lookup{L"test.ENGINE", S_OK, kEngineClass},
                          Lookup{L"Other.Thing", S_OK, kOtherClass}, Lookup{L"Test", CO_E_CLASSSTRING, GUID_NULL},
                          Lookup{L"", CO_E_CLASSSTRING, GUID_NULL}}) {
    // Preset to a real class, so the failing rows show that the result is overwritten with
    // GUID_NULL.
    CLSID clsid = kOtherClass;
    EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.hr);
    EXPECT_EQ(clsid, c.clsid);
  }
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);

  // Preset to a non-null value, so the check below shows that a failing call clears the result.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kEngineClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), CO_E_NOTINITIALIZED);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);

  struct Create {
    const char* name;
    CLSID clsid;
    DWORD context;
    IID iid;
    HRESULT hr;
  };
  const Create cases[] = {
      {"by factory", kEngineClass, CLSCTX_INPROC_SERVER, IID_IUnknown, S_OK},
      {"by creator", kOtherClass, CLSCTX_ALL, IID_IUnknown, S_OK},
      {"interface it lacks", kEngineClass, CLSCTX_INPROC_SERVER, IID_IDispatch, E_NOINTERFACE},
      {"out of process only", kEngineClass, CLSCTX_LOCAL_SERVER, IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"unregistered class", GUID_NULL, CLSCTX_INPROC_SERVER, IID_IUnknown, REGDB_E_CLASSNOTREG},
  };
  for (const Create& c : cases) {
    void* made = nullptr;
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, c.iid, &made), c.hr) << c.name;
    EXPECT_EQ(made != nullptr, SUCCEEDED(c.hr)) << c.name;
    if (made) static_cast<IUnknown*>(made)->Release();
  }
  // Two of the five rows reach the factory: the plain creation and the one asking for
  // IID_IDispatch. The local-server row and the call made before CoInitialize are turned away
  // earlier.
  EXPECT_EQ(factory.made, 2);
  EXPECT_EQ(CoCreateInstance(kEngineClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
  CoUninitialize();

  // Registering the ProgID again replaces the factory and drops its reference.
  ASSERT_EQ(velt::platform::RegisterClassCreator(L"TEST.ENGINE", kEngineClass, MakeComponent), S_OK);
  EXPECT_EQ(factory.refs, 1u);
  EXPECT_EQ(velt::platform::RevokeClass(kEngineClass), S_OK);
  EXPECT_EQ(velt::platform::RevokeClass(kEngineClass), S_FALSE);
  // Revoking by class takes the ProgID with it, so the name no longer resolves.
  EXPECT_EQ(CLSIDFromProgID(L"Test.Engine", &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(velt::platform::RegisterClassFactory(L"", kEngineClass, &factory), E_INVALIDARG);
  EXPECT_EQ(velt::platform::RegisterClassFactory(L"X", kEngineClass, nullptr), E_INVALIDARG);
}

}  // namespace
