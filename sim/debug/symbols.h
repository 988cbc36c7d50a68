// The symbol table of an ELF image (.symtab), for naming addresses as
// "symbol+offset". A HEX image, or an ELF without symbols, names nothing.
#pragma once
#include <string>
#include <vector>

#include "sim/core/types.h"

namespace vb {

class Symbols {
 public:
  // Reads the functions and objects of an ELF32 little-endian file; any
  // other file (or a malformed one) gives an empty table.
  static Symbols from_file(const std::string& path);
  static Symbols from_data(const std::vector<u8>& elf);

  // "main+0x1c", "main", or "" when no symbol covers addr.
  std::string name(u32 addr) const;
  // The address of a symbol by name; false if none.
  bool find(const std::string& name, u32& addr) const;
  size_t size() const { return syms_.size(); }

 private:
  struct Sym {
    u32 addr, size;
    std::string name;
  };
  std::vector<Sym> syms_;  // sorted by address
};

}  // namespace vb
