/*
 * Keeps the state of a port: its variable numbers, material, component positions, owner link and
 * substreams. The helpers in the second unnamed namespace work on one orx_substream_state; the
 * port's mixed state goes to them directly, a solid one after solid(j) has found it. Reads outside
 * a range answer a neutral value and most setters answer false, so callers may probe without
 * checking first. ConnectSubstream must have made solid j before another setter for j has an
 * effect. New ports copy a default phase that the whole process shares.
 */
#include "framework/core/orxport.h"

#include "framework/core/complistmanager.h"
#include "framework/utils/textcase.h"

#include <algorithm>

#include <cctype>
#include <cstring>

orx_port_mesgs::~orx_port_mesgs() = default;
// Does nothing, so an owner that keeps no list of its ports need not override it.
void orx_port_mesgs::port_detached(orx_port*) {}

namespace {

int& DefaultPhase() {
  // A local static is set up on first use, so a port built during static initialisation elsewhere
  // still reads a proper phase.
  static int phase = ORX_PHASE_MIXED;
  return phase;
}

struct PhaseName {
  int phase;
  const char* name;
};
constexpr PhaseName kPhases[] = {
    {ORX_PHASE_UNDEFINED, "UNDEFINED"}, {ORX_PHASE_VAPOR, "VAPOR"}, {ORX_PHASE_LIQUID, "LIQUID"},
    {ORX_PHASE_MIXED, "MIXED"},         {ORX_PHASE_SOLID, "SOLID"},
};

struct TypeName {
  int type;
  int basis;
  const char* name;
};
// The fraction type stands here twice and its basis tells the two names apart. The other types
// have one row each, and a lookup by name gives them the mole basis.
constexpr TypeName kTypes[] = {
    {ORX_PORT_MOLE_FRAC, ORX_BASIS_MOLE, "MOLE-FRAC"},   {ORX_PORT_MOLE_FRAC, ORX_BASIS_MASS, "MASS-FRAC"},
    {ORX_PORT_POLYMER, ORX_BASIS_MOLE, "POLYMER"},      {ORX_PORT_INFORMATION, ORX_BASIS_MOLE, "INFORMATION"},
    {ORX_PORT_USER, ORX_BASIS_MOLE, "USER"},            {ORX_PORT_MIXED_SOLID, ORX_BASIS_MOLE, "MIXED-SOLID"},
};

// Holds one reference on list in slot, giving back the one held before.
void HoldList(IORXComponentList*& slot, IORXComponentList* list) {
  // Setting the same list again leaves its count alone; this also covers null over null.
  if (list == slot) return;
  // The new reference is taken before the old one is given back, in case the old list was what
  // kept the new one alive. The slot already shows the new list when Release runs.
  if (list != nullptr) list->AddRef();
  IORXComponentList* previous = slot;
  slot = list;
  if (previous != nullptr) previous->Release();
}

// Component i's position, -1 when not set.
int PositionOf(const std::vector<int>& positions, int i) {
  return (i >= 0 && static_cast<std::size_t>(i) < positions.size()) ? positions[static_cast<std::size_t>(i)] : -1;
}

// Sets component i's position, the components before it left unset; false
// for a negative position or a component beyond the bound.
bool SetPosition(std::vector<int>& positions, int i, int position) {
  // The bound is tested before the resize, so a stray index cannot make the vector grow past
  // kMaxComponents entries.
  if (i < 0 || i >= orx_port::kMaxComponents || position < 0) return false;
  // Grows but never shrinks: setting component 3 to position 7 in an empty vector gives -1, -1,
  // -1, 7.
  if (static_cast<std::size_t>(i) >= positions.size()) positions.resize(static_cast<std::size_t>(i) + 1, -1);
  positions[static_cast<std::size_t>(i)] = position;
  return true;
}

// The longest name of an element of an array of ports, index included.
constexpr std::size_t kMaxIndexedName = 111;

}  // namespace

// The default phase is read once, here; changing the default later does not touch ports that
// already exist.
orx_port::orx_port(const char* name, int type, int direction, int basis)
    : name_(name != nullptr ? name : ""), type_(type), basis_(basis), direction_(direction), phase_(DefaultPhase()) {}

orx_port::~orx_port() {
  set_component_list(nullptr);
  // When a derived port is destroyed, its own part is already gone by now, so virtual calls made
  // from port_detached reach the orx_port versions. The owner can use the pointer to find and drop
  // its entry, not to ask about substreams.
  set_owner(nullptr);
}

// Resets these four values only: variables, component list, owner, stream and phase stay as they
// were. An empty name is stored too, and makes the result false.
bool orx_port::Initialize(const char* name, int type, int direction, int basis) {
  set_name(name);
  set_type(type, basis);
  set_direction(direction);
  return is_valid();
}

void orx_port::set_owner(orx_port_mesgs* owner) {
  if (owner == owner_) return;
  // Cleared before the call, so that an owner that answers by dropping its
  // link to the port finds nothing left to cut.
  orx_port_mesgs* previous = owner_;
  // Only the previous owner gets a call. A new owner that lists its ports has to enter this one
  // itself.
  owner_ = owner;
  if (previous != nullptr) previous->port_detached(this);
}

const char* orx_port::owner_name() const {
  // A block without a name and a port without an owner both end as the empty text.
  const char* name = owner_ != nullptr ? owner_->block_name() : nullptr;
  return name != nullptr ? name : "";
}

// The port must have been made with new, as orxport_create does, and must not be used after this
// call.
void orx_port::Destroy() { delete this; }

int orx_port::var(int i) const {
  // Position 1 is vars_[0]. A 0 can mean an unset position or one out of range; num_vars() tells
  // them apart.
  return (i >= 1 && i <= num_vars()) ? vars_[static_cast<std::size_t>(i - 1)] : 0;
}

// Positions that survive the resize keep their numbers and added ones start at 0; a negative count
// empties the vector.
void orx_port::set_num_vars(int n) { vars_.resize(n > 0 ? static_cast<std::size_t>(n) : 0, 0); }

bool orx_port::set_var(int i, int v) {
  if (i < 1 || i > num_vars()) return false;
  vars_[static_cast<std::size_t>(i - 1)] = v;
  return true;
}

// With dv 10 the numbers 5, 0, 7 become 15, 0, 17; the 0 means no variable and must not turn into
// a number.
void orx_port::shift_vars(int dv) {
  for (int& v : vars_)
    if (v != 0) v += dv;
}

void orx_port::reset_vars() { std::fill(vars_.begin(), vars_.end(), 0); }

int orx_port::component_position(int i) const {
  return PositionOf(positions_, i);
}

bool orx_port::set_component_position(int i, int position) {
  return SetPosition(positions_, i, position);
}

void orx_port::set_component_list(IORXComponentList* list) {
  HoldList(list_, list);
  // Only a null list clears the positions. After a change from one list to another the old
  // positions stay until they are set again.
  if (list == nullptr) positions_.clear();
}

bool orx_port::set_connected_stream(const char* stream) {
  // A fixed stream also refuses null, which would otherwise disconnect the port by emptying the
  // name.
  if (streamReadOnly_) return false;
  stream_ = stream != nullptr ? stream : "";
  return true;
}

int orx_port::default_phase() { return DefaultPhase(); }
void orx_port::set_default_phase(int phase) { DefaultPhase() = phase; }

// ---- mixed/solid port --------------------------------------------------------

namespace {

bool ValidIndex(int i, std::size_t size) { return i >= 0 && static_cast<std::size_t>(i) < size; }

// Gives a pointer into the vector, or null out of range, so one null test covers both ends. The
// pointer goes stale once the vector is resized.
template <typename T>
const T* At(const std::vector<T>& v, int i) {
  return ValidIndex(i, v.size()) ? &v[static_cast<std::size_t>(i)] : nullptr;
}

// The entry of component i, made when it lies within the bound.
template <typename T>
T* Grow(std::vector<T>& v, int i) {
  if (i < 0 || i >= orx_port::kMaxComponents) return nullptr;
  // Components before i get empty entries: asking for component 4 of an empty vector makes five.
  // The resize may move the entries, so pointers taken earlier must not be kept across it.
  if (static_cast<std::size_t>(i) >= v.size()) v.resize(static_cast<std::size_t>(i) + 1);
  return &v[static_cast<std::size_t>(i)];
}

int PsdCount(const orx_substream_state& s) { return static_cast<int>(s.psd_sizes.size()); }
// A size of 0.0 can be a stored value or a missing entry; compare i with the count to know which.
double PsdSize(const orx_substream_state& s, int i) {
  const double* size = At(s.psd_sizes, i);
  return size != nullptr ? *size : 0.0;
}
bool SetPsdSize(orx_substream_state& s, int i, double size) {
  // With three sizes, index 2 overwrites, index 3 appends and index 4 is refused, so no gap can
  // arise.
  if (i < 0 || static_cast<std::size_t>(i) > s.psd_sizes.size()) return false;
  if (static_cast<std::size_t>(i) == s.psd_sizes.size()) {
    s.psd_sizes.push_back(size);
    // Names and sizes keep equal lengths, so an index valid for one is valid for the other; the
    // added size has an empty name until it is renamed.
    if (s.psd_names.size() < s.psd_sizes.size()) s.psd_names.resize(s.psd_sizes.size());
  } else {
    s.psd_sizes[static_cast<std::size_t>(i)] = size;
  }
  return true;
}
void ResetPsd(orx_substream_state& s, const std::vector<std::string>& names, const std::vector<double>& sizes) {
  s.psd_names = names;
  s.psd_sizes = sizes;
  // The longer list sets the length. Three names with two sizes give a third size of 0.0; one name
  // with two sizes gives an empty second name.
  s.psd_sizes.resize(std::max(names.size(), sizes.size()), 0.0);
  s.psd_names.resize(s.psd_sizes.size());
}
// Compares exactly, case included, unlike find_substream; among equal names the first wins.
int FindPsd(const orx_substream_state& s, const std::string& name) {
  for (std::size_t i = 0; i < s.psd_names.size(); ++i)
    if (s.psd_names[i] == name) return static_cast<int>(i);
  return -1;
}
bool RenamePsd(orx_substream_state& s, int i, const std::string& name) {
  if (!ValidIndex(i, s.psd_names.size())) return false;
  s.psd_names[static_cast<std::size_t>(i)] = name;
  return true;
}

int NumAttrNames(const orx_substream_state& s, int c) {
  const auto* names = At(s.attr_names, c);
  return names != nullptr ? static_cast<int>(names->size()) : 0;
}
// The text belongs to the state, so a later change to this component's names can invalidate the
// pointer.
const char* AttrName(const orx_substream_state& s, int c, int k) {
  const auto* names = At(s.attr_names, c);
  const std::string* name = names != nullptr ? At(*names, k) : nullptr;
  return name != nullptr ? name->c_str() : nullptr;
}
int NumAttrVars(const orx_substream_state& s, int c) {
  const auto* vars = At(s.attr_vars, c);
  return vars != nullptr ? static_cast<int>(vars->size()) : 0;
}
// Here k counts the entries in the order SetAttrVars added them, which need not be the order of
// the attribute names.
const orx_comp_attr_vars* AttrVars(const orx_substream_state& s, int c, int k) {
  const auto* vars = At(s.attr_vars, c);
  return vars != nullptr ? At(*vars, k) : nullptr;
}
int FindAttrName(const orx_substream_state& s, int c, const std::string& array) {
  const auto* names = At(s.attr_names, c);
  if (names == nullptr) return -1;
  const auto it = std::find(names->begin(), names->end(), array);
  return it != names->end() ? static_cast<int>(it - names->begin()) : -1;
}
// Looks in the variables alone, so an array is found even if it was never entered among the
// component's names.
int AttrVarNumber(const orx_substream_state& s, int c, const std::string& array, const std::string& element) {
  const auto* vars = At(s.attr_vars, c);
  if (vars == nullptr) return 0;
  for (const orx_comp_attr_vars& v : *vars) {
    if (v.array != array) continue;
    for (std::size_t e = 0; e < v.elements.size() && e < v.numbers.size(); ++e)
      if (v.elements[e] == element) return v.numbers[e];
  }
  return 0;
}
// The attribute names of component c; -1 with an empty list clears those of
// every component (and their variables with them).
bool SetAttrNames(orx_substream_state& s, int c, const std::vector<std::string>& names) {
  // Only -1 with an empty list means all components; -1 with names falls through to Grow, which
  // refuses it.
  if (c == -1 && names.empty()) {
    s.attr_names.clear();
    s.attr_vars.clear();
    return true;
  }
  auto* slot = Grow(s.attr_names, c);
  if (slot == nullptr) return false;
  *slot = names;
  // The variables belonged to the old names, so they go as well. Set a component's names before
  // its variables, or this step discards them.
  if (ValidIndex(c, s.attr_vars.size())) s.attr_vars[static_cast<std::size_t>(c)].clear();
  return true;
}
bool AddAttrName(orx_substream_state& s, int c, const std::string& array) {
  auto* slot = Grow(s.attr_names, c);
  if (slot == nullptr) return false;
  // Duplicates are not filtered; FindAttrName reports the first. Unlike SetAttrNames, this keeps
  // the component's variables.
  slot->push_back(array);
  return true;
}
bool SetAttrVars(orx_substream_state& s, int c, const std::string& array, const std::vector<std::string>& elements,
                 const std::vector<int>& numbers) {
  // Tested before Grow, so lists of unequal length leave the state untouched.
  if (elements.size() != numbers.size()) return false;
  auto* slot = Grow(s.attr_vars, c);
  if (slot == nullptr) return false;
  // One entry is kept per array: setting it again replaces elements and numbers together. With
  // elements X, Y and numbers 11, 12, AttrVarNumber answers 12 for Y.
  for (orx_comp_attr_vars& v : *slot) {
    if (v.array != array) continue;
    v.elements = elements;
    v.numbers = numbers;
    return true;
  }
  slot->push_back({array, elements, numbers});
  return true;
}

}  // namespace

orx_mixed_solid_port::orx_mixed_solid_port(const char* name, int type, int direction, int basis)
    : orx_port(name, type, direction, basis) {}

orx_mixed_solid_port::~orx_mixed_solid_port() {
  // The state holds its list as a plain pointer and has no destructor to release it, so each
  // solid's reference is given back here. The port's own list is released by the base destructor.
  for (orx_substream_state& s : solids_) HoldList(s.list, nullptr);
}

RTOContainer* orx_mixed_solid_port::owner_frame() const {
  return owner() != nullptr ? owner()->block_frame() : nullptr;
}

// The calls from here to set_attr_vars serve the port's own mixed substream; the substream_ calls
// further down use the same helpers on a solid one.
int orx_mixed_solid_port::psd_count() const { return PsdCount(mixed_); }
double orx_mixed_solid_port::psd_size(int i) const { return PsdSize(mixed_, i); }
int orx_mixed_solid_port::num_attr_names(int c) const { return NumAttrNames(mixed_, c); }
const char* orx_mixed_solid_port::attr_name(int c, int k) const { return AttrName(mixed_, c, k); }
int orx_mixed_solid_port::num_attr_vars(int c) const { return NumAttrVars(mixed_, c); }
const orx_comp_attr_vars* orx_mixed_solid_port::attr_vars(int c, int k) const { return AttrVars(mixed_, c, k); }
int orx_mixed_solid_port::find_attr_name(int c, const std::string& a) const { return FindAttrName(mixed_, c, a); }
int orx_mixed_solid_port::attr_var_number(int c, const std::string& a, const std::string& e) const {
  return AttrVarNumber(mixed_, c, a, e);
}
int orx_mixed_solid_port::find_psd_name(const std::string& name) const { return FindPsd(mixed_, name); }
const char* orx_mixed_solid_port::psd_name(int i) const {
  const std::string* name = At(mixed_.psd_names, i);
  return name != nullptr ? name->c_str() : nullptr;
}
bool orx_mixed_solid_port::set_psd_size(int i, double size) { return SetPsdSize(mixed_, i, size); }
void orx_mixed_solid_port::reset_psd(const std::vector<std::string>& names, const std::vector<double>& sizes) {
  ResetPsd(mixed_, names, sizes);
}
bool orx_mixed_solid_port::rename_psd(int i, const std::string& name) { return RenamePsd(mixed_, i, name); }
bool orx_mixed_solid_port::set_attr_names(int c, const std::vector<std::string>& names) {
  return SetAttrNames(mixed_, c, names);
}
bool orx_mixed_solid_port::add_attr_name(int c, const std::string& a) { return AddAttrName(mixed_, c, a); }
bool orx_mixed_solid_port::set_attr_vars(int c, const std::string& a, const std::vector<std::string>& e,
                                         const std::vector<int>& n) {
  return SetAttrVars(mixed_, c, a, e, n);
}

// The single bounds test for changes to a solid. The pointer holds only until ConnectSubstream
// adds a substream, which may move the vector.
orx_substream_state* orx_mixed_solid_port::solid(int j) {
  return ValidIndex(j, solids_.size()) ? &solids_[static_cast<std::size_t>(j)] : nullptr;
}
const orx_substream_state* orx_mixed_solid_port::solid(int j) const { return At(solids_, j); }
const orx_substream_state* orx_mixed_solid_port::substream(int j) const { return solid(j); }

int orx_mixed_solid_port::substream_num_vars(int j) const {
  const auto* s = solid(j);
  return s != nullptr ? s->num_vars : 0;
}
int orx_mixed_solid_port::substream_psd_count(int j) const {
  const auto* s = solid(j);
  return s != nullptr ? PsdCount(*s) : 0;
}
double orx_mixed_solid_port::substream_psd_size(int j, int i) const {
  const auto* s = solid(j);
  return s != nullptr ? PsdSize(*s, i) : 0.0;
}
int orx_mixed_solid_port::substream_num_attr_names(int j, int c) const {
  const auto* s = solid(j);
  return s != nullptr ? NumAttrNames(*s, c) : 0;
}
const char* orx_mixed_solid_port::substream_attr_name(int j, int c, int k) const {
  const auto* s = solid(j);
  return s != nullptr ? AttrName(*s, c, k) : nullptr;
}
int orx_mixed_solid_port::substream_num_attr_vars(int j, int c) const {
  const auto* s = solid(j);
  return s != nullptr ? NumAttrVars(*s, c) : 0;
}
const orx_comp_attr_vars* orx_mixed_solid_port::substream_attr_vars(int j, int c, int k) const {
  const auto* s = solid(j);
  return s != nullptr ? AttrVars(*s, c, k) : nullptr;
}
int orx_mixed_solid_port::substream_find_attr_name(int j, int c, const std::string& a) const {
  const auto* s = solid(j);
  return s != nullptr ? FindAttrName(*s, c, a) : -1;
}
int orx_mixed_solid_port::substream_attr_var_number(int j, int c, const std::string& a, const std::string& e) const {
  const auto* s = solid(j);
  return s != nullptr ? AttrVarNumber(*s, c, a, e) : 0;
}
int orx_mixed_solid_port::substream_find_psd_name(int j, const std::string& name) const {
  const auto* s = solid(j);
  return s != nullptr ? FindPsd(*s, name) : -1;
}
bool orx_mixed_solid_port::substream_rename_psd(int j, int i, const std::string& name) {
  auto* s = solid(j);
  return s != nullptr && RenamePsd(*s, i, name);
}
int orx_mixed_solid_port::substream_component_position(int j, int i) const {
  const auto* s = solid(j);
  return s != nullptr ? PositionOf(s->positions, i) : -1;
}
bool orx_mixed_solid_port::set_substream_num_vars(int j, int n) {
  auto* s = solid(j);
  if (s == nullptr) return false;
  // This is a stored count only, with negatives kept as 0; the port's own variable numbers are not
  // resized.
  s->num_vars = n > 0 ? n : 0;
  return true;
}
bool orx_mixed_solid_port::set_substream_psd_size(int j, int i, double size) {
  auto* s = solid(j);
  return s != nullptr && SetPsdSize(*s, i, size);
}
bool orx_mixed_solid_port::reset_substream_psd(int j, const std::vector<std::string>& names,
                                               const std::vector<double>& sizes) {
  auto* s = solid(j);
  if (s == nullptr) return false;
  ResetPsd(*s, names, sizes);
  return true;
}
bool orx_mixed_solid_port::substream_add_attr_name(int j, int c, const std::string& a) {
  auto* s = solid(j);
  return s != nullptr && AddAttrName(*s, c, a);
}
bool orx_mixed_solid_port::set_substream_attr_names(int j, int c, const std::vector<std::string>& names) {
  auto* s = solid(j);
  return s != nullptr && SetAttrNames(*s, c, names);
}
int orx_mixed_solid_port::find_substream(const std::string& name) const {
  // Ignores case and takes the first match. The mixed substream is not searched, so its name gives
  // -1 unless a solid carries it too.
  for (std::size_t j = 0; j < solids_.size(); ++j)
    if (qarn::EqualIgnoringCase(solids_[j].name.c_str(), name.c_str())) return static_cast<int>(j);
  return -1;
}
bool orx_mixed_solid_port::set_substream_attr_vars(int j, int c, const std::string& a,
                                                   const std::vector<std::string>& e, const std::vector<int>& n) {
  auto* s = solid(j);
  return s != nullptr && SetAttrVars(*s, c, a, e, n);
}

const char* orx_mixed_solid_port::substream_name(int j) const {
  const auto* s = solid(j);
  // An index without a solid stands for the mixed substream here, in substream_basis and in
  // substream_phase, so -1 gives the port's own basis and phase. The type code and component list
  // do not follow this: they answer -1 and null.
  return s != nullptr ? s->name.c_str() : "MIXED";
}
int orx_mixed_solid_port::substream_basis(int j) const {
  const auto* s = solid(j);
  return s != nullptr ? s->basis : material_basis();
}
int orx_mixed_solid_port::substream_type_code(int j) const {
  const auto* s = solid(j);
  return s != nullptr ? s->type : -1;
}
IORXComponentList* orx_mixed_solid_port::substream_component_list(int j) const {
  const auto* s = solid(j);
  return s != nullptr ? s->list : nullptr;
}
int orx_mixed_solid_port::substream_phase(int j) const { return solid(j) != nullptr ? ORX_PHASE_SOLID : phase(); }

void orx_mixed_solid_port::ConnectSubstream(int j, const char* name) {
  // With two solids, index 2 adds a third and index 3 is ignored, as is 16 or more. Nothing is
  // reported, so compare num_solid_substreams() afterwards if it matters.
  if (j < 0 || j >= kMaxSolidSubstreams || static_cast<std::size_t>(j) > solids_.size()) return;
  // Growth may move the states; each list pointer moves along with its one reference, so no count
  // changes. For an existing solid only the name is replaced.
  if (static_cast<std::size_t>(j) == solids_.size()) solids_.emplace_back();
  solids_[static_cast<std::size_t>(j)].name = name != nullptr ? name : "";
}
bool orx_mixed_solid_port::set_substream_basis(int j, int basis) {
  auto* s = solid(j);
  if (s == nullptr) return false;
  s->basis = basis;
  return true;
}
void orx_mixed_solid_port::SetSubstreamType(int j, int type) {
  if (auto* s = solid(j)) s->type = type;
}
bool orx_mixed_solid_port::set_substream_component_list(int j, IORXComponentList* list) {
  auto* s = solid(j);
  if (s == nullptr) return false;
  HoldList(s->list, list);
  // The same rule as for the port's own list: null drops the positions, another list keeps them.
  if (list == nullptr) s->positions.clear();
  return true;
}
bool orx_mixed_solid_port::set_substream_component_position(int j, int i, int position) {
  auto* s = solid(j);
  return s != nullptr && SetPosition(s->positions, i, position);
}

orx_port* orxport_create(const char* name, int type, int direction, int basis) {
  // The type is stored but does not choose the class. The caller ends the port's life with Destroy
  // or release.
  return new orx_mixed_solid_port(name, type, direction, basis);
}

int orxLookupPortPhase(const char* text) {
  if (text == nullptr) return ORX_PHASE_UNDEFINED;
  for (const auto& p : kPhases)
    if (qarn::EqualIgnoringCase(p.name, text)) return p.phase;
  // Unknown text gives the same answer as the name UNDEFINED itself, so the result alone cannot
  // show a misspelling.
  return ORX_PHASE_UNDEFINED;
}

const char* orxPortPhaseName(int phase) {
  for (const auto& p : kPhases)
    if (p.phase == phase) return p.name;
  return "UNDEFINED";
}

bool orxLookupPortType(const char* text, int& type, int& basis) {
  if (text == nullptr) return false;
  for (const auto& t : kTypes) {
    // The outputs are written only on a match; on false the caller's values stand. For example,
    // mass-frac gives ORX_PORT_MOLE_FRAC with ORX_BASIS_MASS.
    if (qarn::EqualIgnoringCase(t.name, text)) {
      type = t.type;
      basis = t.basis;
      return true;
    }
  }
  return false;
}

const char* orxPortTypeName(int type, int basis) {
  // The basis counts only for the fraction type, so a polymer port on a mass basis is still
  // POLYMER.
  for (const auto& t : kTypes)
    if (t.type == type && (t.basis == basis || type != ORX_PORT_MOLE_FRAC)) return t.name;
  return "USER";
}

// An element of an array of ports carries its index in parentheses after
// the name ("FEED_P(S1)"); the index holds no parenthesis of its own.
bool stred_rtopt_object(const char* name) {
  // The cast matters because the character tests are undefined for negative char values.
  if (name == nullptr || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  const std::size_t n = std::strlen(name);
  const char* open = std::strchr(name, '(');
  // For FEED_P(S1) the parenthesis is at 6, so base is 6 and n is 10; without a parenthesis the
  // whole text is the name.
  const std::size_t base = open != nullptr ? static_cast<std::size_t>(open - name) : n;
  if (base > 32) return false;
  for (std::size_t i = 1; i < base; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  if (open == nullptr) return true;
  // At least three characters must remain from the parenthesis on: A() leaves two and fails, A(1)
  // passes.
  if (n - base < 3 || n > kMaxIndexedName || name[n - 1] != ')') return false;
  // Checks what lies between the outer parentheses, places 7 and 8 in FEED_P(S1). A parenthesis is
  // not in the permitted set, so A(B)(C) fails at the first closing one.
  for (std::size_t i = base + 1; i + 1 < n; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '_' && c != '-' && c != ',' && c != '.' && c != '"') return false;
  }
  return true;
}
