#include "FlacIn.h"
