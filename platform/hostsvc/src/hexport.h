/*
** hexport.h - pulls in the public interface with default visibility.
**
** The library is built with hidden visibility; including the interface
** through this header marks exactly its functions for export.
*/
#ifndef HEXPORT_H
#define HEXPORT_H

#pragma GCC visibility push(default)
#include "qexhost.h"
#pragma GCC visibility pop

#endif /* HEXPORT_H */
