// veltexp-host: the test host.  Given a model specification string it plays
// the host simulator: it opens libveltexp.so as a block-factory library,
// creates a "VELTEXP" block from the string and solves it by Newton's method
// on the block's residuals and Jacobian, in equation-oriented or
// sequential-modular mode.  The demo shows in a few lines what the library's
// loader finds in a small library, then solves the sample mixer and the
// flash drum as host blocks, runs the drum's block methods, and solves the
// generated chain on its own; --model tries
// any model library outside a host.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/dllloader.h"
#include "host/blocksolve.h"
#include "host/flowsheet.h"
#include "host/demo/modelsolve.h"
#include "platform/messagebox.h"
#include "platform/text.h"

namespace {

#ifndef VELTEXP_DEMO_DIR
// The fallbacks here and below are for a build that sets neither path. Both are relative, so the
// demo files are then looked for from the directory the program is started in.
#define VELTEXP_DEMO_DIR "."
#endif
#ifndef VELTEXP_DEMO_FLOWSHEET
#define VELTEXP_DEMO_FLOWSHEET "heaterflash.flowsheet"
#endif

// The top bit says whether there is an error at all, the low 16 bits which one; the bits between
// are ignored. 0x80000034 gives "the library was not found", while 0x00000034 has no top bit and
// gives "no error".
const char* LastErrorMeaning(uint32_t word) {
  if ((word & 0x80000000u) == 0) return "no error";
  switch (word & 0xFFFFu) {
    case 0x33: return "the entry point is missing";
    case 0x34: return "the library was not found";
    case 0xFFFF: return "the library was found but could not be loaded";
    default: return "the library failed to initialise";
  }
}

void PrintLastError(const char* what) {
  // The loader keeps one last error, so this is called straight after the call that failed, before
  // another loader call can replace the word.
  const uint32_t word = GetLastDLLError();
  std::printf("  %-22s not found: last error 0x%08" PRIX32 " (%s)\n", what, word, LastErrorMeaning(word));
}

// A few lines on the loader: the library it loaded from the demo folder, the
// entries it finds and the error it leaves for a library that is not there.
void RunLoaderDemo() {
  std::printf("Loader\n");
  // The folder has to be on the search path before the load, because the library is asked for by
  // its bare name.
  AddDLLSearchPath(VELTEXP_DEMO_DIR);
  XosDynamicLibrary* library = LoadDynamicLibrary("demomodel", nullptr);
  if (library == nullptr) {
    PrintLastError("demomodel");
  } else {
    char fileName[4096];
    if (GetDLLFileName(library, fileName, static_cast<int>(sizeof fileName)) > 0)
      std::printf("  library                %s (known as %s, initialisation status %d)\n", fileName,
                  library->BaseName(), library->InitStatus());
    if (DLLFunction* compatibility = FindFunctionInDLL("_Compatibility", library, nullptr)) {
      // This entry is data, not a function: its address is read as a 32-bit number and never
      // called. The number lies inside the library, so it must be read before the unload.
      const auto* number = static_cast<const uint32_t*>(GetFunctionAddress(compatibility));
      std::printf("  %-22s = %" PRIu32 "\n", "compatibility", *number);
      ReleaseFunction(compatibility);
    } else {
      PrintLastError("_Compatibility");
    }
    // With a signature a name is upper-cased before it is looked up.
    if (DLLFunction* area = FindFunctionInDLL("area", library, "D")) {
      // The cast must agree with the entry's real type, here one double in and a double out, since
      // the compiler cannot check a looked-up address. Name() is printed before the release
      // because it belongs to the function object.
      auto fn = reinterpret_cast<double (*)(double)>(GetFunctionAddress(area));
      std::printf("  %-22s = %.6g (looked up as %s)\n", "area(2)", fn(2.0), area->Name());
      ReleaseFunction(area);
    }
    // The unload comes last: the entry addresses and the names printed above belong to the library
    // and are of no use after it.
    UnloadDynamicLibrary(library);
  }
  // This load is expected to fail; it is here to show the error word for a library that is on no
  // search path.
  if (LoadDynamicLibrary("nosuchmodel", nullptr) == nullptr) PrintLastError("nosuchmodel");
  RemoveDLLSearchPath(nullptr);
}

// The mixer's inputs: its feed port and its second inlet.
const std::vector<std::string> kMixerInputs = {"FEED.F1", "FEED.Z1A", "FEED.Z1B", "FEED.Z1C",
                                               "F2",      "Z2A",      "Z2B",      "Z2C"};

// The exit status is 0 when all five solves converge and 1 when one does not. What the loader part
// prints has no influence on it.
int RunDemo() {
  RunLoaderDemo();
  const std::string models = velthost::demo::ModelsDirectory();
  bool solved = true;

  std::printf("\nMixer\n");
  velthost::demo::SolveOptions mixer;
  mixer.fix = kMixerInputs;
  mixer.out = stdout;
  // The solve stands to the left of && so that it runs even after an earlier failure; with solved
  // on the left, one failed model would skip the rest of the demo. The solves below keep the same
  // order.
  solved = velthost::demo::SolveModelLibrary(models + "/mixer5.so", mixer).converged && solved;

  // The same mixer as the host simulator runs it: a block from the
  // library's factory, its inputs fixed in the host's records.
  std::printf("\nMixer as a host block\n");
  solved = velthost::SolveAsBlock(velthost::VeltexpLibraryPath(), "model=" + models + "/mixer5.dll", kMixerInputs,
                                  stdout)
               .converged &&
           solved;

  // The flash drum fixes its own feed: flow, composition, T and P.
  std::printf("\nFlash drum as a host block: C3/nC4/nC5/nC6 at 60 C and 4 bar\n");
  velthost::BlockSolveOptions flash;
  flash.specification = "model=" + models + "/flash.dll";
  flash.out = stdout;
  solved = velthost::SolveAsBlock(velthost::VeltexpLibraryPath(), flash).converged && solved;

  // Block methods a process engineer wrote for the drum, run on the solved
  // block: a design specification and a report.
  std::printf("\nFlash drum block methods: a feed for 40 kmol/hr of vapour, then the report\n");
  // The copy keeps the model and the output of the first flash run, but the call below makes and
  // solves a new block, so nothing is carried over from the block solved above.
  velthost::BlockSolveOptions methods = flash;
  // The flag tells the two kinds of action apart: false is a block method, true a host command
  // line, as --method and --command set it. The actions are listed in order, since the report is
  // meant to show the drum after SETFEED.
  methods.actions = {{false, "SETFEED"}, {false, "REPORTVFRAC"}};
  solved = velthost::SolveAsBlock(velthost::VeltexpLibraryPath(), methods).converged && solved;

  std::printf("\nChain of 10 units\n");
  velthost::demo::SolveOptions chain;
  chain.out = stdout;
  chain.valuesShown = 20;
  solved = velthost::demo::SolveModelLibrary(models + "/chain10.so", chain).converged && solved;
  return solved ? 0 : 1;
}

// The bytes are appended to text, so the caller passes an empty string. fread returns 0 both at
// the end of the file and on an error; ferror tells them apart and has to be asked before the file
// is closed. After a false answer text may hold part of the file.
bool ReadFile(const std::string& path, std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

// Reads, builds and solves the flowsheet of the file; the exit status.
int RunFlowsheet(const std::string& path, velthost::FlowsheetOptions options) {
  std::string text;
  if (!ReadFile(path, text)) {
    std::fprintf(stderr, "veltexp-host: cannot read the flowsheet %s\n", path.c_str());
    return 1;
  }
  velthost::FlowsheetDescription description;
  // The models' folder is passed in for the ${MODELS} of a block line. An error in the description
  // ends with status 2, like a usage error, whereas an unreadable file or a failed solve gives 1.
  if (const std::string error = velthost::ParseFlowsheet(text, velthost::demo::ModelsDirectory(), description);
      !error.empty()) {
    std::fprintf(stderr, "veltexp-host: %s: %s\n", path.c_str(), error.c_str());
    return 2;
  }
  const velthost::FlowsheetResult result = velthost::SolveFlowsheet(velthost::VeltexpLibraryPath(), description, options);
  if (result.converged) return 0;
  std::fprintf(stderr, "veltexp-host: %s\n", result.error.c_str());
  return 1;
}

// Carries the command line's choices over to a flowsheet run. The specification, the fixes, the
// diagnostic level and the actions are not copied, so a caller that must not lose them silently
// has to refuse them first, as RunSolve does for --flowsheet.
velthost::FlowsheetOptions FlowsheetOptionsOf(const velthost::BlockSolveOptions& options) {
  velthost::FlowsheetOptions flowsheet;
  flowsheet.mode = options.mode;
  flowsheet.derivMethod = options.derivMethod;
  flowsheet.newton = options.newton;
  flowsheet.out = stdout;
  flowsheet.listValues = options.listValues;
  flowsheet.saveFile = options.saveFile;
  flowsheet.saveXml = options.saveXml;
  return flowsheet;
}

// A saved file of several blocks, or of streams, is a flowsheet (a file that
// cannot be read is left to the reopening to report).
bool HoldsFlowsheet(const std::string& path) {
  velthost::FlowsheetFile file;
  // An empty error text from Open means success, and the block count is looked at only then. A
  // file with no blocks also counts as a flowsheet, because its count is not 1.
  return file.Open(path).empty() && (file.blocks().size() != 1 || !file.streams().empty());
}

// The path is opened afresh here; the file object HoldsFlowsheet used to look inside is already
// gone.
int ReopenFlowsheet(const std::string& path, const velthost::FlowsheetOptions& options) {
  const velthost::FlowsheetResult result = velthost::ReopenFlowsheet(velthost::VeltexpLibraryPath(), path, options);
  if (result.converged) return 0;
  std::fprintf(stderr, "veltexp-host: %s\n", result.error.c_str());
  return 1;
}

// The sample flowsheet: the heater's product is the flash drum's feed.  The
// blocks themselves are driven, so that each counts and announces its
// degrees of freedom (an equation-oriented twin counts none of its own).
int RunFlowsheetDemo() {
  std::printf("Heater and flash drum, two blocks joined by a stream\n");
  velthost::FlowsheetOptions options;
  options.mode = velthost::SolutionMode::kSequentialModular;
  options.out = stdout;
  return RunFlowsheet(VELTEXP_DEMO_FLOWSHEET, options);
}

// Names separated by commas, empty ones left out.
void AppendNames(const std::string& list, std::vector<std::string>& names) {
  size_t start = 0;
  while (start <= list.size()) {
    // Without a further comma find answers npos, which min turns into the list's length, so the
    // last name is cut like the others. For "F1,,F2" the commas are at 2 and 3: F1 is taken, the
    // empty piece at 3 is skipped, F2 is taken from 4, and start becomes 7, past the length of 6,
    // which ends the loop.
    const size_t comma = std::min(list.find(',', start), list.size());
    if (comma > start) names.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
}

// veltexp-host --model PATH [--name MODEL] [--fix NAME]...
int RunModel(int argc, char** argv) {
  std::string path;
  velthost::demo::SolveOptions options;
  options.out = stdout;
  // Starts at 2, after the program name and --model. An option that lacks its value falls through
  // to the last branch, and so does a second path; -1 tells main to print the usage.
  for (int i = 2; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--name") == 0 && hasValue) {
      options.modelName = argv[++i];
    } else if (std::strcmp(argv[i], "--fix") == 0 && hasValue) {
      AppendNames(argv[++i], options.fix);
    } else if (path.empty() && argv[i][0] != '-') {
      path = argv[i];
    } else {
      return -1;
    }
  }
  if (path.empty()) return -1;
  return velthost::demo::SolveModelLibrary(path, options).converged ? 0 : 1;
}

// The whole text must be a number: "12x" stops before the end and is refused, as is an empty text.
// from_chars ignores the locale, so the decimal sign is a point everywhere, and it takes no
// leading blank or plus sign.
bool ParseNumber(const char* text, double& out) {
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, out);
  return error == std::errc() && stop == end && end != text;
}

// A whole number from 0 up, with nothing after it. A negative number is refused after it was
// written to out, so out is of use only when the answer is true.
bool ParseLevel(const char* text, int& out) {
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, out);
  return error == std::errc() && stop == end && end != text && out >= 0;
}

// NAME or NAME=VALUE.
std::optional<velthost::Assignment> ParseAssignment(const char* text) {
  const std::string item = text;
  const size_t equals = item.find('=');
  // Without an equals sign the position is npos and substr takes the whole text, so "T" gives the
  // name T and no value, while "T=350" gives T and 350. "=350" has an empty name and is refused.
  velthost::Assignment assignment{item.substr(0, equals), std::nullopt};
  if (assignment.name.empty()) return std::nullopt;
  if (equals != std::string::npos) {
    double value = 0.0;
    // "T=" is refused too: the text after the sign is empty, and that is not a number. It does not
    // mean fixing T at its present value; "T" alone does.
    if (!ParseNumber(item.c_str() + equals + 1, value)) return std::nullopt;
    assignment.value = value;
  }
  return assignment;
}

// Returns the exit status 2, so that a caller can report and leave in one statement.
int UsageError(const std::string& why) {
  std::fprintf(stderr, "veltexp-host: %s (veltexp-host --help tells the options)\n", why.c_str());
  return 2;
}

// veltexp-host [OPTIONS] SPECIFICATION
int RunSolve(int argc, char** argv) {
  velthost::BlockSolveOptions options;
  options.out = stdout;
  std::string openFile, flowsheetFile;
  bool iterationsGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // An option takes the next argument as its value whatever it looks like: --step-limit -5
    // reaches the number check and is refused there. An option at the very end has no value and
    // drops to the last branch.
    const bool hasValue = i + 1 < argc;
    if (option == "--mode" && hasValue) {
      const std::string mode = argv[++i];
      if (mode == "eo") options.mode = velthost::SolutionMode::kEquationOriented;
      else if (mode == "sm") options.mode = velthost::SolutionMode::kSequentialModular;
      else return UsageError("the mode is eo or sm, not " + mode);
    } else if (option == "--deriv" && hasValue) {
      const std::string method = argv[++i];
      if (method == "analytic") options.derivMethod = 1;
      else if (method == "numeric") options.derivMethod = 2;
      else if (method == "schubert") options.derivMethod = 3;
      else return UsageError("the derivative method is analytic, numeric or schubert, not " + method);
    } else if (option == "--diag" && hasValue) {
      // The increment is done while the condition is evaluated, so argv[i] in the message is
      // already the bad value and not the option.
      if (!ParseLevel(argv[++i], options.diagLevel)) return UsageError(std::string("bad diagnostic level ") + argv[i]);
    } else if (option == "--fix" && hasValue) {
      const std::optional<velthost::Assignment> assignment = ParseAssignment(argv[++i]);
      if (!assignment) return UsageError(std::string("bad assignment ") + argv[i] + " (NAME or NAME=VALUE)");
      options.fix.push_back(*assignment);
    } else if (option == "--iterations" && hasValue) {
      if (!ParseLevel(argv[++i], options.newton.maxIterations))
        return UsageError(std::string("bad iteration count ") + argv[i]);
      // Remembered apart from the number, because --open needs to know whether the count was asked
      // for or is just the default.
      iterationsGiven = true;
    } else if (option == "--step-limit" && hasValue) {
      // The test is written as not at least 0 so that it refuses a NaN as well, which from_chars
      // accepts as a number and which a plain comparison with less than 0 would let through.
      if (!ParseNumber(argv[++i], options.newton.stepLimit) || !(options.newton.stepLimit >= 0.0))
        return UsageError(std::string("bad step limit ") + argv[i]);
    } else if (option == "--save" && hasValue) {
      options.saveFile = argv[++i];
    } else if (option == "--save-xml") {
      options.saveXml = true;
    } else if (option == "--open" && hasValue) {
      openFile = argv[++i];
    } else if (option == "--flowsheet" && hasValue) {
      flowsheetFile = argv[++i];
    } else if (option == "--list-values") {
      options.listValues = true;
    } else if (option == "--method" && hasValue) {
      // Methods and commands go into one list, which keeps their order on the command line across
      // the two options.
      options.actions.push_back({false, argv[++i]});
    } else if (option == "--command" && hasValue) {
      options.actions.push_back({true, argv[++i]});
    } else if (!option.empty() && option[0] != '-' && options.specification.empty()) {
      // One specification is accepted; a second argument without a dash finds the place taken and
      // ends as a usage error.
      options.specification = option;
    } else {
      return UsageError("unknown option or missing value: " + option);
    }
  }
  if (!flowsheetFile.empty()) {
    // Options that have no effect on a flowsheet file are refused instead of being dropped. A
    // diagnostic level of 0 or more counts as given, so --diag 0 is refused as well.
    if (!options.specification.empty() || !options.fix.empty() || !openFile.empty() || options.diagLevel >= 0 ||
        !options.actions.empty())
      return UsageError(
          "--flowsheet takes its blocks and fixes from the file: no specification, --fix, --diag, --open,"
          " --method or --command");
    return RunFlowsheet(flowsheetFile, FlowsheetOptionsOf(options));
  }
  velthost::BlockSolveResult result;
  if (!openFile.empty()) {
    // The fixes come from the saved records, so further ones on the command line would compete
    // with them. This is checked before the file is touched.
    if (!options.specification.empty() || !options.fix.empty() || !options.saveFile.empty())
      return UsageError("--open takes the model and its fixes from the file: no specification, --fix or --save");
    // A reopened flowsheet is only evaluated unless iterations are asked for.
    if (!iterationsGiven) options.newton.maxIterations = 0;
    if (HoldsFlowsheet(openFile)) return ReopenFlowsheet(openFile, FlowsheetOptionsOf(options));
    result = velthost::ReopenAsBlock(velthost::VeltexpLibraryPath(), openFile, options);
  } else {
    if (options.specification.empty()) return UsageError("no model specification string");
    result = velthost::SolveAsBlock(velthost::VeltexpLibraryPath(), options);
  }
  if (result.converged) return 0;
  std::fprintf(stderr, "veltexp-host: %s\n", result.error.c_str());
  return 1;
}

void PrintUsage(std::FILE* out) {
  // The text is itself the format string and has no arguments after it, so a percent sign added to
  // it must be written twice.
  std::fprintf(out,
               "usage: veltexp-host [--mode eo|sm] [--deriv analytic|numeric|schubert] [--diag LEVEL]\n"
               "                    [--fix NAME[=VALUE]]... [--iterations N] [--step-limit S]\n"
               "                    [--list-values] [--save FILE [--save-xml]]\n"
               "                    [--method NAME]... [--command LINE]... SPECIFICATION\n"
               "       veltexp-host [--mode eo|sm] [--deriv ...] [--diag LEVEL] [--iterations N] [--list-values]\n"
               "                    --open FILE\n"
               "       veltexp-host [--mode eo|sm] [--deriv ...] [--iterations N] [--step-limit S] [--list-values]\n"
               "                    [--save FILE [--save-xml]] --flowsheet FILE\n"
               "       veltexp-host --demo [flowsheet]\n"
               "       veltexp-host --model LIBRARY [--name MODEL] [--fix VARIABLE[,VARIABLE...]]...\n"
               "  SPECIFICATION  the block's model specification string, such as model=models/flash.dll\n"
               "  --mode    eo: the host drives the block's equation-oriented twin (the default);\n"
               "            sm: the host drives the block the factory made, sequential-modular\n"
               "  --deriv   the block's derivative method (default analytic)\n"
               "  --diag    the block's diagnostic level\n"
               "  --fix     fix a variable (its name below the block) before solving, at VALUE when given\n"
               "  --iterations  Newton iterations at most (default 50)\n"
               "  --step-limit  no unknown moves by more than S times max(|x|, 1) in a step (default 10, 0 none)\n"
               "  --list-values  also every value as \"value NAME HEXFLOAT DECIMAL fixed|free\", exact to the bit\n"
               "  --save    once solved, save the flowsheet to the compound file FILE: a storage per block,\n"
               "            named after it, holding the block's saved state, and the host's stream\n"
               "            HOSTVARIABLES with its records of the values and fixes (and HOSTSTREAMS with the\n"
               "            streams of a --flowsheet)\n"
               "  --save-xml  save the blocks' state in the XML form (default binary)\n"
               "  --open    reopen a flowsheet saved by --save: each block is made without a specification\n"
               "            and loads its model from the file, the saved streams join the blocks again, the\n"
               "            saved values and fixes are restored and the residuals evaluated; --iterations N\n"
               "            (default 0) lets Newton go on from there\n"
               "  --method  once solved, run the block method NAME (one of the model's scripts, such as\n"
               "            SETFEED or REPORTVFRAC of the flash drum), then solve again from there\n"
               "  --command once solved, run the host command LINE through the host's command table\n"
               "            (CUSTOMEBSOLVE runs the block's EBSOLVE commands), then solve again\n"
               "  --flowsheet  build the flowsheet of FILE and solve it: lines \"block NAME SPECIFICATION\"\n"
               "            (${MODELS} in it stands for the sample models' folder), \"stream NAME FROM.PORT TO.PORT\"\n"
               "            (an outlet port to an inlet port), \"fix BLOCK.VARIABLE[=VALUE]\", \"free BLOCK.VARIABLE\",\n"
               "            \"ref BLOCK.REFERENCE STRUCTUREBLOCK\" (a global-structure reference names a structure\n"
               "            block), '#' a comment; the host connects the ports, frees the inlet variables, reports each\n"
               "            block's degrees of freedom and solves all blocks and connection equations together\n"
               "  --demo    show what the loader finds, then solve the sample mixer, flash and chain models\n"
               "            and run the flash drum's block methods;\n"
               "            --demo flowsheet solves the sample flowsheet of a heater and the flash drum\n"
               "  --model   load a model library and solve its model by Newton's method\n"
               "  --name    the model's name, for a library that holds several (MODELFactory ...)\n"
               "  --fix     with --model: fix variables (their names below the model, such as FEED.F1)\n"
               "exit status 0 when the model converged, 1 when it did not or could not be made, 2 for a usage error\n");
}

}  // namespace

// A script's message boxes are the host's output here: nobody is there to
// close them.
static void ShowMessageBoxesOnStandardOutput() {
  // The sink answers at once, so a script that shows a box goes on without waiting for a user. The
  // UTF-8 strings are temporaries that live until printf returns, which is long enough for their
  // c_str().
  velt::platform::SetMessageBoxSink([](const velt::platform::MessageBoxRequest& box) {
    std::printf("  message box %s: %s\n", velt::platform::ToUtf8(box.title).c_str(),
                velt::platform::ToUtf8(box.text).c_str());
    // Flushed so that the message is out even if the script or the solve after it ends the program
    // abruptly, and so that it keeps its place among lines written to stderr.
    std::fflush(stdout);
    return 0;
  });
}

int main(int argc, char** argv) {
  // Comes before the choice of a run, since the demo and an ordinary solve can both run scripts
  // that show boxes.
  ShowMessageBoxesOnStandardOutput();
  if (argc == 2 && std::strcmp(argv[1], "--demo") == 0) return RunDemo();
  // Another word after --demo matches neither demo; it goes on to RunSolve, which reports --demo
  // as an unknown option.
  if (argc == 3 && std::strcmp(argv[1], "--demo") == 0 && std::strcmp(argv[2], "flowsheet") == 0)
    return RunFlowsheetDemo();
  if (argc >= 2 && std::strcmp(argv[1], "--model") == 0) {
    // A status of 0 or 1 is that of the solve. The -1 of a malformed command line passes the tests
    // below and reaches the usage text on stderr with status 2.
    const int status = RunModel(argc, argv);
    if (status >= 0) return status;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    PrintUsage(stdout);
    return 0;
  }
  // The --model case is kept out here because its arguments would be misread as those of a block
  // solve. What is left for the usage text is that case and a call without arguments.
  if (argc >= 2 && std::strcmp(argv[1], "--model") != 0) return RunSolve(argc, argv);
  PrintUsage(stderr);
  return 2;
}
