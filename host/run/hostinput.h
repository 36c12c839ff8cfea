/*
** hostinput.h - the file name that stands for standard input, shared by
** every option that reads a file (node lists, item files).
*/
#ifndef QEX_HOST_HOSTINPUT_H
#define QEX_HOST_HOSTINPUT_H

namespace qexcliapp {

constexpr const char *STANDARD_INPUT = "-";

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTINPUT_H
