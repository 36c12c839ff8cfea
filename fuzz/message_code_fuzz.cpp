/*
** message_code_fuzz.cpp - the reader of the message codes that commands
** leave for the host ("009E@S@1@node1"), with the catalogue look-up and the
** rendering behind it.
**
** Run with -close_fd_mask=3: every input shows a message.  Properties: no
** crash or leak; the result is one of the three the interface names.
*/
#include <stdint.h>

#include <string>

#include "fuzzsupport.h"
#include "qexhost.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  qexfuzz::require(QEXH_SetCatalogDir(QEX_FUZZ_MESSAGE_DIR) == 0, "the catalogues are found");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string code = qexfuzz::asText(data, size);
  int rc = QEXH_DisplayMessageCode(code.c_str());
  qexfuzz::require(rc == -1 || rc == 0 || rc == 1, "a known result");
  return 0;
}
