// A process-wide table made on first use that objects which are themselves
// static may outlive: at unload the table can be destroyed before them, and
// they must then find it gone instead of using freed memory.  The flag that
// says so is constant-initialised and never destroyed.
#pragma once

namespace velt {

template <class Table>
class StaticRegistry {
 public:
  // The table, made on first use; null once unload has destroyed it.
  static Table* Get() {
    if (s_gone) return nullptr;
    static Holder holder;
    return &holder.table;
  }

 private:
  struct Holder {
    Table table;
    ~Holder() { s_gone = true; }
  };
  static inline bool s_gone = false;
};

}  // namespace velt
