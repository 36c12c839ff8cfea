/*
** qexcxxrt.c - the one source of libqexcxxrt.so, the C++ runtime as the
** project's own shared library: the runtime itself comes whole from the
** compiler's static archive (cmake/QexCxxRuntime.cmake).
*/
typedef int qexcxxrt_has_no_code_of_its_own;
