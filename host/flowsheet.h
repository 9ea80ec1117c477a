// The test host's flowsheet: several blocks made by the library's factory
// in one configuration, placed one after the other in one host variable
// list, equation list and Jacobian, and joined by streams.  A stream joins
// an outlet port of one block to an inlet port of another: the host sets
// the stream on both host ports (so the blocks' model ports learn of it),
// and adds its own connection equations, the inlet port's variable equal to
// the outlet port's, position by position.  The inlet variables the stream
// now determines are freed in the host.  Newton's method then solves every
// block's equations and the connection equations together.
//
// Each block has a site of its own as its registered container: the site
// serves the flowsheet's lists, and its container 0 leads to a frame of the
// block whose configuration is the flowsheet, so the host knows which block
// announced its degrees of freedom.  Through its site the host also follows
// a block's structural edit (a stream connected, a specification changed):
// the blocks after it make room before it grows and close up after it
// shrank, and the connection equations are gathered again from the ports.
//
// The flowsheet description (text, one item a line, '#' to the end of the
// line a comment, names without regard to case):
//   block NAME SPECIFICATION        a block; ${MODELS} in the specification
//                                   stands for the sample models' folder
//   stream NAME FROM.PORT TO.PORT   a stream from an outlet to an inlet port
//   fix BLOCK.VARIABLE[=VALUE]      a variable the user fixes
//   free BLOCK.VARIABLE             a variable the user frees
//   ref BLOCK.REFERENCE STRUCTURE   the block's global-structure reference
//                                   names the structure block STRUCTURE
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/rtoconfig.h"
#include "framework/core/rtoevent.h"
#include "host/blocksolve.h"
#include "host/flowsheetfile.h"
#include "host/hostframe.h"
#include "host/newton.h"

class ORXEOBlockImpl;

namespace velthost {

class FactoryLibraryHost;

struct FlowsheetBlock {
  std::string name;
  std::string specification;
};

struct FlowsheetStream {
  std::string name;
  std::string fromBlock, fromPort;  // an outlet
  std::string toBlock, toPort;      // an inlet
};

// A user's fix (or, with free set, a user's free) of a block's variable.
struct FlowsheetEdit {
  std::string block;
  Assignment assignment;
  bool free = false;
};

// A user's naming of a structure block in a block's global-structure
// reference.
struct FlowsheetReference {
  std::string block, reference;
  std::string structure;
};

struct FlowsheetDescription {
  std::vector<FlowsheetBlock> blocks;
  std::vector<FlowsheetStream> streams;
  std::vector<FlowsheetEdit> edits;
  std::vector<FlowsheetReference> references;
};

// Reads a description; the error text ("line N: ..."), empty on success.
std::string ParseFlowsheet(const std::string& text, const std::string& modelsDirectory, FlowsheetDescription& out);

class Flowsheet final : public RTOCfg {
 public:
  // The library stays open for as long as the flowsheet lives.
  Flowsheet(FactoryLibraryHost& library, SolutionMode mode);
  Flowsheet(const Flowsheet&) = delete;
  Flowsheet& operator=(const Flowsheet&) = delete;
  // Destroys the blocks (and twins), last made first.
  ~Flowsheet() override;

  // Each answers the error text, empty on success.
  // A block from the factory (with its equation-oriented twin in that mode).
  std::string AddBlock(const std::string& name, const std::string& specification, int derivMethod = 1);
  // A block made without a specification that loads its model from the
  // file's storage of its name.
  std::string AddSavedBlock(FlowsheetFile& file, const std::string& name, int derivMethod = 1);
  // Saves every block (the factory's, not its twin) with the host's records
  // of its variables, and the streams.
  std::string Save(const std::string& path, bool xml);
  // Places every block, one after the other in the host's lists.
  std::string Place();
  // Joins the ports; blocks placed.
  std::string Connect(const FlowsheetStream& stream);
  std::string Edit(const FlowsheetEdit& edit);
  // Assigns the structure block's name to the block attribute named like
  // the reference, as a user does; an error when the block did not take it.
  std::string Bind(const FlowsheetReference& reference);
  // Pre-solve, Newton on all blocks and connections, the summary's
  // "STATUS" and each block's post-solve.
  NewtonResult Solve(const NewtonOptions& options);

  // The degrees of freedom a block last announced to the host; none before
  // its first announcement.
  std::optional<int> Dof(const std::string& block) const;
  // The flowsheet's: the blocks' less one for each connection equation
  // (none while a block has announced nothing).
  std::optional<int> TotalDof() const;
  int ConnectionEquations() const { return static_cast<int>(connections_.size()); }
  // The block the host drives (the twin in equation-oriented mode), null
  // when there is no block of that name.
  ORXEOBlockImpl* Driven(const std::string& block) const;
  std::vector<std::string> BlockNames() const;
  // The block's variables as the host holds them, named below the block.
  std::vector<BlockValue> Values(const std::string& block);
  std::string Status(const std::string& block) const;
  FramedHostDriver& host() { return host_; }

  // The configuration's side, as blocks reach it through their frames.
  int remove_blocks(const std::vector<std::string>& names) override;
  ORXEOBlock* find_block(const char* name) override;
  int blk_rename(const char* oldName, const char* newName) override;

 private:
  class Site;
  struct Unit {
    std::string name;
    ORXEOBlockImpl* block = nullptr;  // made by the factory
    ORXEOBlockImpl* twin = nullptr;   // in equation-oriented mode
    std::unique_ptr<Site> site;
    std::optional<int> dof;
    ORXEOBlockImpl* driven() const { return twin != nullptr ? twin : block; }
  };
  Unit* Find(const std::string& name);
  const Unit* Find(const std::string& name) const;
  // A stream the host joined: its connection equations and the inlet
  // variables the host freed for it.
  struct Joined {
    FlowsheetStream stream;
    // Positions in the inlet port, not host numbers: those move when a
    // block's counts change.
    std::vector<size_t> freed;
  };
  // Makes the block (a specification of null: none), lets load fill it, and
  // makes its twin in equation-oriented mode.
  std::string AddUnit(const std::string& name, const char* specification, int derivMethod,
                      const std::function<std::string(ORXEOBlockImpl&)>& load);
  void DestroyUnit(Unit& unit);
  // The unit's streams end: the other block's port loses the stream, an
  // inlet the host freed for it is fixed again, and the connection
  // equations go.
  void DisconnectStreamsOf(const Unit& unit);
  void SetStream(Unit& unit, const std::string& port, const std::string& stream);
  // Every stream's connection equations from the ports' current host numbers.
  void RebuildConnections();
  // The driven block of the site changes by the deltas: before the edit
  // (growth) or after it (shrinkage), the blocks after it move.
  void FollowEdit(const Site& site, ORXEOBlock* block, int dv, int de, int dnz, bool before);
  void MoveAfter(size_t index, int dv, int de, int dnz, bool before);
  // The host variable numbers of the port, in its order: the host port's
  // list, or, for a block that exposes no host port of that name, its host
  // variables named PORT.* in the block's order.
  std::vector<int> PortVariables(Unit& unit, const std::string& port);
  void HeardEvent(int event, int size, RTOContainer* frame);

  FactoryLibraryHost& library_;
  const SolutionMode mode_;
  FramedHostDriver host_;
  std::vector<Unit> units_;
  std::vector<Joined> streams_;
  // Every stream's connection equations, in stream order, for the solver.
  std::vector<ConnectionEquation> connections_;
  // The previous event callback, back in place when the flowsheet goes.
  rtoevent_callback_t previousCallback_;
};

struct FlowsheetOptions {
  SolutionMode mode = SolutionMode::kEquationOriented;
  int derivMethod = 1;
  NewtonOptions newton{50, 1e-10, 10.0, nullptr};
  std::FILE* out = nullptr;  // the account of the solve; null for none
  bool listValues = false;
  // Once converged, the flowsheet is saved to this file (none when empty).
  std::string saveFile;
  bool saveXml = false;
};

struct FlowsheetResult {
  bool converged = false;
  int iterations = 0;
  double norm = -1.0;
  int variables = 0, equations = 0, connectionEquations = 0;
  // Each block's announced degrees of freedom before and after its
  // streams were connected, and the flowsheet's.
  std::map<std::string, std::optional<int>> dofPlaced, dofConnected;
  std::optional<int> totalDof;
  std::map<std::string, std::string> status;
  // "BLOCK.NAME" below the block.
  std::vector<BlockValue> values;
  std::string error;

  const BlockValue* Find(const std::string& name) const;
};

// Builds, connects and solves the described flowsheet; never throws.
FlowsheetResult SolveFlowsheet(const std::string& library, const FlowsheetDescription& description,
                               const FlowsheetOptions& options);
// Reopens a flowsheet saved by Save: the blocks load their models from the
// file, are placed and joined by the saved streams, the host's records come
// back, and the flowsheet is solved from there; never throws.
FlowsheetResult ReopenFlowsheet(const std::string& library, const std::string& path, const FlowsheetOptions& options);

}  // namespace velthost
