#include "platform/low/Low.h"
