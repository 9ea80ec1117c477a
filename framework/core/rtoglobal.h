// The framework's services behind global structures: finding a structure
// block by name in the root configuration, upper-casing a name in place,
// and whether the host solves with Hessians.
#pragma once

class ORXEOBlock;
class RTOCfg;

// Finds the block named name (compared ignoring case) in the configuration
// that can stand for a structure of typeName, stores it in found and links
// user to it as a user (once per call that answers true).  False, with
// found null, when there is no configuration, no such block, or it is of
// another type; created is set when a block had to be made (never here: the
// configuration holds what the host made).
bool locate_global_structure_by_name(const char* name, const char* typeName, RTOCfg* cfg, ORXEOBlock*& found,
                                     ORXEOBlock* user, bool& created);

// Upper-cases the ASCII letters of text in place (null is left alone).
void stred_upper_case(char* text);

// Whether the host solves with second derivatives; false unless a host
// says otherwise.
bool rto_inq_use_hessian_parameter();
void rto_set_use_hessian_parameter(bool on);
