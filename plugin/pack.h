// The archive writer, shared by PackFiles and in-memory packing:
// WriteArchiveInto writes into a file it is given, and PackFile makes that
// file beside the final name and renames it over only when the archive is
// complete.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "plugin/host_progress.h"

namespace jov {

// Writes a whole archive of the open file source (read from its current
// position to its end) into out, an empty file open for reading and writing.
// sourcePath gives the date, ORIG and NAME; a non-empty nameOverride is
// stored as ORIG and NAME instead. The source is read once: its CRC-32 is
// taken from the bytes as they are compressed, and a source that changes
// meanwhile (another length, another change time) gives E_EREAD, a host
// whose progress callback answers 0 E_EABORTED, a codec out of memory
// E_NO_MEMORY (the block stream's causes map as InterfaceCode says). Returns
// E_SUCCESS or an interface code; out then holds something undefined.
int WriteArchiveInto(platform::File& source, const platform::WString& sourcePath, platform::File& out,
                     const platform::WString& nameOverride, HostProgress& progress);

// Packs the file at sourcePath into a new archive at archivePath. The archive
// is written beside archivePath under a unique name and replaces whatever
// archivePath held only once it is complete and flushed. The archive gets the source's permission bits (never wider, no set-id
// bits); as root also its owner and group, but only in the source's own
// folder: elsewhere it belongs to the packer. Refused with
// E_ECREATE, before anything is created, when archivePath is the source
// itself under any spelling (a link, another path to the same file); also
// refused before anything is created, with CheckReplaceable's result, when
// archivePath holds anything but the archive of this very file. The
// archive takes the source's last-write time (DATE stores it as well, the
// earliest MS-DOS date for anything older), and the host's progress callback
// hears sourcePath as the name of the file being packed. The
// source must be a regular file: E_NO_FILES when sourcePath names none (not
// there, a folder), E_EOPEN for a FIFO or device, and for a file that exists
// but cannot be opened the message box and E_EABORTED, E_EOPEN kept as its
// refusal (LastRefusal). On failure archivePath is
// as it was and no file of the call's remains. With moveSource the source is
// deleted once the archive is in place, if it is unchanged since packing
// began; otherwise it is kept, the archive stays, and the result is
// E_EABORTED with the refusal E_ECLOSE (see DeleteSourceIfUnchanged).
// E_ECLOSE with the subject FailureSubject::kFolderSync when the archive is
// in place but its folder could not be synced; a source to move is then kept,
// its box shown, and the result is E_EABORTED with the refusal E_ECLOSE and
// that subject.
int PackFile(const platform::WString& sourcePath, const platform::WString& archivePath,
             const platform::WString& nameOverride, HostProgress& progress, bool moveSource = false);

}  // namespace jov
