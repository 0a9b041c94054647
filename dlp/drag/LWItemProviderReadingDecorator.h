#pragma once

// Reading classes that read wrapped drag types: for a reading class C, one
// generated subclass "LWItemProviderReadingDecorator_<C>" per process whose
// readable types are C's wrapped types first and then C's own, and whose
// object from a wrapped type is C's object from the unwrapped data.

#include "base/LWExport.h"
#include "platform/runtime/Class.h"

class LW_EXPORT LWItemProviderReadingDecorator {
 public:
  LWItemProviderReadingDecorator() = delete;
  static pf::Class* runtimeClass();
  // The generated class of READING, made on first request.
  static pf::Class* decoratedClass(pf::Class* reading);
};
