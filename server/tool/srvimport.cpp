/*
** srvimport.cpp - the node file reader.  Strict: unknown or repeated keys
** and values of the wrong kind are refused, so that a typing mistake never
** becomes a node with a default.
*/
#include "srvimport.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

namespace qexsrv {

namespace {

using json = nlohmann::json;

/* Refuses a key seen twice in one object while the text is parsed. */
class RepeatedKeys {
 public:
  // Returns true for each event so that no value is dropped; a repeated key is only noted, and
  // parseNodeFile asks repeated() after the parse.
  bool operator()(int depth, json::parse_event_t event, json &parsed) {
    if (event == json::parse_event_t::object_start) {
      // The resize also drops the sets of deeper objects already closed, and the clear forgets the
      // keys of an earlier object at this depth. Without it the second node's "name" would count
      // as a repeat of the first's.
      keys_.resize(static_cast<size_t>(depth) + 1);
      keys_[static_cast<size_t>(depth)].clear();
    } else if (event == json::parse_event_t::key && depth > 0 &&
               static_cast<size_t>(depth) <= keys_.size()) {
      // A key arrives one level deeper than the start of its object: a node in the top array
      // starts at depth 1 and its keys come at depth 2, so both use index 1.
      std::set<std::string> &seen = keys_[static_cast<size_t>(depth) - 1];
      if (!seen.insert(parsed.get<std::string>()).second) repeated_ = parsed.get<std::string>();
    }
    return true;
  }
  const std::string &repeated() const { return repeated_; }

 private:
  std::vector<std::set<std::string>> keys_;
  std::string repeated_;
};

bool textField(const json &entry, const char *key, bool required, std::string *out,
               std::string *why) {
  auto it = entry.find(key);
  if (it == entry.end()) {
    if (required) *why = std::string("\"") + key + "\" is missing";
    // An absent optional key leaves *out alone, so the default in NodeEntry stands.
    return !required;
  }
  // A null is refused here too; it does not count as an absent key.
  if (!it->is_string()) {
    *why = std::string("\"") + key + "\" is not a text";
    return false;
  }
  *out = it->get<std::string>();
  return true;
}

bool readEntry(const json &entry, NodeEntry *n, std::string *why) {
  static const std::set<std::string> kKeys = {"name", "host", "address", "os", "version",
                                              "online"};
  // Must come before the loop, since it.key() throws on a value that is not an object.
  if (!entry.is_object()) {
    *why = "not an object";
    return false;
  }
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    if (kKeys.count(it.key()) == 0) {
      *why = "unknown key \"" + it.key() + "\"";
      return false;
    }
  }
  // The first field at fault ends the chain, so why names that one.
  if (!textField(entry, "name", true, &n->name, why) ||
      !textField(entry, "host", true, &n->host, why) ||
      !textField(entry, "address", false, &n->address, why) ||
      !textField(entry, "os", false, &n->os, why) ||
      !textField(entry, "version", false, &n->version, why)) {
    return false;
  }
  auto online = entry.find("online");
  if (online != entry.end() && !online->is_boolean()) {
    *why = "\"online\" is not true or false";
    return false;
  }
  if (online != entry.end()) n->online = online->get<bool>();
  // Judges the whole entry, with the defaults of absent keys included.
  const std::string problem = nodeEntryProblem(*n);
  if (!problem.empty()) *why = problem;
  return problem.empty();
}

}  // namespace

// After a failure nodes may hold the entries before the faulty one, so callers use it only when
// the result is true.
bool parseNodeFile(const std::string &text, std::vector<NodeEntry> *nodes, std::string *why) {
  nodes->clear();
  RepeatedKeys repeated;
  // The lambda holds repeated by reference because the parser copies its callback, and a copied
  // RepeatedKeys would keep its findings to itself. The final false turns a syntax error into a
  // discarded value instead of an exception.
  json doc = json::parse(
      text, [&repeated](int d, json::parse_event_t e, json &p) { return repeated(d, e, p); },
      false);
  if (doc.is_discarded()) {
    *why = "not JSON";
    return false;
  }
  if (!repeated.repeated().empty()) {
    *why = "the key \"" + repeated.repeated() + "\" is given twice";
    return false;
  }
  if (!doc.is_array()) {
    *why = "not a JSON array of nodes";
    return false;
  }
  if (doc.size() > kMaxImportNodes) {
    *why = "more than " + std::to_string(kMaxImportNodes) + " nodes";
    return false;
  }
  std::set<std::string> names;
  for (size_t i = 0; i < doc.size(); ++i) {
    NodeEntry n;
    std::string problem;
    if (!readEntry(doc[i], &n, &problem)) {
      *why = "entry " + std::to_string(i + 1) + ": " + problem;
      return false;
    }
    if (!names.insert(n.name).second) {
      *why = "entry " + std::to_string(i + 1) + ": node " + n.name + " is named twice";
      return false;
    }
    // The set keeps its own copy of the name, so the entry can be moved away.
    nodes->push_back(std::move(n));
  }
  return true;
}

bool readNodeFile(const std::string &path, std::vector<NodeEntry> *nodes, std::string *why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot read " + path;
    return false;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // Checked before the buffer is allocated; a file of exactly the limit passes.
  if (size < 0 || static_cast<size_t>(size) > kMaxNodeFileBytes) {
    *why = path + " is larger than " + std::to_string(kMaxNodeFileBytes) + " bytes";
    return false;
  }
  in.seekg(0, std::ios::beg);
  std::string text(static_cast<size_t>(size), '\0');
  // An empty file skips the read and is refused by the parser as not JSON.
  if (size > 0 && !in.read(&text[0], size)) {
    *why = "cannot read " + path;
    return false;
  }
  return parseNodeFile(text, nodes, why);
}

}  // namespace qexsrv
