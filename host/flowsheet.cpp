/*
 * Builds a set of connected blocks from a text description or a saved file, solves them together
 * and gathers the values. The blocks lie back to back in the numbering of one host, each with a
 * Site through which its structural edits reach the Flowsheet. An edit shifts the blocks behind
 * it, and since connections hold host variable numbers they are rebuilt from the streams
 * afterwards. Blocks are added first, then placed, and only then edited, bound and connected,
 * because those steps work on placed variables. Errors travel up as text, where an empty string
 * means success.
 */
#include "host/flowsheet.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sstream>

#include "block/orxveltexp.h"
#include "foundation/casefold.h"
#include "framework/core/orxport.h"
#include "framework/utils/rtohostrecords.h"
#include "framework/utils/rtovalue.h"
#include "host/factoryhost.h"
#include "host/hostrecords.h"

namespace velthost {
namespace {

// The event whose size argument HeardEvent stores as a block's degrees of freedom; it ignores
// other events.
constexpr int kDofEvent = 28;

// Block, variable and structure names are compared without regard to case, so "mix" and "MIX" are
// the same block.
bool SameName(const std::string& a, const std::string& b) { return velt::CompareFolded(a.c_str(), b.c_str()) == 0; }

// "BLOCK.REST" split at its first '.'; false when either part is empty.
bool SplitQualified(const std::string& text, std::string& block, std::string& rest) {
  // Later dots stay in the second part: "MIX.FEED.T" gives "MIX" and "FEED.T", while "MIX." and
  // ".T" are refused.
  const auto dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) return false;
  block = text.substr(0, dot);
  rest = text.substr(dot + 1);
  return true;
}

bool ParseValue(const std::string& text, double& out) {
  const char* begin = text.c_str();
  const char* end = begin + text.size();
  // The whole text has to be a number: "1e3" passes, "1.5x" stops early and fails, and from_chars
  // takes no leading '+'. An out-of-range number fails through the error code.
  const auto [stop, error] = std::from_chars(begin, end, out);
  return error == std::errc() && stop == end && end != begin;
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  // The search goes on behind the inserted text, so a replacement that itself contains the
  // placeholder is not expanded again and the loop ends.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// Reads one item by its keyword and appends it to the description. Words are read one more than
// the item needs, so a non-empty extra word reveals a line that is too long. Whether the blocks
// named by a stream, an edit or a reference exist is not checked here; the Flowsheet methods
// report that when they look them up.
std::string ParseLine(std::istringstream& words, const std::string& line, const std::string& models,
                      FlowsheetDescription& out) {
  std::string keyword;
  words >> keyword;
  if (keyword == "block") {
    std::string name, specification;
    words >> name;
    // The specification is the rest of the line, blanks inside it included; only the blanks before
    // it are skipped.
    std::getline(words >> std::ws, specification);
    if (name.empty() || specification.empty()) return "a block has a name and a specification";
    // The host's own rule for object names; a '.' would also split the
    // block's name from its variables'.
    if (!stred_rtopt_object(name.c_str())) return "improper block name " + name;
    for (const FlowsheetBlock& b : out.blocks)
      if (SameName(b.name, name)) return "two blocks named " + name;
    // The placeholder is replaced here, so the stored specification already holds the models
    // directory.
    out.blocks.push_back({name, ReplaceAll(specification, "${MODELS}", models)});
    return {};
  }
  if (keyword == "stream") {
    FlowsheetStream s;
    std::string from, to, extra;
    words >> s.name >> from >> to >> extra;
    if (s.name.empty() || !extra.empty() || !SplitQualified(from, s.fromBlock, s.fromPort) ||
        !SplitQualified(to, s.toBlock, s.toPort))
      return "a stream is: stream NAME FROMBLOCK.PORT TOBLOCK.PORT";
    out.streams.push_back(s);
    return {};
  }
  if (keyword == "fix" || keyword == "free") {
    std::string item, extra;
    words >> item >> extra;
    FlowsheetEdit edit;
    edit.free = keyword == "free";
    const auto equals = item.find('=');
    // Without '=' the position is npos and substr keeps the whole item. With "MIX.T=350" only
    // "MIX.T" is split, so a '.' in the value does no harm.
    if (!extra.empty() || !SplitQualified(item.substr(0, equals), edit.block, edit.assignment.name))
      return keyword + " takes BLOCK.VARIABLE" + (edit.free ? "" : "[=VALUE]");
    if (equals != std::string::npos) {
      double value = 0.0;
      // A value is accepted for "fix" only; "free MIX.T=350" ends here as a bad value.
      if (edit.free || !ParseValue(item.substr(equals + 1), value)) return "bad value in " + item;
      edit.assignment.value = value;
    }
    out.edits.push_back(edit);
    return {};
  }
  if (keyword == "ref") {
    FlowsheetReference r;
    std::string item, extra;
    words >> item >> r.structure >> extra;
    if (r.structure.empty() || !extra.empty() || !SplitQualified(item, r.block, r.reference))
      return "a reference is: ref BLOCK.REFERENCE STRUCTUREBLOCK";
    out.references.push_back(r);
    return {};
  }
  return "unknown item: " + line;
}

}  // namespace

std::string ParseFlowsheet(const std::string& text, const std::string& modelsDirectory, FlowsheetDescription& out) {
  // Whatever the caller's description held is dropped, also when parsing then fails.
  out = {};
  std::istringstream lines(text);
  std::string line;
  // Blank and comment lines raise the number too, so an error names the line as an editor shows
  // it.
  for (int number = 1; std::getline(lines, line); ++number) {
    line = line.substr(0, line.find('#'));
    // On a line of blanks find_last_not_of answers npos, and npos + 1 wraps to 0, so the whole
    // line is erased.
    line.erase(line.find_last_not_of(" \t\r") + 1);
    std::istringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    // ParseLine reads the keyword itself, so the stream goes back to its start. On a line of one
    // word the first read reached the end; seekg clears that end-of-file state before it moves.
    words.seekg(0);
    const std::string error = ParseLine(words, line, modelsDirectory, out);
    if (!error.empty()) return "line " + std::to_string(number) + ": " + error;
  }
  if (out.blocks.empty()) return "the flowsheet has no block";
  return {};
}

// ---- the block's site ------------------------------------------------------------

// A block's registered container: the flowsheet's lists and events, and a
// frame of its own whose configuration is the flowsheet.
class Flowsheet::Site final : public ORXEOBlockCallback {
 public:
  // The container keeps a reference to the frame, so frame_ has to stay declared before
  // container_.
  explicit Site(Flowsheet& flowsheet)
      : flowsheet_(flowsheet), host_(flowsheet.host_), frame_(flowsheet), container_(frame_) {}

  rto_varlst_t* var_list() override { return host_.var_list(); }
  rto_eqnlst_t* eqn_list() override { return host_.eqn_list(); }
  rt_jac_t* jacobian() override { return host_.jacobian(); }
  int run_method(void* method, ORXEOBlock* block, const value_t* args, int count) override {
    return host_.run_method(method, block, args, count);
  }
  // The host hears of the edit first, then the blocks behind move away. The edited block still has
  // its old counts at this point, and MoveAfter adds the growth to them.
  void pre_structural_edit(ORXEOBlock* block, int dv, int de, int dnz) override {
    host_.pre_structural_edit(block, dv, de, dnz);
    flowsheet_.FollowEdit(*this, block, dv, de, dnz, true);
  }
  // The second half of an edit: the block has its new counts, so the blocks behind can close up
  // and the connections can be read again.
  void post_structural_edit(ORXEOBlock* block, int dv, int de, int dnz) override {
    host_.post_structural_edit(block, dv, de, dnz);
    flowsheet_.FollowEdit(*this, block, dv, de, dnz, false);
  }
  void port_deleting(ORXEOBlock* block, orx_port* port) override { host_.port_deleting(block, port); }
  void ports_changed(ORXEOBlock* block) override { host_.ports_changed(block); }
  HRESULT query_interface(REFIID iid, void** object) override { return host_.query_interface(iid, object); }
  RTOContainer* inner_container(int index) override { return index == 0 ? &container_ : nullptr; }

  // The frame's address identifies the block: HeardEvent compares it with the frame an event came
  // with.
  const ORXFrame* frame() const { return &frame_; }

 private:
  class Frame final : public ORXFrame {
   public:
    explicit Frame(Flowsheet& flowsheet) : flowsheet_(flowsheet) {}
    // Through this a block reaches remove_blocks, find_block and blk_rename of the flowsheet,
    // which is why those have to cope with calls made while a block is being edited or destroyed.
    RTOCfg* configuration() override { return &flowsheet_; }
    rtocvgsum_t* get_convergence_summary() override { return &flowsheet_.host_.summary(); }
    ORXRunControl* run_control() override { return &flowsheet_.host_.run_control(); }

   private:
    Flowsheet& flowsheet_;
  };
  class Container final : public RTOFramedContainer {
   public:
    explicit Container(Frame& frame) : frame_(frame) {}
    ORXFrame* frame() override { return &frame_; }

   private:
    Frame& frame_;
  };

  Flowsheet& flowsheet_;
  FramedHostDriver& host_;
  Frame frame_;
  Container container_;
};

// ---- the flowsheet ------------------------------------------------------------------

Flowsheet::Flowsheet(FactoryLibraryHost& library, SolutionMode mode) : library_(library), mode_(mode) {
  // Whoever listened before still hears every event.
  previousCallback_ = rtoevent_set_callback([this](int event, const char* data, int size, RTOContainer* frame) {
    // Recorded before it is passed on, so an earlier listener that asks for the degrees of freedom
    // finds the new number.
    HeardEvent(event, size, frame);
    if (previousCallback_) previousCallback_(event, data, size, frame);
  });
}

Flowsheet::~Flowsheet() {
  // The callback captures this object, so it has to be replaced before the object goes. What was
  // installed at construction comes back, so flowsheets that overlap in time have to end in
  // reverse order of their creation.
  rtoevent_set_callback(previousCallback_);
  // Out of the list before it goes: a block's teardown may ask the
  // configuration to remove others.
  while (!units_.empty()) {
    // Blocks go last first. The local unit also keeps the Site alive until DestroyUnit has
    // finished with the blocks that call it.
    Unit unit = std::move(units_.back());
    units_.pop_back();
    DestroyUnit(unit);
  }
}

// Puts a stream's name on a port of the driven block. A port the block does not know is passed
// over in silence, since PortVariables also accepts a mere name prefix as a port.
void Flowsheet::SetStream(Unit& unit, const std::string& port, const std::string& stream) {
  ORXEOBlockImpl* block = unit.driven();
  if (block == nullptr || block->port_lookup(port.c_str()) == nullptr) return;
  value_t name;
  value_set_string(&name, stream.c_str());
  block->port_assign(port.c_str(), "STREAM", &name);
}

// Reads the pairs of inlet and outlet variables anew from the streams, position by position. The
// pairs hold host numbers, which go stale whenever a block moves or changes its counts, so this
// has to run after each such change. A stream whose block is gone, a position beyond the shorter
// port and a position numbered 0 give no pair.
void Flowsheet::RebuildConnections() {
  connections_.clear();
  for (const Joined& joined : streams_) {
    Unit* from = Find(joined.stream.fromBlock);
    Unit* to = Find(joined.stream.toBlock);
    if (from == nullptr || to == nullptr) continue;
    const std::vector<int> outlet = PortVariables(*from, joined.stream.fromPort);
    const std::vector<int> inlet = PortVariables(*to, joined.stream.toPort);
    for (size_t i = 0; i < std::min(inlet.size(), outlet.size()); ++i)
      if (inlet[i] != 0 && outlet[i] != 0) connections_.push_back({inlet[i], outlet[i]});
  }
}

// Shifts the blocks behind the edited one. It is called twice for an edit, before and after, and
// each count is handled in just one of the calls, according to its sign.
void Flowsheet::MoveAfter(size_t index, int dv, int de, int dnz, bool before) {
  // Room is made before the block grows into it and closed after it shrank.
  const auto part = [before](int d) { return before ? std::max(d, 0) : std::min(d, 0); };
  // An edit of dv = 3 and de = -1 gives mv = 3, me = 0 before the edit and mv = 0, me = -1 after
  // it.
  const int mv = part(dv), me = part(de), mnz = part(dnz);
  if (mv == 0 && me == 0 && mnz == 0) return;
  // Gathered first: a move may reach the host again.
  std::vector<ORXEOBlockImpl*> later;
  // Blocks in front of the edited one keep their numbers, as the list order is the order in the
  // matrix.
  for (size_t i = index + 1; i < units_.size(); ++i) later.push_back(units_[i].driven());
  // Growing, the last moves first, so that none lands on one not moved yet.
  if (before) std::reverse(later.begin(), later.end());
  // The counts are still those before the growth, so mv is added: a block at variable 11 with 10
  // variables that grows by 3 reserves up to 24, the first number behind it. For the last block no
  // move follows and this is the only step.
  ORXEOBlockImpl* edited = units_[index].driven();
  if (before)
    host_.Reserve(edited->vstart() + edited->num_vars() + mv, edited->estart() + edited->num_eqns() + me,
                  edited->nzstart() + edited->num_nz() + mnz);
  // When closing up, the nearest block moves first, into the gap the edited block left, and the
  // others follow into the room that frees.
  for (ORXEOBlockImpl* block : later) host_.Move(block, mv, me, mnz);
}

// Finds the unit by the Site the edit came through. An edit made while AddUnit is still building
// the block finds no unit in the list and moves nothing.
void Flowsheet::FollowEdit(const Site& site, ORXEOBlock* block, int dv, int de, int dnz, bool before) {
  const auto edited = std::find_if(units_.begin(), units_.end(), [&](const Unit& u) { return u.site.get() == &site; });
  // The block behind a twin is outside the matrix: its edits move nothing.
  if (edited == units_.end() || block == nullptr || edited->driven() != dynamic_cast<ORXEOBlockImpl*>(block)) return;
  MoveAfter(static_cast<size_t>(edited - units_.begin()), dv, de, dnz, before);
  // Not after the first half of an edit, when the block's ports and counts are not yet the new
  // ones.
  if (!before) RebuildConnections();
}

// Ends the streams that touch a unit and returns the blocks at their other ends to their state
// without the stream. Callers take the unit out of the list first, so that Find no longer returns
// it.
void Flowsheet::DisconnectStreamsOf(const Unit& unit) {
  // A copy: the blocks' answers to a disconnection may reach the host again.
  const std::vector<Joined> streams = streams_;
  // The streams leave the list before any block is told, so that a rebuild set off by a block's
  // answer does not join them again.
  std::erase_if(streams_, [&](const Joined& j) {
    return SameName(j.stream.fromBlock, unit.name) || SameName(j.stream.toBlock, unit.name);
  });
  RebuildConnections();
  for (const Joined& joined : streams) {
    // Equal flags mean the stream does not touch this unit, for Connect refuses to join a block to
    // itself.
    const bool outletGoes = SameName(joined.stream.fromBlock, unit.name);
    const bool inletGoes = SameName(joined.stream.toBlock, unit.name);
    if (outletGoes == inletGoes) continue;
    // The outlet side only loses the stream's name: Connect freed nothing there, so nothing is to
    // be fixed again.
    if (inletGoes) {
      if (Unit* from = Find(joined.stream.fromBlock)) SetStream(*from, joined.stream.fromPort, "");
      continue;
    }
    Unit* to = Find(joined.stream.toBlock);
    if (to == nullptr) continue;
    SetStream(*to, joined.stream.toPort, "");
    // Read after the name was taken off, because the block may have changed its counts in answer.
    const std::vector<int> inlet = PortVariables(*to, joined.stream.toPort);
    // The freed entries are positions in the port, not variable numbers, so they still hold after
    // the block has moved. Only inlets that Connect itself freed are fixed; one that was free
    // before the stream stays free.
    for (const size_t i : joined.freed)
      if (i < inlet.size() && inlet[i] != 0) SpecifyInHost(host_, *to->driven(), inlet[i], VAR_SPEC_FIXED);
  }
}

// Disconnects, then detaches and destroys the twin before the block it was made from, as the twin
// hands work on to that block. Each is detached from the host before it is destroyed. A half-built
// unit from AddUnit may come here too, so both pointers are tested.
void Flowsheet::DestroyUnit(Unit& unit) {
  DisconnectStreamsOf(unit);
  if (unit.twin != nullptr) {
    host_.Detach(unit.twin);
    unit.twin->Destroy();
    unit.twin = nullptr;
  }
  if (unit.block != nullptr) {
    host_.Detach(unit.block);
    unit.block->Destroy();
    unit.block = nullptr;
  }
}

void Flowsheet::HeardEvent(int event, int size, RTOContainer* frame) {
  if (event != kDofEvent) return;
  // A later announcement replaces an earlier one, so dof holds the latest count. Events from
  // frames of no listed unit are ignored.
  for (Unit& unit : units_)
    if (unit.site != nullptr && unit.site->frame() == frame) unit.dof = size;
}

// The pointer leads into the list, so it must not be kept across adding or removing a unit.
Flowsheet::Unit* Flowsheet::Find(const std::string& name) {
  for (Unit& unit : units_)
    if (SameName(unit.name, name)) return &unit;
  return nullptr;
}

const Flowsheet::Unit* Flowsheet::Find(const std::string& name) const {
  // The cast lets both versions share one search, which changes nothing.
  return const_cast<Flowsheet*>(this)->Find(name);
}

std::string Flowsheet::AddBlock(const std::string& name, const std::string& specification, int derivMethod) {
  return AddUnit(name, specification.c_str(), derivMethod, [](ORXEOBlockImpl&) { return std::string(); });
}

std::string Flowsheet::AddSavedBlock(FlowsheetFile& file, const std::string& name, int derivMethod) {
  // The factory gets no specification; the block's content comes from the file under the same
  // name, before any twin is made from it.
  return AddUnit(name, nullptr, derivMethod, [&](ORXEOBlockImpl& block) { return file.LoadBlock(name, block); });
}

std::string Flowsheet::Save(const std::string& path, bool xml) {
  std::vector<BlockToSave> blocks;
  for (const Unit& unit : units_) {
    // The block itself is saved, not its twin, but the records below come from Values, which reads
    // the driven one. In equation-oriented mode the saved numbers are therefore those the twin was
    // solved with.
    BlockToSave saved{unit.block, {unit.name, {}}};
    for (const BlockValue& v : Values(unit.name)) saved.records.variables.push_back({v.name, v.value, v.fixed});
    blocks.push_back(std::move(saved));
  }
  std::vector<SavedStream> streams;
  for (const Joined& j : streams_)
    streams.push_back({j.stream.name, j.stream.fromBlock, j.stream.fromPort, j.stream.toBlock, j.stream.toPort});
  return SaveFlowsheet(path, blocks, xml, streams);
}

// Makes the site, the block and, in equation-oriented mode, the twin, and lists the unit at the
// very end. The load step runs before the twin is made, so the twin comes from a loaded block.
// Numbers in the matrix are given later, by Place.
std::string Flowsheet::AddUnit(const std::string& name, const char* specification, int derivMethod,
                               const std::function<std::string(ORXEOBlockImpl&)>& load) {
  if (Find(name) != nullptr) return "two blocks named " + name;
  Unit unit;
  unit.name = name;
  unit.site = std::make_unique<Site>(*this);
  unit.block = library_.CreateBlock(name.c_str(), specification);
  if (unit.block == nullptr) return "block " + name + ": the factory made no block: " + library_.LastError();
  if (std::string error = load(*unit.block); !error.empty()) {
    // The unit is not in the list yet, so the destructor would not reach its block; it has to be
    // destroyed here.
    DestroyUnit(unit);
    return error;
  }
  if (mode_ == SolutionMode::kEquationOriented) {
    unit.twin = library_.CreateTwin(unit.block, (name + "EO").c_str());
    // The cast gives null both for a refused twin and for one of another class. In the second case
    // unit.twin is still set, and DestroyUnit takes it away.
    auto* adapter = dynamic_cast<ORXVELTExp*>(unit.twin);
    if (adapter == nullptr) {
      DestroyUnit(unit);
      return "block " + name + " gave no equation-oriented twin";
    }
    // The twin reports the equation-oriented mode its host solves it in.
    adapter->SetSolutionModeToEO(true);
  }
  // Set on the driven block, the one whose derivatives the solver uses.
  unit.driven()->jac_set_deriv_type(derivMethod);
  units_.push_back(std::move(unit));
  return {};
}

// Lays the driven blocks out one behind the other in list order, the order MoveAfter relies on.
// Numbers start at 1: a first block with 10 variables, 8 equations and 30 non-zeros puts the
// second at 11, 9 and 31. The first failure ends the work and leaves the blocks before it placed.
std::string Flowsheet::Place() {
  int vstart = 1, estart = 1, nzstart = 1;
  ORXEOBlockImpl* previous = nullptr;
  for (Unit& unit : units_) {
    ORXEOBlockImpl* block = unit.driven();
    // After the block before, where it is now: placing one block may change
    // another's counts.
    if (previous != nullptr) {
      vstart = previous->vstart() + previous->num_vars();
      estart = previous->estart() + previous->num_eqns();
      nzstart = previous->nzstart() + previous->num_nz();
    }
    // The block behind a twin is held by the host too, outside the matrix:
    // what the twin hands on to it (a rename, say) reaches the configuration.
    if (unit.twin != nullptr) host_.Attach(unit.block, unit.site.get());
    if (host_.Place(block, vstart, estart, nzstart, unit.site.get()) != 0)
      return "block " + unit.name + " could not be placed";
    previous = block;
  }
  return {};
}

// Gives the host numbers of a port's variables in port order, which is what pairs an outlet with
// an inlet. An empty list means there is no such port. Since numbers change with structural edits,
// callers read the list again rather than keep it.
std::vector<int> Flowsheet::PortVariables(Unit& unit, const std::string& port) {
  ORXEOBlockImpl& block = *unit.driven();
  std::vector<int> numbers;
  if (orx_port* hostPort = block.port_lookup(port.c_str())) {
    // A host port counts its variables from 1. Entries of 0 are kept, so that positions stay
    // aligned; callers test for them.
    for (int i = 1; i <= hostPort->num_vars(); ++i) numbers.push_back(hostPort->var(i));
    return numbers;
  }
  // Without a host port, the variables named below the port make it up, in number order. The '.'
  // belongs to the prefix, so port "IN" takes "IN.T" but not "INLET.T".
  const std::string prefix = port + ".";
  for (int v = block.vstart(); v < block.vstart() + block.num_vars(); ++v) {
    const std::string below = BelowBlock(rtovarlst_inq_var_name(host_.var_list(), v));
    if (below.size() > prefix.size() && SameName(below.substr(0, prefix.size()), prefix)) numbers.push_back(v);
  }
  return numbers;
}

// Joins two ports: checks first, then names the stream on both ports, records it and frees the
// inlet variables it now determines. A refusal by the checks changes nothing. A failure while
// freeing leaves the stream recorded, so that taking either block away later still undoes what was
// freed.
std::string Flowsheet::Connect(const FlowsheetStream& stream) {
  Unit* from = Find(stream.fromBlock);
  Unit* to = Find(stream.toBlock);
  const std::string what = "stream " + stream.name + ": ";
  if (from == nullptr || to == nullptr)
    return what + "no block " + (from == nullptr ? stream.fromBlock : stream.toBlock);
  if (from == to) return what + "joins block " + from->name + " to itself";
  const std::vector<int> outlet = PortVariables(*from, stream.fromPort);
  const std::vector<int> inlet = PortVariables(*to, stream.toPort);
  if (outlet.empty() || inlet.empty())
    return what + "no port " + (outlet.empty() ? stream.fromBlock + "." + stream.fromPort : stream.toBlock + "." + stream.toPort);
  // Variables are paired by position, so both ports need the same number of them.
  if (outlet.size() != inlet.size())
    return what + "joins ports of " + std::to_string(outlet.size()) + " and " + std::to_string(inlet.size()) +
           " variables";
  // An inlet takes one stream only, while an outlet variable may feed several inlets, which is why
  // only inlets are looked up among the connections.
  for (size_t i = 0; i < inlet.size(); ++i)
    if (inlet[i] == 0 || outlet[i] == 0 || std::count_if(connections_.begin(), connections_.end(), [&](const auto& c) {
                                             return c.inlet == inlet[i];
                                           }) != 0)
      return what + "position " + std::to_string(i + 1) + " has no variable or is joined already";
  // The stream on both host ports: the blocks' model ports hear of it, and
  // a block may change its counts and move others.
  SetStream(*from, stream.fromPort, stream.name);
  SetStream(*to, stream.toPort, stream.name);
  // Recorded before the inlets are freed, so that whatever was freed is
  // fixed again when the stream ends.
  streams_.push_back({stream, {}});
  // Naming the stream may have moved blocks, so the pairs of all streams are read again, not just
  // the new ones.
  RebuildConnections();
  std::string error;
  for (size_t i = 0; error.empty(); ++i) {
    // Read again each time: freeing one may change the block's counts.
    const std::vector<int> inletNow = PortVariables(*to, stream.toPort);
    // The end is tested against the fresh list, as the port may have shrunk or grown since the
    // last pass.
    if (i >= inletNow.size()) break;
    const int v = inletNow[i];
    // The stream determines the inlet variable now: the host frees it.
    if (v == 0 || !varIsFixed(rtovarlst_inq_var_status(host_.var_list(), v))) continue;
    SpecifyInHost(host_, *to->driven(), v, VAR_SPEC_FREE);
    // The status is read back because the block may refuse or undo the change. A fixed inlet would
    // clash with its connection equation, so that ends the work with an error.
    if (varIsFixed(rtovarlst_inq_var_status(host_.var_list(), v)))
      error = what + "block " + to->name + " keeps its inlet variable " +
              BelowBlock(rtovarlst_inq_var_name(host_.var_list(), v)) + " fixed";
    else
      streams_.back().freed.push_back(i);
  }
  // Freeing may have changed counts once more; this also runs on an error, so the connections
  // match the streams either way.
  RebuildConnections();
  return error;
}

std::string Flowsheet::Edit(const FlowsheetEdit& edit) {
  Unit* unit = Find(edit.block);
  if (unit == nullptr) return "no block " + edit.block;
  ORXEOBlockImpl& block = *unit->driven();
  // Freeing needs a variable number, which is looked up by name; fixing hands over the name with
  // its value, if one was given. A false answer from either is reported as an unknown variable.
  const bool done = edit.free ? SpecifyInHost(host_, block, HostNumberOf(host_, block, edit.assignment.name), VAR_SPEC_FREE)
                              : FixInHost(host_, block, edit.assignment);
  return done ? std::string() : "no variable " + edit.assignment.name + " in block " + edit.block;
}

// Names a structure block in a reference attribute of the driven block, then reads the attribute
// back, since success is judged by what the block holds afterwards.
std::string Flowsheet::Bind(const FlowsheetReference& reference) {
  Unit* unit = Find(reference.block);
  if (unit == nullptr) return "no block " + reference.block;
  value_t name;
  value_set_string(&name, reference.structure.c_str());
  ORXEOBlockImpl& block = *unit->driven();
  block.attr_assign_value(reference.reference.c_str(), &name);
  // Taken when the attribute now names the structure block (the block
  // printed why it refused).
  value_t now;
  // The text is compared only for the two kinds listed. The comparison ignores case, so a block
  // that stores the name in upper case still counts as having taken it.
  const bool taken = block.attr_lookup_value(reference.reference.c_str(), &now) &&
                     (now.kind == VALUE_STRING || now.kind == VALUE_ENUM) && SameName(now.text, reference.structure);
  return taken ? std::string()
               : "block " + reference.block + " did not take " + reference.structure + " for " + reference.reference;
}

// Runs the pre-solve of every block, then Newton's method over all of them with the connections,
// then the post-solve. A failed pre-solve returns at once, without a status or any post-solve.
NewtonResult Flowsheet::Solve(const NewtonOptions& options) {
  std::vector<ORXEOBlockImpl*> blocks;
  for (const Unit& unit : units_) blocks.push_back(unit.driven());
  NewtonResult result;
  for (ORXEOBlockImpl* block : blocks)
    if (host_.PreSolve(block) != 0) {
      result.error = "the pre-solve failed";
      return result;
    }
  result = SolveByNewton(host_, blocks, connections_, options);
  // Written before the post-solves, as the blocks reach this summary through their frame. They run
  // after a failed solve as well, and the status tells them which it was.
  rtocvgsum_set_int_item(&host_.summary(), "STATUS",
                         result.converged ? FramedHostDriver::kConverged : FramedHostDriver::kNotConverged);
  for (ORXEOBlockImpl* block : blocks) host_.PostSolve(block);
  return result;
}

std::optional<int> Flowsheet::Dof(const std::string& block) const {
  const Unit* unit = Find(block);
  // Empty both for an unknown block and for one that has announced nothing.
  return unit != nullptr ? unit->dof : std::nullopt;
}

std::optional<int> Flowsheet::TotalDof() const {
  // Each connection equation takes one degree of freedom: blocks with 3 and 5 joined by 4
  // connections leave 4. One block without an announced number makes the total unknown rather than
  // too low.
  int total = -static_cast<int>(connections_.size());
  for (const Unit& unit : units_) {
    if (!unit.dof) return std::nullopt;
    total += *unit.dof;
  }
  return total;
}

ORXEOBlockImpl* Flowsheet::Driven(const std::string& block) const {
  const Unit* unit = Find(block);
  return unit != nullptr ? unit->driven() : nullptr;
}

std::vector<std::string> Flowsheet::BlockNames() const {
  std::vector<std::string> names;
  for (const Unit& unit : units_) names.push_back(unit.name);
  return names;
}

std::vector<BlockValue> Flowsheet::Values(const std::string& block) {
  std::vector<BlockValue> values;
  if (ORXEOBlockImpl* driven = Driven(block)) CollectValues(host_, *driven, values);
  return values;
}

std::string Flowsheet::Status(const std::string& block) const {
  ORXEOBlockImpl* driven = Driven(block);
  return driven != nullptr ? StatusOf(*driven) : "";
}

// Takes the named blocks out one at a time and answers 0 only when each name removed a block.
// Unknown names are skipped and the others still go. A name given twice finds nothing the second
// time, so two names remove one block and the answer is 1.
int Flowsheet::remove_blocks(const std::vector<std::string>& names) {
  int removed = 0;
  for (const std::string& name : names) {
    const auto it = std::find_if(units_.begin(), units_.end(), [&](const Unit& u) { return SameName(u.name, name); });
    if (it == units_.end()) continue;
    // Out of the matrix while still in the list: the blocks after it close up.
    if (it->driven() != nullptr && it->driven()->state() != 0) host_.Remove(it->driven());
    // Moved out of the list before it is destroyed: a block's teardown may come back here, and
    // DisconnectStreamsOf must not find the unit.
    Unit unit = std::move(*it);
    units_.erase(it);
    DestroyUnit(unit);
    ++removed;
  }
  return removed == static_cast<int>(names.size()) ? 0 : 1;
}

// Gives the block itself even where a twin is driven, unlike Driven. A null or unknown name gives
// null.
ORXEOBlock* Flowsheet::find_block(const char* name) {
  Unit* unit = name != nullptr ? Find(name) : nullptr;
  if (unit == nullptr || unit->block == nullptr) return nullptr;
  ORXEOBlock* block = unit->block;
  return block;
}

int Flowsheet::blk_rename(const char* oldName, const char* newName) {
  Unit* unit = oldName != nullptr && newName != nullptr ? Find(oldName) : nullptr;
  if (unit == nullptr) return 1;
  // Streams refer to blocks by name, so they have to follow, or RebuildConnections would no longer
  // find the block and would drop its pairs. The unit's own name changes last, because the
  // comparisons need the old one.
  for (Joined& joined : streams_) {
    if (SameName(joined.stream.fromBlock, unit->name)) joined.stream.fromBlock = newName;
    if (SameName(joined.stream.toBlock, unit->name)) joined.stream.toBlock = newName;
  }
  unit->name = newName;
  return 0;
}

// ---- solving a description ------------------------------------------------------------

const BlockValue* FlowsheetResult::Find(const std::string& name) const {
  // Values carry their block's name in front, as SolveBuilt stores them, so the name to look for
  // is of the form BLOCK.VARIABLE.
  for (const BlockValue& v : values)
    if (SameName(v.name, name)) return &v;
  return nullptr;
}

namespace {

void SnapshotDof(const Flowsheet& flowsheet, std::map<std::string, std::optional<int>>& out) {
  for (const std::string& name : flowsheet.BlockNames()) out[name] = flowsheet.Dof(name);
}

std::string DofText(const std::optional<int>& dof) { return dof ? std::to_string(*dof) : "none announced"; }

// Prints the degrees of freedom before and after connecting. Both maps need an entry for each
// block, since at() throws on a missing one, so both snapshots have to be taken before Tally calls
// this.
void Report(std::FILE* out, const Flowsheet& flowsheet, const FlowsheetResult& result) {
  if (out == nullptr) return;
  for (const std::string& name : flowsheet.BlockNames())
    std::fprintf(out, "  block %s: degrees of freedom %s placed, %s connected\n", name.c_str(),
                 DofText(result.dofPlaced.at(name)).c_str(), DofText(result.dofConnected.at(name)).c_str());
  std::fprintf(out, "  flowsheet: %d variables, %d equations and %d connection equations, degrees of freedom %s\n",
               result.variables, result.equations, result.connectionEquations, DofText(result.totalDof).c_str());
}

// The flowsheet's counts, counted once connected (a stream may change a
// block's counts), and the account of them.
void Tally(const Flowsheet& flowsheet, const FlowsheetOptions& options, FlowsheetResult& result) {
  for (const std::string& name : flowsheet.BlockNames()) {
    // Counted on the driven block, the one in the matrix. The sums add to what the result holds,
    // so this runs once for a result.
    result.variables += flowsheet.Driven(name)->num_vars();
    result.equations += flowsheet.Driven(name)->num_eqns();
  }
  result.connectionEquations = flowsheet.ConnectionEquations();
  result.totalDof = flowsheet.TotalDof();
  Report(options.out, flowsheet, result);
}

// Takes a description to a connected flowsheet and stops at the first error, leaving what was
// built to the Flowsheet's destructor.
std::string Build(Flowsheet& flowsheet, const FlowsheetDescription& description, const FlowsheetOptions& options,
                  FlowsheetResult& result) {
  for (const FlowsheetBlock& b : description.blocks)
    if (std::string error = flowsheet.AddBlock(b.name, b.specification, options.derivMethod); !error.empty())
      return error;
  if (std::string error = flowsheet.Place(); !error.empty()) return error;
  for (const std::string& name : flowsheet.BlockNames()) {
    ORXEOBlockImpl* block = flowsheet.Driven(name);
    if (options.out != nullptr)
      std::fprintf(options.out, "  block %s: %d variables, %d equations, %d non-zeros\n", name.c_str(),
                   block->num_vars(), block->num_eqns(), block->num_nz());
  }
  // Edits come before the streams, so a "fix" on an inlet variable that a stream joins later is
  // released again by Connect, which also notes it as freed.
  for (const FlowsheetEdit& edit : description.edits)
    if (std::string error = flowsheet.Edit(edit); !error.empty()) return error;
  for (const FlowsheetReference& reference : description.references)
    if (std::string error = flowsheet.Bind(reference); !error.empty()) return error;
  // Taken after the edits and references, so that the difference from the second snapshot shows
  // the effect of the streams alone.
  SnapshotDof(flowsheet, result.dofPlaced);
  for (const FlowsheetStream& stream : description.streams) {
    if (std::string error = flowsheet.Connect(stream); !error.empty()) return error;
    if (options.out != nullptr)
      std::fprintf(options.out, "  stream %s from %s.%s to %s.%s\n", stream.name.c_str(), stream.fromBlock.c_str(),
                   stream.fromPort.c_str(), stream.toBlock.c_str(), stream.toPort.c_str());
  }
  SnapshotDof(flowsheet, result.dofConnected);
  Tally(flowsheet, options, result);
  return {};
}

// The saved blocks, placed, joined by the saved streams, with the host's
// records back.
std::string BuildSaved(Flowsheet& flowsheet, FlowsheetFile& file, const FlowsheetOptions& options,
                       FlowsheetResult& result) {
  for (const SavedBlock& b : file.blocks())
    if (std::string error = flowsheet.AddSavedBlock(file, b.name, options.derivMethod); !error.empty()) return error;
  if (std::string error = flowsheet.Place(); !error.empty()) return error;
  SnapshotDof(flowsheet, result.dofPlaced);
  for (const SavedStream& s : file.streams())
    if (std::string error = flowsheet.Connect({s.name, s.fromBlock, s.fromPort, s.toBlock, s.toPort}); !error.empty())
      return error;
  SnapshotDof(flowsheet, result.dofConnected);
  // The records come back last: naming a stream may change a block's counts and Connect frees
  // inlets, and either could disturb values and fixed marks restored earlier. Driven finds each
  // block, as all of them were added above under these names.
  for (const SavedBlock& b : file.blocks())
    if (std::string error = RestoreRecords(flowsheet.host(), *flowsheet.Driven(b.name), b); !error.empty())
      return error;
  Tally(flowsheet, options, result);
  return {};
}

// Solves and copies the outcome into the result. Status and values are gathered even when the
// solve failed, so a caller can see where it stopped.
void SolveBuilt(Flowsheet& flowsheet, const FlowsheetOptions& options, FlowsheetResult& result) {
  NewtonOptions newton = options.newton;
  // The flowsheet's own output stream replaces whatever the Newton options carried.
  newton.out = options.out;
  const NewtonResult solved = flowsheet.Solve(newton);
  result.converged = solved.converged;
  result.iterations = solved.iterations;
  result.norm = solved.norm;
  result.error = solved.error;
  for (const std::string& name : flowsheet.BlockNames()) {
    result.status[name] = flowsheet.Status(name);
    std::vector<BlockValue> values = flowsheet.Values(name);
    // With the block in front, variables of the same name in different blocks stay apart: "T" of
    // "MIX" becomes "MIX.T".
    for (BlockValue& v : values) v.name = name + "." + v.name;
    if (options.out != nullptr) {
      std::fprintf(options.out, "  block %s status: %s\n", name.c_str(), result.status[name].c_str());
      PrintValues(options.out, values, options.listValues);
    }
    result.values.insert(result.values.end(), values.begin(), values.end());
  }
  // A flowsheet is saved as it stands once it solved.
  if (result.converged && !options.saveFile.empty()) {
    // A failed save turns the result into a failure: converged goes false and the error says why,
    // though the solved values stay in place.
    result.error = flowsheet.Save(options.saveFile, options.saveXml);
    result.converged = result.error.empty();
    if (result.converged && options.out != nullptr) std::fprintf(options.out, "  saved to %s\n", options.saveFile.c_str());
  }
}

void Run(FactoryLibraryHost& library, const FlowsheetDescription& description, const FlowsheetOptions& options,
         FlowsheetResult& result) {
  // Local to this function, so its blocks are destroyed before WithOpenLibrary lets the library
  // host unload; the library refuses while blocks live.
  Flowsheet flowsheet(library, options.mode);
  result.error = Build(flowsheet, description, options, result);
  if (result.error.empty()) SolveBuilt(flowsheet, options, result);
}

void Reopen(FactoryLibraryHost& library, const std::string& path, const FlowsheetOptions& options,
            FlowsheetResult& result) {
  FlowsheetFile file;
  // The file is opened before any block exists, so an unreadable one ends here with nothing to
  // take down.
  result.error = file.Open(path);
  if (!result.error.empty()) return;
  // Declared after the file, so the flowsheet and its blocks go first and the file outlasts them.
  Flowsheet flowsheet(library, options.mode);
  result.error = BuildSaved(flowsheet, file, options, result);
  if (result.error.empty()) SolveBuilt(flowsheet, options, result);
}

}  // namespace

// Opens the library for this one solve. Failures to open and exceptions come back in the result's
// error rather than being thrown.
FlowsheetResult SolveFlowsheet(const std::string& library, const FlowsheetDescription& description,
                               const FlowsheetOptions& options) {
  return WithOpenLibrary<FlowsheetResult>(library, [&](FactoryLibraryHost& host, FlowsheetResult& result) {
    Run(host, description, options, result);
  });
}

FlowsheetResult ReopenFlowsheet(const std::string& library, const std::string& path, const FlowsheetOptions& options) {
  return WithOpenLibrary<FlowsheetResult>(library, [&](FactoryLibraryHost& host, FlowsheetResult& result) {
    Reopen(host, path, options, result);
  });
}

}  // namespace velthost
