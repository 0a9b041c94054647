#include <cstdio>

#include "Copies.h"

// Compares its own copy of each object with the library's and prints those
// that differ: one object in the process would make none differ.
int main() {
  if (librarySignature() != &pf::kSignature<long>) std::puts("pf::kSignature<long>");
  if (&libraryHidden() != &typeid(pf::Hidden)) std::puts("typeinfo for pf::Hidden");
  if (&libraryExported() != &typeid(pf::Exported)) std::puts("typeinfo for pf::Exported");
  if (&libraryImp() != &typeid(pf::TypedImp<long>)) std::puts("typeinfo for pf::TypedImp<long>");
  return 0;
}
