#pragma once
// Where the cache file lives, found and checked before anything is written:
// only a regular file, or a name not taken yet, may become the cache, and
// the files beside it are never reached through a symbolic link.

#include <string>

struct CachePlace {
  std::string folder;           // resolved, without symbolic links
  std::string name;             // the cache file's name in it
  bool folder_missing = false;  // the folder does not exist yet
  std::string problem;          // why the path may not be used; empty if it may
};

// Resolves `path`, following a symbolic link at its end, so that a linked
// cache is updated where it points. Refuses a folder, a file that is not a
// regular one (a device, a FIFO, a socket), a link that leads nowhere, and
// files beside it (the lock, NAME.lock, and the database's NAME-wal and
// NAME-shm) that are not regular files. Like ssh with its files, it also
// refuses any of them that another user than this one or root owns, or that
// group or others may write: another's cache could say anything. A missing
// folder is a problem unless `folder_may_be_missing` (it is then made
// before the first write).
CachePlace cache_place_find(const std::string& path, bool folder_may_be_missing);

// Makes the folders above `path` that are missing, private to the user.
bool cache_folders_make(const std::string& path);
