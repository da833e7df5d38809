#include "zrn/Config.h"
