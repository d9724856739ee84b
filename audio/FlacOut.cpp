#include "FlacOut.h"
