#pragma once
// Where the cache file lives, found and checked before anything is written:
// only a regular file, or a name not taken yet, may become the cache, and
// the files beside it are never reached through a symbolic link.

#include <sys/stat.h>

#include <string>

struct CachePlace {
  std::string folder;           // resolved, without symbolic links
  std::string name;             // the cache file's name in it
  bool folder_missing = false;  // the folder does not exist yet
  std::string problem;          // why the path may not be used; empty if it may
  // Why the cache may only be read (its folder, or the file, cannot be
  // written by this user); empty when it may be written.
  std::string unwritable;
};

// Finds the cache's place. For a path the user named (`chosen`, --cache),
// `path` is resolved, following a symbolic link at its end, so that a linked
// cache is updated where it points; its folder must exist.
// The default place is scanhost's own, and nobody else's may lie on its way:
// it is walked from the root one name at a time, following a symbolic link
// only when this user or root owns it, never one at the cache file itself,
// and passing only folders that this user or root owns and that neither
// group nor others may write. Two kinds of folder are let through that
// another could not use: on the way (not the cache's own folder), one that
// others may write but whose sticky bit keeps them from another's entries,
// as /tmp's does; and one that only the user's own group may write (a group
// named as the user, with no other member, as systems with a group per user
// make it). Missing folders are a problem only for a chosen path; with
// `make_folders` they are made, private to the user, as the walk meets them.
// Either way, it refuses a folder, a file that is not a regular one (a
// device, a FIFO, a socket), a link that leads nowhere, and files beside it
// (the lock, NAME.lock, and the database's NAME-wal and NAME-shm) that are
// not regular files. Like ssh with its files, it also refuses any of them
// that another user than this one or root owns, or that group or others may
// write: another's cache could say anything.
CachePlace cache_place_find(const std::string& path, bool chosen, bool make_folders = false);

// Why a file of the cache may not be trusted, as ssh judges its own: it
// belongs to another user than this one or root, or others may write it;
// empty when it may.
std::string cache_file_owner_refused(const struct stat& st);
