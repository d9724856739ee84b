#include "Metadata.h"
