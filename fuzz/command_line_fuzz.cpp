/*
** command_line_fuzz.cpp - the host's command-line grammar: its own options
** and the addsystem command's words, on any words.
**
** Input: words separated by NUL bytes.  Run with -close_fd_mask=3: help
** and usage messages are printed.  Properties: no crash or leak; every word
** an accepted command hands to the library is text a statement can carry.
*/
#include <stdint.h>

#include <string>
#include <vector>

#include "commands/cmdaddsystem.h"
#include "fuzzsupport.h"
#include "commands/hostgrammar.h"
#include "hostoptions.h"

namespace {

constexpr size_t kMaxWords = 24;

std::vector<std::string> wordsOf(const uint8_t *data, size_t size) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < size && words.size() < kMaxWords; i++) {
    if (data[i] == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (!word.empty() && words.size() < kMaxWords) words.push_back(word);
  return words;
}

void parseHostOptions(const std::vector<std::string> &words) {
  std::vector<std::string> storage = {"qexcli"};
  storage.insert(storage.end(), words.begin(), words.end());
  std::vector<char *> argv;
  for (std::string &w : storage) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  qexcliapp::HostOptions options;
  qexcliapp::ParseHostOptions(static_cast<int>(storage.size()), argv.data(), &options);
}

void parseCommand(const std::vector<std::string> &words) {
  qexcliapp::ParsedCommand parsed;
  std::string error;
  if (!qexcliapp::AddsystemCommand().Parse(words, &parsed, &error)) return;
  for (const std::string &word : parsed.words) {
    qexfuzz::require(qexcliapp::TextProblem(word).empty(),
                     "an accepted command hands the library only statement text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> words = wordsOf(data, size);
  parseHostOptions(words);
  parseCommand(words);
  return 0;
}
