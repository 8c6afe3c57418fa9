#include "tests/elf/hostile_objects.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "tests/elf/library_mutations.h"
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

std::string file_read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void file_size_set(const std::string& path, std::uint64_t size) {
  if (truncate(path.c_str(), static_cast<off_t>(size)) != 0)
    throw std::runtime_error("cannot extend " + path);
}

}  // namespace

std::string needed_flood_image(std::size_t count, std::size_t length) {
  std::vector<DynamicEntry> entries = {{DT_STRTAB, kStrtabHere}};
  for (std::size_t i = 0; i < count; ++i) entries.push_back({DT_NEEDED, 1});
  entries.push_back({DT_NULL, 0});
  return make_elf_image(entries, '\0' + std::string(length, 'n') + '\0');
}

std::string verneed_chain_image(std::size_t records, std::size_t length) {
  const std::vector<DynamicEntry> shape = {{DT_STRTAB, kStrtabHere}, {DT_VERNEED, 0}, {DT_NULL, 0}};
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
    folder.resize(std::max(folder.size(), length), 'f');
    list += folder + ":";
  }
  list += last;
  const std::string strtab = '\0' + list + '\0' + need + '\0';
  return make_elf_image({{DT_STRTAB, kStrtabHere},
                         {static_cast<std::uint64_t>(runpath ? DT_RUNPATH : DT_RPATH), 1},
                         {DT_NEEDED, 1 + list.size() + 1},
                         {DT_NULL, 0}},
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

std::string suffix_references_image(std::size_t count, std::size_t length, bool weak) {
  // Symbols 1..count are the references, count + 1 the entry point, the one
  // symbol the GNU hash table holds.
  std::string strtab = '\0' + std::string(length, 's') + '\0' + "lv2_descriptor" + '\0';
  const std::uint64_t entry_name = length + 2;
  while (strtab.size() % 8 != 0) strtab += '\0';
  const std::vector<DynamicEntry> shape = {{DT_STRTAB, kStrtabHere},
                                           {DT_STRSZ, 0},
                                           {DT_SYMTAB, 0},
                                           {DT_GNU_HASH, 0},
                                           {DT_NEEDED, 0},
                                           {DT_RELA, 0},
                                           {DT_RELASZ, 0},
                                           {DT_RELAENT, sizeof(Elf64_Rela)},
                                           {DT_NULL, 0}};
  const std::uint64_t strtab_at = kImageBase + kDynamicTable + 16 * shape.size();
  const std::uint64_t symtab = strtab.size();
  std::string symbols(24 * (count + 2), '\0');
  for (std::size_t i = 1; i <= count; ++i) {
    put_u32(symbols, 24 * i, static_cast<std::uint32_t>(1 + i % length));  // st_name
    symbols[24 * i + 4] = static_cast<char>((weak ? 2 : 1) << 4 | 2);      // FUNC
  }
  const std::size_t entry = count + 1;
  put_u32(symbols, 24 * entry, static_cast<std::uint32_t>(entry_name));
  symbols[24 * entry + 4] = static_cast<char>(1 << 4 | 2);  // GLOBAL FUNC
  symbols[24 * entry + 6] = 1;                              // st_shndx
  put_u64(symbols, 24 * entry + 8, 0x1000);                 // st_value
  std::uint32_t hash = 5381;
  for (const char c : std::string("lv2_descriptor"))
    hash = hash * 33 + static_cast<unsigned char>(c);
  std::string gnu_hash(16 + 8 + 4 + 4, '\0');
  put_u32(gnu_hash, 0, 1);                                   // nbuckets
  put_u32(gnu_hash, 4, static_cast<std::uint32_t>(entry));   // symoffset
  put_u32(gnu_hash, 8, 1);                                   // bloom words
  put_u64(gnu_hash, 16, ~std::uint64_t{0});                  // every bit set
  put_u32(gnu_hash, 24, static_cast<std::uint32_t>(entry));  // the bucket
  put_u32(gnu_hash, 28, hash | 1);                           // the chain, ended
  std::vector<DynamicEntry> entries = shape;
  entries[2].value = strtab_at + symtab;
  entries[3].value = strtab_at + symtab + symbols.size();
  // One GLOB_DAT relocation per reference, as a compiler makes them.
  std::string relocations(sizeof(Elf64_Rela) * count, '\0');
  for (std::size_t i = 0; i < count; ++i) {
    put_u64(relocations, 24 * i, 0x1000 + 8 * i);  // r_offset
    put_u64(relocations, 24 * i + 8, ELF64_R_INFO(i + 1, R_X86_64_GLOB_DAT));
  }
  entries[5].value = strtab_at + symtab + symbols.size() + gnu_hash.size();
  entries[6].value = relocations.size();
  strtab += symbols + gnu_hash + relocations;
  // The needed library's name after the tables.
  entries[4].value = strtab.size();
  strtab += std::string("libc.so.6") + '\0';
  entries[1].value = strtab.size();
  return make_elf_image(entries, strtab);
}

void bloom_flood_write(const std::string& from, const std::string& path, std::uint32_t words) {
  std::string image = file_read_whole(from);
  std::uint64_t offset = 0, size = 0;
  if (!elf_section_find(image, ".gnu.hash", offset, size)) throw std::runtime_error("no .gnu.hash");
  put_u32(image, offset + 8, words);
  const std::uint64_t length = offset + 16 + std::uint64_t{words} * 8 + (std::uint64_t{1} << 20);
  // The last segment reaches the end of the file, so that the loader maps
  // the whole bloom and reads it there.
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof header);
  for (int i = header.e_phnum - 1; i >= 0; --i) {
    const std::uint64_t at = header.e_phoff + i * sizeof(Elf64_Phdr);
    Elf64_Phdr segment;
    std::memcpy(&segment, image.data() + at, sizeof segment);
    if (segment.p_type != PT_LOAD) continue;
    segment.p_filesz = segment.p_memsz = length - segment.p_offset;
    std::memcpy(&image[at], &segment, sizeof segment);
    break;
  }
  file_put(path, image);
  file_size_set(path, length);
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
