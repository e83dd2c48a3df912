// par2_repair.cpp - placeholder
#include "recovery/recovery.h"
