/*
 * Gives the program this library's own address of each compared object.
 */
#include "Copies.h"

// The type argument must match the program's, or addresses always differ.
const void* librarySignature() { return &pf::kSignature<long>; }
const std::type_info& libraryHidden() { return typeid(pf::Hidden); }
const std::type_info& libraryExported() { return typeid(pf::Exported); }
const std::type_info& libraryImp() { return typeid(pf::TypedImp<long>); }
