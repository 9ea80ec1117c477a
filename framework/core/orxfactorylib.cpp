/*
 * Keeps factory pointers in the order they were added and searches them linearly, so the earliest
 * one wins when two share a type name.
 */
#include "framework/core/orxfactorylib.h"

#include <algorithm>
#include <cstring>

ORXBlkFactory::~ORXBlkFactory() = default;

ORXFactoryLib::~ORXFactoryLib() {
  // The list is emptied before any Release runs, so a factory that calls back into the library
  // meets an empty list, not one being iterated.
  const std::vector<ORXBlkFactory*> left = std::move(factories_);
  factories_.clear();
  for (ORXBlkFactory* factory : left) factory->Release();
}

bool ORXFactoryLib::AddFactory(ORXBlkFactory* factory) {
  if (factory == nullptr || std::find(factories_.begin(), factories_.end(), factory) != factories_.end()) return false;
  factories_.push_back(factory);
  return true;
}

ORXBlkFactory* ORXFactoryLib::Lookup(const char* typeName) const {
  if (typeName == nullptr) return nullptr;
  for (ORXBlkFactory* factory : factories_) {
    const char* type = factory->TypeName();
    if (type != nullptr && std::strcmp(type, typeName) == 0) return factory;
  }
  return nullptr;
}

bool ORXFactoryLib::Remove(ORXBlkFactory* factory) {
  const auto it = std::find(factories_.begin(), factories_.end(), factory);
  if (it == factories_.end()) return false;
  factories_.erase(it);
  return true;
}
