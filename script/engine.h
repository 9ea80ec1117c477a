// The script engine object: IActiveScript and IActiveScriptParse64 over
// one Runtime, with the site calls, states and error reports a script host
// expects, and the class registration under the ProgID "VBScript".
#pragma once

#include "platform/activscript.h"

namespace velt::script {

// Makes an engine (the class creator registered in the class table).
HRESULT CreateEngine(IUnknown* outer, REFIID riid, void** object);
// Registers the engine class under "VBScript" and its CLSID.
HRESULT RegisterEngineClass();

}  // namespace velt::script
