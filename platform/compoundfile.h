// Compound files (the OLE2 structured-storage file format) to and from the
// storages held in memory of platform/storage.h, so that a saved document
// is a file other tools can open.
//
// Reading checks everything the file claims before it is used: a file that
// is not a compound file answers STG_E_INVALIDHEADER, one that is truncated
// or damaged (a directory whose links run in a cycle or past its end among
// them) STG_E_DOCFILECORRUPT, and nothing of it is kept.  Writing to a
// path writes a temporary file beside it and renames it over the old one,
// so a failed write leaves the old file as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/storage.h"

namespace velt::platform {

// Storages nest at most this deep below the root of a compound file: a file
// with deeper ones is refused as damaged when read (STG_E_DOCFILECORRUPT),
// and such a tree is not written (STG_E_CANTSAVE).
inline constexpr size_t kMaxCompoundFileDepth = 256;
// The longest path of links (child and sibling links of the directory) from
// the root to an element that a file may have: the reader follows each link
// by a call of its own, and its writer chains the elements of a storage one
// after the other, so this also bounds the elements of one storage.  Longer
// paths are refused as for depth.
inline constexpr size_t kMaxCompoundFileLinks = 4096;

// Files are read whole into memory: a longer one is refused unread
// (STG_E_INSUFFICIENTMEMORY), as is a device that never ends once its first
// bytes show it is no compound file (STG_E_INVALIDHEADER).
inline constexpr uint64_t kMaxCompoundFileBytes = uint64_t{1} << 30;

// The tree below `storage` (a storage held in memory), with the class
// identifiers of its storages, as the bytes of a compound file.
HRESULT WriteCompoundFile(IStorage* storage, std::vector<uint8_t>& bytes);
HRESULT WriteCompoundFile(IStorage* storage, const std::string& path);

// A new storage held in memory with the tree of a compound file.
HRESULT ReadCompoundFile(const uint8_t* data, size_t size, IStorage** ppstg, MemoryStorageOptions options = {});
HRESULT ReadCompoundFile(const std::string& path, IStorage** ppstg, MemoryStorageOptions options = {});

}  // namespace velt::platform

// The document-file entry points, over the functions above.  Paths may use
// '\' or '/' as separators.  Only direct mode is offered (STGM_TRANSACTED
// answers STG_E_INVALIDFLAG); a writable document is written to its file by
// Commit on the root and by the root's last Release.
extern "C" {
// Creates a document file at once (empty); STG_E_FILEALREADYEXISTS when the
// file exists and STGM_CREATE is not given.  Write access is required.
HRESULT StgCreateDocfile(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen);
// Opens a document file; read-only unless the mode asks for write access.
HRESULT StgOpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                       DWORD reserved, IStorage** ppstgOpen);
// S_OK for a compound file, S_FALSE for another file, STG_E_FILENOTFOUND.
HRESULT StgIsStorageFile(const OLECHAR* pwcsName);
}
