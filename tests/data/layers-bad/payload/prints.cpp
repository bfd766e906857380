#include "platform/console.h"
#include "image/layout.h"
