#include "platform/console/keyboard.h"
