#pragma once
// The verdict for a host program that no profile describes: only what its
// bytes prove. A feature URI that neither the program nor any library it
// loads holds is one it cannot pass. A URI found proves nothing, since hosts
// name features also to refuse them; nor do the bytes say anything of ports
// or UIs.

#include <lilv/lilv.h>

#include <string>
#include <vector>

#include "bundlescout/scan/library_uris.h"
#include "bundlescout/scan/plugin_description.h"

// The verdict on `plugin` of the program whose load is `files`, the program
// first. A file that cannot be read may hold any URI.
HostVerdict host_bytes_verdict(const LilvPlugin* plugin, const std::vector<std::string>& files,
                               LibraryUriCache& uris);
