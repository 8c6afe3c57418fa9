/*
 * Builds ELF objects and loader caches that ask a reader to handle long lists, shared strings or
 * huge sparse files, and runs a callback under an address-space limit. The image functions return
 * bytes, while the sparse writers put a short real prefix on disk and then stretch the file, so
 * the added length reads as zeros. Each string table opens with a NUL, which puts its first text
 * at offset 1. The limit is set in a forked child, so it ends with that child, and the result
 * comes back through a pipe.
 */
#include "tests/elf/hostile_objects.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "tests/hostaudit/elf_image.h"

namespace {

// Low byte first. The four bytes must already exist, because indexing does not grow the string.
void put_u32(std::string& image, std::uint64_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) image[offset + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

void file_put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

void file_size_set(const std::string& path, std::uint64_t size) {
  if (truncate(path.c_str(), static_cast<off_t>(size)) != 0)
    throw std::runtime_error("cannot extend " + path);
}

}  // namespace

std::string needed_flood_image(std::size_t count, std::size_t length) {
  std::vector<DynamicEntry> entries = {{kDtStrtab, kStrtabHere}};
  // Each entry costs 16 bytes but points at the same text, so a reader that copies every name
  // needs count * length bytes: 1000 entries and a 1000000-byte text become a gigabyte.
  for (std::size_t i = 0; i < count; ++i) entries.push_back({kDtNeeded, 1});
  entries.push_back({kDtNull, 0});
  return make_elf_image(entries, '\0' + std::string(length, 'n') + '\0');
}

std::string verneed_chain_image(std::size_t records, std::size_t length) {
  // The number of entries decides where the string table starts (3 * 16 = 48 bytes in), so the
  // shape is fixed first and the chain's address is filled in below.
  const std::vector<DynamicEntry> shape = {{kDtStrtab, kStrtabHere}, {kDtVerneed, 0}, {kDtNull, 0}};
  const std::uint64_t strtab_offset = kDynamicTable + 16 * shape.size();
  std::string strtab = '\0' + std::string(length, 'v') + '\0';
  while (strtab.size() % 4 != 0) strtab += '\0';
  const std::uint64_t chain = strtab.size();
  // Each Verneed record is followed by its one Vernaux record.
  std::string records_bytes(32 * records, '\0');
  for (std::size_t i = 0; i < records; ++i) {
    const std::uint64_t at = 32 * i;
    records_bytes[at] = 1;                                      // vn_version
    records_bytes[at + 2] = 1;                                  // vn_cnt
    put_u32(records_bytes, at + 4, 1);                          // vn_file
    put_u32(records_bytes, at + 8, 16);                         // vn_aux
    // The step is relative to the current record and spans both 16-byte halves; zero ends the
    // chain.
    put_u32(records_bytes, at + 12, i + 1 < records ? 32 : 0);  // vn_next
    put_u32(records_bytes, at + 16 + 8, 1);                     // vna_name
  }
  std::vector<DynamicEntry> entries = shape;
  entries[1].value = kImageBase + strtab_offset + chain;
  return make_elf_image(entries, strtab + records_bytes);
}

std::string search_list_image(std::size_t folders, std::size_t length, const std::string& last,
                              const std::string& need, bool runpath) {
  std::string list;
  for (std::size_t i = 0; i < folders; ++i) {
    std::string folder = "/velmor-nowhere/" + std::to_string(i) + "/";
    // Taking the larger size keeps the number from being cut off, so folders stay distinct even
    // when length is small.
    folder.resize(std::max(folder.size(), length), 'f');
    list += folder + ":";
  }
  list += last;
  // For a 10-byte list, need starts at offset 12: the opening NUL, the list, then its own NUL.
  const std::string strtab = '\0' + list + '\0' + need + '\0';
  return make_elf_image({{kDtStrtab, kStrtabHere},
                         {runpath ? kDtRunpath : kDtRpath, 1},
                         {kDtNeeded, 1 + list.size() + 1},
                         {kDtNull, 0}},
                        strtab);
}

void sparse_dynamic_write(const std::string& path, std::uint64_t size, std::uint64_t claimed) {
  std::string image = make_needed_image({"libc.so.6"});
  put_u64(image, kDynamicHeader + kFileszField, claimed);
  file_put(path, image);
  file_size_set(path, size);
}

void sparse_cache_write(const std::string& path, std::uint64_t entries) {
  std::string header = "glibc-ld.so.cache1.1";
  header.resize(48, '\0');
  put_u32(header, 20, static_cast<std::uint32_t>(entries));
  file_put(path, header);
  file_size_set(path, 48 + 24 * entries);
}

std::string with_memory_headroom(std::uint64_t headroom, const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
#if !defined(__SANITIZE_ADDRESS__)
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + headroom;
    const struct rlimit bound = {limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &bound) != 0) _exit(3);
#else
    // The sanitizer's shadow memory makes an address-space bound meaningless.
    (void)headroom;
#endif
    std::string out;
    try {
      out = body();
    } catch (const std::exception& e) {
      out = std::string("exception: ") + e.what();
    }
    for (std::size_t done = 0; done < out.size();) {
      const ssize_t wrote = write(pipe_fds[1], out.data() + done, out.size() - done);
      if (wrote <= 0) _exit(2);
      done += static_cast<std::size_t>(wrote);
    }
    // Skips exit handlers and stdio flushing, so output buffered before the fork is not printed
    // twice.
    _exit(0);
  }
  // While the parent holds this end open, its read loop would never see end of file.
  close(pipe_fds[1]);
  std::string out;
  char block[65536];
  // Draining comes before waitpid, since a child blocked on a full pipe could never exit.
  for (ssize_t got; (got = read(pipe_fds[0], block, sizeof block)) != 0;) {
    if (got < 0) break;
    out.append(block, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return "died";
  return out;
}
