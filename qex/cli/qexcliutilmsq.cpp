/*
** qexcliutilmsq.cpp - managed-system queries for sibling commands.
*/
#include "qexcliapi.h"
