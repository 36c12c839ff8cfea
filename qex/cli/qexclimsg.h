/*
** qexclimsg.h - message keys, message files and fixed texts of the command
** library, named once.
*/
#ifndef QEX_CLI_QEXCLIMSG_H
#define QEX_CLI_QEXCLIMSG_H

namespace qexcli {

/* Message files. */
extern const char *const MSG_FILE_COMMAND;  /* QEX_ADDSYSTEM_CATALOG */
extern const char *const MSG_FILE_DEPLOY;   /* "qex_ctrl_msg.xml" */

/* Message codes written over the request text (file letter included). */
#define MSG_NO_TYPE            "001E@S"
#define MSG_NOT_AUTHORISED     "002E@S"
/* The managed-system builders refuse a user the host does not authorise
** with the number that addsystem uses for a missing type. */
#define MSG_QUERY_NOT_AUTHORISED "001E@S"
#define MSG_NO_MANAGED_SYSTEM  "005E@S"
#define MSG_DEPLOYED           "006I@S"
#define MSG_NO_NODE            "008E@S"
#define MSG_NODE_UNKNOWN       "009E@S"
#define MSG_DEPLOYING          "010I"
#define MSG_ZA_CONFIG_MISSING  "011E@S"
#define MSG_ZA_RESTART_BAD     "012E@S"
#define MSG_ZA_ITEM_REFUSED    "013E@S"
#define MSG_NO_AGENT           "013E@S"
#define MSG_OS_AGENT_TYPE      "014E@S"
#define MSG_SESSION_REFUSED    "014E@C"
#define MSG_KEY_UNQUALIFIED    "015E@S"
#define MSG_OS_AGENT_DOWN      "016E@S"
#define MSG_NO_BUNDLE          "017E@S"
#define MSG_ITEM_MALFORMED     "018E@S"
#define MSG_INSTANCE_EMPTY     "019E@S"
#define MSG_DEPLOY_FAILED      "020E@S"
#define MSG_VALUE_TOO_LONG     "021E@S"
#define MSG_FAILURE            "099E@S"

/* The second parameter of the success and managed-system codes. */
#define MSG_PARAM_HP "HP"

/* Product lists. */
extern const char *const OS_AGENT_PRODUCTS;   /* QEX_OS_AGENT_TYPES */
extern const char *const ZARN_AGENT_PRODUCTS; /* QEX_ZARN_AGENT_TYPES */

/* What a trace shows in place of a secret. */
extern const char *const OBSCURED_TEXT; /* "***password property obscured***" */

} /* namespace qexcli */

#endif /* QEX_CLI_QEXCLIMSG_H */
