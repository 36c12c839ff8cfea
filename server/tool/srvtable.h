/*
** srvtable.h - prints a table of text as aligned columns.
*/
#ifndef SRVTABLE_H
#define SRVTABLE_H

#include <ostream>

#include "srvadmin.h"

namespace qexsrv {

/* Header, a rule of dashes, then the rows; "(none)" when there are none. */
void printTable(std::ostream &out, const TextTable &table);

}  // namespace qexsrv

#endif /* SRVTABLE_H */
