#include "cli/driver.h"
