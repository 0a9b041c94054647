#pragma once

// lwplatform is built with hidden symbols: what other libraries, the host app
// and the tests call is marked PF_EXPORT. Besides the named interface, two
// kinds of entity must be exported so that the process holds one of each:
// classes whose type_info is compared by address across libraries (objectAs
// compares &typeid) and templates whose instances are compared by address
// (kSignature, the send's fast-path signature check).
#define PF_EXPORT __attribute__((visibility("default")))
