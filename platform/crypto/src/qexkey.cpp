/*
** qexkey.cpp - command to create a named key in the key store or show its path.
**
**   qexkey create [NAME]   creates the key unless present; prints path and outcome
**   qexkey path [NAME]     prints where the key file is (or would be)
**
** Never prints key material.
*/
#include <CLI/CLI.hpp>
#include <stdio.h>

#include <exception>
#include <string>

#include "qexversion.h"

#include "cry.h"

namespace {

// Parses the command line, runs one of two subcommands through the C interface and turns the
// result into an exit status. Outcomes go to standard output, while key errors go through fail to
// standard error and end with status 1.
constexpr const char kDefaultKeyName[] = "default";
// Holds the longest path the store builds: a directory of up to 4095 characters, a slash, 64 for
// the name, ".key" and the NUL.
constexpr size_t kPathBufferSize = 4096 + CRY_KEY_NAME_MAX + 8;
constexpr int kExitFailure = 1;

const char *errorText(int rc) {
  switch (rc) {
    case CRY_ERR_ARGUMENT: return "bad key name or key store path";
    case CRY_ERR_NO_KEY: return "key missing or unreadable (or no key store location)";
    case CRY_ERR_KEY_PERMS: return "key file or key store open to others, not ours, or a link";
    case CRY_ERR_KEY_BAD: return "key file does not hold a key";
    case CRY_ERR_INTERNAL: return "crypto library could not start";
    case CRY_ERR_IO: return "key store could not be written";
    case CRY_ERR_STORE_PATH: return "key store base is not an absolute path (QEX_KEYSTORE or HOME)";
    // The format and authentication codes belong to encrypted texts, which this command does not
    // handle.
    default: return "unexpected failure";
  }
}

// The exit status is the same for every error, so the code is printed in the message.
int fail(const std::string &name, int rc) {
  fprintf(stderr, "qexkey: %s: %s (error %d)\n", name.c_str(), errorText(rc), rc);
  return kExitFailure;
}

int showPath(const std::string &name) {
  char path[kPathBufferSize];
  int rc = CRY_KeyPath(name.c_str(), path, sizeof path);
  if (rc != CRY_OK) return fail(name, rc);
  printf("%s\n", path);
  return 0;
}

int createKey(const std::string &name) {
  char path[kPathBufferSize];
  // Resolving the path first means a bad name or store location fails before anything is created.
  int rc = CRY_KeyPath(name.c_str(), path, sizeof path);
  if (rc != CRY_OK) return fail(name, rc);
  int created = 0;
  rc = CRY_CreateKey(name.c_str(), &created);
  if (rc != CRY_OK) return fail(name, rc);
  // An existing key reaches this line only after it was read and found usable; otherwise the call
  // above failed.
  printf("%s %s\n", path, created ? "created" : "already present");
  return 0;
}

}  // namespace

static int run(int argc, char **argv) {
  CLI::App app{"Creates and locates the named keys used to encrypt property values."};
  // Exactly one subcommand is required, which is why the end of run can treat "not create" as
  // path.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("qexkey ") + QEX_VERSION_TEXT + "\n" +
                                        QEX_COMMAND_BUILD_TEXT);

  std::string createName = kDefaultKeyName;
  CLI::App *create = app.add_subcommand("create", "Create the key unless it exists, then check it");
  // The option writes into createName during parsing and leaves the default when NAME is omitted,
  // so the variable must outlive the parse.
  create->add_option("NAME", createName, "Key name ([A-Za-z0-9_-], default \"default\")");

  std::string pathName = kDefaultKeyName;
  CLI::App *path = app.add_subcommand("path", "Print the path of the key file");
  path->add_option("NAME", pathName, "Key name ([A-Za-z0-9_-], default \"default\")");

  // The macro returns from run on a parse error, and also after --help or --version, so no key is
  // touched then.
  CLI11_PARSE(app, argc, argv);
  if (create->parsed()) return createKey(createName);
  return showPath(pathName);
}

int main(int argc, char **argv) {
  // Catches what the parse macro does not, such as exceptions thrown while the options are being
  // declared.
  try {
    return run(argc, argv);
  } catch (const std::exception &e) {
    fprintf(stderr, "qexkey: %s\n", e.what());
    return 1;
  }
}
