#pragma once
// The one shape of the program's temporaries' names: how they are made, read back and recognised.

#include "platform.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The program's own temporaries. Where a drive has no unnamed temporaries (FAT and exFAT,
// network shares; every drive on Windows), a copy waits under a hidden name in its target
// folder: ".vlirn-", the id of the process that made it (on Linux with this boot's id), a
// random part, ".part". A cut, a kill or a drive pulled out leaves it behind.
// A long name on FAT is kept in pieces of 13 characters, and a repair (fsck.vfat -a) of one
// whose later pieces a cut lost gives the first pieces alone (".vlirn-110-50"): a name of at
// least 13 characters that begins a temporary's name as the program makes them is the
// program's too. The 8.3 alias a cut may leave alone is not: see cut_alias_shape.
bool is_own_temporary(const NativeName& name);
// On FAT a temporary's long name and its 8.3 alias lie in separate entries, and a cut can keep
// the alias alone ("VLIRN-~4.PAR", "VLEE04~7.PAR"). Such a name is the program's only where
// the folder lies on FAT (keeps_short_aliases); anywhere else it is a file of the user's that
// happens to look alike ("vlc~12.par"), and stays theirs.
bool cut_alias_shape(const NativeName& name);

// A temporary's name as the program makes it: ".vlirn-<process>-<boot>-<random>.part", where
// the boot's id is left out where the system has none to give (Windows).
NativeName temporary_name(std::uint64_t process, std::string_view boot, std::string_view random);
// The process that made temporary `name` under the boot `boot`, read from a name that
// temporary_name made; nothing for a name of any other shape or from another boot.
std::optional<std::uint64_t> temporary_process(const NativeName& name, std::string_view boot);

} // namespace platform
