#pragma once

// The data class's methods that sensitive buffers refuse: the file methods
// and the constructors that copy ordinary data. Each raises the runtime's
// unrecognized-selector exception for its own selector.

#include "platform/runtime/ClassBuilder.h"

void LWSensitiveDataAddRefusals(pf::ClassBuilder& builder);
