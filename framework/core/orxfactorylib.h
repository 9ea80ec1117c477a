// The host's factory library: the block factories that block-factory
// libraries hand it, found by their type name.  The library holds each
// factory until it is removed; a factory left at the end is released.
#pragma once

#include <vector>

class ORXEOBlock;
struct value_t;

class ORXBlkFactory {
 public:
  virtual ~ORXBlkFactory();
  virtual void Release() = 0;
  // A new block, or null (LastError then says why).
  virtual ORXEOBlock* CreateBlock(const char* name, const value_t* specification) = 0;
  virtual const char* TypeName() = 0;
  virtual const char* LastError() = 0;
  virtual int Reserved() = 0;
};

class ORXFactoryLib {
 public:
  ORXFactoryLib() = default;
  ORXFactoryLib(const ORXFactoryLib&) = delete;
  ORXFactoryLib& operator=(const ORXFactoryLib&) = delete;
  ~ORXFactoryLib();

  // False when the factory is null or already held.
  bool AddFactory(ORXBlkFactory* factory);
  // The factory of that type name (compared exactly), or null.
  ORXBlkFactory* Lookup(const char* typeName) const;
  // Takes the factory out without releasing it; false when not held.
  bool Remove(ORXBlkFactory* factory);
  int Count() const { return static_cast<int>(factories_.size()); }

 private:
  std::vector<ORXBlkFactory*> factories_;
};
