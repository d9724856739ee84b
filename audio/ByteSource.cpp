#include "ByteSource.h"
