/*
** hostsvc_support.h - helpers for the host services tests: envelopes,
** captured console output and throw-away catalogue directories.
*/
#ifndef HOSTSVC_SUPPORT_H
#define HOSTSVC_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace hostsvc_test {

inline const char *kSoapNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline const char *kQexNs = "urn:qex:monitoring:1";

// The body goes in as it is, without escaping. Tests can therefore pass whole elements or a fault,
// and must write entities themselves where they want text.
inline std::string envelope(const std::string &body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<soap:Envelope xmlns:soap=\"") +
         kSoapNs + "\" xmlns:qex=\"" + kQexNs + "\">\n<soap:Body>" + body +
         "</soap:Body>\n</soap:Envelope>\n";
}

// Both counts are plain attribute text and are not checked against the content, so the caller has
// to keep them in step.
inline std::string result(const std::string &rows, const std::string &columns,
                          const std::string &content) {
  return "<qex:Result columns=\"" + columns + "\" rows=\"" + rows + "\">" + content +
         "</qex:Result>";
}

inline std::string row(const std::string &cells) { return "<qex:Row>" + cells + "</qex:Row>"; }

struct Output {
  int rc = 0;
  std::string out;
  std::string err;
};

/* Runs f with stdout and stderr captured. */
inline Output capture(const std::function<int()> &f) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Output o;
  o.rc = f();
  o.out = testing::internal::GetCapturedStdout();
  o.err = testing::internal::GetCapturedStderr();
  return o;
}

/* A directory that is removed again with the object. */
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qexh-test-XXXXXX").string();
    // The X's are replaced inside tmpl, so path_ must be taken from it after this call.
    char *made = mkdtemp(&tmpl[0]);
    if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~TempDir() {
    // The overload with an error code reports a failed removal there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Two objects with one path would each remove the directory, the first while the other still
  // uses it.
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }

  // An existing file is replaced. Subdirectories in the name must already exist, since opening a
  // stream does not create them.
  void write(const std::string &name, const std::string &content) const {
    std::ofstream f(path_ + "/" + name, std::ios::binary | std::ios::trunc);
    f << content;
  }

 private:
  std::string path_;
};

}  // namespace hostsvc_test

#endif /* HOSTSVC_SUPPORT_H */
