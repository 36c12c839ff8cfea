/* A room that reaches up. */
#include "commands/hostcommand.h"
