// Enumerators over children, array elements, set values and variable
// properties, and the search-result collection; all held across the
// removal of what they walk.
#include <gtest/gtest.h>

#include "automation/ptrvectorwrapper.h"
#include "tests/automation/automationkit.h"

namespace velt::automation::testing {
namespace {

// Builds small models and checks what enumerators and the search-result collection hand back while
// the things they walk are read, shrunk or destroyed. EnumeratorOf asks an object for its
// enumerator through DISPID_NEWENUM, NodeOf turns a returned variant back into a node so that
// tests can compare addresses, and Clear gives up the references that Next handed out. In the
// removal tests the order matters: the enumerator is taken first, then the model changes, and only
// then are the results read.
class CollectionsTest : public velt::test::ModelTest {};

// The caller owns the reference that QueryInterface adds and must release the enumerator itself.
IEnumVARIANT* EnumeratorOf(IDispatch& d) {
  Call call;
  EXPECT_EQ(call.Get(d, DISPID_NEWENUM), S_OK);
  EXPECT_EQ(call.result.vt, VT_UNKNOWN);
  IEnumVARIANT* items = nullptr;
  EXPECT_EQ(call.result.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), S_OK);
  return items;
}

// Null means either a variant that holds no wrapper or a wrapper whose node is gone. A test that
// must tell these apart also checks vt.
KR_Containable* NodeOf(const VARIANT& v) {
  auto* w = v.vt == VT_DISPATCH ? dynamic_cast<KR_COMWrapper*>(v.pdispVal) : nullptr;
  return w != nullptr ? w->Object() : nullptr;
}

// VariantClear does nothing to a VT_EMPTY entry, so the whole buffer may be passed even when Next
// filled only part of it. Each entry is left VT_EMPTY and can be used again.
void Clear(VARIANT* v, int n) {
  for (int i = 0; i < n; ++i) VariantClear(&v[i]);
}

TEST_F(CollectionsTest, ChildrenNextSkipClone) {
  ScriptedModelType root;
  root.SetName("R", false);
  KR_REALVARIABLE a, b;
  a.AddProperty(&root, "A", "", KR_DirectionNone, false);
  b.AddProperty(&root, "B", "", KR_DirectionNone, false);
  IEnumVARIANT* items = EnumeratorOf(root);
  VARIANT v[3];
  // Starts at a value no call here should report, so a count that Next leaves unwritten shows up.
  ULONG fetched = 9;
  // Asking for three of two children delivers both and answers S_FALSE. The entry left over must
  // come back as VT_EMPTY, or Clear would work on garbage.
  EXPECT_EQ(items->Next(3, v, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(NodeOf(v[0]), &a);
  EXPECT_EQ(NodeOf(v[1]), &b);
  EXPECT_EQ(v[2].vt, VT_EMPTY);
  Clear(v, 3);
  EXPECT_EQ(items->Next(1, v, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // A request for zero items is refused as a bad argument, even with the cursor at the end.
  EXPECT_EQ(items->Next(0, v, &fetched), E_INVALIDARG);

  EXPECT_EQ(items->Reset(), S_OK);
  // The count pointer may be null when a single item is asked for.
  EXPECT_EQ(items->Next(1, v, nullptr), S_OK);
  Clear(v, 1);
  IEnumVARIANT* copy = nullptr;
  ASSERT_EQ(items->Clone(&copy), S_OK);
  EXPECT_EQ(copy->Next(1, v, &fetched), S_OK);
  EXPECT_EQ(NodeOf(v[0]), &b);  // the clone continues from the second
  Clear(v, 1);
  // The clone's Next did not move this cursor, which still stands at 1 of 2.
  EXPECT_EQ(items->Skip(3), S_FALSE);  // one left: the cursor stops at the end
  EXPECT_EQ(items->Next(1, v, &fetched), S_FALSE);
  EXPECT_EQ(items->Reset(), S_OK);
  // Skipping exactly to the end is still S_OK; only going past it gives S_FALSE.
  EXPECT_EQ(items->Skip(2), S_OK);
  copy->Release();
  // Zero shows that neither the clone nor an earlier call left a reference on the enumerator.
  EXPECT_EQ(items->Release(), 0u);
}

// Removing array elements while an enumerator, element wrappers and a
// search result hold them: each then answers as one over nothing.
TEST_F(CollectionsTest, HeldAcrossAStructuralChangeThatRemovesElements) {
  FixtureModel m;
  int mode = 0;
  m.x.Synchronise(false, mode);
  ASSERT_EQ(m.x.ContainedObjects(), 3);
  IEnumVARIANT* items = EnumeratorOf(m.x);
  VARIANT first[1];
  // Moves the cursor to 1 of 3 before the removal, so that it later stands at the end of the
  // shortened array.
  ASSERT_EQ(items->Next(1, first, nullptr), S_OK);
  // After the removal only elements[0] may still be used; the other two pointers name elements
  // that are gone.
  std::vector<KR_Containable*> elements;
  for (int i = 0; i < 3; ++i) elements.push_back(m.x.ContainedObject(i));
  auto* found = new KR_COMPtrVectorWrapper(&m.x, elements);
  IEnumVARIANT* foundItems = EnumeratorOf(*found);
  auto* third = new KR_COMWrapper(elements[2], false);

  // The index set shrinks from three values to one, and the Synchronise below brings the array
  // down to match.
  m.index -= 2;
  m.index -= 3;
  mode = 0;
  m.x.Synchronise(false, mode);
  ASSERT_EQ(m.x.ContainedObjects(), 1);

  VARIANT v[2];
  ULONG fetched = 9;
  // The cursor is at 1 and one element is left, so there is nothing to deliver.
  EXPECT_EQ(items->Next(2, v, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  Call name;
  EXPECT_EQ(name.Get(*third, 8194), E_NOTIMPL);
  Call item;
  // Item counts from 1 here, so 3 is the last slot. The collection keeps the slot of a removed
  // element and answers with a wrapper over no node.
  item.Int(3);
  EXPECT_EQ(item.Get(*found, 0), S_OK);
  EXPECT_EQ(item.result.vt, VT_DISPATCH);
  EXPECT_EQ(item.Node(), nullptr);
  // Both slots count as delivered although the second has lost its node; unlike the array, the
  // collection does not shrink.
  EXPECT_EQ(foundItems->Next(2, v, &fetched), S_OK);
  EXPECT_EQ(NodeOf(v[0]), elements[0]);
  EXPECT_EQ(NodeOf(v[1]), nullptr);
  Clear(v, 2);
  found->Release();  // the enumerator keeps the collection alive
  EXPECT_EQ(foundItems->Next(1, v, &fetched), S_OK);
  EXPECT_EQ(NodeOf(v[0]), nullptr);
  Clear(v, 1);
  foundItems->Release();
  third->Release();
  VariantClear(&first[0]);
  items->Release();
}

// The enumerator of a whole container that goes.
TEST_F(CollectionsTest, EnumeratorOfADestroyedContainer) {
  // Allocated with new because the test ends the container's life through Destroy, not at the end
  // of a scope.
  auto* root = new ScriptedModelType();
  root->SetName("R", false);
  IEnumVARIANT* items = EnumeratorOf(*root);
  root->Destroy();
  VARIANT v[1];
  // With the container gone, each call has its own answer: Next fails, Skip reports the end, and
  // even the enumerator's own interface is refused. The enumerator still has to be released.
  EXPECT_EQ(items->Next(1, v, nullptr), E_NOTIMPL);
  EXPECT_EQ(items->Skip(1), S_FALSE);
  void* out = nullptr;
  EXPECT_EQ(items->QueryInterface(IID_IEnumVARIANT, &out), E_NOINTERFACE);
  items->Release();
}

TEST_F(CollectionsTest, SetParameterElementsAreReadLive) {
  FixtureModel m;
  // Walks the parameter's current set, not a copy. After one item the cursor is at 1; once 2 and 3
  // are removed only the value 1 is left, so a request for four gets none.
  auto* items = new KR_COMSetArrayWrapper(&m.index);
  VARIANT v[4];
  ULONG fetched = 0;
  EXPECT_EQ(items->Next(1, v, &fetched), S_OK);
  EXPECT_EQ(v[0].vt, VT_I4);
  EXPECT_EQ(v[0].lVal, 1);
  m.index -= 2;
  m.index -= 3;  // the loop body shrank the set
  EXPECT_EQ(items->Next(4, v, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  items->Release();
}

TEST_F(CollectionsTest, PropertiesOfAVariable) {
  FixtureModel m;
  int last = 0;
  m.t.PropertyNameToId("Description", last);
  // A failed lookup would leave 0 here, and the sizes and counts below would then test next to
  // nothing.
  ASSERT_GT(last, 1);
  auto* items = new KR_COMVarParamPropEnum(&m.t);
  // One entry more than there are properties, so that Next has to run out. The vector zeroes its
  // entries, which makes them VT_EMPTY.
  std::vector<VARIANT> v(static_cast<size_t>(last) + 1);
  ULONG fetched = 0;
  EXPECT_EQ(items->Next(static_cast<ULONG>(v.size()), v.data(), &fetched), S_FALSE);
  EXPECT_EQ(fetched, static_cast<ULONG>(last));
  auto* wrapper = dynamic_cast<KR_COMWrapper*>(v[0].pdispVal);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_TRUE(wrapper->UseProperty());
  // Property numbers start at 1, so position 0 holds property 1 and the last position filled holds
  // Description.
  EXPECT_EQ(wrapper->Object(), m.t.FindPropertyById(1));
  Clear(v.data(), static_cast<int>(v.size()));
  EXPECT_EQ(items->Reset(), S_OK);
  EXPECT_EQ(items->Skip(static_cast<ULONG>(last)), S_OK);
  EXPECT_EQ(items->Reset(), S_OK);
  EXPECT_EQ(items->Skip(static_cast<ULONG>(last) + 1), S_FALSE);
  items->Release();
}

TEST_F(CollectionsTest, SearchResultMembers) {
  FixtureModel m;
  auto* found = new KR_COMPtrVectorWrapper(&m.root, {&m.t, &m.sub});
  struct NameCase { const wchar_t* name; HRESULT hr; DISPID id; };
  // Names match in any case. A name the collection does not have gives 77777, which cannot be
  // taken for the 0 of Item.
  for (const NameCase& c : {NameCase{L"application", S_OK, 8192}, NameCase{L"COUNT", S_OK, 8202},
                            NameCase{L"item", S_OK, 0}, NameCase{L"_NEWENUM", S_OK, -4},
                            NameCase{L"Name", DISP_E_MEMBERNOTFOUND, 77777}}) {
    DISPID id = 0;
    EXPECT_EQ(IdOf(*found, c.name, id), c.hr);
    EXPECT_EQ(id, c.id);
  }
  // With two entries counted from 1, these are the nearest positions outside either end.
  for (int n : {0, 3}) {
    Call item;
    item.Int(n);
    EXPECT_EQ(item.Get(*found, 0), DISP_E_EXCEPTION);
    EXPECT_EQ(item.Message(), "Item not found");
  }
  Call second;
  second.Int(2);
  EXPECT_EQ(second.Get(*found, 0), S_OK);
  EXPECT_EQ(second.Node(), &m.sub);
  Call count;
  EXPECT_EQ(count.Get(*found, 8202), S_OK);
  EXPECT_EQ(count.result.lVal, 2);
  // The same number that Get answers is refused when it is asked for purely as a property.
  Call countProperty;
  EXPECT_EQ(countProperty.PropertyGet(*found, 8202), E_FAIL);
  found->Release();
}

TEST_F(CollectionsTest, ForEachThroughTheEngine) {
  FixtureModel m;
  ScriptRun run(m.root);
  // The set hands out its strings sorted, not in the order given. Each Echo is one piece of the
  // output, joined by '|'.
  EXPECT_EQ(run.Run(L"For Each e In Model.NewStringSet(\"b\", \"a\")\nOut.Echo e\nNext"), "a|b");
  EXPECT_EQ(run.Run(L"n = 0\nFor Each e In Model.X\nn = n + 1\nNext\nOut.Echo n"),
            std::to_string(m.x.ContainedObjects()));
}

}  // namespace
}  // namespace velt::automation::testing
