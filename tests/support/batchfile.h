/*
** batchfile.h - node lists for `addsystem --nodes-from`, written as the
** user would write them, for the whole-run and the host's own tests.
*/
#ifndef TESTS_SUPPORT_BATCHFILE_H
#define TESTS_SUPPORT_BATCHFILE_H

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace batchfile {

/* The file name a node list gets in a test's own directory. */
inline const char *const NODE_LIST_NAME = "nodes.txt";

/* Writes text, bytes as they stand, over dir's node list; its path. */
inline std::string write(const std::string &dir, const std::string &text) {
  std::string path = dir + "/" + NODE_LIST_NAME;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

/* A node list of its own in the temporary directory, removed with the
** object; path() is empty when it could not be made. */
class TempNodeList {
 public:
  explicit TempNodeList(const std::string &text) {
    char templ[] = "/tmp/qexbatchXXXXXX";
    int fd = mkstemp(templ);
    if (fd < 0) return;
    close(fd);
    path_ = templ;
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }
  ~TempNodeList() {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  TempNodeList(const TempNodeList &) = delete;
  TempNodeList &operator=(const TempNodeList &) = delete;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace batchfile

#endif /* TESTS_SUPPORT_BATCHFILE_H */
