#include "keys/sensitive/Buffer.h"
#include <keys/Tools/Digest.h>
#include "keys/storage/Store.h"  // crosses: the store is above the key master
